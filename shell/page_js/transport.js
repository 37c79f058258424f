// The page's window.tolvarenNative, the same for every back end. A call leaves as the compact
// JSON text of one call through the back end's channel; answers and events come back as message
// objects, {kind: 'settle', id, ok, value} or {kind: 'event', event, payload}, which are data:
// nothing the native side sends is ever run as script. The back end calls this function at
// document start with its channel, {post(text), listen(deliver)}, or null where the document
// gets no transport; everything the transport uses is taken now, so that a later change to the
// page's globals cannot redirect it.
(channel) => {
  'use strict';
  if (!channel) return;
  const stringify = JSON.stringify;
  const defer = setTimeout;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const call = (fields) => new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    try {
      text = stringify({ id, ...fields });
    } catch (err) {
      reject(String(err));
      return;
    }
    pending.set(id, { resolve, reject });
    channel.post(text);
  });

  const deliver = (message) => {
    if (message === null || typeof message !== 'object') return;
    if (message.kind === 'settle') {
      const p = pending.get(message.id);
      if (!p) return;
      pending.delete(message.id);
      if (message.ok === true) p.resolve(message.value); else p.reject(message.value);
    } else if (message.kind === 'event' && typeof message.event === 'string') {
      for (const handler of [...(listeners.get(message.event) ?? [])]) {
        try {
          handler(message.payload);
        } catch (err) {
          defer(() => { throw err; });
        }
      }
    }
  };
  channel.listen(deliver);

  const api = Object.freeze({
    invoke: (command, args) => call({ op: 'invoke', command: String(command), args }),
    listen: (event, handler) => {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(handler);
      return call({ op: 'listen', event: name }).catch((err) => {
        const list = listeners.get(name);
        list.splice(list.indexOf(handler), 1);
        throw err;
      });
    },
    minimize: () => call({ op: 'minimize' }),
    close: () => call({ op: 'close' }),
    startDragging: () => call({ op: 'startDragging' }),
  });
  Object.defineProperty(window, 'tolvarenNative',
    { value: api, enumerable: false, writable: false, configurable: false });
}
