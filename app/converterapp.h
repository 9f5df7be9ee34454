// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: the language in use and the program's texts, the user guide's
// place. Qt Core only. One instance per process, reachable through CConverterApp::Instance()
// for the windows' text lookups.
#pragma once

#include "app/langtable.h"

#include <QString>
#include <QStringList>
#include <QTranslator>

#include <memory>

class CConverterApp {
public:
    CConverterApp();
    virtual ~CConverterApp();
    CConverterApp(const CConverterApp&) = delete;
    CConverterApp& operator=(const CConverterApp&) = delete;

    /// The live application object, or null.
    static CConverterApp* Instance();

    // ---- start-up steps, public for the tests ----
    /// Reads "Language"; a non-empty value becomes the file in use and sets the loaded flag.
    void RestoreLanguage();
    /// Fills the language list from the first language folder holding *.lng files.
    void DiscoverLanguages();
    /// With no language loaded: chs.lng on a zh_CN system, else eng.lng, when that file
    /// exists in the language folder; it is then used and stored.
    void ChooseDefaultLanguage();
    /// Qt's own texts (wizard and message box buttons, file and font dialogs) in the language
    /// the language file names under [language] "qt" (for example zh_CN), when Qt has that
    /// translation; otherwise Qt's English.
    void ApplyQtTranslation();

    /// Sets the loaded flag, then stores `path` as "Language" when the settings file exists.
    void StoreLanguage(const QString& path);
    /// The language switch of the menu: select index, store it. False: nothing changed.
    bool SwitchLanguage(unsigned index);

    /// File name of the default language for a system locale name such as "zh_CN".
    static QString DefaultLanguageFile(const QString& localeName);
    /// Page of the user guide for a system locale name.
    static QString HelpPageName(const QString& localeName);

    /// Language folders in search order: beside the program, then the installed data folder.
    QStringList LanguageFolders() const;
    /// The folder of the user guide: the "Help/Docs Folder" setting, else the shipped one.
    QString DocsFolder() const;
    /// The user guide page, as a URL: in the language in use (its file's [language] "qt"
    /// locale), or in the system's language when none is loaded.
    QString HelpUrl() const;

    // ---- state ----
    CLangTable& Lang() { return lang_; }
    const CLangTable& Lang() const { return lang_; }
    bool LanguageLoaded() const { return languageLoaded_; }
    /// Full path of the language file in use; empty when none.
    QString LanguagePath() const { return languageLoaded_ ? lang_.File() : QString(); }

    // ---- environment, replaceable by tests ----
    QString ProgramDir() const { return programDir_; }
    void SetProgramDir(const QString& dir) { programDir_ = dir; }
    QString SystemLocaleName() const { return localeName_; }
    void SetSystemLocaleName(const QString& name) { localeName_ = name; }
    /// The installed data folder (its "lang" and "docs"): where the build installs them.
    QString DataDir() const { return dataDir_; }
    void SetDataDir(const QString& dir) { dataDir_ = dir; }

private:
    QString programDir_;
    QString localeName_;
    QString dataDir_;
    CLangTable lang_;
    bool languageLoaded_ = false;
    std::unique_ptr<QTranslator> qtTranslator_;
};
