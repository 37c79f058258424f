// Holds our WebView2 declarations to the vtable layout of WebView2.idl: a dropped, doubled or
// misplaced method moves every later slot, and the runtime would then run the wrong method.
// g++ (MinGW too) follows the Itanium C++ ABI, where a pointer to a virtual member function holds
// 1 + the byte offset of its vtable slot, so the slot of an interface's first and last method can
// be read back from the declarations and held against the counts of the IDL.
#include "webview2_api.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads a pointer to a virtual member function back into its vtable slot, counted from the slot
// that the object's vtable pointer addresses, so IUnknown's QueryInterface is slot 0. The value is
// the same for any object of the interface, so no instance is needed, which is why the test can
// run without the WebView2 runtime.
template <class Method>
std::size_t slot_of(Method method) {
  // The Itanium form is two words, the code word and a this-adjustment. A compiler that stores
  // pointers to members differently stops the build here instead of letting the test read
  // unrelated bits as a slot.
  static_assert(sizeof(Method) == 2 * sizeof(void*), "an Itanium pointer to member function");
  // Mirrors the two Itanium words in order: ptr carries the flag and the byte offset, and adj is
  // the this-adjustment, which is copied only to fill the struct and is never checked.
  struct Raw {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } raw;
  // A pointer to member cannot be cast to an integer, so copying its bytes is the defined way to
  // see its representation; the static_assert guarantees both sides have the same size.
  std::memcpy(&raw, &method, sizeof raw);
  // An odd value marks a virtual method; an even one would be the address of a non-virtual.
  EXPECT_EQ(raw.ptr & 1u, 1u);
  // Drops the virtual flag and turns the byte offset into a slot index. On 64-bit, a ptr of 41
  // gives (41 - 1) / 8 = 5, and on 32-bit a ptr of 21 gives 20 / 4 = 5, which is Navigate's
  // expected slot either way.
  return (raw.ptr - 1) / sizeof(void*);
}

// One row per interface. The name is used only to label failures, while the four numbers are what
// the first test compares.
struct Layout {
  std::string name;
  std::size_t first_slot;  // of the interface's own first method
  std::size_t last_slot;   // of its last method
  std::size_t base_count;  // slots of the base, from the IDL (IUnknown's 3 included)
  std::size_t count;       // slots of the interface, from the IDL
};

