// The DLL's exports: the class factory for the decoder, and registration.
#include <windows.h>

#include <olectl.h>

#include <new>

#include "wic/codec_guids.h"
#include "wic/decoder.h"
#include "wic/registration.h"

namespace {

HMODULE thisModule = nullptr;

// The one factory, static: only server locks count against unloading.
class ClassFactory final : public IClassFactory {
 public:
  // Takes no reference on the factory: it has static storage and is not freed by a count, so
  // AddRef and Release merely return fixed non-zero numbers.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object != nullptr) *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return cbfwic::CreateDecoder(iid, object);
  }
  // Locks go into the same counter as live decoders and frames, so every TRUE needs a matching
  // FALSE before DllCanUnloadNow can answer S_OK.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      cbfwic::AddModuleReference();
    else
      cbfwic::ReleaseModuleReference();
    return S_OK;
  }
};

ClassFactory factory;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Kept for DllRegisterServer, which passes it to RegisterCodec to find the path of this DLL.
    thisModule = module;
    DisableThreadLibraryCalls(module);
  }
  return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != cbfwic::kDecoderClsid) return CLASS_E_CLASSNOTAVAILABLE;
  // Only IUnknown and IClassFactory get through here; the decoder's own interfaces are asked for
  // later, in CreateInstance.
  return factory.QueryInterface(iid, object);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return cbfwic::ModuleInUse() ? S_FALSE : S_OK; }

HRESULT STDAPICALLTYPE DllRegisterServer() { return cbfwic::RegisterCodec(thisModule); }

HRESULT STDAPICALLTYPE DllUnregisterServer() { return cbfwic::UnregisterCodec(); }

}  // extern "C"
