// The WebView2 back end of the shell in a real Win32 window (under Wine with an X server),
// against the stand-in runtime of tests/webview2_standin: the window, the page served from the
// asset table, the page's calls, every refusal, the window operations, the start-up failures
// that end with the message to the player, and a web view that fails while the window is open.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/webview2_hooks.hpp"
#include "standin_control.h"
#include "tree_snapshot.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::TempDir;

constexpr std::string_view origin = "https://tolvaren.localhost";
constexpr std::string_view page_uri = "https://tolvaren.localhost/index.html";
constexpr const char* info_json = R"({"version":"9.9.9","channel":"stable"})";

// The stand-in's record, copied whole in one call: it grows while the window runs, so the
// buffer has room to spare and is offered again, larger, until the record fits. A record that
// does not parse fails the test that read it, with the text it got, and reads as empty.
json record() {
  std::string text(standin_record(nullptr, 0) + 65536, '\0');
  for (;;) {
    const std::size_t length = standin_record(text.data(), text.size());
    if (length <= text.size()) {
      text.resize(length);
      break;
    }
    text.assign(length + length / 2, '\0');
  }
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    ADD_FAILURE() << "the stand-in's record does not parse (" << text.size() << " bytes): " << text;
    return json::object();
  }
  return parsed;
}

std::string body_of(std::size_t index) {
  std::string bytes(standin_response_body(index, nullptr, 0), '\0');
  standin_response_body(index, bytes.data(), bytes.size());
  return bytes;
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The message the back end posted that settles call `id`; null while there is none.
json settle_of(std::uint64_t id) {
  const json r = record();
  for (const auto& text : r["posted"]) {
    json message = json::parse(text.get<std::string>(), nullptr, false);
    if (message.is_object() && message.value("kind", "") == "settle" && message.value("id", 0ull) == id) return message;
  }
  return nullptr;
}

// Every message the back end posted that settles call `id`, in order.
std::vector<json> settles_of(std::uint64_t id) {
  std::vector<json> found;
  const json r = record();
  for (const auto& text : r["posted"]) {
    json message = json::parse(text.get<std::string>(), nullptr, false);
    if (message.is_object() && message.value("kind", "") == "settle" && message.value("id", 0ull) == id)
      found.push_back(std::move(message));
  }
  return found;
}

json wait_settle(std::uint64_t id) {
  json found;
  wait_until([&] { return !(found = settle_of(id)).is_null(); });
  return found;
}

std::string call(std::uint64_t id, std::string_view op, std::string_view extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"op":")" + std::string(op) + "\"" + std::string(extra) + "}";
}

std::string invoke(std::uint64_t id, std::string_view command) {
  return call(id, "invoke", R"(,"command":")" + std::string(command) + R"(","args":{})");
}

std::string header(const json& response, std::string_view name) {
  for (const auto& pair : response["headers"]) {
    std::string n = pair[0].get<std::string>();
    if (n.size() == name.size() &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, n.data(), static_cast<int>(n.size()), name.data(),
                       static_cast<int>(name.size())) == CSTR_EQUAL)
      return pair[1].get<std::string>();
  }
  return {};
}

HWND main_window() { return FindWindowW(L"TolvarenWindow", nullptr); }

struct Outcome {
  int code = 0;
  std::string error;
  std::vector<std::string> shown;  // texts of the error box
};

class ShellWebview2 : public ::testing::Test {
 protected:
  void SetUp() override { standin_reset(); }

  shell::Context context() const {
    shell::Context c = shell::build_context_on_thread(shell::embedded_assets());
    c.web_data_folder = data_.path();
    return c;
  }

  // The commands the page's calls reach: get_info answers, hold is answered later through
  // held(), every call is counted by name.
  shell::CommandHandler handler() {
    return [this](std::string_view name, std::string_view, const shell::Responder& responder) {
      {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(name);
        if (name == "hold") {
          held_.push_back(responder);
          return true;
        }
      }
      if (name != "get_info") return false;
      responder.resolve(info_json);
      return true;
    };
  }

