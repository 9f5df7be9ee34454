// SPDX-License-Identifier: GPL-3.0-or-later
// The language state and texts of the program.
#include "app/converterapp.h"

#include "settings/settingsroot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QUrl>

#ifndef LUMEN_DATA_DIR
// Used only when the build defines no folder of its own. The value has to be a string literal,
// because the constructor wraps it in QStringLiteral.
#define LUMEN_DATA_DIR "/usr/local/share/lumenstack"
#endif

namespace {
// Set by the constructor and cleared by the destructor; it does not own the object.
CConverterApp* gInstance = nullptr;
} // namespace

CConverterApp::CConverterApp()
    : localeName_(QLocale::system().name()), dataDir_(QStringLiteral(LUMEN_DATA_DIR)) {
    // applicationDirPath() needs a QCoreApplication. Without one programDir_ stays empty, and the
    // lookups leave out the folders beside the program.
    if (QCoreApplication::instance()) programDir_ = QCoreApplication::applicationDirPath();
    gInstance = this;
}

CConverterApp::~CConverterApp() {
    // If another object was created after this one, the pointer belongs to that one and must stay.
    if (gInstance == this) gInstance = nullptr;
}

CConverterApp* CConverterApp::Instance() { return gInstance; }

void CConverterApp::RestoreLanguage() {
    QString path = settingsroot::ReadRootString("Language");
    // With nothing stored the flag stays false, which is what lets ChooseDefaultLanguage pick a
    // file later.
    if (path.isEmpty()) return;
    lang_.SetFile(path);
    languageLoaded_ = true;
}

QStringList CConverterApp::LanguageFolders() const {
    QStringList folders;
    if (!programDir_.isEmpty()) folders << QDir(programDir_).filePath("lang");
    folders << QDir(dataDir_).filePath("lang");
    return folders;
}

void CConverterApp::DiscoverLanguages() {
    // Discover replaces the list on each call, so the folders are not merged: the first one with a
    // language file wins.
    for (const QString& folder : LanguageFolders())
        if (lang_.Discover(folder) > 0) return;
}

QString CConverterApp::DefaultLanguageFile(const QString& localeName) {
    // The match is exact, so zh_TW gets eng.lng as every locale other than zh_CN does.
    return localeName == QLatin1String("zh_CN") ? QStringLiteral("chs.lng") : QStringLiteral("eng.lng");
}

QString CConverterApp::HelpPageName(const QString& localeName) {
    return localeName == QLatin1String("zh_CN") ? QStringLiteral("documents-chs.html")
                                                : QStringLiteral("documents.html");
}

void CConverterApp::ChooseDefaultLanguage() {
    if (languageLoaded_) return;
    const QString name = DefaultLanguageFile(localeName_);
    for (const QString& folder : LanguageFolders()) {
        QFileInfo file(QDir(folder).filePath(name));
        if (!file.isFile()) continue;
        QString path = file.absoluteFilePath();
        lang_.SetFile(path);
        StoreLanguage(path);
        return;
    }
}

void CConverterApp::StoreLanguage(const QString& path) {
    languageLoaded_ = true;
    // Only into an existing settings file: the first start leaves no file behind.
    settingsroot::WriteRootString("Language", path);
}

bool CConverterApp::SwitchLanguage(unsigned index) {
    if (!lang_.SelectLanguage(index)) return false;
    // SelectLanguage has already set the new file, so File() is the path to store. The Qt
    // translation comes last because it reads its locale from that file.
    StoreLanguage(lang_.File());
    ApplyQtTranslation();
    return true;
}

void CConverterApp::ApplyQtTranslation() {
    if (!QCoreApplication::instance()) return;
    // The old translator is taken out before it is destroyed. From here on each early return
    // leaves Qt's own English texts.
    if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
    qtTranslator_.reset();
    const QString locale = languageLoaded_ ? lang_.GetText("language", "qt") : QString();
    if (locale.isEmpty()) return;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load("qtbase_" + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
    QCoreApplication::installTranslator(translator.get());
    // installTranslator does not take ownership, so the member keeps the translator alive while Qt
    // uses it.
    qtTranslator_ = std::move(translator);
}

QString CConverterApp::DocsFolder() const {
    auto settings = settingsroot::Open();
    QString configured = settings->value("Help/Docs Folder").toString();
    if (!configured.isEmpty()) return configured;
    QString beside = programDir_.isEmpty() ? QString() : QDir(programDir_).filePath("docs");
    // Only an existing folder counts here; the setting above and the data folder below are
    // returned unchecked.
    if (!beside.isEmpty() && QFileInfo(beside).isDir()) return beside;
    return QDir(dataDir_).filePath("docs");
}

QString CConverterApp::HelpUrl() const {
    QString folder = DocsFolder();
    // The guide in the language the window speaks: the language file's locale when one is in
    // use (none for English), else the system's.
    QString page = HelpPageName(languageLoaded_ ? lang_.GetText("language", "qt") : localeName_);
    QUrl base(folder);
    // The setting may name a web site instead of a folder.
    if (base.scheme() == QLatin1String("http") || base.scheme() == QLatin1String("https") ||
        base.scheme() == QLatin1String("file")) {
        // Exactly one slash joins the two parts, whether or not the setting ends in one.
        QString s = folder.endsWith('/') ? folder : folder + '/';
        return s + page;
    }
    // fromLocalFile escapes characters that a plain path may hold but a URL may not.
    return QUrl::fromLocalFile(QDir(folder).filePath(page)).toString();
}
