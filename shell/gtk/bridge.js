// Runs in the bridge's script world of the top frame only. It carries the page's calls (the
// DOM event of channel.js) to the native side and tells it which document sent each one, read
// from the sending frame itself rather than from the view's address, which moves on before the
// last messages of the old document arrive.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.tolvarenNative;
  const mainFrame = window === window.top;
  document.addEventListener('tolvaren-native-call', (event) => {
    if (typeof event.detail !== 'string') return;
    channel.postMessage({ url: location.href, mainFrame, message: event.detail });
  }, true);
})();