  std::size_t calls_named(std::string_view name) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), name));
  }

  // The held calls, while the loop runs.
  std::vector<shell::Responder> held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  // Runs the back end on this thread; `drive` runs on another once the page has loaded, and the
  // loop is ended afterwards unless the page closed the window. A back end that never loads the
  // page (it failed to start) only returns.
  Outcome run(const std::function<void(shell::App&)>& drive, std::string_view configure = "{}",
              std::filesystem::path loader_folder = {}, shell::RecoveryLimits limits = {}) {
    EXPECT_EQ(standin_configure(std::string(configure).c_str()), 0);
    Outcome outcome;
    std::mutex shown_mutex;
    shell::set_webview2_hooks({loader_folder, [&](std::string_view text) {
                                 std::lock_guard lock(shown_mutex);
                                 outcome.shown.emplace_back(text);
                               }});
    shell::App app(limits);
    std::atomic<bool> done{false};
    std::thread driver([&] {
      if (!wait_until([&] { return done || standin_count("navigations_completed") >= 1; }, 30s) || done) return;
      drive(app);
      if (!wait_until([&] { return done.load(); }, 100ms)) app.exit(0);
    });
    outcome.code = app.run(context(), handler(), &outcome.error);
    done = true;
    driver.join();
    shell::set_webview2_hooks({});
    std::lock_guard lock(mutex_);
    held_.clear();  // they answer through the App that is gone
    return outcome;
  }

  TempDir data_{"tv-wv2-"};
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<shell::Responder> held_;
};

TEST_F(ShellWebview2, OpensAFixedFramelessWindowCentredOnTheWorkArea) {
  struct Seen {
    LONG_PTR style = 0;
    RECT client{}, window{}, work{};
    std::wstring title;
    bool big_icon = false, small_icon = false, visible = false, foreground = false;
  } seen;
  const Outcome outcome = run([&](shell::App&) {
    HWND hwnd = main_window();
    ASSERT_NE(hwnd, nullptr) << "a window of class TolvarenWindow";
    seen.style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    GetClientRect(hwnd, &seen.client);
    GetWindowRect(hwnd, &seen.window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    seen.work = monitor.rcWork;
    wchar_t title[128] = {};
    GetWindowTextW(hwnd, title, 128);
    seen.title = title;
    seen.big_icon = SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0) != 0;
    seen.small_icon = SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0) != 0;
    seen.visible = IsWindowVisible(hwnd) != FALSE;
    seen.foreground = GetForegroundWindow() == hwnd;
  });
  ASSERT_EQ(outcome.code, 0) << outcome.error;

  EXPECT_NE(seen.style & WS_POPUP, 0) << "a pop-up window: no system caption or frame";
  EXPECT_NE(seen.style & WS_CAPTION, WS_CAPTION);
  EXPECT_EQ(seen.style & WS_THICKFRAME, 0) << "not resizable";
  EXPECT_EQ(seen.style & WS_MAXIMIZEBOX, 0) << "not maximisable";
  EXPECT_NE(seen.style & WS_MINIMIZEBOX, 0) << "minimisable from the taskbar";
  EXPECT_TRUE(seen.visible);
  EXPECT_TRUE(seen.foreground) << "the window has the focus";
  // 96 DPI here, so logical and physical pixels agree.
  EXPECT_EQ(seen.client.right - seen.client.left, 1040);
  EXPECT_EQ(seen.client.bottom - seen.client.top, 660);
  const long centre_x = (seen.window.left + seen.window.right) / 2,
             centre_y = (seen.window.top + seen.window.bottom) / 2;
  EXPECT_NEAR(centre_x, (seen.work.left + seen.work.right) / 2, 1);
  EXPECT_NEAR(centre_y, (seen.work.top + seen.work.bottom) / 2, 1);
  EXPECT_EQ(seen.title, L"Tolvaren");
  EXPECT_TRUE(seen.big_icon);
  EXPECT_TRUE(seen.small_icon);

  // The web view fills the client area and is shown.
  const json r = record();
  ASSERT_TRUE(r["controller"].is_object());
  EXPECT_TRUE(r["controller"]["parent_is_window"].get<bool>());
  ASSERT_FALSE(r["controller"]["bounds"].empty());
  EXPECT_EQ(r["controller"]["bounds"].back(), json::array({0, 0, 1040, 660}));
  if (r["controller"].contains("visible")) {
    EXPECT_TRUE(r["controller"]["visible"].back().get<bool>());
  }
}

