// Small COM helpers of the WebView2 back end: an owning interface pointer, handler objects
// made from lambdas, the runtime's task-allocated strings, and UTF-8/UTF-16 text at the edges.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace shell::webview2 {

// Owns one reference of an interface.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Com() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a call that hands out a new reference.
  T** put() {
    reset();
    return &p_;
  }
  // Takes a new reference to `p`.
  static Com share(T* p) {
    Com c;
    c.p_ = p;
    if (p) p->AddRef();
    return c;
  }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }

  // The same object at another interface; empty when it has none (an older runtime).
  template <class U>
  Com<U> query(const IID& iid) const {
    Com<U> out;
    if (p_) {
      void* raw = nullptr;
      if (SUCCEEDED(p_->QueryInterface(iid, &raw))) *out.put() = static_cast<U*>(raw);
    }
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A handler object whose Invoke calls a function; it lives as long as the runtime holds it.
template <class I, const IID& Iid, class Invoke>
class Handler;

template <class I, const IID& Iid, class... Args>
class Handler<I, Iid, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final : public I {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, Iid) || IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

// A new handler for interface I (whose IID is Iid); the caller owns the one reference.
template <class I, const IID& Iid, class Fn>
Com<I> make_handler(Fn&& fn) {
  using H = Handler<I, Iid, decltype(&I::Invoke)>;
  Com<I> out;
  *out.put() = new H(std::forward<Fn>(fn));
  return out;
}

inline std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Takes a string that the runtime allocated with CoTaskMemAlloc: its UTF-8 text, and frees it.
inline std::string take_string(LPWSTR text) {
  if (!text) return {};
  std::string out = to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

}  // namespace shell::webview2
