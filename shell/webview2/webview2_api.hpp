// Our own declarations of the WebView2 COM interfaces that the Windows back end (and the test
// stand-in runtime) use, written from the published WebView2 Win32 reference; no SDK header is
// needed. A vtable is only right when every method sits in its slot, so each interface lists all
// of its methods in the order of WebView2.idl, inherited ones coming from the base; methods that
// nobody calls keep their slot and name. Types that only such methods take are forward-declared.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oaidl.h>

#include <cstdint>

namespace wv2 {

// Declared here rather than taken from MinGW's eventtoken.h, which not every header set has.
struct EventRegistrationToken {
  // The struct crosses the COM boundary as-is: each add_* method writes it through an
  // EventRegistrationToken* and each remove_* method takes it back by value. It must therefore
  // stay exactly one 64-bit integer, because any extra or reordered member would change the bytes
  // the runtime reads.
  std::int64_t value;
};

// ---- Enumerations (32-bit, as the IDL's v1_enum) ----

enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT : std::int32_t {
  // There are no explicit initialisers, so the values count up from 0: PNG is 0 and JPEG is 1.
  // Only the integer crosses to the runtime, so reordering these two names would swap the format
  // that CapturePreview asks for.
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG,
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG,
};

// The values follow declaration order: COMMAND is 0, CHECK_BOX 1, RADIO 2, SEPARATOR 3 and SUBMENU
// 4. ICoreWebView2ContextMenuItem::get_Kind writes one of them, and
// ICoreWebView2Environment9::CreateContextMenuItem takes one as its third argument.
enum COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND : std::int32_t {
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND,
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_CHECK_BOX,
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_RADIO,
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR,
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU,
};

// ICoreWebView2ContextMenuTarget::get_Kind writes this value; PAGE is 0 and VIDEO is 4. The
// underlying type is fixed, so the enum can legally hold any int32 value, such as 7. A switch over
// the result therefore needs a default branch rather than assuming one of the five names.
enum COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND : std::int32_t {
  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE,
  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_IMAGE,
  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT,
  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_AUDIO,
  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_VIDEO,
};

// TOP_LEFT is 0 and BOTTOM_RIGHT is 3. Only get_DefaultDownloadDialogCornerAlignment and
// put_DefaultDownloadDialogCornerAlignment on ICoreWebView2_9 use this type.
enum COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT : std::int32_t {
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_TOP_LEFT,
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_TOP_RIGHT,
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_BOTTOM_LEFT,
  COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_BOTTOM_RIGHT,
};

// DENY is 0, ALLOW 1 and DENY_CORS 2. It is the third argument of
// ICoreWebView2_3::SetVirtualHostNameToFolderMapping, passed by value as a 32-bit integer.
enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND : std::int32_t {
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS,
};

// PROGRAMMATIC is 0, NEXT 1 and PREVIOUS 2. It is the only argument of
// ICoreWebView2Controller::MoveFocus, slot 12 of that interface.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : std::int32_t {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS,
};

// get_PermissionKind on the permission-requested args writes this value. Counting from
// UNKNOWN_PERMISSION at 0, CAMERA is 2, CLIPBOARD_READ 6, AUTOPLAY 9 and WINDOW_MANAGEMENT 12. A
// new name has to go at the end: inserting one in the middle would shift every later value by one,
// so the numbers the runtime reports would be read as the wrong kind.
enum COREWEBVIEW2_PERMISSION_KIND : std::int32_t {
  COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION,
  COREWEBVIEW2_PERMISSION_KIND_MICROPHONE,
  COREWEBVIEW2_PERMISSION_KIND_CAMERA,
  COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION,
  COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
  COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS,
  COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
  COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS,
  COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE,
  COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY,
  COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS,
  COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES,
  COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT,
};

// DEFAULT is 0, ALLOW 1 and DENY 2. get_State and put_State on the permission args read and write
// it, so put_State(COREWEBVIEW2_PERMISSION_STATE_DENY) passes the integer 2.
enum COREWEBVIEW2_PERMISSION_STATE : std::int32_t {
  COREWEBVIEW2_PERMISSION_STATE_DEFAULT,
  COREWEBVIEW2_PERMISSION_STATE_ALLOW,
  COREWEBVIEW2_PERMISSION_STATE_DENY,
};

// ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind writes this value. In declaration
// order BROWSER_PROCESS_EXITED is 0, RENDER_PROCESS_UNRESPONSIVE 2, GPU_PROCESS_EXITED 6 and
// UNKNOWN_PROCESS_EXITED 9.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : std::int32_t {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED,
};

// get_WebErrorStatus on the navigation-completed args writes this value. Counting from UNKNOWN at
// 0, TIMEOUT is 7, CONNECTION_RESET 10, HOST_NAME_NOT_RESOLVED 13 and
// VALID_PROXY_AUTHENTICATION_REQUIRED 18. A status logged as a bare number maps back to its name
// by counting entries from the top.
enum COREWEBVIEW2_WEB_ERROR_STATUS : std::int32_t {
  COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED,
  COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID,
  COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE,
  COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT,
  COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET,
  COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED,
  COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT,
  COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED,
  COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
  COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED,
  COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED,
};

// AddWebResourceRequestedFilter and RemoveWebResourceRequestedFilter take this value, and
// get_ResourceContext on the web-resource args writes it. ALL is 0, DOCUMENT 1, SCRIPT 6, FETCH 8,
// WEBSOCKET 11 and OTHER 16.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : std::int32_t {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER,
};

