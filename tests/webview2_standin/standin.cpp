// A stand-in for the WebView2 runtime, built as WebView2Loader.dll for the Windows tests: the
// real runtime cannot be had here. It implements the runtime's objects from our declarations,
// completes creation asynchronously on the window's thread as the runtime does, plays the page
// (navigation, resource requests, messages, refusable requests) and records what the back end
// did. Driven in process through standin_control.h, or by a script file for the whole program.
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin_control.h"
#include "webview2_api.hpp"

using namespace wv2;
using json = nlohmann::ordered_json;

namespace {

// ---- Text ----

std::string utf8(std::wstring_view text) {
  // A zero length would make the conversion call fail, so empty text returns at once.
  if (text.empty()) return {};
  // The first call, with no buffer, returns the byte count needed. The second fills exactly that
  // many bytes; with an explicit input length no terminator is counted or written.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(std::string_view text) {
  // As utf8: an empty input returns at once, the first call sizes the result and the second fills
  // it.
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// A null pointer gives an empty string, so optional string arguments can be recorded without a
// check at each caller.
std::string utf8_or_empty(const wchar_t* text) { return text ? utf8(text) : std::string(); }

// A value handed out through an [out] parameter, as every plain getter of the interfaces does.
template <class T, class V>
HRESULT give(const V& value, T* out) {
  // A null [out] pointer gives E_POINTER, the COM convention. Otherwise the value is copied and
  // S_OK returned.
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// Strings handed out are the caller's, freed with CoTaskMemFree, as the runtime's are.
HRESULT hand_out(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  // One extra character for the terminator. CoTaskMemAlloc is used so the receiver can free the
  // copy with CoTaskMemFree.
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  *out = copy;
  return S_OK;
}

// ---- COM plumbing ----

template <class T>
class Ref {
 public:
  Ref() = default;
  // With add false the Ref takes over a reference the caller already holds; with add true it takes
  // one of its own.
  Ref(T* p, bool add) : p_(p) {
    if (p_ && add) p_->AddRef();
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  // Copy-and-swap: the by-value parameter already holds its own reference. The old pointer is
  // released when that parameter is destroyed, so assigning a Ref to itself leaves the count
  // unchanged.
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T>
Ref<T> adopt(T* p) {
  // For objects fresh from new, whose count already starts at one, so wrapping them must not add
  // another.
  return Ref<T>(p, false);
}
template <class T>
Ref<T> share(T* p) {
  // For pointers handed in by a caller, who keeps its own reference; the Ref adds one so the
  // object outlives the call.
  return Ref<T>(p, true);
}

// One object answering for its interface chain: every IID of the chain is the same pointer.
template <class I>
class Object : public I {
 public:
  virtual ~Object() = default;
  // Atomic, so references may be taken and dropped from the test thread and the window thread
  // alike.
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    // The last Release deletes the object, and the virtual destructor also destroys the derived
    // parts.
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // IUnknown and every IID that answers() accepts get the same pointer, with a reference added
    // that the caller must release. Any other IID leaves *out null.
    if (IsEqualGUID(iid, IID_IUnknown) || answers(iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  // Each derived class lists the IIDs it answers for. Several consult the switches, so a test can
  // hide newer interface versions.
  virtual bool answers(REFIID iid) const = 0;

 private:
  // A new object starts with the one reference held by whoever called new; adopt() takes that
  // reference over.
  std::atomic<ULONG> refs_{1};
};

// The methods the back end has no business calling.
#define STANDIN_UNUSED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// Event registrations of one kind: the handlers, each kept alive until removed.
template <class Handler>
class Handlers {
 public:
  // Tokens come from a counter passed in and shared by all event kinds of one web view, so every
  // token is unique within it. The first token is 1. Each registration keeps a reference to its
  // handler.
  HRESULT add(Handler* handler, EventRegistrationToken* token, std::int64_t& next) {
    if (!handler || !token) return E_POINTER;
    token->value = ++next;
    list_.emplace_back(token->value, share(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // Removes the entry with that token. An unknown or already removed token gives E_INVALIDARG.
    for (auto it = list_.begin(); it != list_.end(); ++it)
      if (it->first == token.value) {
        list_.erase(it);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  bool empty() const { return list_.empty(); }
  // A copy: a handler may remove itself while it runs.
  std::vector<Ref<Handler>> snapshot() const {
    std::vector<Ref<Handler>> out;
    for (const auto& entry : list_) out.push_back(entry.second);
    return out;
  }
  // Drops every registration and with it the references to the handlers.
  void clear() { list_.clear(); }

 private:
  // Kept in registration order, so handlers run in the order they were added.
  std::vector<std::pair<std::int64_t, Ref<Handler>>> list_;
};

// ---- The record and the switches ----

struct Response {
  // One resource request as the back end answered it, kept for the record and for
  // standin_response_body.
  std::string uri;
  std::string method;
  // The COREWEBVIEW2_WEB_RESOURCE_CONTEXT of the request, as an int for the JSON record.
  int context = 0;
  // Whether a handler put a response. When it is false, status stays 0 and body stays empty.
  bool served = false;
  int status = 0;
  std::string reason;
  // The response headers as [name, value] pairs, in the order the response's iterator gave them.
  json headers = json::array();
  std::string body;
};

struct Switches {
  // A failure passed to the environment completion handler in place of an environment.
  HRESULT environment_hr = S_OK;
  // A failure passed to the controller completion handler in place of a controller.
  HRESULT controller_hr = S_OK;
  // The without_* flags hide interfaces from QueryInterface. Hiding ICoreWebView2_4 also hides _5
  // through _11, and hiding Settings3 also hides Settings4.
  bool without_webview4 = false;
  bool without_webview11 = false;
  bool without_settings3 = false;
  bool without_settings4 = false;
  bool without_environment10 = false;
  int navigation_error = -1;  // a COREWEBVIEW2_WEB_ERROR_STATUS that ends every navigation; -1 none
  HRESULT post_hr = S_OK;     // what PostWebMessageAsJson returns
  // Makes each navigation started by the back end wait in hold() before its document is requested.
  bool hold_before_commit = false;
};

class WebView;
class Controller;

// The one shared state of the process. The record and counters are read by the control API from
// other threads; the rest is used on the window thread.
struct State {
  std::mutex mutex;  // guards `record`, `responses` and the counters; all else is the window thread's
  json record;
  std::vector<Response> responses;
  // Counters that standin_count reports by name.
  long environments = 0, controllers = 0, navigations_completed = 0, posted = 0, closed = 0;
  long documents = 0;             // top documents committed (ContentLoading raised)
  long unresponsive_reports = 0;  // RENDER_PROCESS_UNRESPONSIVE reports of standin_hang
  Switches switches;

  // A navigation held between NavigationStarting and its commit (hold_before_commit): how many
  // wait, and how the test lets the next one go on (-1: not yet; 0: commit; else the web error
  // status it ends with).
  std::atomic<long> held{0};
  // Written by standin_release_navigation from the test's thread and read by hold() on the window
  // thread, hence atomic.
  std::atomic<int> release{-1};
  // The hang of standin_hang: reports every `hang_period_ms` until `hang_until` (or, with no
  // end, until the back end navigates, which replaces the render process).
  bool hung = false;
  bool hang_endless = false;
  // Meaningful only while hung and not hang_endless.
  std::chrono::steady_clock::time_point hang_until;

  HWND hidden = nullptr;       // the message window on the window's thread
  WebView* webview = nullptr;  // not owned: the controller owns it
};

// A function-local static, built on first use; DllMain fills its record when the DLL is attached.
State& state() {
  static State s;
  return s;
}

// Each list the back end's actions append to starts present and empty. Keys not listed here, such
// as "navigate_calls" or "posted_refused", are created by nlohmann::json's operator[] on the first
// push_back.
json fresh_record() {
  return json{{"environment", nullptr},       {"controller", nullptr},          {"settings", json::object()},
              {"scripts", json::array()},     {"filters", json::array()},       {"events", json::array()},
              {"navigations", json::array()}, {"responses", json::array()},     {"messages", json::array()},
              {"posted", json::array()},      {"new_windows", json::array()},   {"downloads", json::array()},
              {"permissions", json::array()}, {"context_menus", json::array()}, {"script", nullptr}};
}

template <class F>
void with_record(F&& f) {
  std::lock_guard lock(state().mutex);
  f(state().record);
}

// ---- The window thread ----

constexpr UINT run_message = WM_APP + 1;
// Distinct timer IDs let hidden_proc tell the script timer from the hang timer on the same window.
constexpr UINT_PTR script_timer = 1;
constexpr UINT_PTR hang_timer = 2;

void script_tick();
void hang_tick();
void start_script_when_loaded();
void write_record_file();

// run_message carries a std::function pointer in wparam. An lparam of 1 means it came from
// post_to_window and is deleted here after running; 0 means run_on_window sent it and still owns
// it.
LRESULT CALLBACK hidden_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_message) {
    auto* task = reinterpret_cast<std::function<void()>*>(wparam);
    (*task)();
    // A posted task is owned by the message, so it is freed once it has run.
    if (lparam) delete task;
    return 0;
  }
  if (message == WM_TIMER && wparam == script_timer) {
    script_tick();
    return 0;
  }
  if (message == WM_TIMER && wparam == hang_timer) {
    hang_tick();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Finds the module that holds this code, the DLL and not the executable, from a function's
// address. The unchanged-refcount flag means no FreeLibrary call is owed.
HINSTANCE module_instance() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&hidden_proc), &module);
  return module;
}

// The runtime calls back on the thread that created the environment; so does the stand-in,
// through a message window of that thread.
HWND make_hidden_window() {
  static const wchar_t* class_name = L"TolvarenWebView2StandIn";
  // Registration runs once per process. Its result is ignored, and CreateWindowExW then fails if
  // the class is not there.
  static bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = hidden_proc;
    wc.hInstance = module_instance();
    wc.lpszClassName = class_name;
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  // HWND_MESSAGE makes a message-only window: it is never shown, but it receives posted and sent
  // messages on the thread that created it.
  return CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module_instance(), nullptr);
}

// Later, on the window thread, as the runtime's asynchronous completions are.
void post_to_window(std::function<void()> task) {
  // Before any environment has been created there is no window, and the task is dropped.
  HWND hidden = state().hidden;
  if (!hidden) return;
  auto* heap = new std::function<void()>(std::move(task));
  // When the post fails nothing will ever run the task, so it is freed here.
  if (!PostMessageW(hidden, run_message, reinterpret_cast<WPARAM>(heap), 1)) delete heap;
}

// Now, on the window thread, waiting for it: how the control API raises page events.
bool run_on_window(const std::function<void()>& task) {
  HWND hidden = state().hidden;
  if (!hidden || !IsWindow(hidden)) return false;
  // The copy lives on this stack for the whole SendMessageW call, which returns only after
  // hidden_proc has run it. An lparam of 0 tells hidden_proc not to delete it. From another thread
  // the call blocks until the window thread handles it.
  std::function<void()> copy = task;
  SendMessageW(hidden, run_message, reinterpret_cast<WPARAM>(&copy), 0);
  return true;
}

// A handler that took a deferral is waited for, with the window's messages still flowing.
void wait_for(const std::shared_ptr<bool>& done) {
  // Ten seconds at most. After that the event goes on with whatever the handler had set, as if the
  // deferral had completed.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!*done && std::chrono::steady_clock::now() < until) {
    MSG msg;
    // Dispatching keeps posted completions and timers running, which a handler may need in order
    // to finish its deferral.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Sleeps up to 10 ms or until new input arrives, so the loop does not spin.
    if (!*done) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// ---- Small runtime objects ----

class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::shared_ptr<bool> done) : done_(std::move(done)) {}
  // Sets the flag shared with the event's Deferrable, which ends its wait. Completing twice only
  // sets it again.
  HRESULT STDMETHODCALLTYPE Complete() override {
    *done_ = true;
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2Deferral); }

 private:
  std::shared_ptr<bool> done_;
};

// The deferral state of one event's arguments.
struct Deferrable {
  // Null until the first GetDeferral call. Every deferral taken from one event shares this flag,
  // so the first Complete ends the wait.
  std::shared_ptr<bool> done;
  HRESULT take(ICoreWebView2Deferral** out) {
    if (!out) return E_POINTER;
    if (!done) done = std::make_shared<bool>(false);
    *out = new Deferral(done);
    return S_OK;
  }
  void wait() const {
    // With no deferral taken, the event goes on at once.
    if (done) wait_for(done);
  }
};

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

bool same_name(std::wstring_view a, std::wstring_view b) {
  // Header names compare case-insensitively by ordinal, e.g. "content-type" equals "Content-Type".
  // Unequal lengths fail before the comparison call.
  return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                      static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

class HeaderIterator final : public Object<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  // Owns a copy of the list, so changing the headers later does not affect an iteration already in
  // progress.
  explicit HeaderIterator(HeaderList list) : list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    // Past the last header there is nothing to hand out, so the call gives E_FAIL.
    if (at_ >= list_.size()) return E_FAIL;
    HRESULT hr = hand_out(list_[at_].first, name);
    // The value is handed out only when the name was.
    return FAILED(hr) ? hr : hand_out(list_[at_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    if (!has) return E_POINTER;
    *has = at_ < list_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
    if (!has) return E_POINTER;
    // MoveNext at the end stays at the end and reports false.
    if (at_ < list_.size()) ++at_;
    *has = at_ < list_.size();
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2HttpHeadersCollectionIterator); }

 private:
  HeaderList list_;
  std::size_t at_ = 0;
};

// A null name matches no header.
HeaderList matching(const HeaderList& list, LPCWSTR name) {
  HeaderList out;
  for (const auto& h : list)
    if (name && same_name(h.first, name)) out.push_back(h);
  return out;
}

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
 public:
  HeaderList list;
  // Returns the first header with that name; with none, the Win32 ERROR_NOT_FOUND as an HRESULT.
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    for (const auto& h : list)
      if (name && same_name(h.first, name)) return hand_out(h.second, value);
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out) override {
    if (!out) return E_POINTER;
    *out = new HeaderIterator(matching(list, name));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    if (!value) return E_POINTER;
    *value = !matching(list, name).empty();
    return S_OK;
  }
  // Replaces the value of the first header with that name, or appends a new one. Later duplicates
  // keep their old values.
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_INVALIDARG;
    for (auto& h : list)
      if (same_name(h.first, name)) {
        h.second = value;
        return S_OK;
      }
    list.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    // Removes every header with that name. A null name removes nothing and still succeeds.
    std::erase_if(list, [&](const auto& h) { return name && same_name(h.first, name); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    if (!out) return E_POINTER;
    *out = new HeaderIterator(list);
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2HttpRequestHeaders); }
};

class ResponseHeaders final : public Object<ICoreWebView2HttpResponseHeaders> {
 public:
  HeaderList list;
  // Duplicates are kept in order, since a response may repeat a header.
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_INVALIDARG;
    list.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    if (!value) return E_POINTER;
    *value = !matching(list, name).empty();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    for (const auto& h : list)
      if (name && same_name(h.first, name)) return hand_out(h.second, value);
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** out) override {
    if (!out) return E_POINTER;
    *out = new HeaderIterator(matching(list, name));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    if (!out) return E_POINTER;
    *out = new HeaderIterator(list);
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2HttpResponseHeaders); }
};

// "Name: value" lines, as CreateWebResourceResponse takes them.
HeaderList parse_header_lines(const wchar_t* text) {
  // Splits on LF and drops a CR before it. A line without a colon is skipped, spaces after the
  // colon are trimmed and the name is kept as written. For example "Content-Type:
  // text/html\r\nX:1" gives ("Content-Type", "text/html") and ("X", "1").
  HeaderList out;
  if (!text) return out;
  std::wstring_view rest(text);
  while (!rest.empty()) {
    std::size_t end = rest.find(L'\n');
    std::wstring_view line = rest.substr(0, end);
    // Without another newline the line is the rest of the text, and the loop ends after it.
    rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    std::size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos) continue;
    std::wstring_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == L' ') value.remove_prefix(1);
    out.emplace_back(std::wstring(line.substr(0, colon)), std::wstring(value));
  }
  return out;
}

