// The Windows back end of the shell: one Win32 window per window of the context with a WebView2
// web view in it, the runtime's loader taken by full path from the executable's folder, the page
// served from the asset table at the application's origin through WebResourceRequested, and the
// page's transport carried over postMessage and PostWebMessageAsJson. Every runtime event, and
// every task posted from another thread, runs on the thread that called run.
#include "shell/app.hpp"

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shlwapi.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "com.hpp"
#include "platform/entry.hpp"
#include "platform/invariant.hpp"
#include "shell/main_queue.hpp"
#include "shell/player_texts.hpp"
#include "shell/recovery.hpp"
#include "shell/scripts.hpp"
#include "shell/webview2_hooks.hpp"
#include "webview2_api.hpp"

namespace shell {

namespace {

using webview2::Com;
using webview2::make_handler;
using webview2::take_string;
using webview2::to_utf8;
using webview2::to_wide;

constexpr const wchar_t* window_class = L"TolvarenWindow";
constexpr const wchar_t* queue_class = L"TolvarenQueue";
constexpr WORD icon_id = 32512;
constexpr UINT drain_message = WM_APP + 1;
constexpr const wchar_t* loader_name = L"WebView2Loader.dll";

Webview2Hooks& hooks() {
  static Webview2Hooks h;
  return h;
}

void show_error(std::string_view text) {
  if (hooks().show_error) {
    hooks().show_error(text);
    return;
  }
  const std::wstring wide = to_wide(text);
  const std::wstring title = to_wide(texts::title);
  MessageBoxW(nullptr, wide.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::string hresult_text(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr));
  return buf;
}

void diagnostic(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The folder of the running executable.
std::filesystem::path executable_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path();
}

// Per-monitor DPI awareness, set at run time since the manifest carries no DPI setting: the
// newest form the system offers.
void become_dpi_aware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set = user32 ? reinterpret_cast<SetContext>(
                              reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                        : nullptr) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then the first per-monitor form.
    if (set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) ||
        set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3))))
      return;
  }
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    const std::wstring shcore = std::wstring(system, n) + L"\\shcore.dll";
    if (HMODULE module = LoadLibraryExW(shcore.c_str(), nullptr, 0)) {
      using SetAwareness = HRESULT(WINAPI*)(int);
      if (auto set = reinterpret_cast<SetAwareness>(
              reinterpret_cast<void*>(GetProcAddress(module, "SetProcessDpiAwareness")))) {
        if (SUCCEEDED(set(2))) return;  // PROCESS_PER_MONITOR_DPI_AWARE
      }
    }
  }
  SetProcessDPIAware();
}

