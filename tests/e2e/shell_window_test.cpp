// Opens the real launcher window with the embedded page under an X server and a scripted
// command handler, and checks what a person would see: the page starts through the transport,
// shows a progress event, admits no foreign script, offers no menu of the web view's own and
// saves no download, keeps its calls to its own main frame, sits undecorated at 1040 x 660 in
// the middle of the screen, and leaves no website data behind. Then, in windows of their own:
// calls that do not parse whole are answered (the settings dialog's among them) and messages
// that name no call are logged; a page busy for longer than the web view's own limit but less
// than the grace keeps its state, one busy past the grace is loaded again and goes on; a web
// process that ends is replaced by reloading the page, and past the reloads, or when the page
// cannot load, a message box tells the player and run reports the failure. Writes a screenshot
// of the screen to the path given.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <unistd.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"

namespace {

using namespace std::chrono_literals;

// The launcher's version here is a sample, not the build's.
const char* info_json =
    R"({"launcherVersion":"3.1.4","channel":"test","channels":[{"id":"live","name":"Oficial","message":null},)"
    R"({"id":"test","name":"Teste","message":"Servidor de testes: pode reiniciar sem aviso."}],)"
    R"("closed":false,"closedChannels":[],"closedMessage":null,"channelsSource":"remote",)"
    R"("channelsVerifiedAt":"2025-03-01T10:00:00Z","installDir":"/srv/jogos/tolvaren","channelDir":"/srv/jogos/tolvaren",)"
    R"("defaultInstallDir":"/srv/jogos/tolvaren","baseUrl":"https://updates.tolvaren.example","baseUrlOverride":null,)"
    R"("afterPlay":"close","links":{"site":"https://tolvaren.example/"},"installedVersion":"1.2.3","postUpdate":false})";

// Valid JSON with a repeated "__proto__" key, which an object literal in a script may not hold:
// the answer reaches the page only when it travels as data.
const char* news_json =
    R"({"items":[{"id":"n1","title":"Nova temporada","date":"2025-03-01","markdown":"**Bem-vindos** à nova temporada.\n\nOs servidores abrem às 18h.",)"
    R"("__proto__":{"x":1},"__proto__":{"x":2}}],"offline":false})";

struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
  std::optional<shell::Responder> check;
  std::vector<shell::Responder> held;  // calls of "hold", answered by the test

  bool wait_for(const std::string& name, std::chrono::milliseconds limit) { return wait_count(name, 1, limit); }
  std::ptrdiff_t count(const std::string& name) {
    std::lock_guard lock(mutex);
    return std::ranges::count(names, name);
  }
  bool wait_count(const std::string& name, std::ptrdiff_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return std::ranges::count(names, name) >= count; });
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

// The visible windows of one type: the launcher's own (toplevel), or menus (popup).
std::vector<GtkWindow*> visible_windows(GtkWindowType type) {
  GList* list = gtk_window_list_toplevels();
  std::vector<GtkWindow*> found;
  for (GList* l = list; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && gtk_window_get_window_type(GTK_WINDOW(l->data)) == type)
      found.push_back(GTK_WINDOW(l->data));
  g_list_free(list);
  return found;
}

// The launcher's window: the visible toplevel that is not a message box.
GtkWindow* main_window() {
  auto windows = visible_windows(GTK_WINDOW_TOPLEVEL);
  std::erase_if(windows, [](GtkWindow* w) { return GTK_IS_DIALOG(w); });
  return windows.empty() ? nullptr : windows.back();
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
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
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

// What the web context did with the downloads that were started in it.
struct Downloads {
  int started = 0;
  int cancelled = 0;
  int finished = 0;
  std::vector<std::string> destinations;
};

void watch_downloads(WebKitWebContext* web, Downloads* seen) {
  g_signal_connect(
      web, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
        auto* seen = static_cast<Downloads*>(data);
        ++seen->started;
        g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
                           if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
                             ++static_cast<Downloads*>(data)->cancelled;
                         }),
                         seen);
        g_signal_connect(download, "finished",
                         G_CALLBACK(+[](WebKitDownload*, gpointer data) { ++static_cast<Downloads*>(data)->finished; }),
                         seen);
        g_signal_connect(download, "created-destination",
                         G_CALLBACK(+[](WebKitDownload*, const char* dest, gpointer data) {
                           static_cast<Downloads*>(data)->destinations.emplace_back(dest);
                         }),
                         seen);
      }),
      seen);
}