class WebResourceRequest final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  // The method defaults to GET for requests made with no method.
  std::wstring uri, method = L"GET";
  Ref<IStream> content;
  // Created with the request. get_Headers hands out this same object, so a handler's SetHeader
  // changes this request.
  Ref<RequestHeaders> headers = adopt(new RequestHeaders());

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return hand_out(uri, out); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR value) override {
    uri = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return hand_out(method, out); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR value) override {
    method = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    if (!out) return E_POINTER;
    *out = content.get();
    // A request without a body gives null with S_OK.
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* value) override {
    // share: the caller keeps its own reference. Passing null clears the content.
    content = share(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override {
    if (!out) return E_POINTER;
    *out = headers.get();
    (*out)->AddRef();
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2WebResourceRequest); }
};

class WebResourceResponse final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Ref<IStream> content;
  // Created with the response. CreateWebResourceResponse fills its list from the header text.
  Ref<ResponseHeaders> headers = adopt(new ResponseHeaders());
  // 200 "OK" when a response is made directly. CreateWebResourceResponse overwrites both.
  int status = 200;
  std::wstring reason = L"OK";

  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    if (!out) return E_POINTER;
    *out = content.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* value) override {
    content = share(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override {
    if (!out) return E_POINTER;
    *out = headers.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override { return give(status, out); }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override {
    status = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return hand_out(reason, out); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override {
    reason = value ? value : L"";
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2WebResourceResponse); }
};

class WebResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  Ref<WebResourceRequest> request;
  // Null until a handler calls put_Response; request() then treats the resource as not served.
  Ref<ICoreWebView2WebResourceResponse> response;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
  // Lets a handler finish after Invoke returns; request() waits on it before reading the response.
  Deferrable deferral;

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    if (!out) return E_POINTER;
    *out = request.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    *out = response.get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    response = share(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferral.take(out); }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    return give(context, out);
  }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2WebResourceRequestedEventArgs); }
};

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  std::wstring uri;
  // navigate() sets this to TRUE for every navigation, the page's own included.
  BOOL user_initiated = TRUE;
  // Read only after all handlers have run, so a later handler can undo an earlier one's cancel.
  BOOL cancel = FALSE;
  UINT64 id = 0;
  Ref<RequestHeaders> headers = adopt(new RequestHeaders());

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return hand_out(uri, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return give(user_initiated, out); }
  // Redirects are never played, so this always reports FALSE.
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return give(FALSE, out); }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** out) override {
    if (!out) return E_POINTER;
    *out = headers.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return give(cancel, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return give(id, out); }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2NavigationStartingEventArgs); }
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  UINT64 id = 0;

  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override { return give(success, out); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    return give(status, out);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return give(id, out); }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2NavigationCompletedEventArgs); }
};

class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgs> {
 public:
  UINT64 id = 0;

  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override { return give(FALSE, out); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return give(id, out); }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2ContentLoadingEventArgs); }
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  std::wstring source, text;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return hand_out(source, out); }
  // postMessage(string) arrives as that string's JSON text.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    // Wraps the text as a JSON string, so the text hello arrives as "hello" with its quotes, the
    // way a page's postMessage of a string is reported.
    return hand_out(wide(json(utf8(text)).dump()), out);
  }
  // Every played message is a string, so this call always succeeds with the raw text.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override { return hand_out(text, out); }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs); }
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  // Overwritten by process_failed with the kind being played.
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;

  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    return give(kind, out);
  }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2ProcessFailedEventArgs); }
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  std::wstring uri;
  BOOL handled = FALSE;
  // Records only whether a non-null web view was given; the object itself is not kept.
  bool window_set = false;
  Deferrable deferral;

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return hand_out(uri, out); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    window_set = window != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return give(handled, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return give(TRUE, out); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferral.take(out); }
  STANDIN_UNUSED(get_WindowFeatures, ICoreWebView2WindowFeatures**)

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs); }
};

