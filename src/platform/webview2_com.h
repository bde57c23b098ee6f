#pragma once
// The COM objects the WebView2 browser calls back, made by hand (the SDK's
// helpers need WRL, which mingw-w64 lacks): a completion handler is a
// function that the browser calls once with a result and an object. Only the
// Windows files of this folder include this header.
#include <WebView2.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace korvani::platform {

// IUnknown's counting for an object made by hand: it goes with the last
// reference. Its QueryInterface is the object's own.
template <class Interface>
class WebView2Counted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~WebView2Counted() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

template <class Interface, class Argument>
class WebView2Completed final : public WebView2Counted<Interface> {
 public:
  WebView2Completed(const IID& iid, std::function<void(HRESULT, Argument)> done)
      : iid_(iid), done_(std::move(done)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A browser that answered twice must not hand the caller a second verdict.
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Argument argument) override {
    if (done_) std::exchange(done_, nullptr)(result, argument);
    return S_OK;
  }

 private:
  const IID& iid_;
  std::function<void(HRESULT, Argument)> done_;
};

}  // namespace korvani::platform
