// SPDX-License-Identifier: GPL-3.0-or-later
// The context-menu handler: one object per use of the file manager's context menu. It takes
// the selection, offers one item while the program is installed, and hands the selection to
// the program when the item is picked.
#pragma once

#include "shellext/tobrelapi.h"

#include <atomic>
#include <string>
#include <vector>

namespace tobrel {

class TobrelObj final : public IShellExtInit,
                        public IContextMenu,
                        public ISupportErrorInfo,
                        public ITobrelObj {
public:
    /// Created with one reference; counts as a live object of the library while it exists.
    TobrelObj();
    ~TobrelObj();

    HRESULT QueryInterface(const char* iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    /// Reads the caption and the program path from the settings and takes the selection.
    /// E_INVALIDARG without a selection, without settings, or when "ExePath" does not name
    /// an existing file; the file manager then shows no item.
    HRESULT Initialize(const char* folder, const DataObject* data, const char* classKey) override;

    HRESULT QueryContextMenu(IMenu* menu, unsigned index, unsigned firstCommand,
                             unsigned lastCommand, unsigned flags) override;
    /// Runs the hand-off. E_FAIL when the block cannot be created (another hand-off runs),
    /// the program cannot be started, or it ends or times out without reading the block.
    HRESULT InvokeCommand(const InvokeCommandInfo* info) override;
    HRESULT GetCommandString(uintptr_t command, unsigned kind, unsigned* reserved, char* buffer,
                             unsigned size) override;

    HRESULT InterfaceSupportsErrorInfo(const char* iid) override;

    /// The UTF-16 help text: fixed, never translated (the trailing blank belongs to it).
    static const std::u16string kWideHelpText;

private:
    std::atomic<uint32_t> refs_{1};
    std::string menuText_;
    std::string programPath_;
    std::vector<std::string> records_; ///< the selected paths, in the file manager's order
};

} // namespace tobrel
