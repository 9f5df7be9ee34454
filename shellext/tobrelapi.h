// SPDX-License-Identifier: GPL-3.0-or-later
// The interface of libTobrel.so, the file-manager library: its exported functions, the class
// and interface identifiers, and the abstract interfaces of its objects. A host (the
// `tobrel` launcher, or a file-manager plug-in) loads the library with dlopen, asks
// DllGetClassObject for the class factory and drives the handler object through these
// interfaces. Objects are reference counted: every pointer handed out holds one reference,
// which the receiver gives back with Release.
#pragma once

#include "shellext/hresult.h"

#include <cstddef>
#include <cstdint>

namespace tobrel {

/// The handler class.
inline constexpr const char* kClsidTobrelObj = "{2E8B4D17-A6C3-4F09-B5D2-91E7C04A6B38}";
inline constexpr const char* kProgId = "Tobrel.TobrelObj.1";
inline constexpr const char* kTypeLibId = "{9A3F0C62-E14B-47D5-8C29-6B05D8E1F74A}";

/// Interface identifiers.
inline constexpr const char* kIidUnknown = "{00000000-0000-0000-C000-000000000046}";
inline constexpr const char* kIidClassFactory = "{00000001-0000-0000-C000-000000000046}";
inline constexpr const char* kIidShellExtInit = "{000214E8-0000-0000-C000-000000000046}";
inline constexpr const char* kIidContextMenu = "{000214E4-0000-0000-C000-000000000046}";
inline constexpr const char* kIidSupportErrorInfo = "{DF0B3D60-548F-101B-8E65-08002B2BD119}";
inline constexpr const char* kIidTobrelObj = "{6C1E93A4-0F27-4B85-A3D9-58E2C17B04F6}";

/// True when two identifiers are the same (letters compare without case).
bool SameId(const char* a, const char* b);

/// QueryContextMenu flags.
inline constexpr unsigned kCmfNormal = 0x0;
inline constexpr unsigned kCmfDefaultOnly = 0x1;

/// GetCommandString kinds. The "W" kinds take a char16_t buffer (passed as char*) whose size
/// is counted in char16_t units.
inline constexpr unsigned kGcsVerbA = 0x0;
inline constexpr unsigned kGcsHelpTextA = 0x1;
inline constexpr unsigned kGcsValidateA = 0x2;
inline constexpr unsigned kGcsVerbW = 0x4;
inline constexpr unsigned kGcsHelpTextW = 0x5;
inline constexpr unsigned kGcsValidateW = 0x6;

class IUnknown {
public:
    /// On success `*out` holds a new reference; otherwise null and E_NOINTERFACE.
    virtual HRESULT QueryInterface(const char* iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    /// `outer` must be null: the class cannot be aggregated.
    virtual HRESULT CreateInstance(IUnknown* outer, const char* iid, void** out) = 0;
    /// Keeps the library loaded (lock true) or lets it go (lock false).
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

/// The selection the file manager hands over: full paths (UTF-8), in the file manager's order.
struct DataObject {
    const char* const* paths = nullptr;
    size_t count = 0;
};

class IShellExtInit : public IUnknown {
public:
    /// `folder` and `classKey` are unused; `data` null (no selection) gives E_INVALIDARG.
    virtual HRESULT Initialize(const char* folder, const DataObject* data, const char* classKey) = 0;

protected:
    ~IShellExtInit() = default;
};

/// The menu the handler adds its item to; the host implements it.
class IMenu {
public:
    /// Inserts a text item at `position` with command `commandId`. False when it could not.
    virtual bool InsertItem(unsigned position, unsigned commandId, const char* text) = 0;

protected:
    ~IMenu() = default;
};

struct InvokeCommandInfo {
    uintptr_t verb = 0; ///< command offset (0 for the only item)
    unsigned flags = 0;
};

class IContextMenu : public IUnknown {
public:
    /// The number of items added is the result's value (0 or 1); failures are negative.
    virtual HRESULT QueryContextMenu(IMenu* menu, unsigned index, unsigned firstCommand,
                                     unsigned lastCommand, unsigned flags) = 0;
    virtual HRESULT InvokeCommand(const InvokeCommandInfo* info) = 0;
    /// Copies the text of `kind` into `buffer` of `size` units (NUL included, cut to fit).
    virtual HRESULT GetCommandString(uintptr_t command, unsigned kind, unsigned* reserved,
                                     char* buffer, unsigned size) = 0;

protected:
    ~IContextMenu() = default;
};

class ISupportErrorInfo : public IUnknown {
public:
    /// S_OK for kIidTobrelObj, S_FALSE for any other interface.
    virtual HRESULT InterfaceSupportsErrorInfo(const char* iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

/// The handler's own interface; no methods of its own.
class ITobrelObj : public IUnknown {
protected:
    ~ITobrelObj() = default;
};

} // namespace tobrel

/// The library's exports, looked up with dlsym.
extern "C" {
using DllGetClassObjectFn = HRESULT (*)(const char* clsid, const char* iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
}