// Stringizes the interface for the row's name and takes the addresses of the named methods in
// namespace wv2. A method that is misspelled or missing from the declarations therefore fails the
// build rather than the test.
#define WV2_LAYOUT(Interface, First, Last, base_count, count) \
  Layout { #Interface, slot_of(&wv2::Interface::First), slot_of(&wv2::Interface::Last), base_count, count }

// The counts are the IDL's: 3 for IUnknown plus the methods each interface adds.
std::vector<Layout> layouts() {
  // For the numbered versions, each row's base_count is the previous row's count: ICoreWebView2
  // ends at 61 and ICoreWebView2_2 starts at 61. A wrong count in one row therefore disagrees with
  // its neighbour as well as with the declarations. The slots are computed each time layouts() is
  // called.
  return {
      WV2_LAYOUT(ICoreWebView2, get_Settings, remove_WindowCloseRequested, 3, 61),
      WV2_LAYOUT(ICoreWebView2_2, add_WebResourceResponseReceived, get_Environment, 61, 68),
      WV2_LAYOUT(ICoreWebView2_3, TrySuspend, ClearVirtualHostNameToFolderMapping, 68, 73),
      WV2_LAYOUT(ICoreWebView2_4, add_FrameCreated, remove_DownloadStarting, 73, 77),
      WV2_LAYOUT(ICoreWebView2_5, add_ClientCertificateRequested, remove_ClientCertificateRequested, 77, 79),
      WV2_LAYOUT(ICoreWebView2_6, OpenTaskManagerWindow, OpenTaskManagerWindow, 79, 80),
      WV2_LAYOUT(ICoreWebView2_7, PrintToPdf, PrintToPdf, 80, 81),
      WV2_LAYOUT(ICoreWebView2_8, add_IsMutedChanged, get_IsDocumentPlayingAudio, 81, 88),
      WV2_LAYOUT(ICoreWebView2_9, add_IsDefaultDownloadDialogOpenChanged, put_DefaultDownloadDialogMargin, 88, 97),
      WV2_LAYOUT(ICoreWebView2_10, add_BasicAuthenticationRequested, remove_BasicAuthenticationRequested, 97, 99),
      WV2_LAYOUT(ICoreWebView2_11, CallDevToolsProtocolMethodForSession, remove_ContextMenuRequested, 99, 102),
      WV2_LAYOUT(ICoreWebView2Settings, get_IsScriptEnabled, put_IsBuiltInErrorPageEnabled, 3, 21),
      WV2_LAYOUT(ICoreWebView2Settings2, get_UserAgent, put_UserAgent, 21, 23),
      WV2_LAYOUT(ICoreWebView2Settings3, get_AreBrowserAcceleratorKeysEnabled, put_AreBrowserAcceleratorKeysEnabled, 23,
                 25),
      WV2_LAYOUT(ICoreWebView2Settings4, get_IsPasswordAutosaveEnabled, put_IsGeneralAutofillEnabled, 25, 29),
      WV2_LAYOUT(ICoreWebView2Controller, get_IsVisible, get_CoreWebView2, 3, 26),
      WV2_LAYOUT(ICoreWebView2ControllerOptions, get_ProfileName, put_IsInPrivateModeEnabled, 3, 7),
      WV2_LAYOUT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments,
                 put_AllowSingleSignOnUsingOSPrimaryAccount, 3, 11),
      WV2_LAYOUT(ICoreWebView2Environment, CreateCoreWebView2Controller, remove_NewBrowserVersionAvailable, 3, 8),
      WV2_LAYOUT(ICoreWebView2Environment2, CreateWebResourceRequest, CreateWebResourceRequest, 8, 9),
      WV2_LAYOUT(ICoreWebView2Environment3, CreateCoreWebView2CompositionController, CreateCoreWebView2PointerInfo, 9,
                 11),
      WV2_LAYOUT(ICoreWebView2Environment4, GetAutomationProviderForWindow, GetAutomationProviderForWindow, 11, 12),
      WV2_LAYOUT(ICoreWebView2Environment5, add_BrowserProcessExited, remove_BrowserProcessExited, 12, 14),
      WV2_LAYOUT(ICoreWebView2Environment6, CreatePrintSettings, CreatePrintSettings, 14, 15),
      WV2_LAYOUT(ICoreWebView2Environment7, get_UserDataFolder, get_UserDataFolder, 15, 16),
      WV2_LAYOUT(ICoreWebView2Environment8, add_ProcessInfosChanged, GetProcessInfos, 16, 19),
      WV2_LAYOUT(ICoreWebView2Environment9, CreateContextMenuItem, CreateContextMenuItem, 19, 20),
      WV2_LAYOUT(ICoreWebView2Environment10, CreateCoreWebView2ControllerOptions,
                 CreateCoreWebView2CompositionControllerWithOptions, 20, 23),
      WV2_LAYOUT(ICoreWebView2Deferral, Complete, Complete, 3, 4),
      WV2_LAYOUT(ICoreWebView2HttpRequestHeaders, GetHeader, GetIterator, 3, 9),
      WV2_LAYOUT(ICoreWebView2HttpResponseHeaders, AppendHeader, GetIterator, 3, 8),
      WV2_LAYOUT(ICoreWebView2HttpHeadersCollectionIterator, GetCurrentHeader, MoveNext, 3, 6),
      WV2_LAYOUT(ICoreWebView2WebResourceRequest, get_Uri, get_Headers, 3, 10),
      WV2_LAYOUT(ICoreWebView2WebResourceResponse, get_Content, put_ReasonPhrase, 3, 10),
      WV2_LAYOUT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, get_ResourceContext, 3, 8),
      WV2_LAYOUT(ICoreWebView2NavigationStartingEventArgs, get_Uri, get_NavigationId, 3, 10),
      WV2_LAYOUT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, get_NavigationId, 3, 6),
      WV2_LAYOUT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, get_ProcessFailedKind, 3, 4),
      WV2_LAYOUT(ICoreWebView2ContentLoadingEventArgs, get_IsErrorPage, get_NavigationId, 3, 5),
      WV2_LAYOUT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, get_WindowFeatures, 3, 11),
      WV2_LAYOUT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, TryGetWebMessageAsString, 3, 6),
      WV2_LAYOUT(ICoreWebView2PermissionRequestedEventArgs, get_Uri, GetDeferral, 3, 9),
      WV2_LAYOUT(ICoreWebView2DownloadStartingEventArgs, get_DownloadOperation, GetDeferral, 3, 11),
      WV2_LAYOUT(ICoreWebView2ContextMenuRequestedEventArgs, get_MenuItems, GetDeferral, 3, 11),
      WV2_LAYOUT(ICoreWebView2ContextMenuItemCollection, get_Count, InsertValueAtIndex, 3, 7),
      WV2_LAYOUT(ICoreWebView2ContextMenuItem, get_Name, remove_CustomItemSelected, 3, 16),
      WV2_LAYOUT(ICoreWebView2ContextMenuTarget, get_Kind, get_SelectionText, 3, 16),
      WV2_LAYOUT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2NavigationStartingEventHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2NavigationCompletedEventHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2ContentLoadingEventHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2PermissionRequestedEventHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2DownloadStartingEventHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2ContextMenuRequestedEventHandler, Invoke, Invoke, 3, 4),
      WV2_LAYOUT(ICoreWebView2ProcessFailedEventHandler, Invoke, Invoke, 3, 4),
  };
}

#undef WV2_LAYOUT