TEST_F(ShellWebview2, ServesThePageAndItsAssetsFromTheTableWithTypeAndPolicy) {
  const Outcome outcome = run([](shell::App&) {});
  ASSERT_EQ(outcome.code, 0) << outcome.error;
  const shell::Context c = context();
  const json r = record();

  // The user data folder is the one under the product folder, made by the runtime.
  const std::filesystem::path expected_folder = data_.path() / "WebView2";
  EXPECT_EQ(r["environment"]["user_data_folder"].get<std::string>(),
            reinterpret_cast<const char*>(expected_folder.u8string().c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(expected_folder));
  // As close to "no website data" as the runtime allows: an InPrivate profile.
  EXPECT_EQ(r["controller"].value("in_private", false), true);

  ASSERT_FALSE(r["navigate_calls"].empty());
  EXPECT_EQ(r["navigate_calls"][0].get<std::string>(), page_uri);
  for (const auto& filter : r["filters"])
    EXPECT_EQ(filter["uri"].get<std::string>().rfind(std::string(origin) + "/", 0), 0u)
        << "a filter for the application's origin only: " << filter["uri"];

  const json& responses = r["responses"];
  ASSERT_GE(responses.size(), 2u) << "the page and at least its script";
  bool script_seen = false;
  for (std::size_t i = 0; i < responses.size(); ++i) {
    const json& response = responses[i];
    const std::string uri = response["uri"].get<std::string>();
    SCOPED_TRACE(uri);
    ASSERT_EQ(uri.rfind(origin, 0), 0u);
    const std::string path = uri.substr(origin.size());
    const auto bytes = c.assets->get(path);
    ASSERT_TRUE(bytes.has_value()) << "the HTML names only files of the table";
    EXPECT_TRUE(response["served"].get<bool>());
    EXPECT_EQ(response["status"].get<int>(), 200);
    EXPECT_EQ(header(response, "Content-Type"), shell::content_type_for(path));
    EXPECT_EQ(body_of(i), *bytes);
    if (path.ends_with(".html")) {
      EXPECT_EQ(header(response, "Content-Security-Policy"), shell::policy_for_page(c, path));
    }
    script_seen = script_seen || path.ends_with(".js");
  }
  EXPECT_EQ(responses[0]["uri"].get<std::string>(), page_uri);
  EXPECT_TRUE(script_seen);
  EXPECT_NE(shell::policy_for_page(c, "/index.html").find("'sha256-"), std::string::npos)
      << "the page script's hash is in the policy";
}

TEST_F(ShellWebview2, AnswersTheWindowsOwnPageAndRefusesEveryOtherSource) {
  json answered, foreign, after;
  const Outcome outcome = run([&](shell::App& app) {
    // An event from another thread reaches the page as data.
    app.emit("progress", R"({"done":1,"__proto__":{"x":1},"__proto__":{"y":2}})");
    standin_post_message(std::string(page_uri).c_str(), invoke(1, "get_info").c_str());
    answered = wait_settle(1);
    standin_post_message("https://elsewhere.example/index.html", invoke(2, "get_info").c_str());
    standin_post_message(std::string(page_uri).c_str(), invoke(3, "get_info").c_str());
    after = wait_settle(3);
    foreign = settle_of(2);
  });
  ASSERT_EQ(outcome.code, 0) << outcome.error;
  ASSERT_TRUE(answered.is_object());
  EXPECT_TRUE(answered["ok"].get<bool>());
  EXPECT_EQ(answered["value"], json::parse(info_json));
  EXPECT_TRUE(after.is_object() && after["ok"].get<bool>());
  EXPECT_TRUE(foreign.is_null() || !foreign["ok"].get<bool>()) << "a call from another document is refused";
  EXPECT_EQ(calls_named("get_info"), 2u) << "the refused call never reached the commands";

  // Every message to the page is one JSON object; the event keeps its payload's text.
  bool event_seen = false;
  const json r = record();
  for (const auto& text : r["posted"].get<std::vector<std::string>>()) {
    const json message = json::parse(text, nullptr, false);
    ASSERT_TRUE(message.is_object()) << text;
    if (message.value("kind", "") == "event") {
      event_seen = true;
      EXPECT_EQ(message.value("event", ""), "progress");
      EXPECT_NE(text.find(R"("payload":{"done":1,"__proto__":{"x":1},"__proto__":{"y":2}})"), std::string::npos)
          << text;
    }
  }
  EXPECT_TRUE(event_seen);
}

TEST_F(ShellWebview2, RefusesWhatThePageMustNotDo) {
  struct Results {
    int other_origin = -1, same_page = -1, new_window = -1, download = -1, camera = -1, notifications = -1,
        page_menu = -1, field_menu = -1;
  } got;
  const Outcome outcome = run([&](shell::App&) {
    got.other_origin = standin_page_navigate("https://example.com/");
    got.new_window = standin_new_window("https://example.com/news");
    got.download = standin_download("https://tolvaren.localhost/file.zip");
    got.camera = standin_permission(2);         // COREWEBVIEW2_PERMISSION_KIND_CAMERA
    got.notifications = standin_permission(4);  // COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS
    got.page_menu = standin_context_menu(0);
    got.field_menu = standin_context_menu(1);
  });
  ASSERT_EQ(outcome.code, 0) << outcome.error;
  EXPECT_EQ(got.other_origin, 1) << "a navigation to another origin is cancelled";
  EXPECT_EQ(got.new_window, 1) << "new windows are refused";
  EXPECT_EQ(got.download, 1) << "downloads are cancelled";
  EXPECT_EQ(got.camera, 2) << "permissions are denied";
  EXPECT_EQ(got.notifications, 2);
  EXPECT_EQ(got.page_menu, 0) << "no context menu outside text fields";
  EXPECT_EQ(got.field_menu, 1) << "the editing menu of a text field";

  const json r = record();
  ASSERT_FALSE(r["context_menus"].empty());
  const json& field = r["context_menus"].back();
  std::set<std::string> left;
  for (const auto& name : field["items_left"]) left.insert(name.get<std::string>());
  EXPECT_TRUE(left.contains("cut") && left.contains("copy") && left.contains("paste"));
  EXPECT_FALSE(left.contains("inspectElement")) << "nothing but editing in the field's menu";

  struct Setting {
    const char* name;
    bool value;
  };
  for (const Setting& s : {Setting{"AreDevToolsEnabled", false}, Setting{"IsStatusBarEnabled", false},
                           Setting{"IsZoomControlEnabled", false}, Setting{"AreHostObjectsAllowed", false},
                           Setting{"AreBrowserAcceleratorKeysEnabled", false},
                           Setting{"IsGeneralAutofillEnabled", false}, Setting{"IsPasswordAutosaveEnabled", false}}) {
    ASSERT_TRUE(r["settings"].contains(s.name)) << s.name << " is set";
    EXPECT_EQ(r["settings"][s.name].get<bool>(), s.value) << s.name;
  }
  EXPECT_FALSE(r.contains("host_objects"));
  EXPECT_FALSE(r.contains("folder_mappings")) << "the page comes from the asset table only";

  bool transport = false;
  for (const auto& script : r["scripts"]) {
    const std::string text = script.get<std::string>();
    transport = transport ||
                (text.find("tolvarenNative") != std::string::npos && text.find("postMessage") != std::string::npos);
  }
  EXPECT_TRUE(transport) << "the transport script is added for every document";
}

// An older runtime lacks newer levels; the back end goes on without what they refine.
TEST_F(ShellWebview2, StartsWithoutEachNewerLevelOfTheRuntime) {
  for (const char* level : {"ICoreWebView2_4", "ICoreWebView2_11", "ICoreWebView2Settings3", "ICoreWebView2Settings4",
                            "ICoreWebView2Environment10"}) {
    SCOPED_TRACE(level);
    standin_reset();
    json answered;
    const Outcome outcome = run(
        [&](shell::App&) {
          standin_post_message(std::string(page_uri).c_str(), invoke(1, "get_info").c_str());
          answered = wait_settle(1);
        },
        std::string(R"({"without":[")") + level + "\"]}");
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_TRUE(outcome.shown.empty());
    EXPECT_TRUE(answered.is_object() && answered["ok"].get<bool>());
    const json r = record();
    EXPECT_EQ(r["settings"].value("AreDevToolsEnabled", true), false);
    // Where the menu cannot be filtered, there is none at all.
    if (std::string_view(level) == "ICoreWebView2_11") {
      EXPECT_EQ(r["settings"].value("AreDefaultContextMenusEnabled", true), false);
    }
  }
}

TEST_F(ShellWebview2, MinimisesDragsOnlyDuringAPressAndCloses) {
  bool iconic = false;
  bool moving = false;
  json minimized, drag_without_press, drag_with_press;
  const Outcome outcome = run([&](shell::App&) {
    HWND hwnd = main_window();
    ASSERT_NE(hwnd, nullptr);
    standin_post_message(nullptr, call(1, "minimize").c_str());
    minimized = wait_settle(1);
    iconic = wait_until([&] { return IsIconic(hwnd) != FALSE; });
    ShowWindow(hwnd, SW_RESTORE);

    standin_post_message(nullptr, call(2, "startDragging").c_str());
    drag_without_press = wait_settle(2);

    // A left button held on the window: the drag starts, and ends when the button is let go.
    RECT rect;
    GetWindowRect(hwnd, &rect);
    SetCursorPos((rect.left + rect.right) / 2, rect.top + 20);
    INPUT press{};
    press.type = INPUT_MOUSE;
    press.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    ASSERT_EQ(SendInput(1, &press, sizeof press), 1u);
    // The system takes the press in a moment; the page asks once it holds.
    ASSERT_TRUE(wait_until([] { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }));
    // The page's call returns once the back end has asked the system for the move, before the
    // move loop runs.
    standin_post_message(nullptr, call(3, "startDragging").c_str());
    // Let go only once the system's move loop runs: a release that comes before it would leave
    // the loop waiting for one that never comes. A loaded machine may take seconds to start it.
    const DWORD window_thread = GetWindowThreadProcessId(hwnd, nullptr);
    const auto in_move_loop = [&] {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      return GetGUIThreadInfo(window_thread, &info) && (info.flags & GUI_INMOVESIZE) != 0;
    };
    moving = wait_until(in_move_loop, 30s);
    INPUT release{};
    release.type = INPUT_MOUSE;
    release.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &release, sizeof release);
    // Should the loop have missed the release after all, Escape ends it, as it would for a
    // person: a loop left running would hold the window's thread, and the suite, for good.
    for (int tries = 0; tries < 20 && !wait_until([&] { return !in_move_loop(); }, 500ms); ++tries) {
      INPUT keys[2]{};
      keys[0].type = keys[1].type = INPUT_KEYBOARD;
      keys[0].ki.wVk = keys[1].ki.wVk = VK_ESCAPE;
      keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
      SendInput(2, keys, sizeof keys[0]);
    }
    drag_with_press = wait_settle(3);

    standin_post_message(nullptr, call(4, "close").c_str());
  });
  EXPECT_EQ(outcome.code, 0) << "closing ends the loop: " << outcome.error;
  EXPECT_TRUE(minimized.is_object() && minimized["ok"].get<bool>());
  EXPECT_TRUE(iconic) << "the window is minimised";
  ASSERT_TRUE(drag_without_press.is_object());
  EXPECT_FALSE(drag_without_press["ok"].get<bool>()) << "no drag without a press in progress";
  ASSERT_TRUE(drag_with_press.is_object());
  EXPECT_TRUE(drag_with_press["ok"].get<bool>());
  EXPECT_TRUE(moving) << "the system's move loop ran while the button was held";
  const json r = record();
  EXPECT_EQ(r["controller"].value("closed", false), true) << "closing closes the web view";
  EXPECT_EQ(main_window(), nullptr) << "the window is gone";
}

