// The shell's portable half: the embedded files' decompression, the policy sent with a page,
// the context record, and the routing of the page's messages to the handler and the window.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/context.hpp"

namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(ShellAssets, DecompressesWholeStreamsAndRefusesBrokenOnes) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "linha " + std::to_string(i) + "\n";  // several output buffers
  const auto stream = compress(big);
  EXPECT_EQ(shell::brotli_decompress(stream), big);

  auto truncated = stream;
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(shell::brotli_decompress(truncated), std::nullopt);

  auto trailing = stream;
  trailing.push_back(0x00);
  EXPECT_EQ(shell::brotli_decompress(trailing), std::nullopt);

  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(shell::brotli_decompress(garbage), std::nullopt);
}

TEST(ShellAssets, LooksUpExactPathsOnly) {
  const auto stream = compress("<!doctype html>");
  shell::AssetTable table;
  table.assets.emplace("/index.html", stream);
  EXPECT_EQ(table.get("/index.html"), "<!doctype html>");
  EXPECT_EQ(table.get("/INDEX.html"), std::nullopt);
  EXPECT_EQ(table.get("/index.html/"), std::nullopt);
}

TEST(ShellContext, HoldsTheWindowPolicyAndCapability) {
  const shell::AssetTable table;
  const shell::Context c = shell::build_context_on_thread(table);
  EXPECT_EQ(c.version, (shell::Version{0, 4, 0}));
  EXPECT_EQ(c.assets, &table);
  EXPECT_EQ(c.policy,
            "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "
            "connect-src ipc: " +
                std::string(shell::ipc_origin) + "; script-src 'self'");

  ASSERT_EQ(c.windows.size(), 1u);
  const shell::WindowConfig* w = c.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->page, "/index.html");
  EXPECT_EQ(w->title, "Tolvaren");
  EXPECT_EQ(w->width, 1040);
  EXPECT_EQ(w->height, 660);
  EXPECT_TRUE(w->centered && w->visible && w->focused && w->minimizable && w->closable && w->shadow);
  EXPECT_FALSE(w->resizable || w->maximizable || w->decorations || w->skip_taskbar || w->always_on_top ||
               w->fullscreen || w->maximized);

  EXPECT_TRUE(c.capability.local_only);
  EXPECT_TRUE(c.capability.allows("main", shell::Operation::window_start_dragging));
  EXPECT_TRUE(c.capability.allows("main", shell::Operation::event_listen));
  EXPECT_FALSE(c.capability.allows("other", shell::Operation::window_minimize));
}

TEST(ShellContextDeathTest, AVersionThatDoesNotParseEndsTheProcessWith101) {
  EXPECT_EXIT(shell::package_version("0.4"), testing::ExitedWithCode(101),
              R"(^the generated context panicked during creation: the version "0\.4" does not parse)"
              "\n$");
  EXPECT_EQ(shell::package_version("0.4.0"), (shell::Version{0, 4, 0}));
}