// ---- Interfaces that only unused methods take ----

struct ICoreWebView2BasicAuthenticationRequestedEventHandler;
// The types forward-declared from here down are incomplete. A parameter declared as a pointer to
// one still takes exactly one pointer-sized argument, so the vtable layout is right without their
// bodies. Calling a method on one, or releasing it, needs its full declaration with every method
// in order.
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2ClientCertificateRequestedEventHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
// ICoreWebView2_2::get_CookieManager hands out a pointer of this type.
// Com<ICoreWebView2CookieManager> could not even be instantiated usefully yet: Com::reset calls
// Release through the pointer, and that needs the complete type.
struct ICoreWebView2CookieManager;
struct ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler;
// ICoreWebView2ContextMenuItem::add_CustomItemSelected takes this handler. make_handler uses
// decltype(&I::Invoke), which needs the interface complete with its Invoke, so no handler of this
// type can be built until it is declared in full.
struct ICoreWebView2CustomItemSelectedEventHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2DOMContentLoadedEventHandler;
// get_DownloadOperation on the download-starting args writes a pointer of this type. That pointer
// carries a reference the receiver must release, and Release is reachable only once the type is
// complete.
struct ICoreWebView2DownloadOperation;
// ICoreWebView2::ExecuteScript (slot 29) takes this handler. Like every handler type here, it has
// to be declared with a lone Invoke before make_handler can create one.
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2FrameCreatedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler;
struct ICoreWebView2IsDocumentPlayingAudioChangedEventHandler;
struct ICoreWebView2IsMutedChangedEventHandler;
// ICoreWebView2Controller's add_AcceleratorKeyPressed and remove_AcceleratorKeyPressed (slots 19
// and 20) take or relate to this handler.
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2BrowserProcessExitedEventHandler;
// ICoreWebView2Environment3::CreateCoreWebView2PointerInfo (slot 10) writes a pointer of this
// type.
struct ICoreWebView2PointerInfo;
// ICoreWebView2Environment6::CreatePrintSettings writes this type, and ICoreWebView2_7::PrintToPdf
// takes it as its second argument.
struct ICoreWebView2PrintSettings;
struct ICoreWebView2PrintToPdfCompletedHandler;
// ICoreWebView2Environment8::GetProcessInfos (slot 18) writes a pointer of this type.
struct ICoreWebView2ProcessInfoCollection;
struct ICoreWebView2ProcessInfosChangedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2TrySuspendCompletedHandler;
struct ICoreWebView2WebResourceResponseReceivedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
// get_WindowFeatures, the last method of the new-window args at slot 10, writes a pointer of this
// type.
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2ZoomFactorChangedEventHandler;

// ---- Interfaces that the methods below name before their own declaration ----

struct ICoreWebView2;
// Each handler Invoke below names its args type before that type's full declaration appears
// further down. A pointer parameter needs only the name, so these forward declarations are what
// let the handlers come first.
struct ICoreWebView2ContentLoadingEventArgs;
// ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke names this type before the
// controller's full declaration in the Controller section.
struct ICoreWebView2Controller;
struct ICoreWebView2ControllerOptions;
struct ICoreWebView2ContextMenuItem;
// ICoreWebView2ContextMenuItem::get_Children names the collection type before its full
// declaration, which comes right after the item interface.
struct ICoreWebView2ContextMenuItemCollection;
struct ICoreWebView2ContextMenuRequestedEventArgs;
struct ICoreWebView2ContextMenuTarget;
struct ICoreWebView2Deferral;
struct ICoreWebView2DownloadStartingEventArgs;
// The environment-completed handler's Invoke names the environment before its full declaration at
// the end of the header.
struct ICoreWebView2Environment;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceResponse;

// ---- Completion and event handlers (implemented by the host) ----

// ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Invoke is the only method after IUnknown, so it sits in slot 3. make_handler in com.hpp
  // depends on exactly this shape: it takes decltype(&I::Invoke), and Handler is specialised only
  // for a pointer to a member returning HRESULT. An overloaded Invoke, or one inherited from a
  // base, would fail to compile there.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* result) = 0;
};
// This constant is passed as make_handler's Iid argument. Handler::QueryInterface then returns the
// object for this IID or IID_IUnknown and E_NOINTERFACE for anything else. Because it is inline
// constexpr, it is a single object with linkage in every translation unit, which a const IID&
// template argument requires.
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};

// ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // Invoke delivers the creation's HRESULT together with the controller. result is an
  // in-parameter, so a handler that keeps the controller past Invoke must add its own reference,
  // for example with Com<ICoreWebView2Controller>::share(result).
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* result) = 0;
};
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // result is an LPCWSTR in-parameter that the caller owns. to_utf8 copies it. take_string must
  // not be used here, because it would CoTaskMemFree a buffer the handler never received ownership
  // of.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR result) = 0;
};
inline constexpr IID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler{
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

// ICoreWebView2NavigationStartingEventHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  // ICoreWebView2::add_NavigationStarting (slot 7) and add_FrameNavigationStarting (slot 17) both
  // take this handler type, so one make_handler instantiation serves both registrations.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2NavigationStartingEventHandler{
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};

// ICoreWebView2NavigationCompletedEventHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  // ICoreWebView2::add_NavigationCompleted (slot 15) and add_FrameNavigationCompleted (slot 19)
  // both take this handler type.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2NavigationCompletedEventHandler{
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};

