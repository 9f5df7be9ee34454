// SPDX-License-Identifier: GPL-3.0-or-later
// The context-menu handler.
#include "shellext/tobrelobj.h"

#include "shellext/handoffwriter.h"
#include "shellext/module.h"
#include "shellext/usersettings.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <sys/stat.h>

namespace tobrel {

const std::u16string TobrelObj::kWideHelpText = u"Resize Image... ";

namespace {

const char* const kVerb = "display";
const std::u16string kWideVerb = u"display";

// Copies like lstrcpyn: at most size - 1 units and a NUL; UTF-8 is never cut inside a
// character.
void CopyNarrow(const std::string& text, char* buffer, unsigned size) {
    // With size 0 there is no room even for the NUL, and size - 1 would wrap round to the largest
    // unsigned value.
    if (size == 0) return;
    size_t n = text.size();
    if (n > size - 1) {
        // text[n] is the first byte left out. While it is a continuation byte, the cut falls
        // inside a character and n steps back. "aé" is 61 C3 A9: with size 3, n goes from 2 to 1
        // and just "a" is copied.
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void CopyWide(const std::u16string& text, char16_t* buffer, unsigned size) {
    if (size == 0) return;
    size_t n = std::min<size_t>(text.size(), size - 1);
    // A cut right after a high surrogate would leave half a pair, so that unit is dropped too.
    // Text that fits whole is left as it is.
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = u'\0';
}

// stat follows symbolic links, so a link to a file counts and a dangling one does not.
bool FileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

} // namespace

TobrelObj::TobrelObj() { ObjectCreated(); }
TobrelObj::~TobrelObj() { ObjectDestroyed(); }

// Each interface is a separate base with its own address inside the object, so the cast has to
// come before the conversion to void*. A query for the unknown interface gives the IShellExtInit
// base every time, since COM identity needs one pointer per object. On failure *out is null and no
// reference is taken.
HRESULT TobrelObj::QueryInterface(const char* iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (SameId(iid, kIidUnknown) || SameId(iid, kIidShellExtInit))
        *out = static_cast<IShellExtInit*>(this);
    else if (SameId(iid, kIidContextMenu))
        *out = static_cast<IContextMenu*>(this);
    else if (SameId(iid, kIidSupportErrorInfo))
        *out = static_cast<ISupportErrorInfo*>(this);
    else if (SameId(iid, kIidTobrelObj))
        *out = static_cast<ITobrelObj*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

uint32_t TobrelObj::AddRef() { return ++refs_; }

uint32_t TobrelObj::Release() {
    // The new count is kept in a local because refs_ is gone after the delete; the atomic
    // decrement lets just one thread see 0.
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT TobrelObj::Initialize(const char* folder, const DataObject* data, const char* classKey) {
    try {
        // A click on a folder's background brings no selection.
        if (!data) return E_INVALIDARG;
        if (!usersettings::SettingsExist()) return E_INVALIDARG;
        menuText_ = usersettings::MenuText();

        // Without the program installed, no item is offered.
        std::string program = usersettings::ReadRootString("ExePath").value_or("");
        if (program.empty() || program.size() > PATH_MAX - 1 || !FileExists(program))
            return E_INVALIDARG;
        // Stays empty until a program file has been found; InvokeCommand refuses to run on an
        // empty path.
        programPath_ = program;

        if (data->count > 0 && !data->paths) return E_INVALIDARG;
        // Emptied first, so that a second call does not add to an earlier selection. A count of 0
        // leaves the list empty and still succeeds.
        records_.clear();
        for (size_t i = 0; i < data->count; ++i) {
            const char* path = data->paths[i];
            // A carriage return inside a name would split its record in two and hand the
            // program paths nobody chose; such a name cannot travel in the block.
            if (path && handoff::IsHandoffPath(path)) records_.emplace_back(path);
        }
        return S_OK;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

HRESULT TobrelObj::QueryContextMenu(IMenu* menu, unsigned index, unsigned firstCommand,
                                    unsigned lastCommand, unsigned flags) {
    if (flags & kCmfDefaultOnly) return S_OK; // no items
    if (!menu) return E_INVALIDARG;
    // The item takes firstCommand itself, that is offset 0, the one offset GetCommandString
    // accepts.
    if (!menu->InsertItem(index, firstCommand, menuText_.c_str())) return E_FAIL;
    return 1; // one item added
}

HRESULT TobrelObj::GetCommandString(uintptr_t command, unsigned kind, unsigned* reserved,
                                    char* buffer, unsigned size) {
    if (command != 0) return E_INVALIDARG;
    switch (kind) {
    case kGcsVerbA:
        if (buffer) CopyNarrow(kVerb, buffer, size);
        break;
    case kGcsHelpTextA:
        if (buffer) CopyNarrow(menuText_, buffer, size);
        break;
    case kGcsVerbW:
        // Here size counts char16_t units, so the buffer must span twice that many bytes.
        if (buffer) CopyWide(kWideVerb, reinterpret_cast<char16_t*>(buffer), size);
        break;
    case kGcsHelpTextW:
        if (buffer) CopyWide(kWideHelpText, reinterpret_cast<char16_t*>(buffer), size);
        break;
    default: // the validate kinds and anything else succeed without writing
        break;
    }
    return S_OK;
}

HRESULT TobrelObj::InvokeCommand(const InvokeCommandInfo* info) {
    try {
        // info is not read: the menu gets a single item, so there is no command to tell apart.
        if (programPath_.empty()) return E_FAIL; // never initialised
        handoff::HandoffOutcome outcome =
            handoff::RunHandoff(handoff::BuildHandoffBlock(records_), programPath_);
        return outcome == handoff::HandoffOutcome::Signalled ? S_OK : E_FAIL;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

HRESULT TobrelObj::InterfaceSupportsErrorInfo(const char* iid) {
    // S_FALSE is a success code in COM, so a caller has to compare with S_OK.
    return SameId(iid, kIidTobrelObj) ? S_OK : S_FALSE;
}

} // namespace tobrel