class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  std::wstring uri;
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  COREWEBVIEW2_PERMISSION_STATE permission = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  Deferrable deferral;

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return hand_out(uri, out); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override { return give(kind, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return give(TRUE, out); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override { return give(permission, out); }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    permission = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferral.take(out); }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2PermissionRequestedEventArgs); }
};

class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  BOOL cancel = FALSE, handled = FALSE;
  // The result path handlers see unless one of them sets another.
  std::wstring path = L"C:\\users\\player\\Downloads\\file";
  Deferrable deferral;

  // The operation object (progress, pause) is beyond what the stand-in plays.
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    // *out is nulled before E_NOTIMPL, so a caller that releases whatever it got does not touch an
    // uninitialised pointer.
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return give(cancel, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override { return hand_out(path, out); }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    path = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return give(handled, out); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferral.take(out); }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2DownloadStartingEventArgs); }
};

class MenuItem final : public Object<ICoreWebView2ContextMenuItem> {
 public:
  // An item with a fixed command kind, enabled and unchecked; its name, label and ID are what
  // handlers see.
  MenuItem(std::wstring name, std::wstring label, INT32 id)
      : name_(std::move(name)), label_(std::move(label)), id_(id) {}

  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return hand_out(name_, out); }
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* out) override { return hand_out(label_, out); }
  HRESULT STDMETHODCALLTYPE get_CommandId(INT32* out) override { return give(id_, out); }
  HRESULT STDMETHODCALLTYPE get_ShortcutKeyDescription(LPWSTR* out) override { return hand_out(L"", out); }
  HRESULT STDMETHODCALLTYPE get_Icon(IStream** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* out) override {
    return give(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND, out);
  }
  STANDIN_UNUSED(put_IsEnabled, BOOL)
  HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* out) override { return give(TRUE, out); }
  STANDIN_UNUSED(put_IsChecked, BOOL)
  HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL* out) override { return give(FALSE, out); }
  HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  STANDIN_UNUSED(add_CustomItemSelected, ICoreWebView2CustomItemSelectedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_CustomItemSelected, EventRegistrationToken)

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2ContextMenuItem); }

 private:
  std::wstring name_, label_;
  INT32 id_;
};

class MenuItems final : public Object<ICoreWebView2ContextMenuItemCollection> {
 public:
  std::vector<Ref<ICoreWebView2ContextMenuItem>> items;

  HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override { return give(static_cast<UINT32>(items.size()), out); }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** out) override {
    if (!out) return E_POINTER;
    // An index at or past the end gives E_INVALIDARG.
    if (index >= items.size()) return E_INVALIDARG;
    *out = items[index].get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    if (index >= items.size()) return E_INVALIDARG;
    items.erase(items.begin() + index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem* value) override {
    // An index equal to the count appends. A null item or a larger index gives E_INVALIDARG.
    if (!value || index > items.size()) return E_INVALIDARG;
    items.insert(items.begin() + index, share(value));
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2ContextMenuItemCollection); }
};

class MenuTarget final : public Object<ICoreWebView2ContextMenuTarget> {
 public:
  BOOL editable = FALSE;
  // The current page address, reported as both the page and the frame URI.
  std::wstring page;

  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* out) override {
    return give(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE, out);
  }
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* out) override { return give(editable, out); }
  HRESULT STDMETHODCALLTYPE get_IsRequestedForMainFrame(BOOL* out) override { return give(TRUE, out); }
  HRESULT STDMETHODCALLTYPE get_PageUri(LPWSTR* out) override { return hand_out(page, out); }
  HRESULT STDMETHODCALLTYPE get_FrameUri(LPWSTR* out) override { return hand_out(page, out); }
  HRESULT STDMETHODCALLTYPE get_HasLinkUri(BOOL* out) override { return give(FALSE, out); }
  HRESULT STDMETHODCALLTYPE get_LinkUri(LPWSTR* out) override { return nothing(out); }
  HRESULT STDMETHODCALLTYPE get_HasLinkText(BOOL* out) override { return give(FALSE, out); }
  HRESULT STDMETHODCALLTYPE get_LinkText(LPWSTR* out) override { return nothing(out); }
  HRESULT STDMETHODCALLTYPE get_HasSourceUri(BOOL* out) override { return give(FALSE, out); }
  HRESULT STDMETHODCALLTYPE get_SourceUri(LPWSTR* out) override { return nothing(out); }
  HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* out) override { return give(FALSE, out); }
  HRESULT STDMETHODCALLTYPE get_SelectionText(LPWSTR* out) override { return nothing(out); }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2ContextMenuTarget); }

 private:
  // Null strings for the link, source and selection text, which matches the Has* getters reporting
  // FALSE.
  static HRESULT nothing(LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
};

class ContextMenuArgs final : public Object<ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  // Created with the args and handed out by reference, so a handler that removes items changes
  // what context_menu reads afterwards.
  Ref<MenuItems> items = adopt(new MenuItems());
  Ref<MenuTarget> target = adopt(new MenuTarget());
  BOOL handled = FALSE;
  // -1 until a handler picks a command. It is recorded as it stands and never acted on.
  INT32 selected = -1;
  Deferrable deferral;

  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
    if (!out) return E_POINTER;
    *out = items.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** out) override {
    if (!out) return E_POINTER;
    *out = target.get();
    (*out)->AddRef();
    return S_OK;
  }
  // A fixed point, since no real pointer position exists.
  HRESULT STDMETHODCALLTYPE get_Location(POINT* out) override { return give(POINT{200, 150}, out); }
  HRESULT STDMETHODCALLTYPE put_SelectedCommandId(INT32 value) override {
    selected = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SelectedCommandId(INT32* out) override { return give(selected, out); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return give(handled, out); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferral.take(out); }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2ContextMenuRequestedEventArgs); }
};

// ---- Settings ----

class Settings final : public Object<ICoreWebView2Settings4> {
 public:
// A getter returns the value last put, or the initial one. A put stores the value and records it
// under the setting's name in record["settings"]. Getters record nothing, so the record shows only
// what the back end changed.
#define STANDIN_SETTING(Name, initial)                       \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* out) override { \
    if (!out) return E_POINTER;                              \
    *out = value(#Name, initial);                            \
    return S_OK;                                             \
  }                                                          \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {    \
    put(#Name, v);                                           \
    return S_OK;                                             \
  }
  STANDIN_SETTING(IsScriptEnabled, TRUE)
  STANDIN_SETTING(IsWebMessageEnabled, TRUE)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
  STANDIN_SETTING(IsStatusBarEnabled, TRUE)
  STANDIN_SETTING(AreDevToolsEnabled, TRUE)
  STANDIN_SETTING(AreDefaultContextMenusEnabled, TRUE)
  STANDIN_SETTING(AreHostObjectsAllowed, TRUE)
  STANDIN_SETTING(IsZoomControlEnabled, TRUE)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled, TRUE)
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* out) override { return hand_out(user_agent_, out); }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR v) override {
    user_agent_ = v ? v : L"";
    // The user agent is recorded the same way as the BOOL settings.
    with_record([&](json& r) { r["settings"]["UserAgent"] = utf8(user_agent_); });
    return S_OK;
  }
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, TRUE)
  STANDIN_SETTING(IsPasswordAutosaveEnabled, FALSE)
  STANDIN_SETTING(IsGeneralAutofillEnabled, TRUE)
#undef STANDIN_SETTING

 protected:
  bool answers(REFIID iid) const override {
    const Switches& s = state().switches;
    // Settings and Settings2 are always offered. Settings3 is offered unless hidden, and Settings4
    // needs Settings3 as well, so hiding 3 hides 4 too.
    if (IsEqualGUID(iid, IID_ICoreWebView2Settings) || IsEqualGUID(iid, IID_ICoreWebView2Settings2)) return true;
    if (IsEqualGUID(iid, IID_ICoreWebView2Settings3)) return !s.without_settings3;
    if (IsEqualGUID(iid, IID_ICoreWebView2Settings4)) return !s.without_settings3 && !s.without_settings4;
    return false;
  }

 private:
  BOOL value(const char* name, BOOL initial) const {
    auto it = values_.find(name);
    // A setting never put reports its initial value.
    return it == values_.end() ? initial : it->second;
  }
  void put(const char* name, BOOL v) {
    values_[name] = v;
    with_record([&](json& r) { r["settings"][name] = v != FALSE; });
  }
  std::map<std::string, BOOL> values_;
  // The user agent reported until the back end sets one.
  std::wstring user_agent_ = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) StandIn/1.0";
};

// ---- The web view ----