TEST_F(ShellWebview2, ShowsTheMessageAndEndsWhenTheRuntimeIsMissing) {
  TempDir empty("tv-wv2-noloader-");
  struct Case {
    const char* name;
    std::string configure;
    std::filesystem::path loader_folder;
    std::string_view shown;  // part of the message box's text
  };
  const Case cases[] = {
      {"no loader beside the executable", "{}", empty.path(), "o arquivo WebView2Loader.dll não está na pasta"},
      {"no runtime installed",
       R"({"environment_hresult":-2147024894})",
       {},
       "Microsoft Edge WebView2 Runtime não está instalado"},  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
      {"the web view cannot be created",
       R"({"controller_hresult":-2147467259})",
       {},
       "Microsoft Edge WebView2 Runtime não está instalado"},  // E_FAIL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_reset();
    bool driven = false;
    const Outcome outcome = run([&](shell::App&) { driven = true; }, c.configure, c.loader_folder);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_FALSE(driven) << "no page was loaded";
    ASSERT_EQ(outcome.shown.size(), 1u) << "one message box";
    EXPECT_TRUE(outcome.shown[0].starts_with("Não foi possível abrir o launcher: ")) << outcome.shown[0];
    EXPECT_NE(outcome.shown[0].find(c.shown), std::string::npos) << outcome.shown[0];
    EXPECT_EQ(main_window(), nullptr);
  }
}

