// The control API of the stand-in WebView2 runtime (WebView2Loader.dll built from
// tests/webview2_standin): a test configures it before the back end starts, drives the page
// from any thread while the window runs, and reads back what the back end did. Every event is
// raised on the window's thread, as the runtime raises it; the calls below wait until the
// back end's handlers have returned. README.md beside this file describes the records.
#pragma once

#include <stddef.h>

#ifdef TOLVAREN_STANDIN_BUILD
#define STANDIN_API extern "C" __declspec(dllexport)
#else
#define STANDIN_API extern "C" __declspec(dllimport)
#endif

// Forgets every record and switch; the next environment starts from the defaults.
STANDIN_API void standin_reset();

// Switches, as a JSON object (see README.md): {"environment_hresult": n, "controller_hresult": n,
// "navigation_error": n, "post_hresult": n, "hold_before_commit": bool, "without":
// ["ICoreWebView2_4", ...]}. Returns 0, or -1 when the text is not such an object.
STANDIN_API int standin_configure(const char* json_utf8);

// Copies the record (compact JSON, UTF-8) into buffer when it fits; returns its length. The record
// grows while the window runs: a reader offers room to spare and calls again when it did not fit.
STANDIN_API size_t standin_record(char* buffer, size_t capacity);

// Copies the body bytes of response `index` (in the record's "responses" order) into buffer
// when they fit; returns their length, or (size_t)-1 when there is no such response.
STANDIN_API size_t standin_response_body(size_t index, char* buffer, size_t capacity);

// A counter of the record, cheap to poll: "environments", "controllers", "navigations_completed",
// "posted", "closed", "documents" (commits), "unresponsive_reports" (of standin_hang), "held"
// (navigations waiting before their commit). -1 for an unknown name.
STANDIN_API long standin_count(const char* name);

// The page's side. Each returns -1 when no web view exists yet, else as documented.
// Delivers a message as window.chrome.webview.postMessage(text) from the document `source`
// (UTF-8; NULL or empty: the document's own URI). Returns 0.
STANDIN_API int standin_post_message(const char* source_utf8, const char* text_utf8);
// The page navigates to `uri` (a link, location.href). Returns 1 when the back end cancelled it.
STANDIN_API int standin_page_navigate(const char* uri_utf8);
// window.open(uri). Returns 1 when the back end handled it (no window opens).
STANDIN_API int standin_new_window(const char* uri_utf8);
// A download of `uri` starts. Returns 1 when the back end cancelled it, 0 when not, and 2 when
// no DownloadStarting handler was registered.
STANDIN_API int standin_download(const char* uri_utf8);
// The page asks for permission `kind` (COREWEBVIEW2_PERMISSION_KIND). Returns the state the
// back end set (COREWEBVIEW2_PERMISSION_STATE).
STANDIN_API int standin_permission(int kind);
// A right click on a text field (editable 1) or elsewhere on the page (0). Returns 1 when a
// menu is shown (not handled and items left), 0 when none, 2 when no handler was registered.
STANDIN_API int standin_context_menu(int editable);
// One of the runtime's processes fails (COREWEBVIEW2_PROCESS_FAILED_KIND): ProcessFailed is raised;
// after the browser process's exit the web view is closed, as the runtime's is. Returns 0, or 2
// when no ProcessFailed handler was registered.
STANDIN_API int standin_process_failed(int kind);
// The page's render process hangs: RENDER_PROCESS_UNRESPONSIVE is raised now and every
// `period_ms` while the hang lasts, `duration_ms` (for ever when negative) or until the back end
// navigates, which gives the page a new render process. Returns 0.
STANDIN_API int standin_hang(int period_ms, int duration_ms);
// With "hold_before_commit", a navigation that the back end started waits after NavigationStarting,
// before its document commits; this lets it go on: 0 commits it, any other value ends it without
// success with that COREWEBVIEW2_WEB_ERROR_STATUS. Returns -1 when none waits.
STANDIN_API int standin_release_navigation(int status);
