// SPDX-License-Identifier: GPL-3.0-or-later
// The class factory of the handler object.
#pragma once

#include "shellext/tobrelapi.h"

#include <atomic>

namespace tobrel {

/// Created with one reference; counts as a live object of the library while it exists.
class ClassFactory final : public IClassFactory {
public:
    ClassFactory();
    ~ClassFactory();

    HRESULT QueryInterface(const char* iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT CreateInstance(IUnknown* outer, const char* iid, void** out) override;
    HRESULT LockServer(bool lock) override;

private:
    std::atomic<uint32_t> refs_{1};
};

} // namespace tobrel