// ICoreWebView2ContentLoadingEventHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2ContentLoadingEventHandler : IUnknown {
  // ICoreWebView2::add_ContentLoading registers it at slot 9; remove_ContentLoading at slot 10
  // takes back the token that add_ContentLoading wrote.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2ContentLoadingEventHandler{
    0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};

// ICoreWebView2NewWindowRequestedEventHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  // ICoreWebView2::add_NewWindowRequested registers it at slot 44.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventHandler{
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// ICoreWebView2PermissionRequestedEventHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  // ICoreWebView2::add_PermissionRequested registers it at slot 23.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2PermissionRequestedEventHandler{
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};

// ICoreWebView2WebMessageReceivedEventHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // ICoreWebView2::add_WebMessageReceived registers it at slot 34. The args hand the message out
  // as caller-owned strings.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler{
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};

// ICoreWebView2WebResourceRequestedEventHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  // ICoreWebView2::add_WebResourceRequested registers it at slot 55. The filter methods at slots
  // 57 and 58 take a URI string together with a COREWEBVIEW2_WEB_RESOURCE_CONTEXT.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2WebResourceRequestedEventHandler{
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};

// ICoreWebView2DownloadStartingEventHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2DownloadStartingEventHandler : IUnknown {
  // add_DownloadStarting lives on ICoreWebView2_4, not on the base interface. Registering this
  // handler therefore needs query<ICoreWebView2_4>(IID_ICoreWebView2_4) first, and that query
  // yields an empty Com when the object does not answer the IID.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2DownloadStartingEventHandler{
    0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};

// ICoreWebView2ContextMenuRequestedEventHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2ContextMenuRequestedEventHandler : IUnknown {
  // add_ContextMenuRequested lives on ICoreWebView2_11 (slot 100), so its Com must come from
  // query<ICoreWebView2_11>(IID_ICoreWebView2_11). An empty result means there is nothing to
  // register on.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ContextMenuRequestedEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2ContextMenuRequestedEventHandler{
    0x04d3fe1d, 0xab87, 0x42fb, {0xa8, 0x98, 0xda, 0x24, 0x1d, 0x35, 0xb6, 0x3c}};

// ICoreWebView2ProcessFailedEventHandler, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  // ICoreWebView2::add_ProcessFailed registers it at slot 25.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};
inline constexpr IID IID_ICoreWebView2ProcessFailedEventHandler{
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};

// ---- Objects of the runtime ----

// ICoreWebView2Deferral, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Deferral : IUnknown {
  // Complete is slot 3, the only method after IUnknown. The GetDeferral methods on the
  // web-resource, new-window, permission, download and context-menu args all hand out this
  // interface, each with a reference for the caller.
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};
inline constexpr IID IID_ICoreWebView2Deferral{
    0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};

// ICoreWebView2HttpHeadersCollectionIterator, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
  // Both strings come back through LPWSTR* out-parameters, so each call leaves the caller owning
  // two CoTaskMemAlloc buffers. take_string converts each one to UTF-8 and frees it; skipping it
  // for either string leaks that buffer.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
  // The slots are GetCurrentHeader 3, get_HasCurrentHeader 4 and MoveNext 5. BOOL is the 4-byte
  // Win32 int. Declaring C++ bool here instead would make the callee write four bytes into a
  // one-byte variable.
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* hasCurrent) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* hasNext) = 0;
};
inline constexpr IID IID_ICoreWebView2HttpHeadersCollectionIterator{
    0x0702fc30, 0xf43b, 0x47bb, {0xab, 0x52, 0xa4, 0x2c, 0xb5, 0x52, 0xad, 0x9f}};

// ICoreWebView2HttpRequestHeaders, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2HttpRequestHeaders : IUnknown {
  // GetHeader returns a caller-owned string. GetHeaders and GetIterator each return an iterator
  // carrying one reference, which fits writing through Com::put().
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) = 0;
};
inline constexpr IID IID_ICoreWebView2HttpRequestHeaders{
    0xe86cac0e, 0x5523, 0x465c, {0xb5, 0x36, 0x8f, 0xb9, 0xfc, 0x8c, 0x8c, 0x60}};

// ICoreWebView2HttpResponseHeaders, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2HttpResponseHeaders : IUnknown {
  // The response headers put AppendHeader in slot 3 and GetHeader in slot 5, while the request
  // headers above have GetHeader in slot 3. The two interfaces share method names but not
  // positions, so a pointer to one cannot be called through the other's declaration.
  virtual HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) = 0;
};
inline constexpr IID IID_ICoreWebView2HttpResponseHeaders{
    0x03c5ff5a, 0x9b45, 0x4a88, {0x88, 0x1c, 0x89, 0xa9, 0xf3, 0x28, 0x61, 0x9c}};

// ICoreWebView2WebResourceRequest, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2WebResourceRequest : IUnknown {
  // Slots 3 to 8 are the get/put pairs for Uri, Method and Content, followed by get_Headers at 9.
  // get_Content returns an IStream reference the caller must release. put_Content takes an
  // in-pointer, so the caller still holds and releases its own reference.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};
inline constexpr IID IID_ICoreWebView2WebResourceRequest{
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};

// ICoreWebView2WebResourceResponse, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2WebResourceResponse : IUnknown {
  // get_StatusCode and put_StatusCode use a plain int, 4 bytes on Windows, which matches the int
  // statusCode parameter of ICoreWebView2Environment::CreateWebResourceResponse.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* statusCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int statusCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reasonPhrase) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reasonPhrase) = 0;
};
inline constexpr IID IID_ICoreWebView2WebResourceResponse{
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};

