// The transport's channel on WebView2: calls go out as strings through postMessage, and the
// native side's messages arrive already parsed from the JSON it posted. The runtime runs the
// script in every frame; only the top document gets a channel, and with it the transport.
(() => {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (window !== window.top || !webview) return null;
  const post = webview.postMessage.bind(webview);
  const on = webview.addEventListener.bind(webview);
  return {
    post: (text) => post(text),
    listen: (deliver) => on('message', (event) => deliver(event.data)),
  };
})()
