// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the GUI tests: waiting on the event loop, scripted dialogs, a clean settings
// store, and small files.
#pragma once

#include "widgets/dialogs/batchsummarydialog.h"
#include "engine/recipe.h"
#include "widgets/mainwnd/dialogprovider.h"

#include <QCoreApplication>
#include <QFont>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <optional>

namespace guitest {

/// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QTest::qWait(10);
    }
    return true;
}

/// Dialogs that answer from a script and record what they were asked.
class ScriptedDialogs : public DialogProvider {
public:
    ScriptedDialogs() { SetDialogs(this); }
    ~ScriptedDialogs() override { SetDialogs(nullptr); }

    QStringList filesToOpen;
    QString fileToOpen;
    std::optional<QFont> fontToPick; ///< none: the font dialog is cancelled
    QFont fontDialogOpenedOn;
    QString folderToPick;
    bool answerYes = true;

    QStringList questions;
    QStringList messages;
    QList<BatchSummary> summaries;
    QStringList openedUrls;
    QStringList fileFilters;
    int abouts = 0;

    QStringList OpenImageFiles(QWidget*, const QStringList& filters) override {
        fileFilters = filters;
        return filesToOpen;
    }
    QString OpenImageFile(QWidget*, const QStringList& filters) override {
        fileFilters = filters;
        return fileToOpen;
    }
    bool PickFont(QWidget*, QFont& font) override {
        fontDialogOpenedOn = font;
        if (!fontToPick) return false;
        font = *fontToPick;
        return true;
    }
    QList<DialogPlace> folderPlaces; ///< the place of each folder picker opened
    QString PickFolder(QWidget*, const QString&, DialogPlace place) override {
        folderPlaces << place;
        return folderToPick;
    }
    bool subfoldersToPick = false; ///< the picture folder picker's check box, as the user leaves it
    bool subfoldersShown = false;  ///< and as it was shown
    QString PickPictureFolder(QWidget*, const QString&, bool& withSubfolders) override {
        folderPlaces << DialogPlace::Images;
        subfoldersShown = withSubfolders;
        withSubfolders = subfoldersToPick;
        return folderToPick;
    }
    bool AskYesNo(QWidget*, const QString& text) override {
        questions << text;
        return answerYes;
    }
    void Inform(QWidget*, const QString& text) override { messages << text; }
    QStringList addresses; ///< the address shown to copy with each such message
    void InformWithAddress(QWidget*, const QString& text, const QString& address) override {
        messages << text;
        addresses << address;
    }
    QStringList textAnswers; ///< the answers to AskText, first first; none left: Cancel
    QStringList textPrompts;
    QString AskText(QWidget*, const QString& prompt, const QString&) override {
        textPrompts << prompt;
        return textAnswers.isEmpty() ? QString() : textAnswers.takeFirst();
    }
    void ShowSummary(QWidget*, const BatchSummary& summary) override { summaries << summary; }
    void ShowAbout(QWidget*) override { ++abouts; }
    bool urlsOpen = true; ///< false: no browser can be started
    bool OpenUrl(const QString& url) override {
        openedUrls << url;
        return urlsOpen;
    }
};

/// A recipe as a wizard starts one: the template with what the settings store keeps.
Recipe FromStore(Recipe recipe);

/// Deletes the settings file, so a test starts from a first start.
void ResetSettings();
/// Creates the settings file (as any page that stores a setting would).
void CreateSettings();

/// Writes a UTF-8 text file, creating its folder.
void WriteText(const QString& path, const QString& text);

} // namespace guitest
