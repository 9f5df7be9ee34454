// SPDX-License-Identifier: GPL-3.0-or-later
// The library's exports and the handler object, driven through the library loaded with
// dlopen, as a file manager drives them.
#include "shellexttest.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using namespace shellexttest;

namespace {

// Records what QueryContextMenu inserts, so that a test can compare position, command and text
// afterwards.
class Menu final : public tobrel::IMenu {
public:
    struct Item {
        unsigned position;
        unsigned command;
        std::string text;
    };
    bool InsertItem(unsigned position, unsigned command, const char* text) override {
        // The text is copied into a std::string, so it stays readable after the handler's own
        // buffer is gone.
        items.push_back({position, command, text});
        return true;
    }
    std::vector<Item> items;
};

// A handler object for one test, released at the end.
class Handler {
public:
    // Takes over the single reference NewHandler returns. It is null when the library or the
    // factory fails, and the methods below use it unchecked, so a test should ask Valid first.
    Handler() : init_(NewHandler()) {}
    ~Handler() {
        // The menu pointer came from QueryInterface and counts as a reference of its own. Leaving
        // out either release would keep the library busy and break the canUnloadNow checks of
        // other tests.
        if (menu_) menu_->Release();
        if (init_) init_->Release();
    }
    bool Valid() const { return init_ != nullptr; }

    HRESULT Initialize(const std::vector<std::string>& paths) {
        // The member keeps the pointer array alive until the next call, but the strings still
        // belong to the caller. With a braced list such as {"/home/me/a.jpg"} they are gone once
        // the calling statement ends.
        pointers_.clear();
        for (const std::string& p : paths) pointers_.push_back(p.c_str());
        tobrel::DataObject data{pointers_.data(), pointers_.size()};
        return init_->Initialize(nullptr, &data, nullptr);
    }
    // Passes a folder but no data object, the case in which nothing is selected.
    HRESULT InitializeWithoutData() { return init_->Initialize("/home", nullptr, nullptr); }

    tobrel::IContextMenu* ContextMenu() {
        // Queries the interface once and returns the same pointer afterwards, so there is one
        // reference to release however often this is called.
        if (!menu_)
            init_->QueryInterface(tobrel::kIidContextMenu, reinterpret_cast<void**>(&menu_));
        return menu_;
    }
    tobrel::IShellExtInit* Init() { return init_; }

    // The size is what the handler is told, terminator included. The command is an offset from the
    // first menu command, so 0 means the one item.
    std::string Narrow(unsigned kind, unsigned size = 260, uintptr_t command = 0,
                       HRESULT* hr = nullptr) {
        // The '#' fill shows which bytes the handler wrote. The extra byte past the stated size
        // holds a terminator, so the string ends even when nothing is written.
        std::vector<char> buffer(size + 1, '#');
        buffer[size] = '\0';
        HRESULT r = ContextMenu()->GetCommandString(command, kind, nullptr, buffer.data(), size);
        if (hr) *hr = r;
        return std::string(buffer.data());
    }
    std::u16string Wide(unsigned kind, unsigned size = 260) {
        // The size counts UTF-16 units, not bytes: 7 leaves room for the six letters of "Resize"
        // and a terminator.
        std::vector<char16_t> buffer(size + 1, u'#');
        ContextMenu()->GetCommandString(0, kind, nullptr, reinterpret_cast<char*>(buffer.data()),
                                        size);
        return std::u16string(buffer.data());
    }

private:
    tobrel::IShellExtInit* init_ = nullptr;
    tobrel::IContextMenu* menu_ = nullptr;
    std::vector<const char*> pointers_;
};

// Used as ExePath wherever the program has to count as installed, which takes an existing file and
// not just a non-empty value.
std::string Program() { return testsupport::BinDir() + "/handoff_fake"; }

} // namespace

TEST(TobrelHandler, LibraryExportsTheFourFunctions) {
    const Library& lib = Tobrel();
    ASSERT_NE(lib.handle, nullptr);
    EXPECT_NE(lib.getClassObject, nullptr);
    EXPECT_NE(lib.canUnloadNow, nullptr);
    EXPECT_NE(lib.registerServer, nullptr);
    EXPECT_NE(lib.unregisterServer, nullptr);
}