// ICoreWebView2WebResourceRequestedEventArgs, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  // get_Response and put_Response sit in slots 4 and 5. A response made by
  // CreateWebResourceResponse can be stored through put_Response. Because put_Response takes an
  // in-pointer, the host still releases its own reference, for instance by letting its Com go out
  // of scope.
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  // get_ResourceContext is the last slot (7) and writes a COREWEBVIEW2_WEB_RESOURCE_CONTEXT, so a
  // value of 6 reads as SCRIPT.
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;
};
inline constexpr IID IID_ICoreWebView2WebResourceRequestedEventArgs{
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};

// ICoreWebView2NavigationStartingEventArgs, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  // The slots are get_Uri 3, get_IsUserInitiated 4, get_IsRedirected 5, get_RequestHeaders 6,
  // get_Cancel 7, put_Cancel 8 and get_NavigationId 9. get_Uri returns a caller-owned string for
  // take_string.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* isRedirected) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** requestHeaders) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // put_Cancel takes BOOL by value, so TRUE is passed as the 32-bit integer 1 that the callee
  // reads. A C++ bool parameter here would not match that signature.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // The id is a UINT64, the same type get_NavigationId has on the completed args (slot 5) and the
  // content-loading args (slot 4).
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;
};
inline constexpr IID IID_ICoreWebView2NavigationStartingEventArgs{
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};

// ICoreWebView2NavigationCompletedEventArgs, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  // The slots are get_IsSuccess 3, get_WebErrorStatus 4 and get_NavigationId 5. A status written
  // as 7 reads as COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT.
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* webErrorStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;
};
inline constexpr IID IID_ICoreWebView2NavigationCompletedEventArgs{
    0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};

// ICoreWebView2ContentLoadingEventArgs, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2ContentLoadingEventArgs : IUnknown {
  // There are only two methods: get_IsErrorPage at slot 3 and get_NavigationId at slot 4.
  virtual HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* isErrorPage) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;
};
inline constexpr IID IID_ICoreWebView2ContentLoadingEventArgs{
    0x0c8a1275, 0x9b6b, 0x4901, {0x87, 0xad, 0x70, 0xdf, 0x25, 0xba, 0xfa, 0x6e}};

// ICoreWebView2ProcessFailedEventArgs, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  // get_ProcessFailedKind is the single method, at slot 3, and writes one of the ten
  // COREWEBVIEW2_PROCESS_FAILED_KIND values, 0 to 9.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* processFailedKind) = 0;
};
inline constexpr IID IID_ICoreWebView2ProcessFailedEventArgs{
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};

// ICoreWebView2NewWindowRequestedEventArgs, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  // Setters come before their getters here: put_NewWindow 4 then get_NewWindow 5, and put_Handled
  // 6 then get_Handled 7. Sorting them into get/put order like other interfaces would swap the
  // slots, and each call would reach the other method.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // put_NewWindow takes an ICoreWebView2 in-pointer, which the caller keeps. get_NewWindow writes
  // one carrying a reference the caller owns.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
  // GetDeferral is slot 9, and get_WindowFeatures after it is slot 10.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) = 0;
};
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventArgs{
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};

// ICoreWebView2WebMessageReceivedEventArgs, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The slots are get_Source 3, get_WebMessageAsJson 4 and TryGetWebMessageAsString 5. Each writes
  // a caller-owned string, and take_string turns a null result into an empty std::string.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) = 0;
};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventArgs{
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};

// ICoreWebView2PermissionRequestedEventArgs, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  // The slots are get_Uri 3, get_PermissionKind 4, get_IsUserInitiated 5, get_State 6, put_State 7
  // and GetDeferral 8.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* permissionKind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) = 0;
  // put_State passes the COREWEBVIEW2_PERMISSION_STATE as a 32-bit integer, so ALLOW goes across
  // as 1 and DENY as 2.
  virtual HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};
inline constexpr IID IID_ICoreWebView2PermissionRequestedEventArgs{
    0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};

// ICoreWebView2DownloadStartingEventArgs, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
  // get_DownloadOperation returns a pointer to a forward-declared type, and the reference it
  // carries can be released only once that interface is completed.
  virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** downloadOperation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // get_ResultFilePath returns a caller-owned UTF-16 path. put_ResultFilePath takes one, which
  // to_wide can build from UTF-8.
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* resultFilePath) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR resultFilePath) = 0;
  // Here get_Handled (9) comes before put_Handled (10), the reverse of the new-window and
  // context-menu args. GetDeferral ends the interface at slot 11.
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};
inline constexpr IID IID_ICoreWebView2DownloadStartingEventArgs{
    0xe99bbe21, 0x43e9, 0x4544, {0xa7, 0x32, 0x28, 0x27, 0x64, 0xea, 0xfa, 0x60}};