TEST(ShellContext, ParsesPlainVersionsOnly) {
  struct Case {
    const char* text;
    std::optional<shell::Version> expected;
  };
  const Case cases[] = {
      {"0.4.0", shell::Version{0, 4, 0}},
      {"10.20.30", shell::Version{10, 20, 30}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-rc.1", std::nullopt},
      {"1..3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::parse_version(c.text), c.expected) << c.text;
}

TEST(ShellPolicy, AddsTheScriptHashesOfThePageToScriptSrc) {
  shell::AssetTable table;
  table.global_hashes = {{shell::HashKind::script, "'sha256-AAAA'"}, {shell::HashKind::style, "'sha256-STYLE'"}};
  table.page_hashes["/index.html"] = {};
  table.page_hashes["/other.html"] = {{shell::HashKind::script, "'sha256-BBBB'"}};
  shell::Context c = shell::generated_context(table);
  const std::string base =
      "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; "
      "connect-src ipc: " +
      std::string(shell::ipc_origin) + "; script-src 'self'";
  EXPECT_EQ(shell::policy_for_page(c, "/index.html"), base + " 'sha256-AAAA'");
  EXPECT_EQ(shell::policy_for_page(c, "/other.html"), base + " 'sha256-AAAA' 'sha256-BBBB'");

  // Wherever script-src stands, and not into a directive that only starts alike.
  c.policy = "script-src 'self'; script-src-elem 'none'";
  EXPECT_EQ(shell::policy_for_page(c, "/index.html"), "script-src 'self' 'sha256-AAAA'; script-src-elem 'none'");
}

TEST(ShellBridge, TellsTheApplicationsAddressesFromOthers) {
  const std::string app(shell::app_origin);
  struct Case {
    std::string url;
    std::optional<std::string> path;  // none: not the application's
    std::string origin;
  };
  const Case cases[] = {
      {app, "/index.html", app},
      {app + "/", "/index.html", app},
      {app + "/logo.png", "/logo.png", app},
      {app + "/assets/index-x.js?v=1#top", "/assets/index-x.js", app},
      {app + "?q", "/index.html", app},
      {app + ".evil/index.html", std::nullopt, app + ".evil"},
      {app + "@evil.example/", std::nullopt, app + "@evil.example"},
      {app + ":8443/index.html", std::nullopt, app + ":8443"},
      {"https://tolvaren.example/index.html", std::nullopt, "https://tolvaren.example"},
      {"about:blank", std::nullopt, "about:blank"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::app_request_path(c.url), c.path) << c.url;
    EXPECT_EQ(shell::is_app_url(c.url), c.path.has_value()) << c.url;
    EXPECT_EQ(shell::origin_of(c.url), c.origin) << c.url;
  }
}

TEST(ShellBridge, OnlyThePagesOwnDocumentMayBeTheTopDocument) {
  const std::string app(shell::app_origin);
  struct Case {
    std::string url;
    bool document;
  };
  const Case cases[] = {
      {app, true},
      {app + "/", true},
      {app + "/index.html", true},
      {app + "/#news", true},
      {app + "/index.html#news", true},
      {app + "#top", true},
      {app + "/logo.png", false},
      {app + "/missing.html", false},
      {app + "/missing", false},
      {app + "/assets/index-x.js", false},
      {app + "/?x", false},
      {app + "/index.html?x", false},
      {app + "?", false},
      {app + "/index.htm", false},
      {app + "/index.html/", false},
      {app + "/INDEX.HTML", false},
      {app + "//index.html", false},
      {app + "/assets/index.html", false},
      {app + "/index.html%23", false},
      {app + ".evil/index.html", false},
      {app + ":8443/", false},
      {"https://tolvaren.example/index.html", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::is_app_document_url(c.url), c.document) << c.url;
}

TEST(ShellPolicy, ContentTypes) {
  EXPECT_EQ(shell::content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(shell::content_type_for("/assets/index-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(shell::content_type_for("/assets/index-x.css"), "text/css; charset=utf-8");
  EXPECT_EQ(shell::content_type_for("/logo.png"), "image/png");
  EXPECT_EQ(shell::content_type_for("/x"), "application/octet-stream");
}

struct FakeWindow final : shell::WindowOps {
  std::vector<std::string> done;
  bool pressed = false;
  void minimize() override { done.push_back("minimize"); }
  void close() override { done.push_back("close"); }
  bool start_dragging() override {
    if (pressed) done.push_back("drag");
    return pressed;
  }
};

struct Answer {
  std::uint64_t id;
  bool ok;
  std::string json;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// What the bridge made of one message.
struct Routed {
  std::optional<Answer> answer;
  std::size_t answers = 0;
  std::vector<std::string> handled;  // "name args" seen by the handler
  std::vector<std::string> window;   // the window operations carried out
  std::string logged;                // standard error
};

// One message through the bridge as a back end hands it over, to a handler that answers
// get_info and check_update (a second answer of its own is ignored) and handles no other name.
Routed route(std::string_view message, const shell::Sender& sender, bool pressed = false) {
  static const shell::AssetTable table;
  static const shell::Context context = shell::generated_context(table);
  Routed out;
  const shell::CommandHandler handler = [&](std::string_view name, std::string_view args, const shell::Responder& r) {
    out.handled.push_back(std::string(name) + " " + std::string(args));
    if (name != "get_info" && name != "check_update") return false;
    r.resolve(R"({"launcherVersion":"3.1.4"})");
    r.reject(R"({"code":"other","message":"second answer"})");  // ignored
    return true;
  };
  FakeWindow window;
  window.pressed = pressed;
  testing::internal::CaptureStderr();
  shell::route_page_message(message, sender, context, handler, window,
                            [&](std::uint64_t id, bool ok, std::string json) {
                              ++out.answers;
                              out.answer = Answer{id, ok, std::move(json)};
                            });
  out.logged = testing::internal::GetCapturedStderr();
  out.window = window.done;
  return out;
}

TEST(ShellBridge, RoutesThePagesMessages) {
  struct Case {
    const char* what;
    const char* message;
    const char* label;
    std::string origin;
    bool pressed;
    std::optional<Answer> answer;
    std::vector<std::string> handled;  // "name args" seen by the handler
    std::vector<std::string> window;
    bool main_frame = true;
  };
  // The application's own origin on this system, and a lookalike of it.
  const std::string app(shell::app_origin);
  const Case cases[] = {
      {"a known command",
       R"({"id":1,"op":"invoke","command":"get_info","args":{}})",
       "main",
       app,
       false,
       Answer{1, true, R"({"launcherVersion":"3.1.4"})"},
       {"get_info {}"},
       {}},
      {"arguments reach the handler compact",
       R"({"id":2,"op":"invoke","command":"check_update","args":{ "repair" : true }})",
       "main",
       app,
       false,
       Answer{2, true, R"({"launcherVersion":"3.1.4"})"},
       {"check_update {\"repair\":true}"},
       {}},
      {"an unknown name",
       R"({"id":3,"op":"invoke","command":"GET_INFO","args":{}})",
       "main",
       app,
       false,
       Answer{3, false, R"("unknown command \"GET_INFO\"")"},
       {"GET_INFO {}"},
       {}},
      {"arguments that are not an object",
       R"({"id":4,"op":"invoke","command":"get_info","args":5})",
       "main",
       app,
       false,
       Answer{4, false, R"("invalid arguments for command get_info: the arguments are not a JSON object")"},
       {},
       {}},
      {"no arguments at all",
       R"({"id":5,"op":"invoke","command":"get_info"})",
       "main",
       app,
       false,
       Answer{5, false, R"("invalid arguments for command get_info: the arguments are not a JSON object")"},
       {},
       {}},
      {"a foreign page",
       R"({"id":7,"op":"invoke","command":"get_info","args":{}})",
       "main",
       "https://tolvaren.example",
       false,
       Answer{7, false, R"("calls are not allowed from https://tolvaren.example")"},
       {},
       {}},
      {"a lookalike origin",
       R"({"id":8,"op":"minimize"})",
       "main",
       app + ".evil",
       false,
       Answer{8, false, "\"calls are not allowed from " + app + ".evil\""},
       {},
       {}},
      {"minimise", R"({"id":9,"op":"minimize"})", "main", app, false, Answer{9, true, "null"}, {}, {"minimize"}},
      {"close", R"({"id":10,"op":"close"})", "main", app, false, Answer{10, true, "null"}, {}, {"close"}},
      {"dragging from a press",
       R"({"id":11,"op":"startDragging"})",
       "main",
       app,
       true,
       Answer{11, true, "null"},
       {},
       {"drag"}},
      {"dragging without a press",
       R"({"id":12,"op":"startDragging"})",
       "main",
       app,
       false,
       Answer{12, false, R"("no pointer press to drag with")"},
       {},
       {}},
      {"a window outside the capability",
       R"({"id":13,"op":"minimize"})",
       "other",
       app,
       false,
       Answer{13, false, R"("calls are allowed only from the main frame of the launcher window")"},
       {},
       {}},
      {"a command from a window outside the capability",
       R"({"id":17,"op":"invoke","command":"get_info","args":{}})",
       "other",
       app,
       false,
       Answer{17, false, R"("calls are allowed only from the main frame of the launcher window")"},
       {},
       {}},
      {"a command from a frame inside the page",
       R"({"id":18,"op":"invoke","command":"get_info","args":{}})",
       "main",
       app,
       false,
       Answer{18, false, R"("calls are allowed only from the main frame of the launcher window")"},
       {},
       {},
       false},
      {"a window operation from a frame inside the page",
       R"({"id":19,"op":"close"})",
       "main",
       app,
       false,
       Answer{19, false, R"("calls are allowed only from the main frame of the launcher window")"},
       {},
       {},
       false},
      {"listen", R"({"id":14,"op":"listen","event":"progress"})", "main", app, false, Answer{14, true, "null"}, {}, {}},
      {"listen without an event",
       R"({"id":15,"op":"listen"})",
       "main",
       app,
       false,
       Answer{15, false, R"("malformed call: no event name")"},
       {},
       {}},
      {"an unknown operation",
       R"({"id":16,"op":"maximize"})",
       "main",
       app,
       false,
       Answer{16, false, R"("unknown operation \"maximize\"")"},
       {},
       {}},
  };

  for (const auto& c : cases) {
    const Routed routed = route(c.message, {c.label, c.origin, c.main_frame}, c.pressed);
    EXPECT_EQ(routed.answers, c.answer ? 1u : 0u) << c.what;
    EXPECT_EQ(routed.answer, c.answer) << c.what;
    EXPECT_EQ(routed.handled, c.handled) << c.what;
    EXPECT_EQ(routed.window, c.window) << c.what;
    EXPECT_EQ(routed.logged, "") << c.what;
  }
}

// What JSON.stringify writes is valid JSON, yet not all of it parses whole: every call whose id can
// still be read is answered, and a message without one is dropped with one line.
TEST(ShellBridge, AnswersEveryCallWhoseIdCanBeRead) {
  const std::string deep = std::string(1100, '[') + std::string(1100, ']');
  const auto invalid = [](const char* command, std::string_view detail) {
    return "\"invalid arguments for command " + std::string(command) + ": " + std::string(detail) + "\"";
  };
  const std::string number = "a number is out of range";
  const std::string surrogate = "a text holds a lone surrogate or a bad escape";
  const std::string nested = "the values are nested more than 1024 levels deep";
  const std::string not_utf8 = "the text is not valid UTF-8";
  struct Case {
    const char* what;
    std::string message;
    std::optional<Answer> answer;
    std::string logged;  // the reason on the one line, or nothing
    std::vector<std::string> handled = {};
    std::vector<std::string> window = {};
    std::string origin = std::string(shell::app_origin);
  };
  const Case cases[] = {
      {"a number beyond every integer type, as JSON.stringify(1e20) writes it",
       R"({"id":1,"op":"invoke","command":"save_settings","args":{"n":100000000000000000000}})",
       Answer{1, false, invalid("save_settings", number)}, ""},
      {"a lone high surrogate", R"({"id":2,"op":"invoke","command":"save_settings","args":{"d":"C:\\\ud800"}})",
       Answer{2, false, invalid("save_settings", surrogate)}, ""},
      {"a lone low surrogate", R"({"id":3,"op":"invoke","command":"get_info","args":{"d":"\udc00x"}})",
       Answer{3, false, invalid("get_info", surrogate)}, ""},
      {"a surrogate pair is one character",
       R"({"id":4,"op":"invoke","command":"get_info","args":{"d":"\ud83d\ude00"}})",
       Answer{4, true, R"({"launcherVersion":"3.1.4"})"},
       "",
       {"get_info {\"d\":\"\U0001F600\"}"}},
      {"nesting past the parser's depth", R"({"id":5,"op":"invoke","command":"get_info","args":{"d":)" + deep + "}}",
       Answer{5, false, invalid("get_info", nested)}, ""},
      {"bytes that are not UTF-8", "{\"id\":6,\"op\":\"invoke\",\"command\":\"get_info\",\"args\":{\"d\":\"\xff\"}}",
       Answer{6, false, invalid("get_info", not_utf8)}, ""},
      {"an id after bytes that are not UTF-8",
       "{\"args\":{\"d\":\"ol\xc3\xa1 \xc3\"},\"command\":\"get_info\",\"op\":\"invoke\",\"id\":7}",
       Answer{7, false, invalid("get_info", not_utf8)}, ""},
      {"an id after nesting past the depth",
       R"({"op":"invoke","command":"get_info","args":{"d":)" + deep + R"(},"id":8})",
       Answer{8, false, invalid("get_info", nested)}, ""},
      {"a command name that cannot be read", R"({"id":9,"op":"invoke","command":"get\ud800","args":{}})",
       Answer{9, false, R"("malformed call: a text holds a lone surrogate or a bad escape")"}, ""},
      {"a window operation that does not parse is not carried out", R"({"id":10,"op":"minimize","x":1e400})",
       Answer{10, false, R"("malformed call: a number is out of range")"}, ""},
      {"a foreign page learns nothing more",
       R"({"id":11,"op":"invoke","command":"get_info","args":{"n":1e400}})",
       Answer{11, false, R"("calls are not allowed from https://tolvaren.example")"},
       "",
       {},
       {},
       "https://tolvaren.example"},
      {"an id with a zero fraction", R"({"id":12.0,"op":"minimize"})", Answer{12, true, "null"}, "", {}, {"minimize"}},
      {"an id written with an exponent", R"({"id":1.3e1,"op":"invoke","command":"get_info","args":{"d":"\ud800"}})",
       Answer{13, false, invalid("get_info", surrogate)}, ""},
      {"the largest id",
       R"({"id":18446744073709551615,"op":"close"})",
       Answer{18446744073709551615u, true, "null"},
       "",
       {},
       {"close"}},
      {"a negative id", R"({"id":-1,"op":"invoke","command":"get_info","args":{}})", std::nullopt,
       "its id is not a whole number from 0 up"},
      {"a fractional id", R"({"id":1.5,"op":"minimize"})", std::nullopt, "its id is not a whole number from 0 up"},
      {"an id past 2^64", R"({"id":100000000000000000000,"op":"minimize"})", std::nullopt,
       "its id is not a whole number from 0 up"},
      {"an id that is a text", R"({"id":"5","op":"minimize"})", std::nullopt, "its id is not a whole number from 0 up"},
      {"a negative id on a message that does not parse",
       R"({"id":-1,"op":"invoke","command":"get_info","args":{"d":"\ud800"}})", std::nullopt,
       "its id is not a whole number from 0 up"},
      {"no id", R"({"op":"invoke","command":"get_info","args":{}})", std::nullopt, "it has no id"},
      {"no object", R"([1,2])", std::nullopt, "it has no id"},
      {"a message cut short", R"({"id":6,)", std::nullopt, "the message is not valid JSON"},
      {"bytes that are not UTF-8 and no id", "{\"d\":\"\xff\"}", std::nullopt, not_utf8},
  };

  for (const auto& c : cases) {
    const Routed routed = route(c.message, {"main", c.origin, true});
    EXPECT_EQ(routed.answers, c.answer ? 1u : 0u) << c.what;
    EXPECT_EQ(routed.answer, c.answer) << c.what;
    EXPECT_EQ(routed.logged, c.logged.empty()
                                 ? ""
                                 : "the shell dropped a message from the page that names no call: " + c.logged + "\n")
        << c.what;
    EXPECT_EQ(routed.handled, c.handled) << c.what;
    EXPECT_EQ(routed.window, c.window) << c.what;
  }
}

TEST(ShellBridge, ARespondersCallSettlesOnceAcrossThreads) {
  std::atomic<int> settled{0};
  const shell::Responder responder([&](shell::Answer) { ++settled; });
  std::vector<std::jthread> threads;
  for (int i = 0; i < 9; ++i)
    threads.emplace_back([responder, i] {
      if (i % 3 == 0) responder.resolve("null");
      else if (i % 3 == 1) responder.reject("\"no\"");
      else responder.settle({true, "true"});
    });
  threads.clear();
  EXPECT_EQ(settled.load(), 1);
  EXPECT_TRUE(responder.settled());
}

TEST(ShellBridge, AnswersAndEventsTravelAsJsonData) {
  struct Case {
    std::string message;
    const char* expected;
  };
  const Case cases[] = {
      {shell::settle_message(7, false, R"({"code":"busy","message":"x"})"),
       R"({"kind":"settle","id":7,"ok":false,"value":{"code":"busy","message":"x"}})"},
      // A valid answer that an object literal in a script could not hold.
      {shell::settle_message(8, true, R"({"__proto__":1,"__proto__":2})"),
       R"({"kind":"settle","id":8,"ok":true,"value":{"__proto__":1,"__proto__":2}})"},
      {shell::event_message("launcher-update", R"("0.5.0")"),
       R"({"kind":"event","event":"launcher-update","payload":"0.5.0"})"},
      {shell::event_message("a\"b", "null"), R"({"kind":"event","event":"a\"b","payload":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
}

TEST(ShellBridge, ScriptStringsQuoteEverythingThatWouldEndThem) {
  struct Case {
    std::string_view text;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"a":"x"})", R"("{\"a\":\"x\"}")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\r\ttab\x01", R"("line\nbreak\r\ttab\u0001")"},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"acentuação </script>", R"("acentuação </script>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::script_string(c.text), c.expected) << c.text;
}

}  // namespace