UINT dpi_of(HWND hwnd) {
  using GetDpi = UINT(WINAPI*)(HWND);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (auto get = user32 ? reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
                        : nullptr) {
    if (const UINT dpi = get(hwnd)) return dpi;
  }
  HDC dc = GetDC(hwnd);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(hwnd, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The left button as the person holds it (the system swaps the physical buttons for left-handed use).
bool left_button_down() {
  const int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(key) & 0x8000) != 0;
}

// The runtime's names of the commands that edit a text field.
bool is_editing_command(std::string_view name) {
  for (const std::string_view editing : {"undo", "redo", "cut", "copy", "paste", "pasteAndMatchStyle", "selectAll"})
    if (name == editing) return true;
  return false;
}

// Leaves only the editing commands of a text field's menu, with the separators between them;
// false when nothing is left.
bool keep_editing_items(wv2::ICoreWebView2ContextMenuItemCollection* items) {
  UINT32 count = 0;
  if (FAILED(items->get_Count(&count))) return false;
  bool last_kept_is_command = false;
  for (UINT32 i = 0; i < count;) {
    Com<wv2::ICoreWebView2ContextMenuItem> item;
    wv2::COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = wv2::COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    LPWSTR name = nullptr;
    bool keep = false;
    if (SUCCEEDED(items->GetValueAtIndex(i, item.put())) && item && SUCCEEDED(item->get_Kind(&kind))) {
      if (kind == wv2::COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) keep = last_kept_is_command;
      else if (kind == wv2::COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND && SUCCEEDED(item->get_Name(&name)))
        keep = is_editing_command(take_string(name));
    }
    if (keep) {
      last_kept_is_command = kind != wv2::COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
      ++i;
    } else if (SUCCEEDED(items->RemoveValueAtIndex(i))) {
      --count;
    } else {
      return false;
    }
  }
  // No separator at the end.
  while (count > 0 && !last_kept_is_command) {
    if (FAILED(items->RemoveValueAtIndex(count - 1))) return false;
    --count;
    Com<wv2::ICoreWebView2ContextMenuItem> item;
    wv2::COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = wv2::COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
    if (count > 0 && SUCCEEDED(items->GetValueAtIndex(count - 1, item.put())) && item) item->get_Kind(&kind);
    last_kept_is_command = kind != wv2::COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
  }
  return count > 0;
}

// Why run could not start: what the player reads, and the reason in one line.
struct StartFailure {
  std::string_view player_text;
  std::string reason;
};

// The runtime's loader, by full path, never by a search: a loader planted elsewhere on the
// search path is not used.
std::expected<wv2::CreateCoreWebView2EnvironmentWithOptionsFn, StartFailure> load_loader() {
  const std::filesystem::path folder = hooks().loader_folder.empty() ? executable_folder() : hooks().loader_folder;
  const std::filesystem::path loader_path = folder / loader_name;
  HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!loader)
    return std::unexpected(
        StartFailure{texts::loader_missing, "the WebView2 loader is missing: " + to_utf8(loader_path.native())});
  const auto create = reinterpret_cast<wv2::CreateCoreWebView2EnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) {
    FreeLibrary(loader);
    return std::unexpected(StartFailure{
        texts::loader_missing,
        "the WebView2 loader has no CreateCoreWebView2EnvironmentWithOptions: " + to_utf8(loader_path.native())});
  }
  return create;
}

// The runtime's objects live in a single-threaded apartment on this thread. True when this call
// entered it, and so has to leave it.
std::expected<bool, StartFailure> enter_apartment() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    return std::unexpected(StartFailure{texts::runtime_missing, "COM: " + hresult_text(com)});
  return SUCCEEDED(com);
}

// The runtime's user data folder. The product folder may not exist yet at the first start, and
// the runtime makes only the last level.
std::filesystem::path prepare_web_data_folder(const Context& context) {
  std::filesystem::path data_parent = context.web_data_folder;
  if (data_parent.empty()) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    data_parent = std::filesystem::path(std::wstring(temp, n > 0 && n <= MAX_PATH ? n : 0)) / L"Tolvaren";
  }
  // Through the platform layer, which knows network and extended roots; a folder that cannot be
  // made is reported by the runtime when it starts.
  [[maybe_unused]] const std::error_code ignored = platform::make_directories(data_parent);
  return data_parent / L"WebView2";
}

}  // namespace

void set_webview2_hooks(Webview2Hooks h) { hooks() = std::move(h); }

struct App::Impl {
  struct Window final : WindowOps {
    Impl* impl = nullptr;
    WindowConfig config;
    HWND hwnd = nullptr;
    Com<wv2::ICoreWebView2Controller> controller;
    Com<wv2::ICoreWebView2> view;
    // The latest navigation to the page, while it may still fail; none after a render process
    // failed, since the load it interrupted ends with a failure that the reload makes moot.
    std::optional<UINT64> page_navigation;
    RecoveryPolicy recovery;
    // The runtime closed the web view with its browser process.
    bool browser_gone = false;

    explicit Window(const RecoveryLimits& limits) : recovery(limits) {}

