// SPDX-License-Identifier: GPL-3.0-or-later
// tobrel: the small program the file managers' entries run with the selected paths. It loads
// libTobrel.so from its own folder and drives the handler object as a file manager would:
// initialise with the selection, build the menu, pick the item.
#include "shellext/tobrelapi.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Takes the one item the handler offers.
class Menu final : public tobrel::IMenu {
public:
    bool InsertItem(unsigned position, unsigned commandId, const char* text) override {
        // The id is all that Run needs to invoke the item later.
        items.push_back(commandId);
        return true;
    }
    std::vector<unsigned> items;
};

fs::path OwnFolder() {
    std::error_code ec;
    // The link names the running executable itself, so the folder does not depend on the working
    // directory or on how the program was called.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

int Fail(const char* message) {
    std::fprintf(stderr, "tobrel: %s\n", message);
    return 1;
}

// Each interface is obtained from the one before it, which is released as soon as the next has
// been asked for; so every return path has at most one reference to give back.
int Run(void* library, const std::vector<std::string>& paths) {
    auto getClassObject =
        reinterpret_cast<DllGetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    if (!getClassObject) return Fail("libTobrel.so has no DllGetClassObject");

    tobrel::IClassFactory* factory = nullptr;
    if (Failed(getClassObject(tobrel::kClsidTobrelObj, tobrel::kIidClassFactory,
                              reinterpret_cast<void**>(&factory))))
        return Fail("the handler class is not available");
    tobrel::IShellExtInit* init = nullptr;
    HRESULT hr = factory->CreateInstance(nullptr, tobrel::kIidShellExtInit,
                                         reinterpret_cast<void**>(&init));
    // Released before the check, so success and failure both give it back.
    factory->Release();
    if (Failed(hr)) return Fail("the handler object could not be created");

    // `data` only borrows these pointers, so `paths` and `pointers` must outlive the Initialize
    // call.
    std::vector<const char*> pointers;
    for (const std::string& p : paths) pointers.push_back(p.c_str());
    tobrel::DataObject data{pointers.data(), pointers.size()};
    if (Failed(init->Initialize(nullptr, &data, nullptr))) {
        init->Release();
        return Fail("Lumenstack's context-menu item is not installed (no program path in the "
                    "settings, or the program is missing)");
    }

    tobrel::IContextMenu* menu = nullptr;
    hr = init->QueryInterface(tobrel::kIidContextMenu, reinterpret_cast<void**>(&menu));
    init->Release();
    if (Failed(hr)) return Fail("the handler object has no context menu");

    Menu items;
    int status = 0;
    hr = menu->QueryContextMenu(&items, 0, 1, 0x7FFF, tobrel::kCmfNormal);
    // A success code can still mean that no item was added, and front() below needs a non-empty
    // list.
    if (Failed(hr) || items.items.empty()) {
        status = Fail("the handler offered no menu item");
    } else {
        tobrel::InvokeCommandInfo info;
        // The verb is an offset from the first command id, 1 in the call above: an item with id 1
        // gives verb 0.
        info.verb = items.items.front() - 1;
        if (Failed(menu->InvokeCommand(&info)))
            status = Fail("Lumenstack could not be started, or did not take the files");
    }
    menu->Release();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tobrel PATH...\n"
                             "Hands the files and folders to Lumenstack's resize wizard.\n");
        return 2;
    }
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        // The handler expects full paths; if one cannot be made, the argument goes on as typed.
        fs::path p = fs::absolute(argv[i], ec);
        paths.push_back(ec ? std::string(argv[i]) : p.string());
    }

    fs::path library = OwnFolder() / "libTobrel.so";
    // RTLD_NOW resolves the library's functions here, so a missing one is reported now and not in
    // the middle of Run.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "tobrel: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    int status = Run(handle, paths);
    // Run has released its references by now; if the library still reports a live object or lock,
    // it stays loaded.
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    if (!canUnload || canUnload() == S_OK) dlclose(handle);
    return status;
}