// COREWEBVIEW2_PROCESS_FAILED_KIND
constexpr int browser_exited = 0, render_exited = 1;
// Not a kind of the runtime: a hang of the render process that lasts until the page is loaded
// again, reported every 100 ms.
constexpr int render_hangs = -1;
// COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED
constexpr int operation_canceled = 14;
// A grace short enough for a test to wait it out many times.
constexpr shell::RecoveryLimits short_grace{.grace = std::chrono::milliseconds(800)};

// A process of the web view fails as `failure` says.
void fail_process(int failure) {
  if (failure == render_hangs) ASSERT_EQ(standin_hang(100, -1), 0);
  else ASSERT_EQ(standin_process_failed(failure), 0);
}

TEST_F(ShellWebview2, LoadsThePageAgainWhenItsRenderProcessEndsOrHangs) {
  for (const int failure : {render_exited, render_hangs}) {
    SCOPED_TRACE(failure == render_hangs ? "hangs" : "ends");
    standin_reset();
    std::vector<json> answers;
    const Outcome outcome = run(
        [&](shell::App&) {
          // A call of the first document is still unanswered when its render process fails.
          standin_post_message(nullptr, invoke(1, "hold").c_str());
          ASSERT_TRUE(wait_until([&] { return held().size() == 1; }));
          fail_process(failure);
          ASSERT_TRUE(wait_until([] { return standin_count("navigations_completed") >= 2; })) << "the page loads again";
          held()[0].resolve(R"("meant for the page that is gone")");
          // The new document numbers its calls from 1 again.
          standin_post_message(nullptr, invoke(1, "get_info").c_str());
          wait_until([&] {
            answers = settles_of(1);
            return !answers.empty() && answers.back().value("value", json()) == json::parse(info_json);
          });
        },
        "{}", {}, short_grace);
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_TRUE(outcome.shown.empty());
    const json r = record();
    EXPECT_EQ(r["navigate_calls"], json::array({std::string(page_uri), std::string(page_uri)}));
    ASSERT_EQ(answers.size(), 1u) << "only the new document's call is answered: " << json(answers);
    EXPECT_EQ(answers[0]["value"], json::parse(info_json));
  }
}

