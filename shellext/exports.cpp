// SPDX-License-Identifier: GPL-3.0-or-later
// The library's exported functions.
#include "shellext/classfactory.h"
#include "shellext/module.h"
#include "shellext/registration.h"
#include "shellext/tobrelapi.h"

#include <new>

// Exposes the library's C-linkage entry points, which hand out the class factory, answer whether
// the library may be unloaded, and add or remove its registration.
#define TOBREL_EXPORT extern "C" __attribute__((visibility("default")))

TOBREL_EXPORT HRESULT DllGetClassObject(const char* clsid, const char* iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!tobrel::SameId(clsid, tobrel::kClsidTobrelObj)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) tobrel::ClassFactory();
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(iid, out);
    // The factory starts with one reference: a successful query raises it to two and this leaves
    // the caller's one, a failed query leaves one and this deletes the factory.
    factory->Release();
    return hr;
}

TOBREL_EXPORT HRESULT DllCanUnloadNow() { return tobrel::CanUnload() ? S_OK : S_FALSE; }

TOBREL_EXPORT HRESULT DllRegisterServer() { return tobrel::RegisterEntries(); }

TOBREL_EXPORT HRESULT DllUnregisterServer() {
    tobrel::UnregisterEntries();
    return S_OK;
}