// ICoreWebView2ContextMenuItem, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2ContextMenuItem : IUnknown {
  // Thirteen methods fill slots 3 to 15. The label, name and shortcut getters each return a
  // caller-owned string, and get_Icon returns an IStream reference.
  virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* value) = 0;
  // INT32 is the same type ICoreWebView2ContextMenuRequestedEventArgs uses for its selected
  // command id.
  virtual HRESULT STDMETHODCALLTYPE get_CommandId(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ShortcutKeyDescription(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Icon(IStream** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* value) = 0;
  // put_IsEnabled (9) precedes get_IsEnabled (10), and put_IsChecked (11) precedes get_IsChecked
  // (12). That put-before-get order is part of the layout.
  virtual HRESULT STDMETHODCALLTYPE put_IsEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsChecked(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL* value) = 0;
  // get_Children at slot 13 returns the collection type, which is forward-declared above because
  // this interface names it first.
  virtual HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection** value) = 0;
  // add_CustomItemSelected takes a handler type declared only forward, so make_handler cannot
  // produce one until that interface gets a full declaration with its Invoke.
  virtual HRESULT STDMETHODCALLTYPE add_CustomItemSelected(ICoreWebView2CustomItemSelectedEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_CustomItemSelected(EventRegistrationToken token) = 0;
};
inline constexpr IID IID_ICoreWebView2ContextMenuItem{
    0x7aed49e3, 0xa93f, 0x497a, {0x81, 0x1c, 0x74, 0x9c, 0x6b, 0x6b, 0x6c, 0x65}};

// ICoreWebView2ContextMenuItemCollection, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2ContextMenuItemCollection : IUnknown {
  // The methods are get_Count 3, GetValueAtIndex 4, RemoveValueAtIndex 5 and InsertValueAtIndex 6,
  // all with UINT32 indices. With a count of 0, the expression Count - 1 wraps to 4294967295, so a
  // loop bound written that way would never stop at zero.
  virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) = 0;
  // InsertValueAtIndex takes the item as an in-pointer, so the caller keeps its own reference. New
  // items come from ICoreWebView2Environment9::CreateContextMenuItem.
  virtual HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem* value) = 0;
};
inline constexpr IID IID_ICoreWebView2ContextMenuItemCollection{
    0xf562a2f5, 0xc415, 0x45cf, {0xb9, 0x09, 0xd4, 0xb7, 0xc1, 0xe2, 0x76, 0xd3}};

// ICoreWebView2ContextMenuTarget, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2ContextMenuTarget : IUnknown {
  // Thirteen getters fill slots 3 to 15, starting with get_Kind, get_IsEditable and
  // get_IsRequestedForMainFrame, then the page and frame URI strings at 6 and 7.
  virtual HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRequestedForMainFrame(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PageUri(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FrameUri(LPWSTR* value) = 0;
  // Each Has* flag sits directly before the string getter of the same name: HasLinkUri 8,
  // HasLinkText 10, HasSourceUri 12 and HasSelection 14. The strings are at 9, 11, 13 and 15.
  virtual HRESULT STDMETHODCALLTYPE get_HasLinkUri(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LinkUri(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasLinkText(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LinkText(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasSourceUri(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SourceUri(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SelectionText(LPWSTR* value) = 0;
};
inline constexpr IID IID_ICoreWebView2ContextMenuTarget{
    0xb8611d99, 0xeed6, 0x4f3f, {0x90, 0x2c, 0xa1, 0x98, 0x50, 0x2a, 0xd4, 0x72}};

// ICoreWebView2ContextMenuRequestedEventArgs, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2ContextMenuRequestedEventArgs : IUnknown {
  // get_MenuItems (slot 3) hands out the collection whose RemoveValueAtIndex and
  // InsertValueAtIndex change its entries. get_ContextMenuTarget (slot 4) describes what was
  // clicked.
  virtual HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** value) = 0;
  // get_Location writes a Win32 POINT, two LONG coordinates, straight into the caller's struct.
  virtual HRESULT STDMETHODCALLTYPE get_Location(POINT* value) = 0;
  // put_SelectedCommandId (6) precedes get_SelectedCommandId (7), and put_Handled (8) precedes
  // get_Handled (9). The INT32 matches ICoreWebView2ContextMenuItem::get_CommandId.
  virtual HRESULT STDMETHODCALLTYPE put_SelectedCommandId(INT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SelectedCommandId(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};
inline constexpr IID IID_ICoreWebView2ContextMenuRequestedEventArgs{
    0xa1d309ee, 0xc03f, 0x11eb, {0x85, 0x29, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};

// ---- Settings ----

// ICoreWebView2Settings, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Settings : IUnknown {
  // Nine get/put pairs fill slots 3 to 20, so ICoreWebView2Settings2 starts at slot 21. Every flag
  // travels as a 4-byte BOOL.
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* isScriptEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL isScriptEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* isWebMessageEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL isWebMessageEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* areDefaultScriptDialogsEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL areDefaultScriptDialogsEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* isStatusBarEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* areDevToolsEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};
// ICoreWebView2::get_Settings yields this base interface. Settings2 to Settings4 are reached from
// it through Com::query with the IIDs below, which yields an empty Com where the object does not
// answer them.
inline constexpr IID IID_ICoreWebView2Settings{
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};

// ICoreWebView2Settings2, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  // These are slots 21 and 22. get_UserAgent returns a caller-owned string, and put_UserAgent
  // takes UTF-16 text such as to_wide produces.
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) = 0;
};
inline constexpr IID IID_ICoreWebView2Settings2{
    0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};

// ICoreWebView2Settings3, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  // These are slots 23 and 24, both carrying a BOOL.
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
};
inline constexpr IID IID_ICoreWebView2Settings3{
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};

// ICoreWebView2Settings4, WebView2.idl (SDK 1.0 release line): the password pair comes first.
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
  // These are slots 25 to 28. Because each Settings interface derives from the one before, a
  // Com<ICoreWebView2Settings4> reaches every settings slot from 3 to 28.
  virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) = 0;
};
inline constexpr IID IID_ICoreWebView2Settings4{
    0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};

// ---- The web view ----

// ICoreWebView2, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2 : IUnknown {
  // IUnknown's three methods take slots 0 to 2, so get_Settings is slot 3. The list runs to
  // remove_WindowCloseRequested at slot 60, 58 methods in all, which puts the first method of
  // ICoreWebView2_2 at 61. Removing even one entry would shift every later slot down by one.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Navigate and NavigateToString take UTF-16 in-strings. to_wide(text).c_str() gives one whose
  // temporary lives until the end of the full expression, which covers the call.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;
  // Every event has an add_ method that takes a handler and writes a token, followed at once by a
  // remove_ method that takes that token by value. add_NavigationStarting is slot 7 and
  // remove_NavigationStarting slot 8.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* eventHandler,
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* eventHandler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* eventHandler,
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  // The frame-navigation events reuse the NavigationStarting and NavigationCompleted handler
  // types, at slots 17 to 20.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* eventHandler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* eventHandler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // AddScriptToExecuteOnDocumentCreated is slot 27 and reports through the completed handler,
  // whose result arrives as LPCWSTR, the same type RemoveScriptToExecuteOnDocumentCreated at slot
  // 28 takes.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // ExecuteScript's handler type is only forward-declared, so no handler for it can be made until
  // that interface is declared in full.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  // CapturePreview takes the image format as a COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT (PNG 0,
  // JPEG 1), an IStream in-pointer and a handler. It is slot 30.
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat,
                                                   IStream* imageStream,
                                                   ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // PostWebMessageAsJson (32) and PostWebMessageAsString (33) have identical signatures. Swapping
  // their declarations would still compile, yet every call would reach the other method.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CallDevToolsProtocolMethod(LPCWSTR methodName, LPCWSTR parametersAsJson,
                             ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
  // get_BrowserProcessId at slot 37 writes a UINT32. The navigation pair get_CanGoBack and
  // get_CanGoForward follows at 38 and 39.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* canGoForward) = 0;
  // GoBack (40), GoForward (41) and Stop (43) take no arguments. GetDevToolsProtocolEventReceiver
  // sits between them at 42.
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      ICoreWebView2DocumentTitleChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  // AddHostObjectToScript takes a VARIANT*, and that type is why oaidl.h is included.
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* containsFullScreenElement) = 0;
  // add_WebResourceRequested and remove_WebResourceRequested are slots 55 and 56.
  // AddWebResourceRequestedFilter and RemoveWebResourceRequestedFilter follow at 57 and 58, each
  // taking a URI string and a COREWEBVIEW2_WEB_RESOURCE_CONTEXT.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
  // add_WindowCloseRequested and remove_WindowCloseRequested are the last pair, slots 59 and 60.
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};
// Com::query on a web-view pointer with IID_ICoreWebView2_N returns the matching derived interface
// below, or an empty Com.
inline constexpr IID IID_ICoreWebView2{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};