// Files with that name anywhere under the folder.
std::vector<std::string> files_named(const std::string& folder, const std::string& name) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == name) found.push_back(it->path().string());
  return found;
}

// A press and release of a mouse button at a point of the page (CSS pixels), delivered to the
// web view as the window system's events would be; without the pointer's move to it first when
// `move` is false.
void click_at(shell::App& app, int x, int y, guint button, bool move = true) {
  app.post_to_main([x, y, button, move] {
    GtkWidget* view = GTK_WIDGET(main_view());
    GdkWindow* window = gtk_widget_get_window(view);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    gint root_x = 0, root_y = 0;
    gdk_window_get_root_coords(window, x, y, &root_x, &root_y);
    for (const GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      if (type == GDK_MOTION_NOTIFY && !move) continue;
      GdkEvent* event = gdk_event_new(type);
      const auto place = [&](auto& e) {
        e.window = GDK_WINDOW(g_object_ref(window));
        e.time = GDK_CURRENT_TIME;
        e.x = x;
        e.y = y;
        e.x_root = root_x;
        e.y_root = root_y;
      };
      if (type == GDK_MOTION_NOTIFY) {
        place(event->motion);
      } else {
        place(event->button);
        event->button.button = button;
        if (type == GDK_BUTTON_RELEASE) event->button.state = static_cast<guint>(GDK_BUTTON1_MASK) << (button - 1);
      }
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  });
}

// Whether a menu is shown, within `limit`; a menu that is found is closed again.
bool menu_shown(shell::App& app, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    const bool shown = on_main<bool>(app, [] {
                         bool any = false;
                         for (GtkWindow* popup : visible_windows(GTK_WINDOW_POPUP)) {
                           GtkWidget* child = gtk_bin_get_child(GTK_BIN(popup));
                           if (child && GTK_IS_MENU(child)) {
                             gtk_menu_popdown(GTK_MENU(child));
                             any = true;
                           }
                         }
                         return any;
                       }).value_or(false);
    if (shown) return true;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool poll_page(shell::App& app, const std::string& body, const std::string& expected, std::string* last) {
  for (int i = 0; i < 200; ++i) {
    *last = page_eval(app, body);
    if (*last == expected) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The centre of the first element that matches, as "x y", in CSS pixels.
std::optional<std::pair<int, int>> centre_of(shell::App& app, const std::string& selector) {
  const std::string got =
      page_eval(app, "const el = document.querySelector(" + std::string("'") + selector +
                         "'); if (!el) return 'none'; const r = el.getBoundingClientRect();"
                         "return Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2);");
  int x = 0, y = 0;
  if (std::sscanf(got.c_str(), "%d %d", &x, &y) != 2) return std::nullopt;
  return std::pair{x, y};
}

void check_menus_and_downloads(shell::App& app, Report& report) {
  // A text field keeps its editing menu: this also shows that a right-click here reaches the
  // web view, so that the absence of a menu below means something.
  page_eval(app, "document.getElementById('btn-settings').click(); return 'ok';");
  if (const auto field = centre_of(app, "#set-install")) {
    click_at(app, field->first, field->second, 3);
    report.check(menu_shown(app, 5s), "a right-click in a text field shows its editing menu");
  } else {
    report.check(false, "the settings dialog shows the folder field");
  }
  page_eval(app, "document.getElementById('settings').close(); return 'ok';");

  for (const char* target : {"#links a", "#news-detail h1", "#status-text"}) {
    const auto at = centre_of(app, target);
    if (!at) {
      report.check(false, std::string("the page shows ") + target);
      continue;
    }
    click_at(app, at->first, at->second, 3);
    report.check(!menu_shown(app, 1500ms), std::string("a right-click on ") + target + " shows no menu");
  }

  // A download link followed past the page's own link handling: the navigation it starts is
  // refused, so no download starts.
  auto* downloads = new Downloads;
  app.post_to_main([downloads] { watch_downloads(webkit_web_view_get_context(main_view()), downloads); });
  page_eval(app,
            "window.addEventListener('click', (e) => e.stopImmediatePropagation(), { capture: true, once: true });"
            "const a = document.createElement('a'); a.href = '/logo.png'; a.download = 'tolvaren-download.png';"
            "document.body.append(a); a.click(); a.remove(); return 'ok';");
  std::this_thread::sleep_for(500ms);
  const int from_link = on_main<int>(app, [downloads] { return downloads->started; }).value_or(-1);
  report.check(from_link == 0, "a download link starts no download (" + std::to_string(from_link) + ")");

  // A download that the web view starts itself: the shell refuses it before anything is written.
  app.post_to_main([] {
    WebKitDownload* download = webkit_web_view_download_uri(main_view(), "app://localhost/logo.png");
    g_object_unref(download);
  });
  Downloads seen;
  for (int i = 0; i < 100; ++i) {
    seen = on_main<Downloads>(app, [downloads] { return *downloads; }).value_or(Downloads{});
    if (seen.started > 0 && seen.finished == seen.started) break;
    std::this_thread::sleep_for(50ms);
  }
  report.check(seen.started == 1, "the web view starts a download (" + std::to_string(seen.started) + ")");
  report.check(seen.cancelled == seen.started && seen.finished == seen.started && seen.destinations.empty(),
               "the shell refuses the download before it has a destination");
  const char* home = g_get_home_dir();
  const auto saved = files_named(home, "tolvaren-download.png");
  report.check(saved.empty(), std::string("no downloaded file under ") + home +
                                  (saved.empty() ? "" : " (found " + saved.front() + ")"));
}

bool save_screenshot(shell::App& app, const std::string& path) {
  std::this_thread::sleep_for(400ms);  // the web view paints a moment after the document changes
  return on_main<bool>(app,
                       [path] {
                         GdkWindow* root = gdk_get_default_root_window();
                         GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                                        gdk_window_get_height(root));
                         if (!pixbuf) return false;
                         const bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
                         g_object_unref(pixbuf);
                         return ok;
                       })
      .value_or(false);
}

// The status bar as the web view draws it: its height, whether the headline and the detail
// stay in the status column and clear of the buttons, and whether the headline has at most
// two lines.
void check_bar(shell::App& app, Report& report, const std::string& state) {
  const std::string got = page_eval(app, R"JS(
    const box = (sel) => document.querySelector(sel).getBoundingClientRect();
    const within = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
    const column = box('#bar .status'), text = box('#status-text'), detail = box('#status-detail');
    const buttons = [...document.querySelectorAll('#bar button')].filter((b) => b.getClientRects().length).map((b) => b.getBoundingClientRect());
    const clear = buttons.every((b) => detail.right <= b.left && text.right <= b.left);
    return [box('#bar').height, within(text, column) && within(detail, column), clear, text.height <= 36.5].join(' ');)JS");
  report.check(got == "106 true true true",
               "the status bar keeps its height and its texts in their column, " + state + " (" + got + ")");
}

void drive(shell::App& app, Calls& calls, Report& report, const char* screenshot) {
  const std::string stem = std::filesystem::path(screenshot).replace_extension().string();
  report.check(calls.wait_for("get_info", 60s), "the page calls get_info through the transport");
  report.check(calls.wait_for("get_news", 20s), "the page asks for the news");
  {
    std::string shown;
    const bool ok = poll_page(app, "return document.querySelector('#news-detail h1')?.textContent ?? 'none';",
                              "Nova temporada", &shown);
    report.check(ok, "a news answer holding a repeated \"__proto__\" key shows its item (" + shown + ")");
  }
  report.check(calls.wait_for("check_update", 20s), "the page goes on to check_update with the answers it got");
  {
    std::lock_guard lock(calls.mutex);
    report.check(calls.names.size() >= 3 && calls.names[0] == "get_info", "get_info is the page's first command");
  }

  // Events and answers from a thread other than the main one, as a spawned command sends them.
  std::thread([&app] {
    app.emit("progress", R"({"phase":"downloading","bundle":true,"loaded":769654784,"total":1932735283,)"
                         R"("filesDone":1204,"filesTotal":3311,"speed":11953766,"fraction":0.4})");
  }).join();
  std::string last;
  {
    const bool ok =
        poll_page(app, "return document.getElementById('progress').getAttribute('aria-valuenow');", "40", &last);
    report.check(ok, "a progress event reaches the page (progress " + last + ")");
  }
  {
    const bool ok = poll_page(app, "return document.getElementById('status-text').textContent;",
                              "Baixando o jogo (pacote completo)…", &last);
    report.check(ok, "the page shows the download (" + last + ")");
  }
  check_bar(app, report, "downloading on the test channel");
  report.check(save_screenshot(app, stem + "-downloading.png"), "screenshot written to " + stem + "-downloading.png");

  std::thread([&calls] {
    std::lock_guard lock(calls.mutex);
    calls.check->resolve(R"({"status":"ready","version":"1.2.3","downloadedFiles":1,"deletedFiles":0,"message":null})");
    calls.check->resolve("null");  // a second answer is ignored
  }).join();
  {
    const bool ok = poll_page(app, "return String(document.getElementById('btn-play').disabled);", "false", &last);
    report.check(ok, "an answer from another thread enables Jogar");
  }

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
      {"the page's own scripts cannot reach the native side's message handler",
       "return typeof window.webkit?.messageHandlers?.tolvarenNative;", "undefined"},
      {"a frame inside the page gets no transport",
       "const f = document.createElement('iframe'); document.body.append(f);"
       "return typeof f.contentWindow.tolvarenNative + ' ' + typeof f.contentWindow.webkit?.messageHandlers?.tolvarenNative;",
       "undefined undefined"},
      {"calls sent as the transport sends them, from a frame inside the page and from the page",
       "const f = document.querySelector('iframe');"
       "const call = (name) => JSON.stringify({ id: 900001, op: 'invoke', command: name, args: {} });"
       "f.contentDocument.dispatchEvent(new f.contentWindow.CustomEvent('tolvaren-native-call', { detail: call('from_frame') }));"
       "document.dispatchEvent(new CustomEvent('tolvaren-native-call', { detail: call('from_page') })); f.remove(); return 'sent';",
       "sent"},
      {"an answer holding a repeated \"__proto__\" key arrives as the JSON it is",
       "const r = await window.tolvarenNative.invoke('echo_proto', {});"
       "return Object.getPrototypeOf(r) === Object.prototype && JSON.stringify(r);",
       R"({"__proto__":2,"after":true})"},
      {"an event holding a repeated \"__proto__\" key reaches its listener as data",
       "const got = new Promise((r) => window.tolvarenNative.listen('proto-event', r));"
       "await window.tolvarenNative.invoke('emit_proto', {}); return JSON.stringify(await got);",
       R"({"__proto__":[1],"n":1})"},
      {"the transport object cannot be replaced",
       "try { window.tolvarenNative = null; } catch (e) {} return typeof window.tolvarenNative.invoke;", "function"},
      {"a navigation to a file of the application's origin is refused",
       "location.assign('/logo.png'); await new Promise((r) => setTimeout(r, 300)); return location.href;",
       "app://localhost/index.html"},
      {"a navigation to the page with a query is refused",
       "location.assign('/?x'); await new Promise((r) => setTimeout(r, 300)); return location.href;",
       "app://localhost/index.html"},
      {"the page still answers after the refused navigations",
       "return JSON.stringify(await window.tolvarenNative.invoke('close_game', {}));", "false"},
  };
  for (const auto& c : cases) {
    const std::string got = page_eval(app, c.body);
    report.check(got == c.expected, std::string(c.what) + " (" + got + ")");
  }
  report.check(calls.wait_for("from_page", 5s), "the page's main frame reaches the handler");
  {
    std::lock_guard lock(calls.mutex);
    report.check(std::ranges::find(calls.names, "from_frame") == calls.names.end(),
                 "a frame inside the page does not reach the handler");
  }

  check_menus_and_downloads(app, report);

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
  report.check(icon_sizes == std::vector<int>{16, 24, 32, 48, 64, 256},
               "the window carries the icon set of 16 to 256 px");

  check_bar(app, report, "ready");
  report.check(save_screenshot(app, screenshot), std::string("screenshot written to ") + screenshot);

  // A repair that fails on a full disk: a long path and staging name in the detail.
  page_eval(app, "document.getElementById('btn-repair').click(); return 'ok';");
  const auto checks = [&calls] {
    std::lock_guard lock(calls.mutex);
    return std::ranges::count(calls.names, std::string("check_update"));
  };
  for (int i = 0; i < 100 && checks() < 2; ++i) std::this_thread::sleep_for(50ms);
  std::thread([&calls] {
    std::lock_guard lock(calls.mutex);
    calls.check->reject(
        R"({"code":"io","message":"erro de E/S: Não há espaço disponível no dispositivo (os error 28): )"
        R"(/home/jogador/.local/share/Tolvaren/Jogos/Tolvaren-test/.update/staging/)"
        R"(a3f1c9e07b5d42869f0e1d2c3b4a59687f6e5d4c3b2a1908f7e6d5c4b3a29180.part"})");
  }).join();
  {
    const bool ok = poll_page(app, "return document.getElementById('status-text').textContent;",
                              "Erro ao gravar arquivos no disco.", &last);
    report.check(ok, "a failed repair shows the disk error (" + last + ")");
  }
  check_bar(app, report, "with a long disk-error detail");
  report.check(save_screenshot(app, stem + "-error.png"), "screenshot written to " + stem + "-error.png");

  // The page's own close button ends the event loop; nothing answers once the page is gone.
  app.post_to_main([] {
    static const char script[] = "document.getElementById('btn-close').click();";
    webkit_web_view_evaluate_javascript(main_view(), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// The message box the shell shows, as its text and whether it is modal; none when there is none.
std::optional<std::pair<std::string, bool>> message_box(shell::App& app, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    const auto found = on_main<std::optional<std::pair<std::string, bool>>>(app, [] {
                         std::optional<std::pair<std::string, bool>> box;
                         for (GtkWindow* w : visible_windows(GTK_WINDOW_TOPLEVEL))
                           if (GTK_IS_MESSAGE_DIALOG(w)) {
                             gchar* text = nullptr;
                             g_object_get(w, "text", &text, nullptr);
                             box.emplace(text ? text : "", gtk_window_get_modal(w));
                             g_free(text);
                           }
                         return box;
                       }).value_or(std::nullopt);
    if (found) return found;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

// Closes the message box as the player would, with its button.
void close_message_box(shell::App& app) {
  app.post_to_main([] {
    for (GtkWindow* w : visible_windows(GTK_WINDOW_TOPLEVEL))
      if (GTK_IS_MESSAGE_DIALOG(w)) gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CLOSE);
  });
}

// Stops the load that starts next, once.
void stop_at_start(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&stop_at_start), nullptr);
  webkit_web_view_stop_loading(view);
}

void end_web_process(shell::App& app) {
  app.post_to_main([] { webkit_web_view_terminate_web_process(main_view()); });
}

// The page computes for `busy_ms` (for ever when 0), and the player clicks meanwhile, an input
// whose answer the web view then waits for.
void hang_page(shell::App& app, int busy_ms = 0) {
  app.post_to_main([busy_ms] {
    const std::string script = busy_ms == 0 ? "setTimeout(() => { for (;;) {} }, 0);"
                                            : "setTimeout(() => { const end = Date.now() + " + std::to_string(busy_ms) +
                                                  "; while (Date.now() < end) {} }, 0);";
    webkit_web_view_evaluate_javascript(main_view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  std::this_thread::sleep_for(200ms);
  // A move would wait for the hung page's answer and hold back the click behind it.
  click_at(app, 520, 330, 1, false);
}

const char* const window_lost_text =
    "A janela do launcher parou de funcionar e não pôde ser recuperada. O launcher vai fechar. Abra-o de novo.";
const char* const page_not_loaded_text =
    "Não foi possível carregar a página do launcher. O launcher vai fechar. Reinstale-o e tente de novo.";

// Counts the times the view's process was called unresponsive, from the main thread.
struct Unresponsive {
  std::atomic<int> times{0};
  static void on_change(WebKitWebView* view, GParamSpec*, gpointer data) {
    if (!webkit_web_view_get_is_web_process_responsive(view)) ++static_cast<Unresponsive*>(data)->times;
  }
};

// Real time, with the program's own grace: a page busy for longer than the web view's limit of
// about 3 s is called unresponsive and still keeps its document; one busy for ever is loaded
// again once the grace is over, and the new document goes on answering.
void drive_busy_page(shell::App& app, Calls& calls, Report& report) {
  report.check(calls.wait_count("get_info", 1, 60s), "the page starts in a new window");
  Unresponsive seen;
  app.post_to_main([&seen] {
    g_signal_connect(main_view(), "notify::is-web-process-responsive", G_CALLBACK(&Unresponsive::on_change), &seen);
  });
  page_eval(app, "window.__kept = 'kept'; return 'ok';");

  hang_page(app, 6000);
  std::this_thread::sleep_for(7s);
  report.check(seen.times >= 1, "a page busy for 6 s is called unresponsive by the web view (" +
                                    std::to_string(seen.times.load()) + " times)");
  std::string kept;
  poll_page(app, "return String(window.__kept);", "kept", &kept);
  report.check(kept == "kept" && calls.count("get_info") == 1,
               "a page busy for less than the grace keeps its document (" + kept + ")");

  const auto hung = std::chrono::steady_clock::now();
  hang_page(app);
  const bool reloaded = calls.wait_count("get_info", 2, 45s);
  const auto after = std::chrono::steady_clock::now() - hung;
  report.check(reloaded && after >= 15s,
               "a page busy past the grace is loaded again, not before the grace (after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(after).count()) + " s)");
  report.check(
      page_eval(app, "return JSON.stringify(await window.tolvarenNative.invoke('close_game', {}));") == "false",
      "the page loaded again answers its calls");
  report.check(!message_box(app, 0ms), "no message box after one reload");
  app.post_to_main([&seen] {
    if (WebKitWebView* view = main_view())
      g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&Unresponsive::on_change), &seen);
  });
  page_eval(app, "window.tolvarenNative.close(); return 'ok';");
}

// The web process ends, again and again: the page comes back each time until the bound, and
// then the player is told. An answer to a call of the ended document is not handed to the new one.
void drive_process_ends(shell::App& app, Calls& calls, Report& report) {
  report.check(calls.wait_count("get_info", 1, 60s), "the page starts in a new window");

  // A reload that is stopped before it commits is no failure: the page stays.
  app.post_to_main([] {
    WebKitWebView* view = main_view();
    g_signal_connect(view, "load-changed", G_CALLBACK(&stop_at_start), nullptr);
    webkit_web_view_reload(view);
  });
  std::this_thread::sleep_for(300ms);
  report.check(
      page_eval(app, "return JSON.stringify(await window.tolvarenNative.invoke('close_game', {}));") == "false",
      "a stopped reload leaves the page as it was");
  report.check(!message_box(app, 500ms), "a stopped reload shows no message box");

  page_eval(app, "window.tolvarenNative.invoke('hold', {}); return 'ok';");
  report.check(calls.wait_count("hold", 1, 5s), "a call of the first document is under way");

  for (int reload = 1; reload <= 3; ++reload) {
    // The second time the page hangs instead, and the player clicks, which the web view waits on.
    if (reload == 2) hang_page(app);
    else end_web_process(app);
    report.check(calls.wait_count("get_info", reload + 1, 30s), "the page loads again after its web process " +
                                                                    std::string(reload == 2 ? "hung" : "ended") + " (" +
                                                                    std::to_string(reload) + " of 3)");
    report.check(!message_box(app, 0ms), "no message box while the page can be reloaded");
    if (reload != 1) continue;
    page_eval(app,
              "window.__got = []; for (let i = 0; i < 20; i++)"
              " window.tolvarenNative.invoke('hold', {}).then((v) => window.__got.push(v)); return 'ok';");
    report.check(calls.wait_count("hold", 21, 5s), "the new document's calls are under way");
    std::thread([&calls] {
      std::lock_guard lock(calls.mutex);
      if (calls.held.size() < 2) return;
      calls.held[0].resolve(R"("stale")");
      calls.held[1].resolve(R"("fresh")");
    }).join();
    std::string got;
    poll_page(app, "return JSON.stringify(window.__got);", R"(["fresh"])", &got);
    report.check(got == R"(["fresh"])",
                 "an answer to the ended document's call does not reach the new one (" + got + ")");
  }

  end_web_process(app);
  const auto box = message_box(app, 30s);
  report.check(box.has_value(), "a message box tells the player once the reloads are spent");
  if (box) {
    report.check(box->first == window_lost_text, "the message box says what happened (" + box->first + ")");
    report.check(box->second, "the message box is modal");
  }
  close_message_box(app);
}

// A temporary file that stands in for standard error while it lives.
class CapturedStderr {
 public:
  CapturedStderr() : path_(std::filesystem::temp_directory_path() / ("shell-window-" + std::to_string(getpid()))) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStderr() {
    restore();
    std::filesystem::remove(path_);
  }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  // The lines written so far that begin with `prefix`.
  std::vector<std::string> lines(std::string_view prefix) const {
    std::ifstream in(path_);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(prefix)) found.push_back(line);
    return found;
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

// Calls that do not parse whole, as the page's transport writes them: each is answered with the
// shell's text, the settings dialog among them; messages posted past the transport whose id names
// no call are dropped with one line each, and the page goes on answering.
void drive_malformed_calls(shell::App& app, Calls& calls, Report& report) {
  report.check(calls.wait_for("check_update", 60s), "the page starts in a new window");
  struct Case {
    const char* what;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"a number beyond every integer type is refused with a text",
       "return await window.tolvarenNative.invoke('get_info', { n: 1e20 }).then(() => 'resolved', (e) => e);",
       "invalid arguments for command get_info: a number is out of range"},
      {"a lone surrogate is refused with a text",
       R"(return await window.tolvarenNative.invoke('get_info', { d: 'C:\\Jogos\ud800' }).then(() => 'resolved', (e) => e);)",
       "invalid arguments for command get_info: a text holds a lone surrogate or a bad escape"},
      {"nesting past the parser's depth is refused with a text",
       "let d = 0; for (let i = 0; i < 1100; i++) d = [d];"
       "return await window.tolvarenNative.invoke('get_info', { d }).then(() => 'resolved', (e) => e);",
       "invalid arguments for command get_info: the values are nested more than 1024 levels deep"},
  };
  for (const auto& c : cases) {
    const std::string got = page_eval(app, c.body);
    report.check(got == c.expected, std::string(c.what) + " (" + got + ")");
  }

  page_eval(app, R"(document.getElementById('btn-settings').click();
    document.getElementById('set-install').value = 'C:\\Jogos\ud800';
    document.getElementById('btn-settings-save').click(); return 'ok';)");
  {
    std::string shown;
    const bool ok = poll_page(
        app, "const e = document.getElementById('settings-error'); return e.hidden ? 'no message' : e.textContent;",
        "invalid arguments for command save_settings: a text holds a lone surrogate or a bad escape", &shown);
    report.check(ok, "saving a folder with a lone surrogate ends with a message in the dialog (" + shown + ")");
  }
  page_eval(app, "document.getElementById('settings').close(); return 'ok';");

  // Past the transport: ids that name no call, and a lone surrogate left raw in the text, where
  // WebKit cuts the message short, since the character has no UTF-8 form.
  CapturedStderr captured;
  page_eval(app,
            R"(const send = (text) => document.dispatchEvent(new CustomEvent('tolvaren-native-call', { detail: text }));
    send('{"id":-1,"op":"invoke","command":"negative_id","args":{}}');
    send('{"id":1.5,"op":"minimize"}');
    send('{"id":900020,"op":"invoke","command":"raw_surrogate","args":{"d":"\ud800"}}');
    return 'sent';)");
  const std::string prefix = "the shell dropped a message from the page that names no call: ";
  const std::vector<std::string> expected = {prefix + "its id is not a whole number from 0 up",
                                             prefix + "its id is not a whole number from 0 up",
                                             prefix + "the message is not valid JSON"};
  std::vector<std::string> lines;
  for (int i = 0; i < 100 && lines.size() < expected.size(); ++i) {
    std::this_thread::sleep_for(50ms);
    lines = captured.lines(prefix);
  }
  report.check(
      page_eval(app, "return JSON.stringify(await window.tolvarenNative.invoke('close_game', {}));") == "false",
      "the page still answers after the malformed calls");
  lines = captured.lines(prefix);
  captured.restore();
  report.check(lines == expected, "each message that names no call gives one line (" + std::to_string(lines.size()) +
                                      (lines.empty() ? std::string() : ", the last: " + lines.back()) + ")");
  report.check(calls.count("negative_id") == 0 && calls.count("raw_surrogate") == 0,
               "a message that names no call reaches no command");
  page_eval(app, "window.tolvarenNative.close(); return 'ok';");
}

// The page cannot load: the player is told. What the shell then cannot hand to the page is
// logged, one line each.
void drive_load_failure(shell::App& app, Report& report) {
  const auto box = message_box(app, 30s);
  report.check(box.has_value(), "a message box tells the player that the page cannot load");
  if (box) report.check(box->first == page_not_loaded_text, "the message box says what happened (" + box->first + ")");
  {
    CapturedStderr captured;
    app.emit("progress", "{}");
    const std::string prefix = "the shell could not hand a message to the page: ";
    std::vector<std::string> lines;
    for (int i = 0; i < 100 && lines.empty(); ++i) {
      std::this_thread::sleep_for(50ms);
      lines = captured.lines(prefix);
    }
    captured.restore();
    report.check(lines.size() == 1, "an event that cannot reach the page gives one diagnostic line (" +
                                        (lines.empty() ? std::string("none") : lines.front()) + ")");
  }
  close_message_box(app);
}

struct Outcome {
  int code = 0;
  std::string error;
};

// Runs the app's loop on this thread and `drive` on another; a loop that the drive does not end
// within a few seconds of its end is ended with 99.
Outcome run_driven(shell::App& app, const shell::Context& context, shell::CommandHandler handler,
                   const std::function<void()>& drive) {
  std::mutex done_mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::thread driver([&] {
    drive();
    std::unique_lock lock(done_mutex);
    if (!done_changed.wait_for(lock, 5s, [&] { return done; })) app.exit(99);
  });
  Outcome out;
  out.code = app.run(context, std::move(handler), &out.error);
  {
    std::lock_guard lock(done_mutex);
    done = true;
  }
  done_changed.notify_all();
  driver.join();
  return out;
}

// The scripted command handler: the page's start-up commands are answered, "check_update" and
// "hold" are held for the test to answer.
shell::CommandHandler scripted_handler(shell::App& app, Calls& calls) {
  return [&calls, &app](std::string_view name, std::string_view, const shell::Responder& responder) {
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
    else if (name == "echo_proto") responder.resolve(R"({"__proto__":1,"__proto__":2,"after":true})");
    else if (name == "emit_proto") {
      app.emit("proto-event", R"({"__proto__":[0],"__proto__":[1],"n":1})");
      responder.resolve("null");
    } else if (name == "open_link") responder.reject(R"x({"code":"url","message":"apenas links http(s)"})x");
    else if (name == "hold") {
      std::lock_guard lock(calls.mutex);
      calls.held.push_back(responder);
    } else if (name == "check_update") {
      std::lock_guard lock(calls.mutex);
      calls.check = responder;  // held until the test answers it
    } else {
      return false;
    }
    return true;
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCREENSHOT.png\n", argv[0]);
    return 2;
  }
  Report report;
  const shell::Context context = shell::build_context_on_thread(shell::embedded_assets());
  {
    shell::App app;
    Calls calls;
    const Outcome out = run_driven(app, context, scripted_handler(app, calls), [&] {
      drive(app, calls, report, argv[1]);  // ends with the page's close button
    });
    if (out.code == -1) std::fprintf(stderr, "the shell did not start: %s\n", out.error.c_str());
    // A persistent web context keeps its cache, storage and HSTS files in folders named after
    // the program; the shell's ephemeral one writes none.
    for (const char* base : {g_get_user_cache_dir(), g_get_user_data_dir()}) {
      const auto folder = std::filesystem::path(base) / (g_get_prgname() ? g_get_prgname() : "");
      report.check(!std::filesystem::exists(folder), "the web view left no website data in " + folder.string());
    }
    report.check(out.code == 0,
                 "the page's close button ends the event loop (exit code " + std::to_string(out.code) + ")");
  }
  {
    shell::App app;
    Calls calls;
    const Outcome out =
        run_driven(app, context, scripted_handler(app, calls), [&] { drive_busy_page(app, calls, report); });
    report.check(out.code == 0,
                 "the window with the busy page ends as usual (" + std::to_string(out.code) + ", " + out.error + ")");
  }
  {
    shell::App app;
    Calls calls;
    const Outcome out =
        run_driven(app, context, scripted_handler(app, calls), [&] { drive_malformed_calls(app, calls, report); });
    report.check(out.code == 0, "the window of the malformed calls ends as usual (" + std::to_string(out.code) + ", " +
                                    out.error + ")");
  }
  {
    // A short grace, so that the hang among the failures costs seconds, not the program's grace.
    shell::App app({.grace = 1s});
    Calls calls;
    const Outcome out =
        run_driven(app, context, scripted_handler(app, calls), [&] { drive_process_ends(app, calls, report); });
    report.check(out.code == shell::kRunFailed && out.error.find("process") != std::string::npos,
                 "run reports the lost web process (" + std::to_string(out.code) + ", " + out.error + ")");
  }
  {
    shell::App app;
    Calls calls;
    const shell::AssetTable no_assets;
    shell::Context broken = context;
    broken.assets = &no_assets;
    const Outcome out = run_driven(app, broken, scripted_handler(app, calls), [&] { drive_load_failure(app, report); });
    report.check(out.code == shell::kRunFailed && out.error.find("could not load") != std::string::npos,
                 "run reports the page that could not load (" + std::to_string(out.code) + ", " + out.error + ")");
  }
  std::printf("%d passed, %d failed\n", report.passed, report.failed);
  return report.failed == 0 ? 0 : 1;
}
