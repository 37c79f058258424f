// Opens the real launcher window with the embedded page under an X server and a scripted
// command handler, and checks what a person would see: the page starts through the transport,
// shows a progress event, admits no foreign script, and sits undecorated at 1040 x 660 in the
// middle of the screen. Writes a screenshot of the screen to the path given.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"

namespace {

using namespace std::chrono_literals;

const char* info_json =
    R"({"launcherVersion":"0.4.0","channel":"live","channels":[{"id":"live","name":"Oficial","message":null}],)"
    R"("closed":false,"closedChannels":[],"closedMessage":null,"channelsSource":"remote",)"
    R"("channelsVerifiedAt":"2025-03-01T10:00:00Z","installDir":"/srv/jogos/tolvaren","channelDir":"/srv/jogos/tolvaren",)"
    R"("defaultInstallDir":"/srv/jogos/tolvaren","baseUrl":"https://updates.tolvaren.example","baseUrlOverride":null,)"
    R"("afterPlay":"close","links":{"site":"https://tolvaren.example/"},"installedVersion":"1.2.3","postUpdate":false})";

const char* news_json =
    R"({"items":[{"id":"n1","title":"Nova temporada","date":"2025-03-01","markdown":"**Bem-vindos** à nova temporada.\n\nOs servidores abrem às 18h."}],"offline":false})";

struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
  std::optional<shell::Responder> check;

  bool wait_for(const std::string& name, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return std::ranges::find(names, name) != names.end(); });
  }
};

struct Report {
  int passed = 0, failed = 0;
  void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    (ok ? passed : failed)++;
  }
};

GtkWindow* main_window() {
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = list; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WINDOW(l->data);
  g_list_free(list);
  return found;
}

WebKitWebView* main_view() {
  GtkWindow* w = main_window();
  return w ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w))) : nullptr;
}

// Runs `task` on the main thread and waits for its result.
template <class T>
std::optional<T> on_main(shell::App& app, std::function<T()> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  app.post_to_main([promise, task] { promise->set_value(task()); });
  if (future.wait_for(10s) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// The text result of an async function body run in the page, or "<error: ...>".
std::string page_eval(shell::App& app, const std::string& body) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  app.post_to_main([promise, body] {
    WebKitWebView* view = main_view();
    if (!view) {
      promise->set_value("<error: no view>");
      return;
    }
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            (*p)->set_value(std::string("<error: ") + error->message + ">");
            g_error_free(error);
          } else {
            gchar* text = jsc_value_to_string(value);
            (*p)->set_value(text);
            g_free(text);
            g_object_unref(value);
          }
          delete p;
        },
        new std::shared_ptr<std::promise<std::string>>(promise));
  });
  if (future.wait_for(10s) != std::future_status::ready) return "<error: timed out>";
  return future.get();
}

