// The Linux back end of the shell: GTK 3 windows with a WebKitGTK web view each, the page
// served from the asset table through the app: scheme in an ephemeral web context, and the
// page's transport carried over a script message handler that only the bridge script of the
// top frame can reach. A web process that ends, or hangs past a grace, is replaced by reloading
// the page, as the shared recovery policy says; when the policy gives up, or the page cannot load,
// the player is told and the loop ends.
#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/invariant.hpp"
#include "shell/main_queue.hpp"
#include "shell/player_texts.hpp"
#include "shell/recovery.hpp"
#include "shell/scripts.hpp"
#include "window_icon.hpp"

namespace shell {

namespace {

// The name of the script message handler, as bridge.js posts to it.
constexpr const char* message_handler = "tolvarenNative";
// The script world of the bridge: the page's own scripts cannot run in it or see its objects,
// so the message handler, which exists only there, hears the bridge and nothing else.
constexpr const char* bridge_world = "tolvaren-bridge";

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the shell";
  }
  return "ended";
}

// A GError's message on one line, for a diagnostic line.
std::string one_line(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// A script that hands an answer or an event to the page can fail (the document has no
// transport, or its process is gone); the page's promise then waits in vain, so say so. A view
// that has left its window went with it, and nothing waits there.
void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  if (!error) return;
  if (gtk_widget_get_parent(GTK_WIDGET(source))) {
    std::fprintf(stderr, "the shell could not hand a message to the page: %s\n", one_line(error->message).c_str());
    std::fflush(stderr);
  }
  g_error_free(error);
}

// Hands one message to the transport (channel.js) as data: the JSON text in a string literal.
std::string receive_script(std::string_view message) {
  return "window.__tolvarenNativeReceive(" + script_string(message) + ");";
}

// The idle source holds the queue it drains, so that a wake-up left when the App goes finds
// the queue, closed and empty, rather than nothing.
gboolean drain(gpointer data) {
  (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
  return G_SOURCE_REMOVE;
}

void free_queue_ref(gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); }

// GTK's idle sources serve any thread and the loop before it runs, so the queue wakes from the
// start. The wake-up holds the queue weakly: the queue holds the wake-up.
std::shared_ptr<MainQueue> open_queue() {
  auto queue = std::make_shared<MainQueue>();
  queue->open([weak = std::weak_ptr<MainQueue>(queue)] {
    if (auto held = weak.lock())
      g_idle_add_full(G_PRIORITY_DEFAULT, &drain, new std::shared_ptr<MainQueue>(std::move(held)), &free_queue_ref);
  });
  return queue;
}

}  // namespace

struct App::Impl {
  struct Window final : WindowOps {
    Impl* impl = nullptr;
    WindowConfig config;
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    bool pressed = false;
    guint press_button = 0;
    gint press_x = 0, press_y = 0;
    guint32 press_time = 0;
    RecoveryPolicy recovery;
    bool hung = false;     // the shell ended the web process because it stopped responding
    guint hang_timer = 0;  // the source that asks the policy again when a hang's grace ends

    explicit Window(const RecoveryLimits& limits) : recovery(limits) {}
    ~Window() override { stop_hang_timer(); }

    void stop_hang_timer() {
      if (hang_timer) g_source_remove(hang_timer);
      hang_timer = 0;
    }

    void minimize() override {
      if (widget) gtk_window_iconify(GTK_WINDOW(widget));
    }
    void close() override {
      if (widget) gtk_window_close(GTK_WINDOW(widget));
    }
    bool start_dragging() override {
      if (!widget || !pressed) return false;
      pressed = false;  // the move takes over the press
      gtk_window_begin_move_drag(GTK_WINDOW(widget), static_cast<gint>(press_button), press_x, press_y, press_time);
      return true;
    }
  };

  explicit Impl(RecoveryLimits recovery_limits) : limits(recovery_limits) {}

  RecoveryLimits limits;
  std::shared_ptr<MainQueue> queue = open_queue();
  // Ephemeral: the page keeps nothing, so the shell writes no cache, storage or HSTS files.
  WebKitWebContext* web = nullptr;
  const Context* context = nullptr;
  CommandHandler handler;
  std::vector<std::unique_ptr<Window>> windows;
  int exit_code = 0;
  bool ran = false;  // run was called: the loop runs once, and its end closes the queue for good
  bool running = false;
  // Set when a window failed for good: run then returns kRunFailed with `failure`.
  bool failed = false;
  std::string failure;
  GtkWidget* dialog = nullptr;

  void post(std::function<void()> task) { queue->post(std::move(task)); }

