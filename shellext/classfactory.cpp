// SPDX-License-Identifier: GPL-3.0-or-later
// The class factory of the handler object.
#include "shellext/classfactory.h"

#include "shellext/module.h"
#include "shellext/tobrelobj.h"

#include <new>

namespace tobrel {

// Hands out TobrelObj instances through a reference-counted factory. The constructor and
// destructor report to the module's object count, LockServer adds or removes a module lock, and
// Release deletes the factory when its last reference goes.
ClassFactory::ClassFactory() { ObjectCreated(); }
ClassFactory::~ClassFactory() { ObjectDestroyed(); }

HRESULT ClassFactory::QueryInterface(const char* iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (SameId(iid, kIidUnknown) || SameId(iid, kIidClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

uint32_t ClassFactory::AddRef() { return ++refs_; }

uint32_t ClassFactory::Release() {
    // The result is kept in a local because refs_ no longer exists after the delete; the atomic
    // decrement lets just one caller see zero.
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const char* iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) TobrelObj();
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

HRESULT ClassFactory::LockServer(bool lock) {
    if (lock) LockModule();
    else UnlockModule();
    return S_OK;
}

} // namespace tobrel