TEST(TobrelHandler, FactoryServesOnlyItsClassAndRefusesAggregation) {
    const Library& lib = Tobrel();
    ASSERT_NE(lib.getClassObject, nullptr);
    // Starts out non-null so that the check below proves the library itself clears the pointer
    // when it refuses.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(lib.getClassObject("{00000000-1111-2222-3333-444444444444}",
                                 tobrel::kIidClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);

    tobrel::IClassFactory* factory = nullptr;
    // Identifiers compare without regard to case.
    ASSERT_EQ(lib.getClassObject("{2e8b4d17-a6c3-4f09-b5d2-91e7c04a6b38}", tobrel::kIidClassFactory,
                                 reinterpret_cast<void**>(&factory)),
              S_OK);
    void* object = reinterpret_cast<void*>(1);
    // Aggregation is refused for a non-null outer object, and the factory is simply a pointer at
    // hand for that role.
    auto* outer = reinterpret_cast<tobrel::IUnknown*>(factory);
    EXPECT_EQ(factory->CreateInstance(outer, tobrel::kIidUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, "{12345678-0000-0000-0000-000000000000}", &object),
              E_NOINTERFACE);
    factory->Release();
    // The factory was the last object, so this also shows that the refused CreateInstance calls
    // left no count behind.
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

TEST(TobrelHandler, CanUnloadOnlyWithoutObjectsAndLocks) {
    const Library& lib = Tobrel();
    ASSERT_NE(lib.getClassObject, nullptr);
    // The count is shared by the whole process, so a reference leaked by an earlier test would
    // already show up here.
    ASSERT_EQ(lib.canUnloadNow(), S_OK);

    tobrel::IClassFactory* factory = nullptr;
    ASSERT_EQ(lib.getClassObject(tobrel::kClsidTobrelObj, tobrel::kIidClassFactory,
                                 reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE); // the factory is alive
    factory->LockServer(true);
    // No object is left after this release, so the S_FALSE that follows can come only from the
    // lock.
    factory->Release();
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE); // locked
    factory = nullptr;
    lib.getClassObject(tobrel::kClsidTobrelObj, tobrel::kIidClassFactory,
                       reinterpret_cast<void**>(&factory));
    ASSERT_NE(factory, nullptr);
    // The lock was taken through the first factory and is undone through a second one, which shows
    // that it belongs to the library and not to a factory object.
    factory->LockServer(false);

    tobrel::IShellExtInit* init = nullptr;
    factory->CreateInstance(nullptr, tobrel::kIidShellExtInit, reinterpret_cast<void**>(&init));
    factory->Release();
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE); // the handler is alive

    // Two more references through other interfaces keep it alive until the last goes.
    tobrel::IContextMenu* menu = nullptr;
    tobrel::ITobrelObj* own = nullptr;
    ASSERT_EQ(init->QueryInterface(tobrel::kIidContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
    ASSERT_EQ(init->QueryInterface(tobrel::kIidTobrelObj, reinterpret_cast<void**>(&own)), S_OK);
    // The first two references go while the third still holds the object, so the library must stay
    // busy until own is released.
    init->Release();
    menu->Release();
    EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
    own->Release();
    EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

TEST(TobrelHandler, ErrorInformationOnlyForItsOwnInterface) {
    Handler h;
    ASSERT_TRUE(h.Valid());
    tobrel::ISupportErrorInfo* info = nullptr;
    ASSERT_EQ(h.Init()->QueryInterface(tobrel::kIidSupportErrorInfo, reinterpret_cast<void**>(&info)),
              S_OK);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(tobrel::kIidTobrelObj), S_OK);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(tobrel::kIidContextMenu), S_FALSE);
    info->Release();
}

TEST(TobrelHandler, NoItemWithoutTheProgramInstalled) {
    // The home folder exists, so this case separates "is a file" from "exists".
    const std::string notAFile = HomeDir();
    struct Case {
        const char* what;
        bool settingsFile;
        std::map<std::string, std::string> values;
    } cases[] = {
        {"no settings file", false, {}},
        {"no ExePath", true, {{"Language", ""}}},
        {"empty ExePath", true, {{"ExePath", ""}}},
        {"ExePath names a missing file", true, {{"ExePath", HomeDir() + "/gone/lumenstack"}}},
        {"ExePath names a folder", true, {{"ExePath", notAFile}}},
    };
    for (const Case& c : cases) {
        // Each case sets up its own file state first, because the settings have to be in place
        // before the handler is initialised.
        if (c.settingsFile) WriteSettings(c.values);
        else RemoveSettingsFile();
        Handler h;
        ASSERT_TRUE(h.Valid());
        EXPECT_EQ(h.Initialize({"/home/me/a.jpg"}), E_INVALIDARG) << c.what;
    }

    // Installed, then uninstalled while the library stays registered.
    WriteSettings({{"ExePath", Program()}, {"Language", ""}});
    {
        Handler h;
        EXPECT_EQ(h.Initialize({"/home/me/a.jpg"}), S_OK);
    }
    // Language stays in the file, so the refusal below comes from the missing ExePath and not from
    // a missing settings file.
    RemoveSetting("ExePath");
    Handler h;
    EXPECT_EQ(h.Initialize({"/home/me/a.jpg"}), E_INVALIDARG);
}

