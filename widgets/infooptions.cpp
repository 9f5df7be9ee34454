// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's --help and --version.
#include "widgets/infooptions.h"

#include "app/converterapp.h"
#include "widgets/dialogs/aboutdialog.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

/// The language file the windows would use, found without writing the settings as the first
/// start does: the stored choice, else the system locale's default file.
QString LanguageFile() {
    CConverterApp app;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) app.SetProgramDir(QString::fromStdString(exe.parent_path().string()));
    app.RestoreLanguage();
    if (app.LanguageLoaded()) return app.LanguagePath();
    const QString name = CConverterApp::DefaultLanguageFile(app.SystemLocaleName());
    for (const QString& folder : app.LanguageFolders())
        if (QFileInfo file(QDir(folder).filePath(name)); file.isFile())
            return file.absoluteFilePath();
    return {};
}

class Texts {
public:
    Texts() { lang_.SetFile(LanguageFile()); }
    /// The language file's text of [9000] `key`, else the built-in one.
    QString Get(int key, const char* builtIn) const {
        QString text = lang_.File().isEmpty() ? QString() : lang_.GetText(9000, key);
        return text.isEmpty() ? QString::fromUtf8(builtIn) : text;
    }

private:
    CLangTable lang_;
};

QString HelpText(const Texts& t) {
    return t.Get(9042, "Usage: %1 [PATH]...").arg("lumenstack") + '\n' +
           t.Get(9043, "Opens Lumenstack's list of pictures with each PATH in it: a file as it is, "
                       "a folder with the pictures directly inside it.") +
           "\n\n  -h, --help     " + t.Get(9044, "show this help and exit") +
           "\n      --version  " + t.Get(9045, "show the version and exit") + "\n\n" +
           t.Get(9046, "The same batches run without a screen through lumenstack-batch; see "
                       "lumenstack(1) and lumenstack-batch(1).") +
           '\n';
}

QString VersionText(const Texts& t) {
    return QString("lumenstack %1\n").arg(kProgramVersion) +
           t.Get(9026, "Copyright (C) Vellorin.") + '\n' + t.Get(9041, kLicenceNotice) + '\n';
}

} // namespace

int AnswerInfoOption(int argc, char** argv) {
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        help = help || std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0;
        version = version || std::strcmp(argv[i], "--version") == 0;
    }
    if (!help && !version) return -1;
    const Texts texts;
    const QByteArray text = (help ? HelpText(texts) : VersionText(texts)).toUtf8();
    // A full disk or a closed pipe is an error, as for any program that prints.
    if (std::fwrite(text.constData(), 1, size_t(text.size()), stdout) != size_t(text.size()) ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "lumenstack: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