    void minimize() override {
      if (hwnd) ShowWindow(hwnd, SW_MINIMIZE);
    }
    void close() override {
      // Posted: the answer to the call leaves first, and the runtime's handler returns before the
      // web view goes away.
      if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
    bool start_dragging() override {
      if (!hwnd || !left_button_down()) return false;
      // The system's move loop takes over the press that the web view holds.
      ReleaseCapture();
      POINT at{};
      GetCursorPos(&at);
      PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
      return true;
    }
    void post_json(const std::string& json) {
      if (!view) return;
      const std::wstring wide = to_wide(json);
      // A lost answer leaves the page's call waiting for good; at least it is on record.
      if (const HRESULT hr = view->PostWebMessageAsJson(wide.c_str()); FAILED(hr))
        diagnostic("a message to the page of window " + config.label + " was lost: PostWebMessageAsJson failed (" +
                   hresult_text(hr) + ")");
    }
    void navigate_to_page() {
      if (!view) return;
      const std::wstring url = to_wide(std::string(app_origin) + config.page);
      view->Navigate(url.c_str());
    }
    void fit_view() {
      if (!controller || !hwnd) return;
      RECT bounds{};
      GetClientRect(hwnd, &bounds);
      controller->put_Bounds(bounds);
    }
  };

  explicit Impl(RecoveryLimits recovery_limits) : limits(recovery_limits) {}

  RecoveryLimits limits;
  // Tasks from any thread, run on the window's thread when the message window of the running
  // loop gets the message that a first task posted.
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  const Context* context = nullptr;
  CommandHandler handler;
  std::vector<std::unique_ptr<Window>> windows;
  Com<wv2::ICoreWebView2Environment> environment;
  HWND queue_window = nullptr;
  int exit_code = 0;
  bool failed = false;
  int failure_code = -1;
  std::string failure;
  bool ran = false;  // run was called: the loop runs once, and its end closes the queue for good
  bool running = false;

  void post(std::function<void()> task) { queue->post(std::move(task)); }

  // The shell cannot go on: the player is told, and run ends with -1.
  void fail(std::string_view player_text, std::string reason) {
    if (failed) return;
    failed = true;
    failure_code = -1;
    failure = std::move(reason);
    show_error(player_text);
    if (running) PostQuitMessage(0);
  }

  // The web view failed while the window was open: run ends with kRunFailed once the player has
  // been told. The message box waits until the runtime's handler has returned, since its loop
  // inside the handler would let the runtime's events in again.
  void run_failed(std::string_view player_text, std::string reason) {
    if (failed) return;
    failed = true;
    failure_code = kRunFailed;
    failure = std::move(reason);
    post([text = std::string(player_text)] {
      show_error(text);
      PostQuitMessage(0);
    });
  }

  void process_failed(Window* w, wv2::COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (failed) return;
    const auto now = RecoveryPolicy::Clock::now();
    switch (kind) {
      case wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        w->browser_gone = true;
        run_failed(texts::window_lost, "the WebView2 browser process exited");
        return;
      case wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        render_process_lost(w, w->recovery.process_ended(now), "exited");
        return;
      case wv2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        // The runtime repeats this report every few seconds while the hang lasts, so the next
        // report, not a timer, finds the grace over. Loading the page again is how a hung render
        // process is left: its end is ours.
        if (w->recovery.unresponsive(now) == RecoveryPolicy::Action::end_process)
          render_process_lost(w, w->recovery.process_ended(now), "stopped responding");
        return;
      default:
        // The runtime starts its other processes again by itself, and the page has no frames.
        return;
    }
  }

  void render_process_lost(Window* w, RecoveryPolicy::Action action, const std::string& what) {
    if (action == RecoveryPolicy::Action::give_up) {
      run_failed(texts::window_lost, "the page's WebView2 render process " + what + " again after " +
                                         std::to_string(w->recovery.used()) + " reloads");
      return;
    }
    diagnostic("the page's WebView2 render process " + what + "; loading the page again (" +
               std::to_string(w->recovery.used()) + " of " + std::to_string(w->recovery.budget()) + ")");
    w->page_navigation.reset();
    w->navigate_to_page();
  }