// The two checks bracket each interface's own methods. A wrong or short base shifts first_slot,
// and a dropped or doubled own method shifts last_slot. A swap inside the interface leaves both
// ends in place, which is why the second test exists. For example, ICoreWebView2_6's single method
// must sit at slot 79 and end the count at 80.
TEST(Webview2Abi, EveryInterfaceHasTheSlotsOfTheIdl) {
  for (const Layout& layout : layouts()) {
    // Puts the interface's name into every failure inside this iteration, because the loop alone
    // would not say which row failed.
    SCOPED_TRACE(layout.name);
    EXPECT_EQ(layout.first_slot, layout.base_count) << "the first own method follows the base's slots";
    // Slots are zero-based while the count is a count, hence the + 1. ICoreWebView2's
    // remove_WindowCloseRequested must be slot 60 for a count of 61.
    EXPECT_EQ(layout.last_slot + 1, layout.count) << "the last method ends the IDL's slot count";
  }
}

// The slots in the middle of the long interfaces that the back end calls: a method swapped with
// its neighbour keeps the count but runs the wrong code.
TEST(Webview2Abi, TheMethodsTheBackEndCallsSitInTheirIdlSlots) {
  // Each case pairs a label for the failure message with the slot read from the declarations and
  // the slot taken from the IDL.
  struct Case {
    const char* method;
    std::size_t slot;
    std::size_t expected;
  };
  // The expected values are absolute slots that include IUnknown's three and every base's slots.
  // Navigate at 5 is therefore the third method after IUnknown, and
  // ICoreWebView2_4::add_DownloadStarting at 75 is its interface's third method after base 73. A
  // method declared non-virtual is already reported inside slot_of while this array initialises.
  const Case cases[] = {
      {"ICoreWebView2::Navigate", slot_of(&wv2::ICoreWebView2::Navigate), 5},
      {"ICoreWebView2::add_NavigationStarting", slot_of(&wv2::ICoreWebView2::add_NavigationStarting), 7},
      {"ICoreWebView2::add_ContentLoading", slot_of(&wv2::ICoreWebView2::add_ContentLoading), 9},
      {"ICoreWebView2::add_NavigationCompleted", slot_of(&wv2::ICoreWebView2::add_NavigationCompleted), 15},
      {"ICoreWebView2::add_PermissionRequested", slot_of(&wv2::ICoreWebView2::add_PermissionRequested), 23},
      {"ICoreWebView2::add_ProcessFailed", slot_of(&wv2::ICoreWebView2::add_ProcessFailed), 25},
      {"ICoreWebView2::AddScriptToExecuteOnDocumentCreated",
       slot_of(&wv2::ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
      {"ICoreWebView2::PostWebMessageAsJson", slot_of(&wv2::ICoreWebView2::PostWebMessageAsJson), 32},
      {"ICoreWebView2::add_WebMessageReceived", slot_of(&wv2::ICoreWebView2::add_WebMessageReceived), 34},
      {"ICoreWebView2::add_NewWindowRequested", slot_of(&wv2::ICoreWebView2::add_NewWindowRequested), 44},
      {"ICoreWebView2::add_WebResourceRequested", slot_of(&wv2::ICoreWebView2::add_WebResourceRequested), 55},
      {"ICoreWebView2::AddWebResourceRequestedFilter", slot_of(&wv2::ICoreWebView2::AddWebResourceRequestedFilter), 57},
      {"ICoreWebView2_4::add_DownloadStarting", slot_of(&wv2::ICoreWebView2_4::add_DownloadStarting), 75},
      {"ICoreWebView2_11::add_ContextMenuRequested", slot_of(&wv2::ICoreWebView2_11::add_ContextMenuRequested), 100},
      {"ICoreWebView2Settings::put_AreDevToolsEnabled", slot_of(&wv2::ICoreWebView2Settings::put_AreDevToolsEnabled),
       12},
      {"ICoreWebView2Settings::put_AreHostObjectsAllowed",
       slot_of(&wv2::ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
      {"ICoreWebView2Settings4::put_IsPasswordAutosaveEnabled",
       slot_of(&wv2::ICoreWebView2Settings4::put_IsPasswordAutosaveEnabled), 26},
      {"ICoreWebView2Settings4::put_IsGeneralAutofillEnabled",
       slot_of(&wv2::ICoreWebView2Settings4::put_IsGeneralAutofillEnabled), 28},
      {"ICoreWebView2Controller::put_Bounds", slot_of(&wv2::ICoreWebView2Controller::put_Bounds), 6},
      {"ICoreWebView2Controller::Close", slot_of(&wv2::ICoreWebView2Controller::Close), 24},
      {"ICoreWebView2Environment::CreateWebResourceResponse",
       slot_of(&wv2::ICoreWebView2Environment::CreateWebResourceResponse), 4},
      {"ICoreWebView2ContextMenuRequestedEventArgs::put_Handled",
       slot_of(&wv2::ICoreWebView2ContextMenuRequestedEventArgs::put_Handled), 8},
      {"ICoreWebView2ContextMenuTarget::get_IsEditable", slot_of(&wv2::ICoreWebView2ContextMenuTarget::get_IsEditable),
       4},
  };
  // EXPECT rather than ASSERT, so every misplaced method is reported in one run instead of only
  // the first.
  for (const Case& c : cases) {
    EXPECT_EQ(c.slot, c.expected) << c.method;
  }
}

}  // namespace