// ICoreWebView2_2, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2_2 : ICoreWebView2 {
  // ICoreWebView2_2 continues the base layout at slot 61, and its seven methods end with
  // get_Environment at 67.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(
      ICoreWebView2WebResourceResponseReceivedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* eventHandler,
                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) = 0;
  // get_CookieManager (66) returns a pointer to a forward-declared type. get_Environment (67)
  // returns the environment with one reference, and that environment can then be queried for
  // ICoreWebView2Environment2 through 10.
  virtual HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** cookieManager) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) = 0;
};
inline constexpr IID IID_ICoreWebView2_2{0x9e8f0cf8, 0xe670, 0x4b5e, {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};

// ICoreWebView2_3, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2_3 : ICoreWebView2_2 {
  // ICoreWebView2_3 fills slots 68 to 72: TrySuspend, Resume, get_IsSuspended and the two
  // virtual-host mapping methods.
  virtual HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* isSuspended) = 0;
  // SetVirtualHostNameToFolderMapping takes two UTF-16 in-strings and a
  // COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND, so ALLOW is passed as 1.
  virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
      LPCWSTR hostName, LPCWSTR folderPath, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR hostName) = 0;
};
inline constexpr IID IID_ICoreWebView2_3{0xa0d6df20, 0x3b92, 0x416d, {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};

// ICoreWebView2_4, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2_4 : ICoreWebView2_3 {
  // ICoreWebView2_4 fills slots 73 to 76: the FrameCreated pair, then the DownloadStarting pair at
  // 75 and 76.
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* eventHandler,
                                                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* eventHandler,
                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};
inline constexpr IID IID_ICoreWebView2_4{0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};

// ICoreWebView2_5, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2_5 : ICoreWebView2_4 {
  // ICoreWebView2_5 fills slots 77 and 78.
  virtual HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(
      ICoreWebView2ClientCertificateRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken token) = 0;
};
inline constexpr IID IID_ICoreWebView2_5{0xbedb11b8, 0xd63c, 0x11eb, {0xb8, 0xbc, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};

// ICoreWebView2_6, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2_6 : ICoreWebView2_5 {
  // ICoreWebView2_6 adds a single slot, 79.
  virtual HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() = 0;
};
inline constexpr IID IID_ICoreWebView2_6{0x499aadac, 0xd92c, 0x4589, {0x8a, 0x75, 0x11, 0x1b, 0xfc, 0x16, 0x77, 0x95}};