  static LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == drain_message) {
      self->queue->drain();
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* w = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!w) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
      case WM_SIZE:
        w->fit_view();
        if (w->controller) w->controller->put_IsVisible(wparam != SIZE_MINIMIZED);
        return 0;
      case WM_MOVE:
      case WM_MOVING:
        if (w->controller) w->controller->NotifyParentWindowPositionChanged();
        break;
      case WM_SETFOCUS:
        if (w->controller) w->controller->MoveFocus(wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
      case WM_DPICHANGED: {
        // The same logical size at the new monitor's scale, where the system suggests.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_SYSCOMMAND: {
        // Neither maximised nor resized, whatever asks for it.
        const WPARAM command = wparam & 0xfff0;
        if (command == SC_MAXIMIZE || command == SC_SIZE) return 0;
        break;
      }
      case WM_NCLBUTTONDBLCLK:
        if (wparam == HTCAPTION) return 0;  // a double click on the dragged area maximises nothing
        break;
      case WM_CLOSE: DestroyWindow(hwnd); return 0;
      case WM_DESTROY: w->impl->closed(w); return 0;
      default: break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  void closed(Window* w) {
    // A web view that went with its browser process is only let go: it is closed already.
    if (w->controller && !w->browser_gone) w->controller->Close();
    w->view.reset();
    w->controller.reset();
    w->hwnd = nullptr;
    for (const auto& other : windows)
      if (other->hwnd) return;
    if (running) PostQuitMessage(0);
  }

  bool register_classes() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &window_proc;
    // The compositor draws no frame shadow around a pop-up window; the class's drop shadow is
    // the system's shadow that such a window gets.
    wc.style = CS_DROPSHADOW;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = window_class;
    wc.hIcon =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(icon_id), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                      GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    wc.hIconSm =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(icon_id), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                      GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    WNDCLASSEXW qc{};
    qc.cbSize = sizeof qc;
    qc.lpfnWndProc = &queue_proc;
    qc.hInstance = instance;
    qc.lpszClassName = queue_class;
    return RegisterClassExW(&qc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  bool open(const WindowConfig& config) {
    auto w = std::make_unique<Window>(limits);
    w->impl = this;
    w->config = config;

    // No system caption or frame (the page draws its own title bar); minimisable from the
    // taskbar, neither resizable nor maximisable.
    DWORD style = WS_POPUP | WS_CLIPCHILDREN;
    if (config.minimizable) style |= WS_MINIMIZEBOX | WS_SYSMENU;
    if (config.resizable) style |= WS_THICKFRAME;
    if (config.maximizable) style |= WS_MAXIMIZEBOX;
    DWORD ex_style = config.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    if (config.always_on_top) ex_style |= WS_EX_TOPMOST;
    const std::wstring title = to_wide(config.title);
    HWND hwnd = CreateWindowExW(ex_style, window_class, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                config.width, config.height, nullptr, nullptr, GetModuleHandleW(nullptr), w.get());
    if (!hwnd) return false;
    w->hwnd = hwnd;
    // The class carries the icons too; these are the ones the taskbar and Alt+Tab ask the window for.
    HINSTANCE instance = GetModuleHandleW(nullptr);
    for (const auto& [kind, cx, cy] :
         {std::tuple{ICON_BIG, SM_CXICON, SM_CYICON}, std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON}})
      if (HANDLE icon = LoadImageW(instance, MAKEINTRESOURCEW(icon_id), IMAGE_ICON, GetSystemMetrics(cx),
                                   GetSystemMetrics(cy), LR_DEFAULTCOLOR | LR_SHARED))
        SendMessageW(hwnd, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));

    // Where the compositor does draw a frame for it, the frame reaches a pixel into the client
    // area, so that its shadow goes round the whole window.
    if (config.shadow) {
      const DWMNCRENDERINGPOLICY policy = DWMNCRP_ENABLED;
      DwmSetWindowAttribute(hwnd, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy);
      const MARGINS margins{1, 1, 1, 1};
      DwmExtendFrameIntoClientArea(hwnd, &margins);
    }

    // The inner size in logical pixels at the monitor's scale, centred on its work area.
    const UINT dpi = dpi_of(hwnd);
    RECT frame{0, 0, MulDiv(config.width, static_cast<int>(dpi), 96), MulDiv(config.height, static_cast<int>(dpi), 96)};
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    int x = 0, y = 0;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      const RECT& work = monitor.rcWork;
      x = work.left + (work.right - work.left - width) / 2;
      y = work.top + (work.bottom - work.top - height) / 2;
    }
    if (!config.centered) x = y = CW_USEDEFAULT;
    SetWindowPos(hwnd, nullptr, config.centered ? x : 0, config.centered ? y : 0, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE | (config.centered ? 0 : SWP_NOMOVE));