bool glob_match(std::wstring_view pattern, std::wstring_view text) {
  // '*' any run, '?' one character; a backslash makes the next character literal.
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
  // Greedy matching that remembers only the last '*'. On a mismatch it retries just after that
  // star with one more text character swallowed. For "a*c" against "abxc", 'b' and 'x' are
  // swallowed in turn until 'c' matches at the end.
  while (t < text.size()) {
    // An escaped character matches only itself. A backslash that is last in the pattern, or whose
    // next character differs, falls through to the star retry or fails.
    if (p < pattern.size() && pattern[p] == L'\\' && p + 1 < pattern.size() && pattern[p + 1] == text[t]) {
      p += 2;
      ++t;
    } else if (p < pattern.size() && pattern[p] != L'*' && pattern[p] != L'\\' &&
               (pattern[p] == L'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

std::wstring origin_of(std::wstring_view uri) {
  std::size_t scheme = uri.find(L"://");
  if (scheme == std::wstring_view::npos) return std::wstring(uri);
  std::size_t path = uri.find(L'/', scheme + 3);
  return std::wstring(uri.substr(0, path));
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_for(std::wstring_view uri) {
  // Matches on the path alone, without the query and fragment, so "/app.js?v=2" is a script. The
  // comparison is case-sensitive, and an HTML page falls to OTHER.
  std::wstring_view path = uri.substr(0, uri.find_first_of(L"?#"));
  auto ends = [&](std::wstring_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends(L".js") || ends(L".mjs")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  if (ends(L".css")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  if (ends(L".png") || ends(L".svg") || ends(L".ico") || ends(L".jpg") || ends(L".webp") || ends(L".gif"))
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
  if (ends(L".woff") || ends(L".woff2") || ends(L".ttf")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// The same-origin addresses that the HTML names in src= and href= attributes.
std::vector<std::wstring> assets_named(const std::string& html, const std::wstring& document) {
  std::vector<std::wstring> out;
  std::wstring origin = origin_of(document);
  std::wstring base = document.substr(0, document.rfind(L'/') + 1);
  // All src= values are collected first, then all href= values, so the assets are requested in
  // that order.
  for (const char* attribute : {"src=", "href="}) {
    std::size_t at = 0;
    while ((at = html.find(attribute, at)) != std::string::npos) {
      at += std::strlen(attribute);
      // Only quoted values are taken.
      if (at >= html.size() || (html[at] != '"' && html[at] != '\'')) continue;
      char quote = html[at++];
      std::size_t end = html.find(quote, at);
      // A quote that is never closed ends the scan for this attribute.
      if (end == std::string::npos) break;
      std::wstring value = wide(html.substr(at, end - at));
      at = end + 1;
      std::wstring uri;
      // Skips empty values, fragment links such as "#top" and protocol-relative addresses such as
      // "//other/x".
      if (value.empty() || value[0] == L'#' || value.rfind(L"//", 0) == 0) continue;
      if (value[0] == L'/') {
        uri = origin + value;
      } else if (value.find(L':') != std::wstring::npos) {
        if (origin_of(value) != origin) continue;  // another origin, or data:, mailto:, ...
        uri = value;
      } else {
        // Other values are taken relative to the document's folder, with one leading "./" removed.
        // A "../" is left in the address as written.
        uri = base + (value.rfind(L"./", 0) == 0 ? value.substr(2) : value);
      }
      // Duplicates are dropped, so each asset is requested once, at its first position.
      if (std::find(out.begin(), out.end(), uri) == out.end()) out.push_back(uri);
    }
  }
  return out;
}

std::string read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  // Reads in 16 KiB chunks. A stop comes on a failure, a read of zero bytes or S_FALSE; bytes from
  // the final partial read are kept before stopping.
  char buffer[16384];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
    out.append(buffer, got);
    if (FAILED(hr) || got == 0 || hr == S_FALSE) break;
  }
  return out;
}

class Environment;

class WebView final : public Object<ICoreWebView2_11> {
 public:
  explicit WebView(Environment* environment);
  ~WebView() override;

  // Created with the web view. get_Settings hands out this object and context_menu reads it.
  Ref<Settings> settings = adopt(new Settings());
  // Starts as about:blank; commit() replaces it with each committed document's address.
  std::wstring source = L"about:blank";
  // Set by close(). Posted Navigate tasks, with_webview, hang_tick and PostWebMessageAsJson all
  // check it.
  bool closed = false;

  // ---- What the page and the runtime do ----

  // Navigate and page navigations alike: NavigationStarting, then the document and its assets
  // through WebResourceRequested, then NavigationCompleted. Returns whether it was cancelled.
  bool navigate(const std::wstring& uri, bool from_page);
  void deliver_message(const std::wstring& from, const std::wstring& text);
  bool new_window(const std::wstring& uri);
  int download(const std::wstring& uri);
  COREWEBVIEW2_PERMISSION_STATE permission(COREWEBVIEW2_PERMISSION_KIND kind);
  int context_menu(bool editable);
  // One of the runtime's processes failed; a browser process that exited takes the web view with it.
  int process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Drops every handler, so no further event reaches the back end and the references to the
  // handlers are released. The object itself lives on while anything holds it.
  void close() {
    closed = true;
    started_.clear();
    loading_.clear();
    completed_.clear();
    messages_.clear();
    resources_.clear();
    new_windows_.clear();
    permissions_.clear();
    downloads_.clear();
    menus_.clear();
    failures_.clear();
  }

  // ---- ICoreWebView2 ----
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (!out) return E_POINTER;
    *out = settings.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return hand_out(source, out); }
  // Records the call and returns at once. The navigation itself runs later on the window thread,
  // as the runtime's does.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    std::wstring target = uri;
    with_record([&](json& r) { r["navigate_calls"].push_back(utf8(target)); });
    // The reference held by the task keeps the web view alive until the task runs. A web view
    // closed in the meantime does not navigate.
    Ref<WebView> self = share(this);
    post_to_window([self, target] {
      if (!self->closed) self->navigate(target, false);
    });
    return S_OK;
  }
  STANDIN_UNUSED(NavigateToString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    note("NavigationStarting");
    return started_.add(h, t, next_token_);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override { return started_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* t) override {
    note("ContentLoading");
    return loading_.add(h, t, next_token_);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override { return loading_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                              EventRegistrationToken* t) override {
    return other("SourceChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                                               EventRegistrationToken* t) override {
    return other("HistoryChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    note("NavigationCompleted");
    return completed_.add(h, t, next_token_);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return completed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                                                        EventRegistrationToken* t) override {
    return other("FrameNavigationStarting", t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                                                         EventRegistrationToken* t) override {
    return other("FrameNavigationCompleted", t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                    EventRegistrationToken* t) override {
    return other("ScriptDialogOpening", t);
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    note("PermissionRequested");
    return permissions_.add(h, t, next_token_);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) override {
    return permissions_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    note("ProcessFailed");
    return failures_.add(h, t, next_token_);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override { return failures_.remove(t); }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    std::string text = utf8(script);
    long id = 0;
    with_record([&](json& r) {
      r["scripts"].push_back(text);
      // The script's position in record["scripts"], counted from 1, is passed as its ID text to
      // the completion handler.
      id = static_cast<long>(r["scripts"].size());
    });
    if (handler) {
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> h = share(handler);
      // The completion is posted, so it arrives after this call has returned, as the runtime's
      // asynchronous completion does.
      post_to_window([h, id] { h->Invoke(S_OK, std::to_wstring(id).c_str()); });
    }
    return S_OK;
  }
  STANDIN_UNUSED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  STANDIN_UNUSED(ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
  STANDIN_UNUSED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                 ICoreWebView2CapturePreviewCompletedHandler*)
  STANDIN_UNUSED(Reload)
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    if (!message) return E_INVALIDARG;
    // The runtime's objects refuse every call once the web view is gone.
    std::string text = utf8(message);
    // A closed web view refuses the call whatever post_hr says.
    const HRESULT refused = closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : state().switches.post_hr;
    if (FAILED(refused)) {
      with_record([&](json& r) { r["posted_refused"].push_back(text); });
      return refused;
    }
    {
      std::lock_guard lock(state().mutex);
      // "posted", "posted_documents" and the counter change under one lock, so a reader never sees
      // one updated without the others.
      state().record["posted"].push_back(text);
      // Which document got it: the one shown when it was posted.
      state().record["posted_documents"].push_back(state().documents);
      ++state().posted;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    // Strings are recorded separately and are not counted in the posted counter.
    with_record([&](json& r) { r["posted_strings"].push_back(utf8_or_empty(message)); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    note("WebMessageReceived");
    return messages_.add(h, t, next_token_);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override { return messages_.remove(t); }
  STANDIN_UNUSED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override { return give(GetCurrentProcessId(), out); }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* out) override { return give(FALSE, out); }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* out) override { return give(FALSE, out); }
  STANDIN_UNUSED(GoBack)
  STANDIN_UNUSED(GoForward)
  STANDIN_UNUSED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
  STANDIN_UNUSED(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    note("NewWindowRequested");
    return new_windows_.add(h, t, next_token_);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return new_windows_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                                     EventRegistrationToken* t) override {
    return other("DocumentTitleChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override { return hand_out(L"Tolvaren", out); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT*) override {
    with_record([&](json& r) { r["host_objects"].push_back(utf8_or_empty(name)); });
    return S_OK;
  }
  STANDIN_UNUSED(RemoveHostObjectFromScript, LPCWSTR)
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    with_record([&](json& r) { r["dev_tools_opened"] = true; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken* t) override {
    return other("ContainsFullScreenElementChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* out) override { return give(FALSE, out); }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    note("WebResourceRequested");
    return resources_.add(h, t, next_token_);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return resources_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // Filters are kept as written; request() applies them with glob_match. A null pattern is
    // stored as "", which matches only an empty address.
    filters_.emplace_back(uri ? uri : L"", context);
    with_record([&](json& r) {
      r["filters"].push_back(json{{"uri", utf8_or_empty(uri)}, {"context", static_cast<int>(context)}});
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // Removal needs the exact pattern and context, and removes the first such filter only.
    for (auto it = filters_.begin(); it != filters_.end(); ++it)
      if (it->first == (uri ? uri : L"") && it->second == context) {
        filters_.erase(it);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                     EventRegistrationToken* t) override {
    return other("WindowCloseRequested", t);
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return S_OK; }

  // ---- ICoreWebView2_2 .. _11 ----
  HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler*,
                                                            EventRegistrationToken* t) override {
    return other("WebResourceResponseReceived", t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken) override { return S_OK; }
  STANDIN_UNUSED(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*)
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler*,
                                                 EventRegistrationToken* t) override {
    return other("DOMContentLoaded", t);
  }
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override { return S_OK; }
  STANDIN_UNUSED(get_CookieManager, ICoreWebView2CookieManager**)
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** out) override;
  STANDIN_UNUSED(TrySuspend, ICoreWebView2TrySuspendCompletedHandler*)
  STANDIN_UNUSED(Resume)
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* out) override { return give(FALSE, out); }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder,
                                                              COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override {
    // Recorded: the page must come from the asset table, never from a folder on disk.
    with_record([&](json& r) {
      r["folder_mappings"].push_back(json{{"host", utf8_or_empty(host)}, {"folder", utf8_or_empty(folder)}});
    });
    return S_OK;
  }
  STANDIN_UNUSED(ClearVirtualHostNameToFolderMapping, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler*,
                                             EventRegistrationToken* t) override {
    return other("FrameCreated", t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override {
    note("DownloadStarting");
    return downloads_.add(h, t, next_token_);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken t) override { return downloads_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(ICoreWebView2ClientCertificateRequestedEventHandler*,
                                                           EventRegistrationToken* t) override {
    return other("ClientCertificateRequested", t);
  }
  HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken) override { return S_OK; }
  STANDIN_UNUSED(OpenTaskManagerWindow)
  STANDIN_UNUSED(PrintToPdf, LPCWSTR, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfCompletedHandler*)
  HRESULT STDMETHODCALLTYPE add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler*,
                                               EventRegistrationToken* t) override {
    return other("IsMutedChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL* out) override { return give(FALSE, out); }
  STANDIN_UNUSED(put_IsMuted, BOOL)
  HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(ICoreWebView2IsDocumentPlayingAudioChangedEventHandler*,
                                                              EventRegistrationToken* t) override {
    return other("IsDocumentPlayingAudioChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL* out) override { return give(FALSE, out); }
  HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(
      ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler*, EventRegistrationToken* t) override {
    return other("IsDefaultDownloadDialogOpenChanged", t);
  }
  HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL* out) override { return give(FALSE, out); }
  STANDIN_UNUSED(OpenDefaultDownloadDialog)
  STANDIN_UNUSED(CloseDefaultDownloadDialog)
  STANDIN_UNUSED(get_DefaultDownloadDialogCornerAlignment, COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*)
  STANDIN_UNUSED(put_DefaultDownloadDialogCornerAlignment, COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT)
  STANDIN_UNUSED(get_DefaultDownloadDialogMargin, POINT*)
  STANDIN_UNUSED(put_DefaultDownloadDialogMargin, POINT)
  HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(ICoreWebView2BasicAuthenticationRequestedEventHandler*,
                                                             EventRegistrationToken* t) override {
    return other("BasicAuthenticationRequested", t);
  }
  HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken) override { return S_OK; }
  STANDIN_UNUSED(CallDevToolsProtocolMethodForSession, LPCWSTR, LPCWSTR, LPCWSTR,
                 ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    note("ContextMenuRequested");
    return menus_.add(h, t, next_token_);
  }
  HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken t) override { return menus_.remove(t); }

 protected:
  bool answers(REFIID iid) const override {
    const Switches& s = state().switches;
    // Versions 1 to 3 are always offered and 4 to 10 unless ICoreWebView2_4 is hidden. Version 11
    // needs both of its switches clear.
    for (const IID* known : {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3})
      if (IsEqualGUID(iid, *known)) return true;
    for (const IID* known : {&IID_ICoreWebView2_4, &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7,
                             &IID_ICoreWebView2_8, &IID_ICoreWebView2_9, &IID_ICoreWebView2_10})
      if (IsEqualGUID(iid, *known)) return !s.without_webview4;
    if (IsEqualGUID(iid, IID_ICoreWebView2_11)) return !s.without_webview4 && !s.without_webview11;
    return false;
  }

 private:
  void note(const char* event) {
    with_record([&](json& r) { r["events"].push_back(event); });
  }
  // Uses the same counter as the real registrations, so tokens never repeat across event kinds.
  HRESULT other(const char* event, EventRegistrationToken* t) {
    if (!t) return E_POINTER;
    note(event);
    t->value = ++next_token_;
    return S_OK;
  }
  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    // A filter applies when its context is ALL or equals the request's context and its pattern
    // matches the full address.
    for (const auto& [pattern, filter_context] : filters_)
      if ((filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context) &&
          glob_match(pattern, uri))
        return true;
    return false;
  }
  // One resource through the back end's handler; returns the body when it was served.
  std::string request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, bool* ok);
  void complete_navigation(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);
  // The navigation's document replaces the page's: the old document's scripts stop here.
  void commit(const std::wstring& uri, UINT64 id);
  // hold_before_commit: waits, with the window's messages flowing, until the test says how the
  // navigation goes on; the web error status it ends with, or -1 to commit.
  int hold();

  // Keeps the environment alive as long as this web view, for get_Environment.
  Ref<Environment> environment_;
  // One counter for every event kind of this web view.
  std::int64_t next_token_ = 0;
  // Navigation IDs start at 1 and are passed to every event of one navigation.
  UINT64 next_navigation_ = 0;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> started_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> loading_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permissions_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> downloads_;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> menus_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failures_;
};

// ---- The controller ----

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  // The controller owns the only reference to its web view. Creating a controller makes its web
  // view the one the control API and the script drive.
  explicit Controller(Environment* environment, HWND parent)
      : parent_(parent), webview_(adopt(new WebView(environment))) {
    state().webview = webview_.get();
  }
  ~Controller() override {
    // Clears the shared pointer only if it still points at this controller's web view, so a newer
    // controller's web view stays reachable.
    if (state().webview == webview_.get()) state().webview = nullptr;
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override { return give(visible_, out); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible_ = value;
    // Every change is appended, so the record keeps the whole history of visibility changes.
    with_record([&](json& r) { r["controller"]["visible"].push_back(value != FALSE); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override { return give(bounds_, out); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    bounds_ = value;
    with_record([&](json& r) {
      r["controller"]["bounds"].push_back(json::array({value.left, value.top, value.right, value.bottom}));
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override { return give(zoom_, out); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
    zoom_ = value;
    with_record([&](json& r) { r["controller"]["zoom"] = value; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken* t) override {
    // Controller events are never raised; each registration only gets a token.
    return token(t);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
    // Records the zoom and then the bounds, the same as two separate calls.
    put_ZoomFactor(zoom);
    return put_Bounds(bounds);
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    with_record([&](json& r) { r["controller"]["focus"].push_back(static_cast<int>(reason)); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   EventRegistrationToken* t) override {
    return token(t);
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken* t) override {
    return token(t);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken* t) override {
    return token(t);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*,
                                                      EventRegistrationToken* t) override {
    return token(t);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override { return give(parent_, out); }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND value) override {
    parent_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  // A second Close changes nothing and returns S_OK, so the closed counter counts each web view
  // once.
  HRESULT STDMETHODCALLTYPE Close() override {
    if (!webview_->closed) {
      webview_->close();
      std::lock_guard lock(state().mutex);
      state().record["controller"]["closed"] = true;
      ++state().closed;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    // After Close the web view is refused with a null pointer, as the runtime refuses it.
    if (webview_->closed) {
      *out = nullptr;
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    *out = webview_.get();
    (*out)->AddRef();
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2Controller); }

 private:
  HRESULT token(EventRegistrationToken* t) {
    if (!t) return E_POINTER;
    t->value = ++next_token_;
    return S_OK;
  }
  HWND parent_;
  BOOL visible_ = TRUE;
  // Zero until the back end sets bounds.
  RECT bounds_{0, 0, 0, 0};
  double zoom_ = 1.0;
  std::int64_t next_token_ = 0;
  Ref<WebView> webview_;
};

class ControllerOptions final : public Object<ICoreWebView2ControllerOptions> {
 public:
  std::wstring profile;
  BOOL in_private = FALSE;
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* out) override { return hand_out(profile, out); }
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) override {
    profile = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* out) override { return give(in_private, out); }
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    in_private = value;
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) const override { return IsEqualGUID(iid, IID_ICoreWebView2ControllerOptions); }
};

// ---- The environment ----

class Environment final : public Object<ICoreWebView2Environment10> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create(parent, nullptr, handler);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    auto* response = new WebResourceResponse();
    response->content = share(content);
    response->status = status;
    response->reason = reason ? reason : L"";
    // The header text is split into lines by parse_header_lines; a null text gives no headers.
    response->headers->list = parse_header_lines(headers);
    *out = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    return hand_out(L"120.0.0.0 stand-in", out);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken* t) override {
    if (!t) return E_POINTER;
    // These events are never raised, so a fixed token is enough.
    t->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* post, LPCWSTR headers,
                                                     ICoreWebView2WebResourceRequest** out) override {
    if (!out) return E_POINTER;
    auto* request = new WebResourceRequest();
    request->uri = uri ? uri : L"";
    // A null method falls back to GET; a null body or header text leaves that part empty.
    request->method = method ? method : L"GET";
    request->content = share(post);
    request->headers->list = parse_header_lines(headers);
    *out = request;
    return S_OK;
  }
  STANDIN_UNUSED(CreateCoreWebView2CompositionController, HWND,
                 ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*)
  STANDIN_UNUSED(CreateCoreWebView2PointerInfo, ICoreWebView2PointerInfo**)
  STANDIN_UNUSED(GetAutomationProviderForWindow, HWND, IUnknown**)
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler*,
                                                     EventRegistrationToken* t) override {
    if (!t) return E_POINTER;
    t->value = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken) override { return S_OK; }
  STANDIN_UNUSED(CreatePrintSettings, ICoreWebView2PrintSettings**)
  HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR* out) override { return hand_out(user_data_folder, out); }
  STANDIN_UNUSED(add_ProcessInfosChanged, ICoreWebView2ProcessInfosChangedEventHandler*, EventRegistrationToken*)
  STANDIN_UNUSED(remove_ProcessInfosChanged, EventRegistrationToken)
  STANDIN_UNUSED(GetProcessInfos, ICoreWebView2ProcessInfoCollection**)
  STANDIN_UNUSED(CreateContextMenuItem, LPCWSTR, IStream*, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND,
                 ICoreWebView2ContextMenuItem**)
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** out) override {
    if (!out) return E_POINTER;
    *out = new ControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerWithOptions(HWND parent, ICoreWebView2ControllerOptions* options,
                                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create(parent, options, handler);
  }
  STANDIN_UNUSED(CreateCoreWebView2CompositionControllerWithOptions, HWND, ICoreWebView2ControllerOptions*,
                 ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*)

  std::wstring user_data_folder;

 protected:
  bool answers(REFIID iid) const override {
    for (const IID* known :
         {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
          &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6,
          &IID_ICoreWebView2Environment7, &IID_ICoreWebView2Environment8, &IID_ICoreWebView2Environment9})
      if (IsEqualGUID(iid, *known)) return true;
    // Versions 1 to 9 are always offered; version 10 is offered unless hidden.
    return IsEqualGUID(iid, IID_ICoreWebView2Environment10) && !state().switches.without_environment10;
  }

 private:
  HRESULT create(HWND parent, ICoreWebView2ControllerOptions* options,
                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    // Records the parent and the options under "controller" and returns S_OK at once. The handler
    // is called later on the window thread with a controller or with controller_hr.
    if (!handler) return E_POINTER;
    json entry{{"parent_is_window", IsWindow(parent) != FALSE}, {"with_options", options != nullptr}};
    if (options) {
      LPWSTR profile = nullptr;
      BOOL in_private = FALSE;
      // The profile text is freed whether or not the getter succeeded; CoTaskMemFree accepts null.
      if (SUCCEEDED(options->get_ProfileName(&profile))) entry["profile"] = utf8_or_empty(profile);
      CoTaskMemFree(profile);
      if (SUCCEEDED(options->get_IsInPrivateModeEnabled(&in_private))) entry["in_private"] = in_private != FALSE;
    }
    with_record([&](json& r) {
      // Merged key by key, so entries added earlier under "controller" stay in place.
      for (auto& [key, value] : entry.items()) r["controller"][key] = value;
    });
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> h = share(handler);
    Ref<Environment> self = share(this);
    post_to_window([h, self, parent] {
      HRESULT hr = state().switches.controller_hr;
      if (FAILED(hr)) {
        h->Invoke(hr, nullptr);
        return;
      }
      // The handler takes its own reference if it keeps the controller. The local Ref drops the
      // one from new when the task ends.
      Ref<Controller> controller = adopt(new Controller(self.get(), parent));
      {
        std::lock_guard lock(state().mutex);
        ++state().controllers;
      }
      h->Invoke(S_OK, controller.get());
      // Written after the handler, so the file also shows what the back end did while handling the
      // completion.
      write_record_file();
    });
    return S_OK;
  }
};

WebView::WebView(Environment* environment) : environment_(share(environment)) {}
WebView::~WebView() = default;

HRESULT STDMETHODCALLTYPE WebView::get_Environment(ICoreWebView2Environment** out) {
  if (!out) return E_POINTER;
  *out = environment_.get();
  (*out)->AddRef();
  return S_OK;
}

std::string WebView::request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, bool* ok) {
  Response record;
  record.uri = utf8(uri);
  record.method = "GET";
  record.context = static_cast<int>(context);
  *ok = false;
  // The back end's handler sees a request only when a filter matches and a handler is registered.
  // Otherwise the request is recorded as unserved with status 0.
  if (filtered(uri, context) && !resources_.empty()) {
    Ref<WebResourceRequestedArgs> args = adopt(new WebResourceRequestedArgs());
    args->request = adopt(new WebResourceRequest());
    args->request->uri = uri;
    // Fixed request headers, since no real browser builds them.
    args->request->headers->list = {{L"Accept", L"*/*"}, {L"User-Agent", L"StandIn/1.0"}};
    args->context = context;
    // Every handler gets the same args, so the response a later handler puts replaces an earlier
    // one.
    for (auto& handler : resources_.snapshot()) handler->Invoke(this, args.get());
    args->deferral.wait();
    if (args->response) {
      record.served = true;
      args->response->get_StatusCode(&record.status);
      LPWSTR reason = nullptr;
      if (SUCCEEDED(args->response->get_ReasonPhrase(&reason))) record.reason = utf8_or_empty(reason);
      CoTaskMemFree(reason);
      Ref<ICoreWebView2HttpResponseHeaders> headers;
      ICoreWebView2HttpResponseHeaders* raw = nullptr;
      if (SUCCEEDED(args->response->get_Headers(&raw)) && raw) {
        // get_Headers already added a reference, so it is adopted, not shared.
        headers = adopt(raw);
        ICoreWebView2HttpHeadersCollectionIterator* it = nullptr;
        if (SUCCEEDED(headers->GetIterator(&it)) && it) {
          BOOL has = FALSE;
          while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
            LPWSTR name = nullptr, value = nullptr;
            if (SUCCEEDED(it->GetCurrentHeader(&name, &value)))
              record.headers.push_back(json::array({utf8_or_empty(name), utf8_or_empty(value)}));
            CoTaskMemFree(name);
            CoTaskMemFree(value);
            if (FAILED(it->MoveNext(&has))) break;
          }
          it->Release();
        }
      }
      IStream* content = nullptr;
      if (SUCCEEDED(args->response->get_Content(&content)) && content) {
        record.body = read_stream(content);
        content->Release();
      }
      *ok = record.status >= 200 && record.status < 400;
    }
  }
  // The body is copied before the record is moved into the response list.
  std::string body = record.body;
  std::lock_guard lock(state().mutex);
  // The record notes only the body's size. The body stays in state().responses at the same index,
  // for standin_response_body.
  state().record["responses"].push_back(json{{"uri", record.uri},
                                             {"method", record.method},
                                             {"context", record.context},
                                             {"served", record.served},
                                             {"status", record.status},
                                             {"reason", record.reason},
                                             {"headers", record.headers},
                                             {"size", record.body.size()}});
  state().responses.push_back(std::move(record));
  return body;
}

void WebView::complete_navigation(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
  Ref<NavigationCompletedArgs> args = adopt(new NavigationCompletedArgs());
  args->id = id;
  args->success = success;
  args->status = status;
  // Handlers run first, then the counter changes and the record file is written, so a reader that
  // polls the counter also finds the handlers' effects.
  for (auto& handler : completed_.snapshot()) handler->Invoke(this, args.get());
  {
    std::lock_guard lock(state().mutex);
    ++state().navigations_completed;
  }
  write_record_file();
  // The first navigation that succeeds starts the script.
  if (success) start_script_when_loaded();
}

bool WebView::navigate(const std::wstring& uri, bool from_page) {
  UINT64 id = ++next_navigation_;
  Ref<NavigationStartingArgs> args = adopt(new NavigationStartingArgs());
  args->uri = uri;
  args->id = id;
  args->user_initiated = TRUE;
  // Every handler sees the same args, and their cancel flag is read only after all have run.
  for (auto& handler : started_.snapshot()) handler->Invoke(this, args.get());
  bool cancelled = args->cancel != FALSE;
  with_record([&](json& r) {
    r["navigations"].push_back(json{{"uri", utf8(uri)}, {"from_page", from_page}, {"cancelled", cancelled}});
  });
  if (cancelled) {
    // A cancelled navigation still completes, with OPERATION_CANCELED. It is the only case that
    // returns true.
    complete_navigation(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    return true;
  }
  // A navigation of the app's own loads the page in a render process of its own: a hang ends.
  if (!from_page) state().hung = false;
  // Only navigations started by the back end are held; a navigation from the page is not.
  if (state().switches.hold_before_commit && !from_page) {
    const int ended = hold();
    // hold() turns a release of 0 into -1, which goes on to commit. Any other released value ends
    // the navigation with that status.
    if (ended >= 0) {
      complete_navigation(id, false, static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(ended));
      return false;
    }
  }
  if (state().switches.navigation_error >= 0) {
    complete_navigation(id, false, static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(state().switches.navigation_error));
    return false;
  }
  bool ok = false;
  std::string document = request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, &ok);
  // A document that no handler served, or served with a status outside 2xx and 3xx, ends the
  // navigation as HOST_NAME_NOT_RESOLVED.
  if (!ok) {
    complete_navigation(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED);
    return false;
  }
  // Committing before the assets makes ContentLoading come before any asset request, as in a
  // browser.
  commit(uri, id);
  for (const std::wstring& asset : assets_named(document, uri)) {
    bool asset_ok = false;
    // Asset results are only recorded; they never change the navigation's outcome.
    request(asset, context_for(asset), &asset_ok);
  }
  complete_navigation(id, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  return false;
}

void WebView::commit(const std::wstring& uri, UINT64 id) {
  source = uri;
  {
    std::lock_guard lock(state().mutex);
    // The document count lets PostWebMessageAsJson record which document each message reached.
    ++state().documents;
  }
  Ref<ContentLoadingArgs> args = adopt(new ContentLoadingArgs());
  args->id = id;
  for (auto& handler : loading_.snapshot()) handler->Invoke(this, args.get());
}

int WebView::hold() {
  // Clears any earlier release, so a stale value cannot let this navigation go by itself.
  state().release = -1;
  ++state().held;
  // The wait also ends when the web view is closed. Release is then still -1 and the navigation
  // goes on to commit.
  while (state().release.load() < 0 && !closed) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  --state().held;
  const int release = state().release.exchange(-1);
  // A release of 0 means commit and becomes -1; any other value is the error status to end with.
  return release == 0 ? -1 : release;
}

void WebView::deliver_message(const std::wstring& from, const std::wstring& text) {
  Ref<WebMessageArgs> args = adopt(new WebMessageArgs());
  // An empty source stands for the current page's address.
  args->source = from.empty() ? source : from;
  args->text = text;
  with_record([&](json& r) { r["messages"].push_back(json{{"source", utf8(args->source)}, {"text", utf8(text)}}); });
  for (auto& handler : messages_.snapshot()) handler->Invoke(this, args.get());
}

bool WebView::new_window(const std::wstring& uri) {
  Ref<NewWindowArgs> args = adopt(new NewWindowArgs());
  args->uri = uri;
  for (auto& handler : new_windows_.snapshot()) handler->Invoke(this, args.get());
  args->deferral.wait();
  // Refused only when a handler marked the request handled without giving a window. With no
  // handler it is not refused.
  bool refused = args->handled != FALSE && !args->window_set;
  with_record([&](json& r) {
    r["new_windows"].push_back(json{{"uri", utf8(uri)},
                                    {"handled", args->handled != FALSE},
                                    {"window_set", args->window_set},
                                    {"had_handler", !new_windows_.empty()}});
  });
  return refused;
}

int WebView::download(const std::wstring& uri) {
  // With no handler the download is only recorded, and 2 is returned. Otherwise the result is 1
  // when a handler cancelled it and 0 when not.
  if (downloads_.empty()) {
    with_record([&](json& r) { r["downloads"].push_back(json{{"uri", utf8(uri)}, {"had_handler", false}}); });
    return 2;
  }
  Ref<DownloadArgs> args = adopt(new DownloadArgs());
  for (auto& handler : downloads_.snapshot()) handler->Invoke(this, args.get());
  args->deferral.wait();
  with_record([&](json& r) {
    r["downloads"].push_back(json{{"uri", utf8(uri)},
                                  {"had_handler", true},
                                  {"cancelled", args->cancel != FALSE},
                                  {"handled", args->handled != FALSE}});
  });
  return args->cancel ? 1 : 0;
}

COREWEBVIEW2_PERMISSION_STATE WebView::permission(COREWEBVIEW2_PERMISSION_KIND kind) {
  Ref<PermissionArgs> args = adopt(new PermissionArgs());
  args->uri = source;
  args->kind = kind;
  for (auto& handler : permissions_.snapshot()) handler->Invoke(this, args.get());
  args->deferral.wait();
  with_record([&](json& r) {
    r["permissions"].push_back(json{{"kind", static_cast<int>(kind)},
                                    {"state", static_cast<int>(args->permission)},
                                    {"had_handler", !permissions_.empty()}});
  });
  // The state the handlers left; DEFAULT when there are none or none set one.
  return args->permission;
}

int WebView::context_menu(bool editable) {
  Ref<ContextMenuArgs> args = adopt(new ContextMenuArgs());
  args->target->editable = editable;
  args->target->page = source;
  // The default menus of a text field and of the page, with the runtime's item names.
  std::vector<std::pair<const wchar_t*, const wchar_t*>> items =
      editable ? std::vector<std::pair<const wchar_t*, const wchar_t*>>{{L"undo", L"&Undo"},
                                                                        {L"redo", L"&Redo"},
                                                                        {L"cut", L"Cu&t"},
                                                                        {L"copy", L"&Copy"},
                                                                        {L"paste", L"&Paste"},
                                                                        {L"selectAll", L"Select &all"},
                                                                        {L"emoji", L"&Emoji"},
                                                                        {L"inspectElement", L"&Inspect"}}
               : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
                     {L"back", L"&Back"},      {L"forward", L"&Forward"}, {L"reload", L"&Reload"},
                     {L"saveAs", L"Save &as"}, {L"print", L"&Print"},     {L"inspectElement", L"&Inspect"}};
  // As the runtime does, a web view without developer tools offers no "Inspect".
  BOOL dev_tools = TRUE;
  // A getter failure leaves dev_tools TRUE. "inspectElement" is last in both lists, so pop_back
  // removes exactly it.
  settings->get_AreDevToolsEnabled(&dev_tools);
  if (!dev_tools) items.pop_back();
  // Command IDs count up from 100 in menu order.
  INT32 id = 100;
  for (const auto& [name, label] : items)
    args->items->items.push_back(adopt<ICoreWebView2ContextMenuItem>(new MenuItem(name, label, id++)));
  bool had_handler = !menus_.empty();
  for (auto& handler : menus_.snapshot()) handler->Invoke(this, args.get());
  args->deferral.wait();
  json left = json::array();
  for (const auto& item : args->items->items) {
    LPWSTR name = nullptr;
    item->get_Name(&name);
    left.push_back(utf8_or_empty(name));
    CoTaskMemFree(name);
  }
  // The menu counts as shown when no handler marked it handled and items remain. A handler that
  // removes every item suppresses it.
  bool shown = !args->handled && !left.empty();
  with_record([&](json& r) {
    r["context_menus"].push_back(json{{"editable", editable},
                                      {"had_handler", had_handler},
                                      {"handled", args->handled != FALSE},
                                      {"selected", args->selected},
                                      {"items_left", left},
                                      {"shown", shown}});
  });
  // 2 when no handler was registered, 1 when the menu would show, 0 when it was suppressed.
  if (!had_handler) return 2;
  return shown ? 1 : 0;
}

int WebView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  Ref<ProcessFailedArgs> args = adopt(new ProcessFailedArgs());
  args->kind = kind;
  bool had_handler = !failures_.empty();
  // Recorded before the handlers run, so the record keeps the failure even if a handler closes the
  // web view.
  with_record([&](json& r) {
    r["process_failures"].push_back(json{{"kind", static_cast<int>(kind)}, {"had_handler", had_handler}});
  });
  for (auto& handler : failures_.snapshot()) handler->Invoke(this, args.get());
  // The runtime's web view is closed once its browser process is gone; the app has to make a new one.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) close();
  // 0 when handlers were registered, 2 when there were none.
  return had_handler ? 0 : 2;
}

// Another report of the hang while it lasts, as the runtime repeats it.
void hang_tick() {
  State& st = state();
  WebView* webview = st.webview;
  // The hang ends, and its timer stops, once it has been cleared, there is no live web view or its
  // end time has passed. An endless hang is ended only by a navigation from the back end or by
  // close.
  if (!st.hung || !webview || webview->closed ||
      (!st.hang_endless && std::chrono::steady_clock::now() >= st.hang_until)) {
    st.hung = false;
    KillTimer(st.hidden, hang_timer);
    return;
  }
  {
    std::lock_guard lock(st.mutex);
    ++st.unresponsive_reports;
  }
  webview->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
}

// ---- The script of the program end to end ----

struct Script {
  // The JSON steps and the index of the next one. step_started times the current wait or sleep.
  // started is set when the first page has loaded; finished when the steps run out or a wait times
  // out.
  json steps = json::array();
  std::size_t at = 0;
  std::wstring record_path;
  std::chrono::steady_clock::time_point step_started;
  bool started = false, finished = false;
};

Script& script() {
  static Script s;
  return s;
}

// Whether `value` holds everything `pattern` names (objects recursively, all else equal).
bool holds(const json& value, const json& pattern) {
  // Objects are matched by subset: pattern {"op":"ready"} holds for {"id":1,"op":"ready"}.
  // Anything else, arrays included, must be equal as a whole.
  if (pattern.is_object()) {
    if (!value.is_object()) return false;
    for (auto& [key, wanted] : pattern.items())
      if (!value.contains(key) || !holds(value[key], wanted)) return false;
    return true;
  }
  return value == pattern;
}

void write_record_file() {
  // Nothing is written without a record path from the script file.
  if (script().record_path.empty()) return;
  std::string text;
  {
    std::lock_guard lock(state().mutex);
    // The text is dumped under the lock and written outside it.
    text = state().record.dump(2);
  }
  // Written to a ".part" file and then renamed over the record, so a reader never sees half a
  // file.
  std::wstring temp = script().record_path + L".part";
  FILE* file = _wfopen(temp.c_str(), L"wb");
  if (!file) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  MoveFileExW(temp.c_str(), script().record_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void script_result(json result) {
  with_record([&](json& r) { r["script"]["steps"].push_back(std::move(result)); });
}

void script_tick() {
  Script& s = script();
  if (!s.started || s.finished) return;
  WebView* webview = state().webview;
  // Milliseconds since the current step began, measured once per tick and reset as steps advance.
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s.step_started).count();
  while (s.at < s.steps.size()) {
    const json& step = s.steps[s.at];
    if (step.contains("post")) {
      // With no live web view the step stays and is tried again on the next tick.
      if (!webview || webview->closed) break;
      const json& message = step["post"];
      // A string is delivered as it stands; any other JSON value is delivered as its JSON text.
      std::wstring text = wide(message.is_string() ? message.get<std::string>() : message.dump());
      std::wstring from = step.contains("source") ? wide(step["source"].get<std::string>()) : std::wstring();
      // The step is counted and the record written before delivery, so the back end's reaction to
      // the message comes after them.
      script_result(json{{"step", s.at}, {"posted", true}});
      ++s.at;
      s.step_started = std::chrono::steady_clock::now();
      elapsed = 0;
      write_record_file();
      webview->deliver_message(from, text);
      continue;
    }
    if (step.contains("wait")) {
      json found;
      {
        std::lock_guard lock(state().mutex);
        // Searches every message the back end posted since the last reset, so a reply posted
        // before the wait step began still counts. Text that is not JSON is skipped.
        for (const auto& posted : state().record["posted"]) {
          json message = json::parse(posted.get<std::string>(), nullptr, false);
          if (!message.is_discarded() && holds(message, step["wait"])) {
            found = message;
            break;
          }
        }
      }
      if (!found.is_null()) {
        script_result(json{{"step", s.at}, {"found", found}});
        ++s.at;
        s.step_started = std::chrono::steady_clock::now();
        elapsed = 0;
        write_record_file();
        continue;
      }
      // A wait gives up after 60 seconds unless the step sets timeout_ms.
      long limit = step.value("timeout_ms", 60000L);
      if (elapsed > limit) {
        script_result(json{{"step", s.at}, {"timed_out", true}});
        with_record([](json& r) { r["script"]["failed"] = true; });
        s.finished = true;
        write_record_file();
        // The page gives up as a player would: it closes the window, so that the program ends.
        if (webview && !webview->closed) webview->deliver_message(L"", LR"({"id":999999,"op":"close"})");
      }
      // An unmet wait returns without advancing and is checked again on the next 50 ms tick.
      return;
    }
    if (step.contains("sleep_ms")) {
      // A sleep ends on the first tick at or past its duration.
      if (elapsed < step["sleep_ms"].get<long>()) return;
      ++s.at;
      s.step_started = std::chrono::steady_clock::now();
      elapsed = 0;
      continue;
    }
    // An unknown step is recorded with its text and skipped.
    script_result(json{{"step", s.at}, {"unknown", step}});
    ++s.at;
  }
  // Reaching the end marks the script done, once.
  if (s.at >= s.steps.size() && !s.finished) {
    s.finished = true;
    with_record([](json& r) { r["script"]["done"] = true; });
    write_record_file();
  }
}

int apply_configuration(const json& config) {
  // A non-object gives -1 and changes nothing.
  if (!config.is_object()) return -1;
  // Starts from the defaults, so any key left out of the configuration is reset, not kept.
  Switches s;
  // HRESULTs are given as JSON integers; 0 is S_OK.
  s.environment_hr = static_cast<HRESULT>(config.value("environment_hresult", 0L));
  s.controller_hr = static_cast<HRESULT>(config.value("controller_hresult", 0L));
  s.navigation_error = static_cast<int>(config.value("navigation_error", -1L));
  s.post_hr = static_cast<HRESULT>(config.value("post_hresult", 0L));
  s.hold_before_commit = config.value("hold_before_commit", false);
  if (config.contains("without"))
    for (const auto& name : config["without"]) {
      std::string n = name.is_string() ? name.get<std::string>() : std::string();
      if (n == "ICoreWebView2_4") s.without_webview4 = true;
      else if (n == "ICoreWebView2_11") s.without_webview11 = true;
      else if (n == "ICoreWebView2Settings3") s.without_settings3 = true;
      else if (n == "ICoreWebView2Settings4") s.without_settings4 = true;
      else if (n == "ICoreWebView2Environment10") s.without_environment10 = true;
      else return -1;
    }
  // The switches are replaced only after every name was accepted; an unknown name returns -1 above
  // and leaves the old switches.
  state().switches = s;
  return 0;
}

// TOLVAREN_WV2_STANDIN_SCRIPT names a JSON file: {"configure": {...}, "record": "<path>",
// "steps": [...]}; read once, when the program creates its environment.
void load_script() {
  wchar_t path[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(L"TOLVAREN_WV2_STANDIN_SCRIPT", path, MAX_PATH * 2);
  // Nothing happens when the variable is unset or too long for the buffer, or when a script has
  // already started.
  if (n == 0 || n >= MAX_PATH * 2 || script().started) return;
  FILE* file = _wfopen(path, L"rb");
  if (!file) return;
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  // Parsed without exceptions; text that is not a JSON object is ignored.
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_object()) return;
  // The configuration's result is not checked, so a bad configuration leaves the switches as they
  // were.
  if (doc.contains("configure")) apply_configuration(doc["configure"]);
  if (doc.contains("record")) script().record_path = wide(doc["record"].get<std::string>());
  if (doc.contains("steps")) script().steps = doc["steps"];
  // The script's entry in the record starts over with an empty list of step results.
  with_record([](json& r) { r["script"] = json{{"steps", json::array()}}; });
  write_record_file();
}

// The script starts once the first page has loaded.
void start_script_when_loaded() {
  Script& s = script();
  // Starts once, and only when there are steps.
  if (s.started || s.steps.empty()) return;
  s.started = true;
  s.step_started = std::chrono::steady_clock::now();
  // Every step is checked on a 50 ms timer of the window, so steps run on the window thread.
  SetTimer(state().hidden, script_timer, 50, nullptr);
}

}  // namespace

// ---- The loader's export ----

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // No handler gives E_POINTER, and nothing is created or recorded.
  if (!handler) return E_POINTER;
  // The script is loaded before anything else, so its configuration already applies to this
  // environment.
  load_script();
  HWND hidden = make_hidden_window();
  if (!hidden) return HRESULT_FROM_WIN32(GetLastError());
  // Stored for post_to_window and run_on_window. Each call makes a new window and replaces the
  // stored one.
  state().hidden = hidden;
  json entry{{"browser_folder", utf8_or_empty(browser_folder)},
             {"user_data_folder", utf8_or_empty(user_data_folder)},
             {"with_options", options != nullptr}};
  if (options) {
    LPWSTR value = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&value)))
      entry["additional_arguments"] = utf8_or_empty(value);
    // The options' strings are freed after they are read; CoTaskMemFree accepts null.
    CoTaskMemFree(value);
    value = nullptr;
    if (SUCCEEDED(options->get_Language(&value))) entry["language"] = utf8_or_empty(value);
    CoTaskMemFree(value);
  }
  with_record([&](json& r) { r["environment"] = entry; });
  std::wstring folder = user_data_folder ? user_data_folder : L"";
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> h = share(handler);
  // The runtime makes the user data folder, parents included; a back end that passes one that
  // cannot be made hears so.
  post_to_window([h, folder] {
    HRESULT hr = state().switches.environment_hr;
    if (SUCCEEDED(hr) && !folder.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(folder), ec);
      if (ec) hr = E_ACCESSDENIED;
    }
    if (FAILED(hr)) {
      with_record([&](json& r) { r["environment"]["hresult"] = static_cast<long>(hr); });
      write_record_file();
      h->Invoke(hr, nullptr);
      return;
    }
    // The handler takes its own reference if it keeps the environment.
    Ref<Environment> environment = adopt(new Environment());
    environment->user_data_folder = folder;
    {
      std::lock_guard lock(state().mutex);
      ++state().environments;
    }
    h->Invoke(S_OK, environment.get());
    write_record_file();
  });
  return S_OK;
}

// ---- The control API ----

STANDIN_API void standin_reset() {
  // Clears the record, responses, counters, hang and switches. The live web view, the window and
  // the script are left as they are.
  std::lock_guard lock(state().mutex);
  state().record = fresh_record();
  state().responses.clear();
  state().environments = state().controllers = state().navigations_completed = state().posted = state().closed = 0;
  state().documents = state().unresponsive_reports = 0;
  state().held = 0;
  state().release = -1;
  state().hung = false;
  state().switches = Switches{};
}

STANDIN_API int standin_configure(const char* text) {
  json config = json::parse(text ? text : "", nullptr, false);
  return apply_configuration(config);
}

// Always returns the record's size and copies only when the buffer is large enough, with no
// terminator. A call with a null buffer gives the size to allocate.
STANDIN_API size_t standin_record(char* buffer, size_t capacity) {
  std::string text;
  {
    std::lock_guard lock(state().mutex);
    text = state().record.dump();
  }
  if (buffer && capacity >= text.size()) std::memcpy(buffer, text.data(), text.size());
  return text.size();
}

STANDIN_API size_t standin_response_body(size_t index, char* buffer, size_t capacity) {
  std::lock_guard lock(state().mutex);
  // An index past the end gives size_t's largest value. The body follows the same size-first
  // convention as standin_record.
  if (index >= state().responses.size()) return static_cast<size_t>(-1);
  const std::string& body = state().responses[index].body;
  if (buffer && capacity >= body.size()) std::memcpy(buffer, body.data(), body.size());
  return body.size();
}

STANDIN_API long standin_count(const char* name) {
  std::lock_guard lock(state().mutex);
  std::string_view n = name ? name : "";
  if (n == "environments") return state().environments;
  if (n == "controllers") return state().controllers;
  if (n == "navigations_completed") return state().navigations_completed;
  if (n == "posted") return state().posted;
  if (n == "closed") return state().closed;
  if (n == "documents") return state().documents;
  if (n == "unresponsive_reports") return state().unresponsive_reports;
  if (n == "held") return state().held.load();
  // An unknown name gives -1.
  return -1;
}

namespace {

// Runs `f` with the live web view on the window's thread; -1 when there is none.
template <class F>
int with_webview(F&& f) {
  // -1 when there is no window, no web view or a closed one; otherwise what f returns.
  int result = -1;
  bool ran = run_on_window([&] {
    WebView* webview = state().webview;
    if (webview && !webview->closed) result = f(*webview);
  });
  return ran ? result : -1;
}

}  // namespace

STANDIN_API int standin_post_message(const char* source, const char* text) {
  std::wstring from = wide(source ? source : ""), message = wide(text ? text : "");
  return with_webview([&](WebView& w) {
    w.deliver_message(from, message);
    return 0;
  });
}

STANDIN_API int standin_page_navigate(const char* uri) {
  std::wstring target = wide(uri ? uri : "");
  // 1 when a handler cancelled the navigation, else 0.
  return with_webview([&](WebView& w) { return w.navigate(target, true) ? 1 : 0; });
}

STANDIN_API int standin_new_window(const char* uri) {
  std::wstring target = wide(uri ? uri : "");
  return with_webview([&](WebView& w) { return w.new_window(target) ? 1 : 0; });
}

STANDIN_API int standin_download(const char* uri) {
  std::wstring target = wide(uri ? uri : "");
  return with_webview([&](WebView& w) { return w.download(target); });
}

STANDIN_API int standin_permission(int kind) {
  return with_webview(
      [&](WebView& w) { return static_cast<int>(w.permission(static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind))); });
}

STANDIN_API int standin_process_failed(int kind) {
  return with_webview(
      [&](WebView& w) { return w.process_failed(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind)); });
}

STANDIN_API int standin_hang(int period_ms, int duration_ms) {
  // A negative duration makes the hang endless. The period is at least 10 ms, and the first report
  // is made at once rather than after one period.
  return with_webview([&](WebView&) {
    State& st = state();
    st.hung = true;
    st.hang_endless = duration_ms < 0;
    st.hang_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(duration_ms, 0));
    // SetTimer with the same ID replaces a running hang timer, so a second call restarts the
    // period.
    SetTimer(st.hidden, hang_timer, static_cast<UINT>(std::max(period_ms, 10)), nullptr);
    hang_tick();
    return 0;
  });
}

STANDIN_API int standin_release_navigation(int status) {
  // Callable from any thread. With no held navigation it gives -1; a negative status becomes 0,
  // which means commit.
  if (state().held.load() == 0) return -1;
  state().release = status < 0 ? 0 : status;
  return 0;
}

STANDIN_API int standin_context_menu(int editable) {
  return with_webview([&](WebView& w) { return w.context_menu(editable != 0); });
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The record is filled on attach, so every key exists before the first standin_reset.
  if (reason == DLL_PROCESS_ATTACH) state().record = fresh_record();
  return TRUE;
}