TEST_F(ShellWebview2, EndsWithTheMessageWhenTheWebViewFailsWhileTheWindowIsOpen) {
  struct Case {
    const char* name;
    std::string configure;
    std::vector<int> failures;  // raised one after another, each after the page loaded again
    std::size_t reloads;
    std::string_view shown;  // the message box's text
    std::string_view error;  // part of run's error
  };
  const std::string_view window_lost =
      "A janela do launcher parou de funcionar e não pôde ser recuperada. O launcher vai fechar. Abra-o de novo.";
  const Case cases[] = {
      {"a render process that keeps ending",
       "{}",
       {render_exited, render_exited, render_exited, render_exited},
       3,
       window_lost,
       "render process exited again after 3 reloads"},
      {"a render process that hangs or ends, again and again",
       "{}",
       {render_hangs, render_exited, render_hangs, render_hangs},
       3,
       window_lost,
       "render process stopped responding again after 3 reloads"},
      {"the browser process exits", "{}", {browser_exited}, 0, window_lost, "browser process exited"},
      {"the page cannot load",
       R"({"navigation_error":12})",
       {},
       0,
       "Não foi possível carregar a página do launcher. O launcher vai fechar. Reinstale-o e tente de novo.",
       "web error status 12"},  // COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_reset();
    const Outcome outcome = run(
        [&](shell::App&) {
          for (std::size_t i = 0; i < c.failures.size(); ++i) {
            const long loaded = standin_count("navigations_completed");
            fail_process(c.failures[i]);
            if (i + 1 < c.failures.size()) {
              ASSERT_TRUE(wait_until([&] { return standin_count("navigations_completed") > loaded; }));
            }
          }
          // A hang is given up only once its grace is over.
          EXPECT_TRUE(wait_until([] { return main_window() == nullptr; })) << "the window goes";
        },
        c.configure, {}, short_grace);
    EXPECT_EQ(outcome.code, shell::kRunFailed) << outcome.error;
    EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    ASSERT_EQ(outcome.shown.size(), 1u) << "one message box";
    EXPECT_EQ(outcome.shown[0], c.shown);
    EXPECT_EQ(main_window(), nullptr) << "the window is gone";
    EXPECT_EQ(record()["navigate_calls"].size(), 1 + c.reloads);
  }
}

// The runtime repeats its report of an unresponsive render process every few seconds while the
// hang lasts: one hang is one recovery, after the grace, and a hang shorter than the grace costs
// nothing. The last case runs in real time with the program's own limits.
TEST_F(ShellWebview2, RepeatedReportsOfOneHangAreOneRecovery) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    shell::RecoveryLimits limits;
    int period_ms, duration_ms;  // of the hang; -1: until the page is loaded again
    milliseconds watch;          // how long the window is watched after the hang began
    std::size_t reloads;
  };
  const Case cases[] = {
      {"a hang shorter than the grace", {.grace = milliseconds(2000)}, 100, 1200, milliseconds(3500), 0},
      {"a hang past the grace", {.grace = milliseconds(1000)}, 100, -1, milliseconds(3500), 1},
      {"reports every 2.5 s while the page hangs, with the program's grace", {}, 2500, -1, milliseconds(22000), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_reset();
    long reports = 0;
    std::chrono::steady_clock::duration reloaded_after{};
    const Outcome outcome = run(
        [&](shell::App&) {
          const auto began = std::chrono::steady_clock::now();
          ASSERT_EQ(standin_hang(c.period_ms, c.duration_ms), 0);
          if (c.reloads > 0) {
            ASSERT_TRUE(wait_until([] { return standin_count("navigations_completed") >= 2; }, c.watch))
                << "the page loads again";
            reloaded_after = std::chrono::steady_clock::now() - began;
          }
          std::this_thread::sleep_until(began + c.watch);
          reports = standin_count("unresponsive_reports");
        },
        "{}", {}, c.limits);
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_TRUE(outcome.shown.empty()) << "no message box";
    EXPECT_GE(reports, 3) << "the runtime reported the hang again and again";
    EXPECT_EQ(record()["navigate_calls"].size(), 1 + c.reloads) << "one load of the page, and one a recovery";
    if (c.reloads > 0) {
      EXPECT_GE(reloaded_after, c.limits.grace) << "not before the grace";
    }
  }
}

