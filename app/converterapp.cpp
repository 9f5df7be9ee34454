// Start-up of the program.
#include "app/converterapp.h"

#include "app/addingfilesdialog.h"
#include "engine/convertjob.h"
#include "settings/formatsizepage.h"
#include "settings/outputoptionpage.h"
#include "shellext/handoffblock.h"
#include "ui/batchwizard.h"

#include "app/settingsroot.h"
#include "mainwnd/imagelistdialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTreeWidget>
#include <QUrl>

#ifndef LUMEN_DATA_DIR
#define LUMEN_DATA_DIR "/usr/local/share/lumenstack"
#endif

namespace {
CConverterApp* gInstance = nullptr;
} // namespace

CConverterApp::CConverterApp(QStringList args)
    : args_(std::move(args)), localeName_(QLocale::system().name()) {
    if (QCoreApplication::instance()) programDir_ = QCoreApplication::applicationDirPath();
    gInstance = this;
}

CConverterApp::~CConverterApp() {
    if (gInstance == this) gInstance = nullptr;
}

CConverterApp* CConverterApp::Instance() { return gInstance; }

bool CConverterApp::IsHandOff(const QStringList& args) {
    for (qsizetype i = 1; i < args.size(); ++i)
        if (args[i] == QLatin1String("/c")) return true;
    return false;
}

QStringList CConverterApp::StartPaths() const {
    QStringList paths;
    for (qsizetype i = 1; i < args_.size(); ++i) {
        QFileInfo info(args_[i]);
        if (args_[i] != QLatin1String("/c") && info.exists()) paths << info.absoluteFilePath();
    }
    return paths;
}

int CConverterApp::Run() {
    // The settings root is fixed by settingsroot::Open(); nothing to set up here.
    RestoreLanguage();
    ApplyQtTranslation();
    if (IsHandOff(args_)) return RunHandOff();
    DiscoverLanguages();
    ChooseDefaultLanguage();
    ApplyQtTranslation();
    return RunMainWindow();
}

int CConverterApp::RunHandOff() {
    // No readable block: the program was not started by the file manager's library, or too
    // late. End silently, without signalling.
    std::vector<std::string> records;
    if (!handoff::OpenHandoffBlock(records)) return 0;
    const std::vector<std::string> files = handoff::ExpandHandoffPaths(records);
    handoff::SignalHandoff(); // the file manager is released before any window shows

    CConvertJob job;
    QString text;
    for (const std::string& f : files) {
        job.m_files.push_back(f);
        text += QString::fromStdString(f) + "\r\n";
    }
    // Without a main window, the batch's overwrite question is asked over the wizard itself.
    RunJobWizard(nullptr, job, {new CAddingFilesDialog(text), new CFormatSizePage, new COutputOptionPage});
    return 0;
}

int CConverterApp::RunMainWindow() {
    CImageListDialog dialog(this);
    for (const QString& path : StartPaths()) dialog.AddPath(path);
    // Files named on the command line: show the first one's details right away.
    if (QTreeWidget* list = dialog.List(); list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(0));
    dialog.exec();
    return 0;
}

void CConverterApp::RestoreLanguage() {
    QString path = settingsroot::ReadRootString("Language");
    if (path.isEmpty()) return;
    lang_.SetFile(path);
    languageLoaded_ = true;
}

QStringList CConverterApp::LanguageFolders() const {
    QStringList folders;
    if (!programDir_.isEmpty()) folders << QDir(programDir_).filePath("lang");
    folders << QDir(QStringLiteral(LUMEN_DATA_DIR)).filePath("lang");
    return folders;
}

void CConverterApp::DiscoverLanguages() {
    for (const QString& folder : LanguageFolders())
        if (lang_.Discover(folder) > 0) return;
}

QString CConverterApp::DefaultLanguageFile(const QString& localeName) {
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
    StoreLanguage(lang_.File());
    ApplyQtTranslation();
    return true;
}

void CConverterApp::ApplyQtTranslation() {
    if (!QCoreApplication::instance()) return;
    if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
    qtTranslator_.reset();
    const QString locale = languageLoaded_ ? lang_.GetText("language", "qt") : QString();
    if (locale.isEmpty()) return;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load("qtbase_" + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
    QCoreApplication::installTranslator(translator.get());
    qtTranslator_ = std::move(translator);
}

QString CConverterApp::Text(int section, int key, const QString& builtIn) const {
    return languageLoaded_ ? lang_.GetText(section, key) : builtIn;
}

QString CConverterApp::DocsFolder() const {
    auto settings = settingsroot::Open();
    QString configured = settings->value("Help/Docs Folder").toString();
    if (!configured.isEmpty()) return configured;
    QString beside = programDir_.isEmpty() ? QString() : QDir(programDir_).filePath("docs");
    if (!beside.isEmpty() && QFileInfo(beside).isDir()) return beside;
    return QDir(QStringLiteral(LUMEN_DATA_DIR)).filePath("docs");
}

QString CConverterApp::HelpUrl() const {
    QString folder = DocsFolder();
    QString page = HelpPageName(localeName_);
    QUrl base(folder);
    // The setting may name a web site instead of a folder.
    if (base.scheme() == QLatin1String("http") || base.scheme() == QLatin1String("https") ||
        base.scheme() == QLatin1String("file")) {
        QString s = folder.endsWith('/') ? folder : folder + '/';
        return s + page;
    }
    return QUrl::fromLocalFile(QDir(folder).filePath(page)).toString();
}