// ICoreWebView2_7, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2_7 : ICoreWebView2_6 {
  // ICoreWebView2_7 adds PrintToPdf at slot 80. Its print-settings and handler parameters are both
  // forward-declared types.
  virtual HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR resultFilePath, ICoreWebView2PrintSettings* printSettings,
                                               ICoreWebView2PrintToPdfCompletedHandler* handler) = 0;
};
inline constexpr IID IID_ICoreWebView2_7{0x79c24d83, 0x09a3, 0x45ae, {0x94, 0x18, 0x48, 0x7f, 0x32, 0xa5, 0x87, 0x40}};

// ICoreWebView2_8, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2_8 : ICoreWebView2_7 {
  // ICoreWebView2_8 fills slots 81 to 87: the IsMutedChanged pair, get_IsMuted and put_IsMuted,
  // then the playing-audio pair and its getter.
  virtual HRESULT STDMETHODCALLTYPE add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler* eventHandler,
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(
      ICoreWebView2IsDocumentPlayingAudioChangedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL* value) = 0;
};
inline constexpr IID IID_ICoreWebView2_8{0xe9632730, 0x6e1e, 0x43ab, {0xb7, 0xb8, 0x7b, 0x2c, 0x9e, 0x62, 0xe0, 0x94}};

// ICoreWebView2_9, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2_9 : ICoreWebView2_8 {
  // ICoreWebView2_9 fills slots 88 to 96 with the download-dialog event pair, state getter, open
  // and close methods, and the alignment and margin properties.
  virtual HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(
      ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() = 0;
  virtual HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  put_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT value) = 0;
  // get_DefaultDownloadDialogMargin (95) writes through a POINT*, while
  // put_DefaultDownloadDialogMargin (96) takes the POINT by value.
  virtual HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT value) = 0;
};
inline constexpr IID IID_ICoreWebView2_9{0x4d7b2eab, 0x9fdc, 0x468d, {0xb9, 0x98, 0xa9, 0x26, 0x0b, 0x5e, 0xd6, 0x51}};

// ICoreWebView2_10, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2_10 : ICoreWebView2_9 {
  // ICoreWebView2_10 fills slots 97 and 98.
  virtual HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(
      ICoreWebView2BasicAuthenticationRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken token) = 0;
};
inline constexpr IID IID_ICoreWebView2_10{0xb1690564, 0x6f5a, 0x4983, {0x8e, 0x48, 0x31, 0xd1, 0x14, 0x3f, 0xec, 0xdb}};

// ICoreWebView2_11, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2_11 : ICoreWebView2_10 {
  // ICoreWebView2_11 fills slots 99 to 101, with add_ContextMenuRequested at 100. A
  // Com<ICoreWebView2_11> therefore reaches every web-view slot from 3 to 101 through this chain
  // of single inheritance.
  virtual HRESULT STDMETHODCALLTYPE
  CallDevToolsProtocolMethodForSession(LPCWSTR sessionId, LPCWSTR methodName, LPCWSTR parametersAsJson,
                                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
      ICoreWebView2ContextMenuRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) = 0;
};
inline constexpr IID IID_ICoreWebView2_11{0x0be78e56, 0xc193, 0x4051, {0xb9, 0x43, 0x23, 0xb4, 0x60, 0xc0, 0x8b, 0xdb}};

// ---- Controller ----

// ICoreWebView2Controller, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Controller : IUnknown {
  // The controller's 23 methods fill slots 3 to 25, ending with Close at 24 and get_CoreWebView2
  // at 25.
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // put_Bounds takes a RECT, four LONGs, by value. SetBoundsAndZoomFactor at slot 11 sets a RECT
  // and a double in one call.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  // The zoom factor is a double on both the getter (7) and the setter (8).
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* eventHandler,
                                                          EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;
  // MoveFocus at slot 12 takes a COREWEBVIEW2_MOVE_FOCUS_REASON, so NEXT is passed as 1.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                                 EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  // get_ParentWindow and put_ParentWindow (21, 22) carry a pointer-sized HWND, followed by
  // NotifyParentWindowPositionChanged at 23.
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // get_CoreWebView2 writes the web view with one reference for the caller, which matches passing
  // put() of a Com<ICoreWebView2>.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};
inline constexpr IID IID_ICoreWebView2Controller{
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};

// ICoreWebView2ControllerOptions, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2ControllerOptions : IUnknown {
  // The four methods fill slots 3 to 6.
  // ICoreWebView2Environment10::CreateCoreWebView2ControllerOptions creates this object, and
  // CreateCoreWebView2ControllerWithOptions takes it.
  virtual HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) = 0;
};
inline constexpr IID IID_ICoreWebView2ControllerOptions{
    0x12aae616, 0x8ccb, 0x44ec, {0xbc, 0xb3, 0xeb, 0x18, 0x31, 0x88, 0x16, 0x35}};

// ---- Environment ----

// ICoreWebView2EnvironmentOptions, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2EnvironmentOptions : IUnknown {
  // Four get/put pairs fill slots 3 to 10, every getter returning a caller-owned string or a BOOL.
  // The loader export's third parameter has this interface type.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};
inline constexpr IID IID_ICoreWebView2EnvironmentOptions{
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};

// ICoreWebView2Environment, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Environment : IUnknown {
  // The five methods fill slots 3 to 7. CreateCoreWebView2Controller takes a parent HWND and
  // returns its controller only through the completed handler's Invoke, not through an
  // out-parameter.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // CreateWebResourceResponse takes the body stream, an int status, a reason phrase and all the
  // headers as one UTF-16 string, and writes a response carrying one reference for the caller.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  // get_BrowserVersionString writes a caller-owned string that take_string converts and frees.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};
inline constexpr IID IID_ICoreWebView2Environment{
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};