  void run_script(Window* w, const std::string& script) {
    if (w->view)
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, &on_script_done, nullptr);
  }

  // The window cannot go on: a modal message box tells the player, and closing it ends the loop.
  void fail(Window* w, const char* player_text, std::string reason) {
    if (failed) return;
    failed = true;
    failure = std::move(reason);
    for (auto& other : windows) other->stop_hang_timer();
    dialog = gtk_message_dialog_new(w->widget ? GTK_WINDOW(w->widget) : nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                    GTK_BUTTONS_CLOSE, "%s", player_text);
    gtk_window_set_title(GTK_WINDOW(dialog), texts::title);
    g_signal_connect(dialog, "response", G_CALLBACK(&on_dialog_response), this);
    gtk_widget_show_all(dialog);
  }

  static void on_dialog_response(GtkDialog*, gint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->running) gtk_main_quit();
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->stop_hang_timer();
    if (w->impl->failed) return;
    const std::string what = w->hung ? "stopped responding" : termination_text(reason);
    w->hung = false;
    if (w->recovery.process_ended(RecoveryPolicy::Clock::now()) == RecoveryPolicy::Action::give_up) {
      w->impl->fail(w, texts::window_lost,
                    "the web view's process " + what + " after the page was reloaded " +
                        std::to_string(w->recovery.used()) + " times");
      return;
    }
    std::fprintf(stderr, "the web view's process %s; reloading the page (%d of %d)\n", what.c_str(), w->recovery.used(),
                 w->recovery.budget());
    std::fflush(stderr);
    // The page's own address, whatever the view showed: a process can end before its first commit.
    const std::string url = std::string(app_origin) + w->config.page;
    webkit_web_view_load_uri(view, url.c_str());
  }

  // The web view says when its process stops answering (its own time limit of a few seconds) and
  // when it answers again. A process still silent once the grace has passed is ended, and its end
  // brings the reload.
  static void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->impl->failed) return;
    if (webkit_web_view_get_is_web_process_responsive(view)) {
      w->recovery.responsive();
      w->stop_hang_timer();
      return;
    }
    act_on_hang(w, w->recovery.unresponsive(RecoveryPolicy::Clock::now()));
  }

  static void act_on_hang(Window* w, RecoveryPolicy::Action action) {
    if (action == RecoveryPolicy::Action::watch) {
      w->stop_hang_timer();
      const auto wait =
          std::chrono::ceil<std::chrono::milliseconds>(w->recovery.deadline() - RecoveryPolicy::Clock::now());
      w->hang_timer = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)) + 1, &on_hang_due, w);
    } else if (action == RecoveryPolicy::Action::end_process && w->view) {
      w->hung = true;
      webkit_web_view_terminate_web_process(w->view);
    }
  }

  static gboolean on_hang_due(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->hang_timer = 0;
    if (!w->impl->failed) act_on_hang(w, w->recovery.due(RecoveryPolicy::Clock::now()));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!uri || !is_app_document_url(uri)) return FALSE;
    // Stopped, or replaced by another navigation or a policy decision.
    const bool cancelled =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (w->recovery.load_failed(cancelled) != RecoveryPolicy::Action::give_up) return FALSE;
    w->impl->fail(w, texts::page_not_loaded,
                  "the page " + std::string(uri) + " could not load: " + one_line(error->message));
    return TRUE;  // no error page of the web view's own
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(data)->recovery.committed();
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    Impl* self = static_cast<Impl*>(data);
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    std::optional<std::string> body;
    if (self && is_app_url(uri) && self->context && self->context->assets) body = self->context->assets->get(path);
    if (!body) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize size = body->size();
    GBytes* bytes = g_bytes_new(body->data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    const std::string type(content_type_for(path));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (type.starts_with("text/html")) {
      const std::string policy = policy_for_page(*self->context, path);
      soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // The text of a string property of the bridge's envelope; none when it is not a string.
  static std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> out;
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      out = text;
      g_free(text);
    }
    g_object_unref(value);
    return out;
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Window*>(data);
    JSCValue* envelope = webkit_javascript_result_get_js_value(result);
    if (!w->view || !jsc_value_is_object(envelope)) return;
    const auto message = string_property(envelope, "message");
    const auto url = string_property(envelope, "url");
    if (!message || !url) return;
    JSCValue* main_value = jsc_value_object_get_property(envelope, "mainFrame");
    const bool main_frame = jsc_value_is_boolean(main_value) && jsc_value_to_boolean(main_value);
    g_object_unref(main_value);
    const std::string origin = origin_of(*url);
    Impl* impl = w->impl;
    const std::uint64_t document = w->recovery.document();
    route_page_message(*message, {w->config.label, origin, main_frame}, *impl->context, impl->handler, *w,
                       [impl, w, document](std::uint64_t id, bool ok, std::string json) {
                         impl->post([impl, w, document, script = receive_script(settle_message(id, ok, json))] {
                           if (w->recovery.document() == document) impl->run_script(w, script);
                         });
                       });
  }

  // Only the page's own document may be shown: every other address, inside the origin or not,
  // is refused before it replaces the page.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!uri || !is_app_document_url(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // The page has no menu of its own, and the web view's (links, images, reload) would offer
  // what the launcher does not: a text field keeps its editing menu.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
  }

  // Nothing the page shows is a file to save: every download is refused before it has a
  // destination, whatever started it.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
      w->pressed = true;
      w->press_button = event->button;
      w->press_x = static_cast<gint>(event->x_root);
      w->press_y = static_cast<gint>(event->y_root);
      w->press_time = event->time;
    }
    return FALSE;
  }

  static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<Window*>(data)->pressed = false;
    return FALSE;
  }

  static void on_realize(GtkWidget* widget, gpointer data) {
    const auto* w = static_cast<Window*>(data);
    // Neither resizable nor maximizable: only move, minimise (when allowed) and close.
    int functions = GDK_FUNC_MOVE;
    if (w->config.resizable) functions |= GDK_FUNC_RESIZE;
    if (w->config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (w->config.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (w->config.closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->stop_hang_timer();
    w->widget = nullptr;
    w->view = nullptr;
    for (const auto& other : w->impl->windows)
      if (other->widget) return;
    if (w->impl->running) gtk_main_quit();
  }

  void open(const WindowConfig& config) {
    auto w = std::make_unique<Window>(limits);
    w->impl = this;
    w->config = config;

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const std::string pattern = std::string(app_origin) + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    const std::string transport = transport_script(scripts::gtk_channel());
    WebKitUserScript* page_script = webkit_user_script_new(transport.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, page_script);
    webkit_user_script_unref(page_script);
    const std::string bridge(scripts::gtk_bridge());
    WebKitUserScript* world_script =
        webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, allow, nullptr);
    webkit_user_content_manager_add_script(manager, world_script);
    webkit_user_script_unref(world_script);
    const std::string signal = std::string("script-message-received::") + message_handler;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(&on_message), w.get());
    webkit_user_content_manager_register_script_message_handler_in_world(manager, message_handler, bridge_world);

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The page is one static screen: drawing it without GPU compositing costs nothing and
    // makes it show on displays without working GL (virtual machines, remote and virtual X servers).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), w.get());
    g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), w.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), w.get());
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(&on_responsive_changed), w.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), w.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(&on_press), w.get());
    g_signal_connect(view, "button-release-event", G_CALLBACK(&on_release), w.get());
    // A window that cannot be resized takes its child's size request as its size.
    gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_keep_above(window, config.always_on_top);
    if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (context->window_icon && context->window_icon->width > 0) {
      const Icon& icon = *context->window_icon;
      GdkPixbuf* pixbuf =
          gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                   static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }
    if (!context->window_icon) set_embedded_window_icons(window);
    g_signal_connect(widget, "realize", G_CALLBACK(&on_realize), w.get());
    g_signal_connect(widget, "destroy", G_CALLBACK(&on_destroy), w.get());
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

    w->widget = widget;
    w->view = view;
    const std::string url = std::string(app_origin) + config.page;
    webkit_web_view_load_uri(view, url.c_str());
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    if (config.visible) {
      gtk_widget_show_all(widget);
      if (config.focused) gtk_window_present(window);
    } else {
      gtk_widget_realize(widget);
    }
    windows.push_back(std::move(w));
  }
};

