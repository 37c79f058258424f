// The page's transport (shell/page_js/transport.js) on each back end's channel, in a bare script
// context that stands in for the page: the text each call sends, answers and events taken as
// JSON data (a repeated "__proto__" key included), and the documents that get no transport.
// Usage: node shell_transport_test.mjs <shell folder>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';
import vm from 'node:vm';

const shell = process.argv[2];
const read = (path) => readFileSync(join(shell, path), 'utf8');
const transport = read('page_js/transport.js');
// As shell::transport_script puts them together.
const script = (channel) => `(${transport})(${channel});\n`;

// A page whose window.chrome.webview records what is posted and lets the test deliver messages
// as the runtime does (already parsed from the JSON the host posted).
function webview2Page({ top = true, webview = true } = {}) {
  const posted = [];
  const listeners = [];
  const window = { setTimeout, JSON, Object, Map, Promise, String };
  window.window = window;
  window.top = top ? window : {};
  if (webview) {
    window.chrome = {
      webview: {
        postMessage(text) { posted.push(text); },
        addEventListener(type, fn) { if (type === 'message') listeners.push(fn); },
      },
    };
  }
  const context = vm.createContext(window);
  vm.runInContext(script(read('webview2/channel.js')), context);
  const deliver = (json) => { for (const fn of listeners) fn({ data: JSON.parse(json) }); };
  return { window, posted, deliver };
}

// A page on WebKitGTK: calls leave as a DOM event on the document, and the host runs
// window.__tolvarenNativeReceive with the message's JSON text in a string literal.
function gtkPage() {
  const posted = [];
  class CustomEvent {
    constructor(type, init) { this.type = type; this.detail = init.detail; }
  }
  const EventTarget = function () {};
  EventTarget.prototype.dispatchEvent = function (event) {
    if (event.type === 'tolvaren-native-call') posted.push(event.detail);
    return true;
  };
  const document = Object.create(EventTarget.prototype);
  const window = { setTimeout, JSON, Object, Map, Promise, String, CustomEvent, EventTarget, document };
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(script(read('gtk/channel.js')), context);
  const deliver = (json) => vm.runInContext(`window.__tolvarenNativeReceive(${JSON.stringify(json)});`, context);
  return { window, posted, deliver };
}

const settle = (id, ok, value) => `{"kind":"settle","id":${id},"ok":${ok},"value":${value}}`;

for (const [name, page] of [['WebView2', webview2Page], ['GTK', gtkPage]]) {
  test(`${name}: a call leaves as the compact JSON text of the call`, () => {
    const { window, posted } = page();
    window.tolvarenNative.invoke('get_info', {});
    window.tolvarenNative.minimize();
    window.tolvarenNative.listen('progress', () => {});
    assert.deepEqual(posted, [
      '{"id":1,"op":"invoke","command":"get_info","args":{}}',
      '{"id":2,"op":"minimize"}',
      '{"id":3,"op":"listen","event":"progress"}',
    ]);
  });

  test(`${name}: answers settle their own call, as data`, async () => {
    const { window, deliver } = page();
    const first = window.tolvarenNative.invoke('get_news', {});
    const second = window.tolvarenNative.invoke('check_update', {});
    deliver(settle(2, false, '{"code":"busy","message":"x"}'));
    deliver(settle(1, true, '{"__proto__":{"polluted":true},"__proto__":{"polluted":2},"items":[]}'));
    deliver(settle(1, true, '"a second answer is ignored"'));
    deliver(settle(77, true, 'null'));  // no such call
    const news = await first;
    assert.equal(Object.getPrototypeOf(news), window.Object.prototype);
    assert.deepEqual(Object.keys(news), ['__proto__', 'items']);
    assert.equal(news.__proto__.polluted, 2);
    assert.equal(window.Object.prototype.polluted, undefined);
    await assert.rejects(second, (err) => err.code === 'busy');
  });

  test(`${name}: events reach their listeners with the payload`, () => {
    const { window, deliver } = page();
    const seen = [];
    window.tolvarenNative.listen('progress', (payload) => seen.push(payload));
    deliver('{"kind":"event","event":"progress","payload":{"fraction":0.4}}');
    deliver('{"kind":"event","event":"other","payload":1}');
    deliver('{"kind":"unknown"}');
    assert.deepEqual(JSON.parse(JSON.stringify(seen)), [{ fraction: 0.4 }]);
  });

  test(`${name}: the transport object cannot be replaced`, () => {
    const { window } = page();
    const api = window.tolvarenNative;
    assert.throws(() => { window.tolvarenNative = null; }, TypeError);
    assert.equal(window.tolvarenNative, api);
    assert.ok(Object.isFrozen(api));
  });
}

test('WebView2: a frame inside the page, or a page without the runtime, gets no transport', () => {
  assert.equal(webview2Page({ top: false }).window.tolvarenNative, undefined);
  assert.equal(webview2Page({ webview: false }).window.tolvarenNative, undefined);
});
