// The transport's channel on WebKitGTK. The page cannot post to the native side itself: a call
// leaves as a DOM event on its own document, which the bridge in the top frame's script world
// carries on (bridge.js). The native side can only run script in the page, so it hands each
// message over as the JSON text in a string literal, which is parsed here and never run.
(() => {
  'use strict';
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const parse = JSON.parse;
  const root = document;
  return {
    post: (text) => dispatch.call(root, new Custom('tolvaren-native-call', { detail: text })),
    listen: (deliver) => Object.defineProperty(window, '__tolvarenNativeReceive', {
      value: (text) => {
        if (typeof text === 'string') deliver(parse(text));
      },
      enumerable: false, writable: false, configurable: false,
    }),
  };
})()