    if (config.visible) {
      ShowWindow(hwnd, config.focused ? SW_SHOW : SW_SHOWNA);
      if (config.focused) {
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
      }
    }
    UpdateWindow(hwnd);
    windows.push_back(std::move(w));
    return true;
  }

  // The classes, the message window of the main-thread queue and every window of the context;
  // the reason when one of them cannot be made.
  std::optional<std::string> open_windows(const Context& config) {
    if (!register_classes()) return "the window class could not be registered";
    queue_window =
        CreateWindowExW(0, queue_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!queue_window) return "the window of the main-thread queue could not be created";
    SetWindowLongPtrW(queue_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    for (const auto& window : config.windows)
      if (!open(window)) return "the window could not be created";
    return std::nullopt;
  }

  void close_windows() {
    for (auto& w : windows)
      if (w->hwnd) DestroyWindow(w->hwnd);
  }

  // Tasks posted before the loop runs have waited for it.
  void open_queue() {
    queue->open([target = queue_window] { PostMessageW(target, drain_message, 0, 0); });
  }

  // Tasks posted from now on are dropped.
  void close_queue() { queue->close(); }

  // Starts the runtime's environment and runs the loop until the last window closes, exit is
  // asked for or the web view fails. The runtime completes on this thread, from the loop.
  void run_loop(wv2::CreateCoreWebView2EnvironmentWithOptionsFn create, const std::filesystem::path& data) {
    auto created = make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                wv2::IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT result, wv2::ICoreWebView2Environment* created_environment) -> HRESULT {
          environment_ready(result, created_environment);
          return S_OK;
        });
    running = true;
    const HRESULT started = create(nullptr, data.c_str(), nullptr, created.get());
    if (FAILED(started))
      fail(texts::runtime_missing, "the WebView2 environment could not be created (" + hresult_text(started) + ")");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    running = false;
  }

  void environment_ready(HRESULT result, wv2::ICoreWebView2Environment* created) {
    if (FAILED(result) || !created) {
      fail(texts::runtime_missing, "the WebView2 environment could not be created (" + hresult_text(result) + ")");
      return;
    }
    environment = Com<wv2::ICoreWebView2Environment>::share(created);
    for (auto& w : windows)
      if (w->hwnd) create_controller(w.get());
  }

  void create_controller(Window* w) {
    auto done = make_handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                             wv2::IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this, w](HRESULT result, wv2::ICoreWebView2Controller* controller) -> HRESULT {
          controller_ready(w, result, controller);
          return S_OK;
        });
    HRESULT hr = E_FAIL;
    // InPrivate where the runtime offers it: the web view then keeps its cookies, storage and
    // cache in memory, which is the nearest WebView2 comes to writing no website data.
    auto newer = environment.query<wv2::ICoreWebView2Environment10>(wv2::IID_ICoreWebView2Environment10);
    Com<wv2::ICoreWebView2ControllerOptions> options;
    if (newer && SUCCEEDED(newer->CreateCoreWebView2ControllerOptions(options.put())) && options) {
      options->put_IsInPrivateModeEnabled(TRUE);
      hr = newer->CreateCoreWebView2ControllerWithOptions(w->hwnd, options.get(), done.get());
    } else {
      hr = environment->CreateCoreWebView2Controller(w->hwnd, done.get());
    }
    if (FAILED(hr))
      fail(texts::runtime_missing, "the WebView2 controller could not be created (" + hresult_text(hr) + ")");
  }

  void controller_ready(Window* w, HRESULT result, wv2::ICoreWebView2Controller* created) {
    if (FAILED(result) || !created) {
      fail(texts::runtime_missing, "the WebView2 controller could not be created (" + hresult_text(result) + ")");
      return;
    }
    if (!w->hwnd) {  // closed meanwhile
      created->Close();
      return;
    }
    w->controller = Com<wv2::ICoreWebView2Controller>::share(created);
    if (FAILED(w->controller->get_CoreWebView2(w->view.put())) || !w->view) {
      fail(texts::runtime_missing, "the WebView2 controller has no web view");
      return;
    }
    configure(w);
    w->fit_view();
    w->controller->put_IsVisible(TRUE);
    if (w->config.focused && GetForegroundWindow() == w->hwnd)
      w->controller->MoveFocus(wv2::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);

    // The page is opened once the transport is in place for its first document.
    const std::wstring transport = to_wide(transport_script(scripts::webview2_channel()));
    auto added = make_handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              wv2::IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [w](HRESULT, LPCWSTR) -> HRESULT {
          w->navigate_to_page();
          return S_OK;
        });
    w->view->AddScriptToExecuteOnDocumentCreated(transport.c_str(), added.get());
  }

  // Everything the page must not do, and the handlers of what it may.
  void configure(Window* w) {
    wv2::ICoreWebView2* view = w->view.get();
    const bool filters_menus = static_cast<bool>(w->view.query<wv2::ICoreWebView2_11>(wv2::IID_ICoreWebView2_11));
    Com<wv2::ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
      settings->put_IsScriptEnabled(TRUE);
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      // Where the menu cannot be filtered, there is none at all.
      if (!filters_menus) settings->put_AreDefaultContextMenusEnabled(FALSE);
      if (auto s3 = settings.query<wv2::ICoreWebView2Settings3>(wv2::IID_ICoreWebView2Settings3))
        s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      if (auto s4 = settings.query<wv2::ICoreWebView2Settings4>(wv2::IID_ICoreWebView2Settings4)) {
        s4->put_IsPasswordAutosaveEnabled(FALSE);
        s4->put_IsGeneralAutofillEnabled(FALSE);
      }
    }

    wv2::EventRegistrationToken token{};
    const std::wstring filter = to_wide(std::string(app_origin) + "/*");
    view->AddWebResourceRequestedFilter(filter.c_str(), wv2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view->add_WebResourceRequested(
        make_handler<wv2::ICoreWebView2WebResourceRequestedEventHandler,
                     wv2::IID_ICoreWebView2WebResourceRequestedEventHandler>(
            [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
              serve(args);
              return S_OK;
            })
            .get(),
        &token);

    view->add_NavigationStarting(
        make_handler<wv2::ICoreWebView2NavigationStartingEventHandler,
                     wv2::IID_ICoreWebView2NavigationStartingEventHandler>(
            [w](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              // Only the page's own document, not even another address of the origin (an image, a
              // missing path): that would be a document without the page's policy. Links leave
              // through the open_link command.
              LPWSTR uri = nullptr;
              const std::string url = SUCCEEDED(args->get_Uri(&uri)) ? take_string(uri) : std::string();
              if (!is_app_document_url(url)) {
                args->put_Cancel(TRUE);
                return S_OK;
              }
              UINT64 id = 0;
              if (SUCCEEDED(args->get_NavigationId(&id))) w->page_navigation = id;
              return S_OK;
            })
            .get(),
        &token);

    view->add_NavigationCompleted(
        make_handler<wv2::ICoreWebView2NavigationCompletedEventHandler,
                     wv2::IID_ICoreWebView2NavigationCompletedEventHandler>(
            [this, w](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
              // Cancelled navigations, and loads that a later one replaced, end unsuccessfully too.
              UINT64 id = 0;
              BOOL success = TRUE;
              if (FAILED(args->get_NavigationId(&id)) || w->page_navigation != id) return S_OK;
              if (FAILED(args->get_IsSuccess(&success)) || success) return S_OK;
              wv2::COREWEBVIEW2_WEB_ERROR_STATUS status = wv2::COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
              args->get_WebErrorStatus(&status);
              // Stopped, or replaced by another navigation.
              const bool cancelled = status == wv2::COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
              if (w->recovery.load_failed(cancelled) != RecoveryPolicy::Action::give_up) return S_OK;
              run_failed(texts::page_not_loaded, "the page could not be loaded (WebView2 web error status " +
                                                     std::to_string(static_cast<int>(status)) + ")");
              return S_OK;
            })
            .get(),
        &token);

    // The new document replaces the old one here, not when its navigation starts: until then the
    // old document still runs, and its calls are still its own.
    view->add_ContentLoading(
        make_handler<wv2::ICoreWebView2ContentLoadingEventHandler, wv2::IID_ICoreWebView2ContentLoadingEventHandler>(
            [w](wv2::ICoreWebView2*, wv2::ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
              w->recovery.committed();
              return S_OK;
            })
            .get(),
        &token);

    view->add_ProcessFailed(
        make_handler<wv2::ICoreWebView2ProcessFailedEventHandler, wv2::IID_ICoreWebView2ProcessFailedEventHandler>(
            [this, w](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
              wv2::COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) process_failed(w, kind);
              return S_OK;
            })
            .get(),
        &token);

    view->add_NewWindowRequested(
        make_handler<wv2::ICoreWebView2NewWindowRequestedEventHandler,
                     wv2::IID_ICoreWebView2NewWindowRequestedEventHandler>(
            [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              // Handled without a window given: none opens.
              args->put_Handled(TRUE);
              return S_OK;
            })
            .get(),
        &token);

    view->add_PermissionRequested(
        make_handler<wv2::ICoreWebView2PermissionRequestedEventHandler,
                     wv2::IID_ICoreWebView2PermissionRequestedEventHandler>(
            [](wv2::ICoreWebView2*, wv2::ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
              args->put_State(wv2::COREWEBVIEW2_PERMISSION_STATE_DENY);
              return S_OK;
            })
            .get(),
        &token);

    view->add_WebMessageReceived(
        make_handler<wv2::ICoreWebView2WebMessageReceivedEventHandler,
                     wv2::IID_ICoreWebView2WebMessageReceivedEventHandler>(
            [this, w](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              page_message(w, args);
              return S_OK;
            })
            .get(),
        &token);

    if (auto v4 = w->view.query<wv2::ICoreWebView2_4>(wv2::IID_ICoreWebView2_4)) {
      v4->add_DownloadStarting(
          make_handler<wv2::ICoreWebView2DownloadStartingEventHandler,
                       wv2::IID_ICoreWebView2DownloadStartingEventHandler>(
              [](wv2::ICoreWebView2*, wv2::ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                // Nothing the page shows is a file to save.
                args->put_Cancel(TRUE);
                args->put_Handled(TRUE);
                return S_OK;
              })
              .get(),
          &token);
    }

    if (auto v11 = w->view.query<wv2::ICoreWebView2_11>(wv2::IID_ICoreWebView2_11)) {
      v11->add_ContextMenuRequested(
          make_handler<wv2::ICoreWebView2ContextMenuRequestedEventHandler,
                       wv2::IID_ICoreWebView2ContextMenuRequestedEventHandler>(
              [](wv2::ICoreWebView2*, wv2::ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
                // A text field keeps its editing menu; elsewhere the web view's menu (links,
                // images, reload) would offer what the launcher does not.
                Com<wv2::ICoreWebView2ContextMenuTarget> target;
                BOOL editable = FALSE;
                if (SUCCEEDED(args->get_ContextMenuTarget(target.put())) && target) target->get_IsEditable(&editable);
                Com<wv2::ICoreWebView2ContextMenuItemCollection> items;
                if (!editable || FAILED(args->get_MenuItems(items.put())) || !items || !keep_editing_items(items.get()))
                  args->put_Handled(TRUE);
                return S_OK;
              })
              .get(),
          &token);
    }
  }

  void serve(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<wv2::ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request || !environment) return;
    LPWSTR uri = nullptr;
    const std::string url = SUCCEEDED(request->get_Uri(&uri)) ? take_string(uri) : std::string();
    const std::optional<std::string> path = app_request_path(url);
    if (!path) return;  // not ours: the filter should not have let it through

    std::optional<std::string> body;
    if (context && context->assets) body = context->assets->get(*path);
    Com<wv2::ICoreWebView2WebResourceResponse> response;
    if (!body) {
      environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Content-Type: text/plain; charset=utf-8",
                                             response.put());
    } else {
      const std::string type(content_type_for(*path));
      std::string headers = "Content-Type: " + type;
      if (type.starts_with("text/html")) headers += "\r\nContent-Security-Policy: " + policy_for_page(*context, *path);
      Com<IStream> stream;
      *stream.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()), static_cast<UINT>(body->size()));
      const std::wstring wide_headers = to_wide(headers);
      environment->CreateWebResourceResponse(stream.get(), 200, L"OK", wide_headers.c_str(), response.put());
    }
    if (response) args->put_Response(response.get());
  }

  void page_message(Window* w, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only the top document reaches this event; its address says whose page it is.
    LPWSTR source = nullptr;
    const std::string url = SUCCEEDED(args->get_Source(&source)) ? take_string(source) : std::string();
    LPWSTR text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return;  // the transport sends strings
    const std::string message = take_string(text);
    const std::string origin = origin_of(url);
    route_page_message(message, {w->config.label, origin, true}, *context, handler, *w,
                       [this, w, document = w->recovery.document()](std::uint64_t id, bool ok, std::string json) {
                         post([w, document, message = settle_message(id, ok, json)] {
                           if (w->recovery.document() == document) w->post_json(message);
                         });
                       });
  }
};

