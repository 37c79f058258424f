// Routing of the page's messages, the shell's own rejection texts, the policy sent with each
// HTML page, the transport script injected into the page and the messages it reads.
#include "shell/bridge.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "shell/scripts.hpp"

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

// Why a message that does not parse whole cannot be taken as a call. The page's transport writes
// each call with JSON.stringify, which gives numbers beyond any integer type (1e20 is written
// out in 21 digits), lone surrogates as escapes and any depth, all of it valid JSON.
std::string unparsed_detail(simdjson::error_code error) {
  switch (error) {
    case simdjson::NUMBER_ERROR:
    case simdjson::NUMBER_OUT_OF_RANGE: return "a number is out of range";
    case simdjson::STRING_ERROR: return "a text holds a lone surrogate or a bad escape";
    case simdjson::DEPTH_ERROR:
      return "the values are nested more than " + std::to_string(simdjson::DEFAULT_MAX_DEPTH) + " levels deep";
    case simdjson::UTF8_ERROR: return "the text is not valid UTF-8";
    case simdjson::UNESCAPED_CHARS: return "a text holds an unescaped control character";
    default: return "the message is not valid JSON";
  }
}

// The id of a call: a whole number from 0 to 2^64 - 1 in any of JSON's notations, since 7, 7.0
// and 7e0 are one number to the page, whose transport numbers its calls 1, 2, 3 and so on. A
// negative or fractional id names no call that the transport can be waiting for.
std::optional<std::uint64_t> call_id(simdjson::simdjson_result<simdjson::dom::element> value) {
  std::uint64_t id = 0;
  if (!value.get_uint64().get(id)) return id;
  double number = 0;
  if (value.get_double().get(number) || !(number >= 0 && number < 0x1p64) || std::trunc(number) != number)
    return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

// The members that name a call: whether the message has an id and, when it is one that can be
// answered, its value; and, for a message that does not parse whole, its operation and command.
struct CallHead {
  bool has_id = false;
  std::optional<std::uint64_t> id;
  std::string op;
  std::optional<std::string> command;
};

// The head of a message that does not parse whole, as far as it can be read: a parser that reads
// only the members it is asked for skips the others without decoding their texts or numbers.
CallHead unparsed_head(std::string_view message, simdjson::error_code error) {
  // Each byte of a multi-byte sequence, well formed or not, is at least 0x80 and JSON's own
  // syntax is ASCII: with those bytes masked the text keeps its structure and its ASCII words.
  std::string text(message);
  if (error == simdjson::UTF8_ERROR)
    for (char& c : text)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  CallHead out;
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(text);
  simdjson::ondemand::document document;
  simdjson::ondemand::object root;
  if (parser.iterate(padded).get(document) || document.get_object().get(root)) return out;
  simdjson::ondemand::value id;
  if (root.find_field_unordered("id").get(id)) return out;
  out.has_id = true;
  const std::string_view token = id.raw_json_token();
  simdjson::dom::parser number_parser;
  out.id = call_id(number_parser.parse(token.data(), token.size()));
  std::string_view op, command;
  if (!root.find_field_unordered("op").get_string().get(op)) out.op = op;
  if (!root.find_field_unordered("command").get_string().get(command)) out.command = std::string(command);
  return out;
}

// A message that names no call is dropped, since nothing could be answered, with one line.
void drop(std::string_view why) {
  std::fprintf(stderr, "the shell dropped a message from the page that names no call: %.*s\n",
               static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
}

}  // namespace

Responder::Responder(Settle settle) : state_(std::make_shared<State>()) { state_->settle = std::move(settle); }

void Responder::settle(Answer answer) const {
  if (!state_->done.exchange(true)) state_->settle(std::move(answer));
}

void Responder::resolve(std::string json) const { settle({true, std::move(json)}); }

void Responder::reject(std::string json) const { settle({false, std::move(json)}); }

void Responder::reject_arguments(std::string_view command, std::string_view detail) const {
  reject(json_string(invalid_arguments_text(command, detail)));
}

bool Responder::settled() const { return state_->done.load(); }

std::string unknown_command_text(std::string_view name) { return "unknown command " + json_string(name); }

std::string invalid_arguments_text(std::string_view command, std::string_view detail) {
  return "invalid arguments for command " + std::string(command) + ": " + std::string(detail);
}

void route_page_message(std::string_view message, const Sender& sender, const Context& context,
                        const CommandHandler& handler, WindowOps& window,
                        const std::function<void(std::uint64_t, bool, std::string)>& settle) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const simdjson::error_code unparsed = parser.parse(message.data(), message.size()).get(root);
  // A message that does not parse whole is still answered when its id can be read: the page's
  // promise would otherwise wait for ever.
  CallHead head;
  if (unparsed) {
    head = unparsed_head(message, unparsed);
  } else if (root["id"].error() == simdjson::SUCCESS) {
    head.has_id = true;
    head.id = call_id(root["id"]);
  }
  if (!head.id) {
    drop(head.has_id ? "its id is not a whole number from 0 up"
                     : (unparsed ? unparsed_detail(unparsed) : std::string("it has no id")));
    return;
  }
  const std::uint64_t id = *head.id;

  Responder responder([settle, id](Answer answer) { settle(id, answer.ok, std::move(answer.json)); });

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

  if (unparsed) {
    const std::string detail = unparsed_detail(unparsed);
    if (head.op == "invoke" && head.command) responder.reject_arguments(*head.command, detail);
    else responder.reject(json_string("malformed call: " + detail));
    return;
  }

  std::string_view op;
  if (root["op"].get_string().get(op)) {
    responder.reject(json_string("malformed call"));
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
      // Nothing to register: the back end hands every event to every window's page, and the
      // transport keeps the page's listeners. The call exists so that the capability decides
      // whether a page may listen at all, and the page learns it from the answer.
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

bool is_app_url(std::string_view url) {
  if (!url.starts_with(app_origin)) return false;
  const std::string_view rest = url.substr(app_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_app_document_url(std::string_view url) {
  if (!is_app_url(url)) return false;
  std::string_view rest = url.substr(app_origin.size());
  rest = rest.substr(0, rest.find('#'));
  return rest.empty() || rest == "/" || rest == "/index.html";
}

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto host_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, host_end));
}

std::optional<std::string> app_request_path(std::string_view url) {
  if (!is_app_url(url)) return std::nullopt;
  std::string_view path = url.substr(app_origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return std::string("/index.html");
  return std::string(path);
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

std::string transport_script(std::string_view channel) {
  return "(" + std::string(scripts::transport()) + ")(" + std::string(channel) + ");\n";
}

std::string settle_message(std::uint64_t id, bool ok, std::string_view json) {
  return R"({"kind":"settle","id":)" + std::to_string(id) +
         (ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"value":)") + std::string(json) + "}";
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  return R"({"kind":"event","event":)" + json_string(event) + R"(,"payload":)" + std::string(payload_json) + "}";
}

std::string script_string(std::string_view text) {
  // A JSON string is a JavaScript string literal, except that older engines end a literal at
  // the line and paragraph separators, which JSON leaves as they are.
  const std::string quoted = json_string(text);
  std::string out;
  out.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted.compare(i, 2, "\xe2\x80") == 0 && i + 2 < quoted.size() &&
        (quoted[i + 2] == '\xa8' || quoted[i + 2] == '\xa9')) {
      out += quoted[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += quoted[i];
    }
  }
  return out;
}

}  // namespace shell