App::App(RecoveryLimits limits) : impl_(std::make_unique<Impl>(limits)) {}

App::~App() {
  impl_->queue->close();
  for (auto& w : impl_->windows)
    if (w->widget) gtk_widget_destroy(w->widget);
  if (impl_->web) g_object_unref(impl_->web);
}

int App::run(const Context& context, CommandHandler handler, std::string* error) {
  if (impl_->ran) platform::invariant_failed("the shell's App::run was called a second time");
  impl_->ran = true;
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) *error = "cannot open the display";
    return -1;
  }
  impl_->context = &context;
  impl_->handler = std::move(handler);

  impl_->web = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(impl_->web, "app", &Impl::on_scheme_request, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  g_signal_connect(impl_->web, "download-started", G_CALLBACK(&Impl::on_download_started), nullptr);

  for (const auto& config : context.windows) impl_->open(config);
  impl_->running = true;
  gtk_main();
  impl_->running = false;
  impl_->context = nullptr;  // the caller's record may go once run returns
  if (impl_->dialog) {
    gtk_widget_destroy(impl_->dialog);
    impl_->dialog = nullptr;
  }
  for (auto& w : impl_->windows)
    if (w->widget) gtk_widget_destroy(w->widget);
  impl_->queue->close();
  if (impl_->failed) {
    if (error) *error = impl_->failure;
    return kRunFailed;
  }
  return impl_->exit_code;
}

void App::post_to_main(std::function<void()> task) { impl_->post(std::move(task)); }

void App::emit(std::string_view event, std::string payload_json) {
  Impl* impl = impl_.get();
  impl->post([impl, script = receive_script(event_message(event, payload_json))] {
    for (auto& w : impl->windows) impl->run_script(w.get(), script);
  });
}

bool App::minimize_window(std::string_view label) {
  for (auto& w : impl_->windows)
    if (w->config.label == label && w->widget) {
      w->minimize();
      return true;
    }
  return false;
}

void App::exit(int code) {
  Impl* impl = impl_.get();
  impl->post([impl, code] {
    impl->exit_code = code;
    gtk_main_quit();
  });
}

}  // namespace shell