// A document is replaced when the new one commits, not when its navigation starts: a call that
// the old document makes in between is answered to it, a navigation that never commits (it was
// cancelled, which is no failure) leaves the live document its answers, and an answer that comes
// after the commit reaches no one.
TEST_F(ShellWebview2, AnswersReachTheDocumentThatMadeTheCall) {
  // The document each settle of call `id` reached, in order.
  const auto reached = [](std::uint64_t id) {
    std::vector<long> documents;
    const json r = record();
    const json& posted = r["posted"];
    for (std::size_t i = 0; i < posted.size(); ++i) {
      const json message = json::parse(posted[i].get<std::string>(), nullptr, false);
      if (message.is_object() && message.value("kind", "") == "settle" && message.value("id", 0ull) == id)
        documents.push_back(r["posted_documents"][i].get<long>());
    }
    return documents;
  };
  std::vector<long> early, kept, late, fresh, stale;
  const Outcome outcome = run([&](shell::App&) {
    ASSERT_EQ(standin_count("documents"), 1);
    standin_post_message(nullptr, invoke(1, "hold").c_str());
    ASSERT_TRUE(wait_until([&] { return held().size() == 1; }));
    ASSERT_EQ(standin_configure(R"({"hold_before_commit":true})"), 0);

    // A reload that is cancelled before its commit.
    ASSERT_EQ(standin_process_failed(render_exited), 0);
    ASSERT_TRUE(wait_until([] { return standin_count("held") == 1; })) << "the reload waits before its commit";
    standin_post_message(nullptr, invoke(2, "get_info").c_str());
    ASSERT_TRUE(wait_until([&] { return !settle_of(2).is_null(); }));
    early = reached(2);
    standin_post_message(nullptr, invoke(3, "hold").c_str());
    ASSERT_TRUE(wait_until([&] { return held().size() == 2; }));
    ASSERT_EQ(standin_release_navigation(operation_canceled), 0);
    ASSERT_TRUE(wait_until([] { return standin_count("held") == 0; }));
    held()[1].resolve(R"("for the live document")");
    ASSERT_TRUE(wait_until([&] { return !settle_of(3).is_null(); }));
    kept = reached(3);

    // A reload that commits: what the old document asked meanwhile is answered to no one.
    ASSERT_EQ(standin_process_failed(render_exited), 0);
    ASSERT_TRUE(wait_until([] { return standin_count("held") == 1; }));
    standin_post_message(nullptr, invoke(4, "hold").c_str());
    ASSERT_TRUE(wait_until([&] { return held().size() == 3; }));
    ASSERT_EQ(standin_release_navigation(0), 0);
    ASSERT_TRUE(wait_until([] { return standin_count("documents") == 2; }));
    held()[2].resolve(R"("for the document that is gone")");
    held()[0].resolve(R"("for the first document")");
    standin_post_message(nullptr, invoke(1, "get_info").c_str());
    ASSERT_TRUE(wait_until([&] { return reached(1).size() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    late = reached(4);
    fresh = reached(1);
  });
  EXPECT_EQ(outcome.code, 0) << outcome.error;
  EXPECT_TRUE(outcome.shown.empty()) << "a cancelled load is no failure";
  EXPECT_EQ(early, std::vector<long>{1}) << "answered before the commit, to the document that asked";
  EXPECT_EQ(kept, std::vector<long>{1}) << "a navigation that never committed leaves the live document its answers";
  EXPECT_TRUE(late.empty()) << "the old document's late answer reaches no one";
  EXPECT_EQ(fresh, std::vector<long>{2}) << "the new document's call 1 is answered once, to it";
  const json answer = settle_of(1);
  EXPECT_EQ(answer.value("value", json()), json::parse(info_json));
}

TEST_F(ShellWebview2, CancelsEveryTopDocumentButThePagesOwn) {
  const std::string app(origin);
  struct Case {
    std::string uri;
    int cancelled;
  };
  const Case cases[] = {
      {app + "/logo.png", 1},
      {app + "/missing", 1},
      {app + "/index.html?view=1", 1},
      {app + "/assets/index.js", 1},
      {app + "/index.html/", 1},
      {"https://example.com/index.html", 1},
      {app + "/", 0},
      {std::string(page_uri), 0},
  };
  std::vector<int> got;
  json answered;
  const Outcome outcome = run([&](shell::App&) {
    for (const Case& c : cases) got.push_back(standin_page_navigate(c.uri.c_str()));
    standin_post_message(nullptr, invoke(1, "get_info").c_str());
    answered = wait_settle(1);
  });
  EXPECT_EQ(outcome.code, 0) << outcome.error;
  EXPECT_TRUE(outcome.shown.empty());
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].cancelled) << cases[i].uri;
  EXPECT_TRUE(answered.is_object() && answered["ok"].get<bool>()) << "the page still answers";
}

// Calls as the transport writes them that do not parse whole are refused with the shell's text;
// bytes that are not UTF-8 reach the back end as replacement characters of the runtime's UTF-16;
// a message whose id names no call is dropped with one line. None is left without an answer.
TEST_F(ShellWebview2, AnswersEveryCallWhoseIdCanBeRead) {
  const std::string deep = std::string(1100, '[') + std::string(1100, ']');
  const std::string invalid = "invalid arguments for command get_info: ";
  struct Case {
    const char* what;
    std::string message;
    std::uint64_t id;
    json value;  // the rejection's text, or the answer
    bool ok = false;
  };
  const Case cases[] = {
      {"a number beyond every integer type",
       R"({"id":1,"op":"invoke","command":"get_info","args":{"n":100000000000000000000}})", 1,
       invalid + "a number is out of range"},
      {"a lone surrogate", R"({"id":2,"op":"invoke","command":"get_info","args":{"d":"C:\\\ud800"}})", 2,
       invalid + "a text holds a lone surrogate or a bad escape"},
      {"nesting past the parser's depth", R"({"id":3,"op":"invoke","command":"get_info","args":{"d":)" + deep + "}}", 3,
       invalid + "the values are nested more than 1024 levels deep"},
      {"bytes that are not UTF-8", "{\"id\":4,\"op\":\"invoke\",\"command\":\"get_info\",\"args\":{\"d\":\"\xff\"}}", 4,
       json::parse(info_json), true},
      {"an id with a zero fraction", R"({"id":5.0,"op":"invoke","command":"get_info","args":{}})", 5,
       json::parse(info_json), true},
  };
  const char* const unnamed[] = {R"({"id":-1,"op":"invoke","command":"get_info","args":{}})",
                                 R"({"id":1.5,"op":"invoke","command":"get_info","args":{"d":"\ud800"}})"};
  std::vector<std::vector<json>> settled;
  testing::internal::CaptureStderr();
  const Outcome outcome = run([&](shell::App&) {
    for (const Case& c : cases) standin_post_message(nullptr, c.message.c_str());
    for (const char* message : unnamed) standin_post_message(nullptr, message);
    standin_post_message(nullptr, invoke(9, "get_info").c_str());
    wait_settle(9);
    for (const Case& c : cases) settled.push_back(settles_of(c.id));
  });
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.code, 0) << outcome.error;
  ASSERT_EQ(settled.size(), std::size(cases));
  for (std::size_t i = 0; i < settled.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(settled[i].size(), 1u) << c.what;
    EXPECT_EQ(settled[i][0]["ok"], c.ok) << c.what;
    EXPECT_EQ(settled[i][0]["value"], c.value) << c.what;
  }
  EXPECT_EQ(calls_named("get_info"), 3u) << "only the calls that parse reach the commands";
  const std::string line =
      "the shell dropped a message from the page that names no call: its id is not a whole number "
      "from 0 up\n";
  const std::size_t first = logged.find(line);
  ASSERT_NE(first, std::string::npos) << logged;
  const std::size_t second = logged.find(line, first + 1);
  EXPECT_NE(second, std::string::npos) << logged;
  EXPECT_EQ(logged.find(line, second + 1), std::string::npos) << logged;
}

TEST_F(ShellWebview2, LogsAMessageThatThePageCouldNotBeGiven) {
  testing::internal::CaptureStderr();
  const Outcome outcome = run(
      [&](shell::App&) {
        standin_post_message(nullptr, invoke(1, "get_info").c_str());
        wait_until([] { return record()["posted_refused"].size() == 1; });
      },
      R"({"post_hresult":-2147467259})");  // E_FAIL
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.code, 0) << outcome.error;
  EXPECT_EQ(record()["posted_refused"].size(), 1u);
  // One line for the one lost answer.
  const std::string line = "PostWebMessageAsJson failed (0x80004005)\n";
  const std::size_t at = logged.find(line);
  EXPECT_NE(at, std::string::npos) << logged;
  EXPECT_EQ(logged.find(line, at + 1), std::string::npos) << logged;
}

}  // namespace