TEST(TobrelHandler, NoSelectionNoItem) {
    // With the program installed, the missing data object is the only reason left for
    // E_INVALIDARG.
    WriteSettings({{"ExePath", Program()}, {"Language", ""}});
    Handler h;
    ASSERT_TRUE(h.Valid());
    EXPECT_EQ(h.InitializeWithoutData(), E_INVALIDARG);
}

TEST(TobrelHandler, ItemTextFollowsTheLanguage) {
    const std::string lang = HomeDir() + "/lang/test.lng";
    // The caption is key 9003 of section [9000], and Language holds the full path of the file.
    WriteText(lang, "[language]\ntitle=Test\n[9000]\n9001=x\n9003=Größe ändern...\n");
    const std::string noKey = HomeDir() + "/lang/nokey.lng";
    // The section is there but key 9003 is not. The expected caption is then empty rather than the
    // English default, and the item is still inserted.
    WriteText(noKey, "[language]\ntitle=No key\n[9000]\n9001=x\n");
    struct Case {
        std::string language;
        std::string item;
    } cases[] = {{"", "Resize Image..."}, {lang, "Größe ändern..."}, {noKey, ""}};
    for (const Case& c : cases) {
        WriteSettings({{"ExePath", Program()}, {"Language", c.language}});
        Handler h;
        ASSERT_EQ(h.Initialize({"/home/me/a.jpg"}), S_OK);
        Menu menu;
        // Position 3 and the command range 100 to 200 go in. The result is the number of items
        // added, and the single item takes the first command, 100.
        EXPECT_EQ(h.ContextMenu()->QueryContextMenu(&menu, 3, 100, 200, tobrel::kCmfNormal), 1);
        ASSERT_EQ(menu.items.size(), 1u);
        EXPECT_EQ(menu.items[0].text, c.item) << c.language;
        EXPECT_EQ(menu.items[0].position, 3u);
        EXPECT_EQ(menu.items[0].command, 100u);

        // The ANSI help text follows the language; the UTF-16 one never does.
        EXPECT_EQ(h.Narrow(tobrel::kGcsHelpTextA), c.item);
        // This text ends in a space that the menu caption does not have, so the two cannot be
        // compared with one constant.
        EXPECT_EQ(h.Wide(tobrel::kGcsHelpTextW), u"Resize Image... ");
        EXPECT_EQ(h.Narrow(tobrel::kGcsVerbA), "display");
        EXPECT_EQ(h.Wide(tobrel::kGcsVerbW), u"display");
    }
}

TEST(TobrelHandler, DefaultOnlyMenusGetNoItem) {
    WriteSettings({{"ExePath", Program()}, {"Language", ""}});
    Handler h;
    ASSERT_EQ(h.Initialize({"/home/me/a.jpg"}), S_OK);
    Menu menu;
    // The result 0 tells the host that none of the commands 1 to 10 were used.
    EXPECT_EQ(h.ContextMenu()->QueryContextMenu(&menu, 0, 1, 10, tobrel::kCmfDefaultOnly), 0);
    EXPECT_TRUE(menu.items.empty());
}

TEST(TobrelHandler, CommandStringsAreCutToTheBufferAndCheckTheCommand) {
    WriteSettings({{"ExePath", Program()}, {"Language", ""}});
    Handler h;
    ASSERT_EQ(h.Initialize({"/home/me/a.jpg"}), S_OK);
    // A size of 7 includes the terminator, so six characters of "Resize Image..." remain.
    EXPECT_EQ(h.Narrow(tobrel::kGcsHelpTextA, 7), "Resize");
    EXPECT_EQ(h.Wide(tobrel::kGcsHelpTextW, 7), u"Resize");
    // A size of 1 has room for the terminator alone, so the result is an empty string and not the
    // '#' fill.
    EXPECT_EQ(h.Narrow(tobrel::kGcsVerbA, 1), "");

    HRESULT hr = S_OK;
    // Only one item exists, at offset 0, so offset 1 is out of range even though the buffer is
    // large enough.
    h.Narrow(tobrel::kGcsVerbA, 260, 1, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    // Validation kinds succeed and write nothing.
    EXPECT_EQ(h.Narrow(tobrel::kGcsValidateA, 260, 0, &hr), std::string(260, '#'));
    EXPECT_EQ(hr, S_OK);
}

TEST(TobrelHandler, ACutCaptionKeepsWholeCharacters) {
    const std::string lang = HomeDir() + "/lang/cjk.lng";
    WriteText(lang, "[9000]\n9003=调整图片大小\n");
    WriteSettings({{"ExePath", Program()}, {"Language", lang}});
    Handler h;
    ASSERT_EQ(h.Initialize({"/home/me/a.jpg"}), S_OK);
    // Each of these characters takes three bytes in UTF-8. Two use 6 of the 7 bytes, and a cut at
    // exactly 7 would leave the first byte of a third.
    EXPECT_EQ(h.Narrow(tobrel::kGcsHelpTextA, 8), "调整"); // 7 bytes fit: two characters
}
