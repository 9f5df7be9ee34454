// SPDX-License-Identifier: GPL-3.0-or-later
// Writing and removing the file-manager entries.
#include "shellext/registration.h"

#include "shellext/usersettings.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace tobrel {

namespace {

// Starts every entry we write; the number after it counts the folders above the entry that
// registration created, so that unregistration takes away no folder the user had.
const std::string kMarker = "# Lumenstack context-menu entry, removed on uninstall; created folders: ";
const std::string kShebang = "#!/bin/sh\n";

const char* const kIcon = "image-x-generic";
// The item is offered for pictures, and for folders, whose pictures the hand-off takes.
const std::string kMimeTypes = "image/*;inode/directory;";

struct Entry {
    fs::path folder; ///< relative to the data home
    std::string name;
    bool executable;
    std::string body; ///< the content after the marker line
};

// A value of a desktop-entry string key.
std::string DesktopString(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == ' ' && i == 0) out += "\\s";
        else out += c;
    }
    return out;
}

// One argument of a desktop-entry Exec line, quoted by its rules; the whole line is then a
// string value, which escapes backslashes once more.
std::string ExecArgument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return DesktopString(quoted);
}

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::vector<Entry> Entries(const std::string& launcher, const std::string& caption) {
    const std::string name = DesktopString(caption);
    const std::string exec = ExecArgument(launcher) + " %F";
    std::vector<Entry> entries;
    entries.push_back({"kio/servicemenus", "lumenstack-resize.desktop", true,
                       "[Desktop Entry]\n"
                       "Type=Service\n"
                       "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                       "MimeType=" + kMimeTypes + "\n"
                       "Actions=lumenstackResize;\n"
                       "\n"
                       "[Desktop Action lumenstackResize]\n"
                       "Name=" + name + "\n"
                       "Icon=" + kIcon + "\n"
                       "Exec=" + exec + "\n"});
    entries.push_back({"nemo/actions", "lumenstack-resize.nemo_action", false,
                       "[Nemo Action]\n"
                       "Active=true\n"
                       "Name=" + name + "\n"
                       "Comment=" + name + "\n"
                       "Exec=" + exec + "\n"
                       "Icon-Name=" + kIcon + "\n"
                       "Selection=notnone\n"
                       "Mimetypes=" + kMimeTypes + "\n"
                       "Quote=double\n"});
    entries.push_back({"nautilus/scripts", ScriptFileName(caption), true,
                       "exec " + ShellQuote(launcher) + " \"$@\"\n"});
    entries.push_back({"file-manager/actions", "lumenstack-resize.desktop", false,
                       "[Desktop Entry]\n"
                       "Type=Action\n"
                       "Name=" + name + "\n"
                       "Tooltip=" + name + "\n"
                       "Icon=" + kIcon + "\n"
                       "Profiles=lumenstack;\n"
                       "\n"
                       "[X-Action-Profile lumenstack]\n"
                       "MimeTypes=" + kMimeTypes + "\n"
                       "Exec=" + exec + "\n"});
    return entries;
}

bool IsScript(const Entry& entry) { return entry.folder == "nautilus/scripts"; }

std::string Header(const Entry& entry, int createdFolders) {
    return (IsScript(entry) ? kShebang : "") + kMarker + std::to_string(createdFolders) + "\n";
}

// The created-folder count of an entry file of ours; nothing when the file is not ours.
std::optional<int> OurEntry(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string head(512, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (head.rfind(kShebang, 0) == 0) head.erase(0, kShebang.size());
    if (head.rfind(kMarker, 0) != 0) return std::nullopt;
    return std::atoi(head.c_str() + kMarker.size());
}

// Creates `folder` and any missing parents; the number of folders it created.
int MakeFolders(const fs::path& folder) {
    int missing = 0;
    std::error_code ec;
    for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        ++missing;
        if (p == p.parent_path()) break;
    }
    fs::create_directories(folder, ec);
    return ec ? -1 : missing;
}

// Removes up to `levels` empty folders, from `folder` upwards; stops at the first that holds
// anything.
void RemoveEmptyFolders(fs::path folder, int levels) {
    for (int i = 0; i < levels && !folder.empty(); ++i) {
        std::error_code ec;
        if (!fs::is_empty(folder, ec) || ec || !fs::remove(folder, ec) || ec) return;
        folder = folder.parent_path();
    }
}

bool WriteEntry(const fs::path& file, const std::string& content, bool executable) {
    fs::path temp = file;
    temp += ".tmp-lumenstack";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << content;
        if (!out.flush()) {
            out.close();
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::permissions(temp,
                    executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace, ec);
    fs::rename(temp, file, ec);
    if (ec) fs::remove(temp, ec);
    return !ec;
}

std::string Caption() {
    std::string caption = usersettings::MenuText();
    // An entry without a name is dropped by the file managers.
    return caption.empty() ? usersettings::kDefaultMenuText : caption;
}

} // namespace

std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

std::string LibraryPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&RegisterEntries), &info) || !info.dli_fname) return {};
    std::error_code ec;
    fs::path path = fs::weakly_canonical(fs::absolute(info.dli_fname, ec), ec);
    return path.string();
}

std::string LauncherPath() {
    std::string library = LibraryPath();
    if (library.empty()) return {};
    return (fs::path(library).parent_path() / "tobrel").string();
}

std::string ScriptFileName(const std::string& caption) {
    std::string name;
    for (char c : caption) {
        unsigned char u = static_cast<unsigned char>(c);
        name += (c == '/' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    if (name.empty()) name = usersettings::kDefaultMenuText;
    return name.substr(0, 200);
}

HRESULT RegisterEntries() {
    const std::string launcher = LauncherPath();
    std::error_code ec;
    if (launcher.empty() || !fs::is_regular_file(launcher, ec)) return E_FAIL;
    const fs::path home = DataHome();
    HRESULT result = S_OK;
    for (const Entry& entry : Entries(launcher, Caption())) {
        fs::path folder = home / entry.folder;
        int created = MakeFolders(folder);
        fs::path file = folder / entry.name;
        // Writing again over our own entry keeps its count: the folders it made are still ours.
        if (std::optional<int> earlier = OurEntry(file)) created = std::max(created, *earlier);
        if (created < 0 || !WriteEntry(file, Header(entry, created) + entry.body, entry.executable))
            if (result == S_OK) result = E_FAIL;
    }
    return result;
}

void UnregisterEntries() {
    const fs::path home = DataHome();
    std::vector<Entry> entries = Entries(LauncherPath(), Caption());
    // Last written first: the first entry may have created the shared parents.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const fs::path folder = home / it->folder;
        std::vector<fs::path> files;
        if (IsScript(*it)) {
            // The script is named after the caption, which may have changed since; any file
            // here with our marker is ours.
            std::error_code ec;
            for (fs::directory_iterator d(folder, ec); !ec && d != fs::directory_iterator();
                 d.increment(ec))
                files.push_back(d->path());
        } else {
            files.push_back(folder / it->name);
        }
        int created = 0;
        for (const fs::path& file : files) {
            std::optional<int> ours = OurEntry(file);
            if (!ours) continue;
            std::error_code ec;
            if (fs::remove(file, ec)) created = std::max(created, *ours);
        }
        RemoveEmptyFolders(folder, created);
    }
}

} // namespace tobrel