bool poll_page(shell::App& app, const std::string& body, const std::string& expected, std::string* last) {
  for (int i = 0; i < 200; ++i) {
    *last = page_eval(app, body);
    if (*last == expected) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void drive(shell::App& app, Calls& calls, Report& report, const char* screenshot) {
  report.check(calls.wait_for("get_info", 60s), "the page calls get_info through the transport");
  report.check(calls.wait_for("check_update", 20s), "the page goes on to check_update with the answers it got");
  {
    std::lock_guard lock(calls.mutex);
    report.check(calls.names.size() >= 3 && calls.names[0] == "get_info",
                 "get_info is the page's first command");
  }

  // Events and answers from a thread other than the main one, as a spawned command sends them.
  std::thread([&app] {
    app.emit("progress",
             R"({"phase":"downloading","loaded":25,"total":100,"filesDone":1,"filesTotal":4,"speed":0})");
  }).join();
  std::string last;
  { const bool ok = poll_page(app, "return document.getElementById('progress').getAttribute('aria-valuenow');", "25", &last);
    report.check(ok, "a progress event reaches the page (progress " + last + ")"); }
  { const bool ok = poll_page(app, "return document.getElementById('status-text').textContent;", "Baixando atualização…", &last);
    report.check(ok, "the page shows the download (" + last + ")"); }

  std::thread([&calls] {
    std::lock_guard lock(calls.mutex);
    calls.check->resolve(R"({"status":"ready","version":"1.2.3","downloadedFiles":1,"deletedFiles":0,"message":null})");
    calls.check->resolve("null");  // a second answer is ignored
  }).join();
  { const bool ok = poll_page(app, "return String(document.getElementById('btn-play').disabled);", "false", &last);
    report.check(ok, "an answer from another thread enables Jogar"); }

  struct Case {
    const char* what;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"a command name in other letter case is refused by the shell with a text",
       "return await window.tolvarenNative.invoke('GET_INFO', {}).then(() => 'resolved', (e) => typeof e);", "string"},
      {"arguments that are not an object are refused by the shell with a text",
       "return await window.tolvarenNative.invoke('get_info', 5).then(() => 'resolved', (e) => typeof e);", "string"},
      {"a handler's rejection reaches the page unwrapped",
       "return await window.tolvarenNative.invoke('open_link', {url: 'ftp://x'}).then(() => 'resolved', (e) => e.code + ':' + e.message);",
       "url:apenas links http(s)"},
      {"calls settle independently, each exactly once",
       "const r = await Promise.all([1, 2, 3].map(() => window.tolvarenNative.invoke('close_game', {}))); return JSON.stringify(r);",
       "[false,false,false]"},
      {"startDragging without a pointer press is refused",
       "return await window.tolvarenNative.startDragging().then(() => 'resolved', (e) => typeof e);", "string"},
      {"an inline script does not run",
       "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true'; document.head.append(s);"
       "await new Promise((r) => setTimeout(r, 100)); return String(window.__inlineRan === undefined);",
       "true"},
      {"a navigation away from the application is refused",
       "const a = document.createElement('a'); a.href = 'https://tolvaren.example/'; location.assign(a.href);"
       "await new Promise((r) => setTimeout(r, 300)); return location.origin;",
       "app://localhost"},
      {"the transport object cannot be replaced",
       "try { window.tolvarenNative = null; } catch (e) {} return typeof window.tolvarenNative.invoke;", "function"},
  };
  for (const auto& c : cases) {
    const std::string got = page_eval(app, c.body);
    report.check(got == c.expected, std::string(c.what) + " (" + got + ")");
  }

  struct Geometry {
    int x, y, width, height, screen_width, screen_height;
    bool decorated, resizable;
    std::string title;
  };
  const auto g = on_main<Geometry>(app, [] {
    Geometry r{};
    GtkWindow* w = main_window();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    gdk_window_get_origin(gdk, &r.x, &r.y);
    r.width = gdk_window_get_width(gdk);
    r.height = gdk_window_get_height(gdk);
    GdkScreen* screen = gdk_screen_get_default();
    r.screen_width = gdk_window_get_width(gdk_screen_get_root_window(screen));
    r.screen_height = gdk_window_get_height(gdk_screen_get_root_window(screen));
    r.decorated = gtk_window_get_decorated(w);
    r.resizable = gtk_window_get_resizable(w);
    r.title = gtk_window_get_title(w);
    return r;
  });
  report.check(g.has_value(), "the window can be inspected");
  if (g) {
    report.check(g->width == 1040 && g->height == 660,
                 "the window is 1040 x 660 (" + std::to_string(g->width) + " x " + std::to_string(g->height) + ")");
    report.check(!g->decorated && !g->resizable, "the window has no decorations and a fixed size");
    report.check(g->x == (g->screen_width - 1040) / 2 && g->y == (g->screen_height - 660) / 2,
                 "the window is centred (at " + std::to_string(g->x) + "," + std::to_string(g->y) + ")");
    report.check(g->title == "Tolvaren", "the window's title is the product name");
  }

  // The icon set, for the window manager and the task bar to pick a size from.
  const auto icon_sizes = on_main<std::vector<int>>(app, [] {
    std::vector<int> sizes;
    GList* icons = gtk_window_get_icon_list(main_window());
    for (GList* l = icons; l; l = l->next) sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(l->data)));
    g_list_free(icons);
    return sizes;
  });
  report.check(icon_sizes == std::vector<int>{16, 24, 32, 48, 64, 256}, "the window carries the icon set of 16 to 256 px");

  const auto saved = on_main<bool>(app, [screenshot] {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!pixbuf) return false;
    const bool ok = gdk_pixbuf_save(pixbuf, screenshot, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return ok;
  });
  report.check(saved.value_or(false), std::string("screenshot written to ") + screenshot);

  // The page's own close button ends the event loop; nothing answers once the page is gone.
  app.post_to_main([] {
    static const char script[] = "document.getElementById('btn-close').click();";
    webkit_web_view_evaluate_javascript(main_view(), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCREENSHOT.png\n", argv[0]);
    return 2;
  }
  shell::App app;
  Calls calls;
  Report report;
  const shell::Context context = shell::build_context_on_thread(shell::embedded_assets());

  const auto handler = [&](std::string_view name, std::string_view, const shell::Responder& responder) {
    {
      std::lock_guard lock(calls.mutex);
      calls.names.emplace_back(name);
    }
    calls.changed.notify_all();
    if (name == "get_info") responder.resolve(info_json);
    else if (name == "refresh_channels")
      responder.resolve(std::string(R"({"info":)") + info_json + R"(,"notice":null,"verified":true})");
    else if (name == "get_news") responder.resolve(news_json);
    else if (name == "close_game") responder.resolve("false");
    else if (name == "open_link") responder.reject(R"x({"code":"url","message":"apenas links http(s)"})x");
    else if (name == "check_update") {
      std::lock_guard lock(calls.mutex);
      calls.check = responder;  // held until the test answers it
    } else {
      return false;
    }
    return true;
  };

  std::mutex done_mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::thread driver([&] {
    drive(app, calls, report, argv[1]);
    // Closing should end the loop; if it does not, end it and count the failure.
    std::unique_lock lock(done_mutex);
    if (!done_changed.wait_for(lock, 5s, [&] { return done; })) app.exit(99);
  });
  std::string error;
  const int code = app.run(context, handler, &error);
  {
    std::lock_guard lock(done_mutex);
    done = true;
  }
  done_changed.notify_all();
  driver.join();
  if (code == -1) std::fprintf(stderr, "the shell did not start: %s\n", error.c_str());
  report.check(code == 0, "the page's close button ends the event loop (exit code " + std::to_string(code) + ")");
  std::printf("%d passed, %d failed\n", report.passed, report.failed);
  return report.failed == 0 ? 0 : 1;
}
