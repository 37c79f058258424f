// Routing of the page's messages, the shell's own rejection texts, the policy sent with each
// HTML page, and the transport script injected into the page.
#include "shell/bridge.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace shell {

namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

Responder::Responder(Settle settle) : state_(std::make_shared<State>()) {
  state_->settle = std::move(settle);
}

void Responder::resolve(std::string json) const {
  if (!state_->done.exchange(true)) state_->settle(true, std::move(json));
}

void Responder::reject(std::string json) const {
  if (!state_->done.exchange(true)) state_->settle(false, std::move(json));
}

void Responder::reject_arguments(std::string_view command, std::string_view detail) const {
  reject(json_string(invalid_arguments_text(command, detail)));
}

bool Responder::settled() const { return state_->done.load(); }

std::string unknown_command_text(std::string_view name) {
  return "unknown command " + json_string(name);
}

std::string invalid_arguments_text(std::string_view command, std::string_view detail) {
  return "invalid arguments for command " + std::string(command) + ": " + std::string(detail);
}

void route_page_message(std::string_view message, const Sender& sender,
                        const Context& context, const CommandHandler& handler, WindowOps& window,
                        const std::function<void(std::uint64_t, bool, std::string)>& settle) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(message.data(), message.size()).get(root)) return;
  std::uint64_t id = 0;
  if (root["id"].get_uint64().get(id)) return;

  Responder responder([settle, id](bool ok, std::string json) { settle(id, ok, std::move(json)); });
  std::string_view op;
  if (root["op"].get_string().get(op)) {
    responder.reject(json_string("malformed call"));
    return;
  }

  // Only the application's own pages reach the native side, and of those only the main frame
  // of a window the capability names: an embedded frame, or another window, gets nothing.
  if (context.capability.local_only && sender.origin != app_origin) {
    responder.reject(json_string("calls are not allowed from " + std::string(sender.origin)));
    return;
  }
  const auto& windows = context.capability.windows;
  if (!sender.main_frame || std::find(windows.begin(), windows.end(), sender.window) == windows.end()) {
    responder.reject(json_string("calls are allowed only from the main frame of the launcher window"));
    return;
  }

  if (op == "invoke") {
    std::string_view command;
    if (root["command"].get_string().get(command)) {
      responder.reject(json_string("malformed call: no command name"));
      return;
    }
    simdjson::dom::object args;
    if (root["args"].get_object().get(args)) {
      responder.reject_arguments(command, "the arguments are not a JSON object");
      return;
    }
    const std::string args_text = simdjson::minify(args);
    const bool handled = handler && handler(command, args_text, responder);
    if (!handled) responder.reject(json_string(unknown_command_text(command)));
    return;
  }

  Operation operation;
  if (op == "listen") operation = Operation::event_listen;
  else if (op == "minimize") operation = Operation::window_minimize;
  else if (op == "close") operation = Operation::window_close;
  else if (op == "startDragging") operation = Operation::window_start_dragging;
  else {
    responder.reject(json_string("unknown operation " + json_string(op)));
    return;
  }
  if (!context.capability.allows(sender.window, operation)) {
    responder.reject(json_string("operation " + std::string(op) + " is not allowed"));
    return;
  }
  switch (operation) {
    case Operation::event_listen: {
      std::string_view event;
      if (root["event"].get_string().get(event)) {
        responder.reject(json_string("malformed call: no event name"));
        return;
      }
      responder.resolve("null");
      return;
    }
    case Operation::window_minimize:
      window.minimize();
      responder.resolve("null");
      return;
    case Operation::window_close:
      // Answered first: the page goes away with the window.
      responder.resolve("null");
      window.close();
      return;
    case Operation::window_start_dragging:
      if (window.start_dragging()) responder.resolve("null");
      else responder.reject(json_string("no pointer press to drag with"));
      return;
  }
}

std::string_view content_type_for(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html; charset=utf-8";
  if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(path, ".css")) return "text/css; charset=utf-8";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".json")) return "application/json";
  return "application/octet-stream";
}

std::string policy_for_page(const Context& context, std::string_view path) {
  std::string extra;
  const auto add = [&](const std::vector<PolicyHash>& hashes) {
    for (const auto& h : hashes)
      if (h.kind == HashKind::script) extra += " " + h.text;
  };
  if (context.assets) {
    add(context.assets->global_hashes);
    if (const auto it = context.assets->page_hashes.find(path); it != context.assets->page_hashes.end())
      add(it->second);
  }

  // Append to the end of the script-src directive, wherever it stands.
  const std::string& policy = context.policy;
  std::string out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::string_view directive(policy.data() + start, end - start);
    out += directive;
    const auto first = directive.find_first_not_of(' ');
    if (first != std::string_view::npos && directive.substr(first).starts_with("script-src") &&
        (directive.size() == first + 10 || directive[first + 10] == ' '))
      out += extra;
    if (end == policy.size()) break;
    out += ';';
    start = end + 1;
  }
  return out;
}

std::string transport_script(std::string_view call_event) {
  // The page cannot post to the native side itself: its calls go out as a DOM event on its own
  // document, which the back end's bridge in the top frame carries on. The functions are taken
  // now, so that a later change to the page's globals cannot redirect them.
  return R"JS((() => {
  'use strict';
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const root = document;
  const eventName = )JS" +
         json_string(call_event) + R"JS(;
  const post = (text) => dispatch.call(root, new Custom(eventName, { detail: text }));
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const call = (fields) => new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    try {
      text = JSON.stringify({ id, ...fields });
    } catch (err) {
      reject(String(err));
      return;
    }
    pending.set(id, { resolve, reject });
    post(text);
  });
  const hidden = (name, value) =>
    Object.defineProperty(window, name, { value, enumerable: false, writable: false, configurable: false });
  hidden('__tolvarenNativeSettle', (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  });
  hidden('__tolvarenNativeEmit', (event, payload) => {
    for (const handler of listeners.get(event) ?? []) {
      try {
        handler(payload);
      } catch (err) {
        setTimeout(() => { throw err; });
      }
    }
  });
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
  hidden('tolvarenNative', api);
})();
)JS";
}

std::string settle_script(std::uint64_t id, bool ok, std::string_view json) {
  return "window.__tolvarenNativeSettle(" + std::to_string(id) + (ok ? ", true, " : ", false, ") +
         std::string(json) + ");";
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__tolvarenNativeEmit(" + json_string(event) + ", " + std::string(payload_json) + ");";
}

}  // namespace shell
