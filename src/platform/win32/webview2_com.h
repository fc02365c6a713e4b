// COM helpers for the WebView2 glue without WRL (not in mingw-w64): an owning
// interface pointer and completion/event handlers made from lambdas. The
// SDK's header declares no `__uuidof`, so interfaces are asked for by their
// IID_ constants.
//
//   Com<ICoreWebView2_3> view3 = query<ICoreWebView2_3>(view.get(), IID_ICoreWebView2_3);
//   auto handler = make_handler<ICoreWebView2WebMessageReceivedEventHandler,
//                               IID_ICoreWebView2WebMessageReceivedEventHandler,
//                               ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
//       [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { ... });
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "WebView2.h"

namespace tallyden::platform {

template <typename T>
class Com {
 public:
  Com() = default;
  // Takes over a reference the caller owns.
  static Com adopt(T* raw) {
    Com c;
    c.ptr_ = raw;
    return c;
  }
  // Adds a reference of its own.
  static Com share(T* raw) {
    if (raw != nullptr) raw->AddRef();
    return adopt(raw);
  }
  Com(const Com& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  Com(Com&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~Com() { reset(); }

  void reset() {
    if (T* old = std::exchange(ptr_, nullptr)) old->Release();
  }
  [[nodiscard]] T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For out-parameters: drops what it held first.
  T** put() {
    reset();
    return &ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

// The object's `U` interface, or null when it has none.
template <typename U, typename T>
Com<U> query(T* object, const IID& iid) {
  Com<U> out;
  if (object != nullptr) {
    object->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
  }
  return out;
}

// COM objects end through Release, never through a pointer to an interface,
// whose destructors are not virtual by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A handler interface `I` (one Invoke) calling `fn`. Owned by its references.
template <typename I, const IID& kIid, typename... Args>
class Handler final : public I {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  ~Handler() = default;
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> count_{1};
};

#pragma GCC diagnostic pop

template <typename I, const IID& kIid, typename... Args, typename Fn>
Com<I> make_handler(Fn fn) {
  return Com<I>::adopt(
      new Handler<I, kIid, Args...>(std::function<HRESULT(Args...)>(std::move(fn))));
}

// A string the web view allocated with CoTaskMemAlloc, as UTF-16.
inline std::wstring take_co_string(LPWSTR text) {
  std::wstring out = text != nullptr ? std::wstring(text) : std::wstring();
  CoTaskMemFree(text);
  return out;
}

}  // namespace tallyden::platform