App::App(RecoveryLimits limits) : impl_(std::make_unique<Impl>(limits)) {}

App::~App() {
  impl_->close_queue();
  impl_->close_windows();
  if (impl_->queue_window) DestroyWindow(impl_->queue_window);
}

int App::run(const Context& context, CommandHandler handler, std::string* error) {
  Impl& impl = *impl_;
  if (impl.ran) platform::invariant_failed("the shell's App::run was called a second time");
  impl.ran = true;
  const auto give_up = [&](StartFailure failure) {
    show_error(failure.player_text);
    if (error) *error = std::move(failure.reason);
    return -1;
  };

  become_dpi_aware();
  const auto create = load_loader();
  if (!create) return give_up(create.error());
  const auto com_owned = enter_apartment();
  if (!com_owned) return give_up(com_owned.error());
  const auto leave_apartment = [&] {
    if (*com_owned) CoUninitialize();
  };

  impl.context = &context;
  impl.handler = std::move(handler);
  if (std::optional<std::string> reason = impl.open_windows(context)) {
    // Whatever was opened before a failure goes with it.
    impl.close_windows();
    impl.context = nullptr;
    leave_apartment();
    return give_up({texts::runtime_missing, std::move(*reason)});
  }
  impl.open_queue();

  impl.run_loop(*create, prepare_web_data_folder(context));
  const int code = impl.failed ? impl.failure_code : impl.exit_code;
  if (impl.failed && error) *error = impl.failure;

  impl.close_queue();
  impl.close_windows();
  impl.environment.reset();
  impl.context = nullptr;  // the caller's record may go once run returns
  leave_apartment();
  return code;
}

void App::post_to_main(std::function<void()> task) { impl_->post(std::move(task)); }

void App::emit(std::string_view event, std::string payload_json) {
  Impl* impl = impl_.get();
  impl->post([impl, message = event_message(event, payload_json)] {
    for (auto& w : impl->windows) w->post_json(message);
  });
}

bool App::minimize_window(std::string_view label) {
  for (auto& w : impl_->windows)
    if (w->config.label == label && w->hwnd) {
      w->minimize();
      return true;
    }
  return false;
}

void App::exit(int code) {
  Impl* impl = impl_.get();
  impl->post([impl, code] {
    impl->exit_code = code;
    PostQuitMessage(0);
  });
}

}  // namespace shell