// ICoreWebView2Environment2, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Environment2 : ICoreWebView2Environment {
  // ICoreWebView2Environment2 adds CreateWebResourceRequest at slot 8. Its argument shape mirrors
  // CreateWebResourceResponse, with a URI and method in place of the status.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* postData,
                                                             LPCWSTR headers,
                                                             ICoreWebView2WebResourceRequest** value) = 0;
};
inline constexpr IID IID_ICoreWebView2Environment2{
    0x41f3632b, 0x5ef4, 0x404f, {0xad, 0x82, 0x2d, 0x60, 0x6c, 0x5a, 0x9a, 0x21}};

// ICoreWebView2Environment3, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Environment3 : ICoreWebView2Environment2 {
  // ICoreWebView2Environment3 fills slots 9 and 10.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo** value) = 0;
};
inline constexpr IID IID_ICoreWebView2Environment3{
    0x80a22ae3, 0xbe7c, 0x4ce2, {0xaf, 0xe1, 0x5a, 0x50, 0x05, 0x6c, 0xde, 0xeb}};

// ICoreWebView2Environment4, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Environment4 : ICoreWebView2Environment3 {
  // ICoreWebView2Environment4 adds slot 11, which writes a plain IUnknown reference.
  virtual HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND hwnd, IUnknown** value) = 0;
};
inline constexpr IID IID_ICoreWebView2Environment4{
    0x20944379, 0x6dcf, 0x41d6, {0xa0, 0xa0, 0xab, 0xc0, 0xfc, 0x50, 0xde, 0x0d}};

// ICoreWebView2Environment5, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Environment5 : ICoreWebView2Environment4 {
  // ICoreWebView2Environment5 fills slots 12 and 13.
  virtual HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(
      ICoreWebView2BrowserProcessExitedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) = 0;
};
inline constexpr IID IID_ICoreWebView2Environment5{
    0x319e423d, 0xe0d7, 0x4b8d, {0x92, 0x54, 0xae, 0x94, 0x75, 0xde, 0x9b, 0x17}};

// ICoreWebView2Environment6, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Environment6 : ICoreWebView2Environment5 {
  // ICoreWebView2Environment6 adds slot 14, which writes a forward-declared print-settings
  // pointer.
  virtual HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** value) = 0;
};
inline constexpr IID IID_ICoreWebView2Environment6{
    0xe59ee362, 0xacbd, 0x4857, {0x9a, 0x8e, 0xd3, 0x64, 0x4d, 0x94, 0x59, 0xa9}};

// ICoreWebView2Environment7, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Environment7 : ICoreWebView2Environment6 {
  // ICoreWebView2Environment7 adds slot 15, which writes a caller-owned folder path.
  virtual HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR* value) = 0;
};
inline constexpr IID IID_ICoreWebView2Environment7{
    0x43c22296, 0x3bbd, 0x43a4, {0x9c, 0x00, 0x5c, 0x0d, 0xf6, 0xdd, 0x29, 0xa2}};

// ICoreWebView2Environment8, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Environment8 : ICoreWebView2Environment7 {
  // ICoreWebView2Environment8 fills slots 16 to 18.
  virtual HRESULT STDMETHODCALLTYPE add_ProcessInfosChanged(ICoreWebView2ProcessInfosChangedEventHandler* eventHandler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessInfosChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProcessInfos(ICoreWebView2ProcessInfoCollection** value) = 0;
};
inline constexpr IID IID_ICoreWebView2Environment8{
    0xd6eb91dd, 0xc3d2, 0x45e5, {0xbd, 0x29, 0x6d, 0xc2, 0xbc, 0x4d, 0xe9, 0xcf}};

// ICoreWebView2Environment9, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Environment9 : ICoreWebView2Environment8 {
  // ICoreWebView2Environment9 adds CreateContextMenuItem at slot 19, which takes a label, an icon
  // stream and a COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND, so SEPARATOR is passed as 3.
  virtual HRESULT STDMETHODCALLTYPE CreateContextMenuItem(LPCWSTR label, IStream* iconStream,
                                                          COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind,
                                                          ICoreWebView2ContextMenuItem** value) = 0;
};
inline constexpr IID IID_ICoreWebView2Environment9{
    0xf06f41bf, 0x4b5a, 0x49d8, {0xb9, 0xf6, 0xfa, 0x16, 0xcd, 0x29, 0xf2, 0x74}};

// ICoreWebView2Environment10, WebView2.idl (SDK 1.0 release line)
struct ICoreWebView2Environment10 : ICoreWebView2Environment9 {
  // ICoreWebView2Environment10 fills slots 20 to 22. Its options object is created at 20 and
  // passed to the two WithOptions creators that follow.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerWithOptions(HWND parentWindow, ICoreWebView2ControllerOptions* options,
                                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionControllerWithOptions(
      HWND parentWindow, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler* handler) = 0;
};
// Com::query<ICoreWebView2Environment10> with this IID reaches every environment slot from 3 to
// 22, or yields an empty Com when the environment does not answer it.
inline constexpr IID IID_ICoreWebView2Environment10{
    0xee0eb9df, 0x6f12, 0x46ce, {0xb5, 0x3f, 0x3f, 0x47, 0xb9, 0xc9, 0x28, 0xe0}};

// ---- The loader's export ----

// The one function of WebView2Loader.dll that the back end calls, looked up by this name.
inline constexpr char create_environment_export[] = "CreateCoreWebView2EnvironmentWithOptions";

using CreateCoreWebView2EnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

}  // namespace wv2
