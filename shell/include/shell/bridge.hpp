// The page's calls to the native side: the command handler the application installs, the
// responder through which every call is answered exactly once, and the routing of the
// messages that the page's transport object sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace shell {

// A call's answer: whether it succeeded, and the compact JSON text of the value it resolves
// with, or of the rejection value.
struct Answer {
  bool ok = false;
  std::string json;
};

// Answers one call. Copies share the call; the first answer settles it and every later one is
// ignored. Callable from any thread: the answer reaches the page on the main thread.
class Responder {
 public:
  using Settle = std::function<void(Answer answer)>;

  explicit Responder(Settle settle);

  void settle(Answer answer) const;
  // json: the compact JSON text of the answer or of the rejection value.
  void resolve(std::string json) const;
  void reject(std::string json) const;
  // Rejects with the shell's own text for arguments that do not decode (a JSON string).
  void reject_arguments(std::string_view command, std::string_view detail) const;
  bool settled() const;

 private:
  struct State {
    std::atomic<bool> done{false};
    Settle settle;
  };
  std::shared_ptr<State> state_;
};

// Called on the main thread for every command call whose argument object decoded:
// name exactly as the page sent it, args the compact JSON text of an object. Returns whether
// it handled the name; a call that was not handled and not answered is rejected by the shell.
using CommandHandler = std::function<bool(std::string_view name, std::string_view args, const Responder& responder)>;

// The shell's own rejection texts.
std::string unknown_command_text(std::string_view name);
std::string invalid_arguments_text(std::string_view command, std::string_view detail);

// Window operations as the back end carries them out.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual void minimize() = 0;
  virtual void close() = 0;
  virtual bool start_dragging() = 0;  // false when no pointer press is in progress
};

// Where a page message came from: the window's label, and the frame that sent it (its
// document's origin, and whether it is the window's main frame).
struct Sender {
  std::string_view window;
  std::string_view origin;
  bool main_frame = false;
};

// Takes one message and routes it. Only the main frame of a window that the capability names,
// showing a page of the application's own origin, reaches the native side. settle(id, ok, json)
// answers call `id`, a whole number from 0 up in any JSON notation. A message that does not parse
// whole (a number out of range, a lone surrogate, nesting too deep, bytes that are not UTF-8) is
// still rejected when its id can be read: with the shell's argument error text for a command,
// with "malformed call: " and the reason otherwise. A message without such an id is dropped,
// since nothing could be answered, with one line on standard error.
void route_page_message(std::string_view message, const Sender& sender, const Context& context,
                        const CommandHandler& handler, WindowOps& window,
                        const std::function<void(std::uint64_t id, bool ok, std::string json)>& settle);

// Whether the address is the application's own origin or lies under it; a lookalike such as
// the origin followed by ".evil" is not.
bool is_app_url(std::string_view url);

// Whether the address is the page's own document, the only one that may become a window's top
// document: its path, with or without "index.html", and no query (a fragment stays in the
// document). Any other address of the origin (an image, a missing file, a query) would replace
// the page and its transport, and the answers of its calls would reach a document that never
// made them.
bool is_app_document_url(std::string_view url);

// The origin part of an absolute address: scheme, "://" and authority.
std::string origin_of(std::string_view url);

// The request path of an address of the application's origin ("/" gives the page "/index.html");
// none for any other address.
std::optional<std::string> app_request_path(std::string_view url);

// The content type served for a request path.
std::string_view content_type_for(std::string_view path);

// The policy sent with the HTML page at `path`: the context's policy with the table's global
// and per-page script hashes added to script-src.
std::string policy_for_page(const Context& context, std::string_view path);

// The document-start script that installs window.tolvarenNative in the page, carried by the
// back end's channel: the text of a script expression whose value is {post(text),
// listen(deliver)}, or null in a document that gets no transport.
std::string transport_script(std::string_view channel);

// The messages the transport reads, as compact JSON text: the answer to call `id` (`json` the
// JSON text of its value), and an event with its JSON payload.
std::string settle_message(std::uint64_t id, bool ok, std::string_view json);
std::string event_message(std::string_view event, std::string_view payload_json);

// The text as a JavaScript string literal, for a back end that can hand data to the page only
// inside a script.
std::string script_string(std::string_view text);

}  // namespace shell
