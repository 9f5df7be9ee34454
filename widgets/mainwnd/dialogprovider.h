// SPDX-License-Identifier: GPL-3.0-or-later
// The modal dialogs a window opens (files, folders, questions, About, the browser) behind one
// small interface, so that tests answer them without blocking.
#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;
class QFont;
class QWidget;
struct BatchSummary;

/// The kinds of file dialogs; each opens where the user last used a dialog of its kind.
enum class DialogPlace {
    Images,       ///< Add Images and Add Folder: the pictures a batch takes
    MarkPicture,  ///< the watermark picture
    OutputFolder, ///< the output folder of a batch
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    /// Open-file dialog allowing several files; `filters` are Qt name filters, first selected.
    /// Empty on Cancel.
    virtual QStringList OpenImageFiles(QWidget* parent, const QStringList& filters) = 0;
    /// Open-file dialog for one file. Empty on Cancel.
    virtual QString OpenImageFile(QWidget* parent, const QStringList& filters) = 0;
    /// Font dialog with effects (underline, strike-out), opened on `font`; on OK `font` is the
    /// choice and the result true. Cancel changes nothing.
    virtual bool PickFont(QWidget* parent, QFont& font) = 0;
    /// Folder picker opened on `start` when that is a folder, else where a picker of `place`
    /// was last used. Empty on Cancel.
    virtual QString PickFolder(QWidget* parent, const QString& start, DialogPlace place) = 0;
    /// The folder picker for a folder of pictures, with the choice to take its sub-folders
    /// too (`withSubfolders`: shown on entry, the choice on return). By default the plain
    /// picker, without sub-folders.
    virtual QString PickPictureFolder(QWidget* parent, const QString& start, bool& withSubfolders) {
        withSubfolders = false;
        return PickFolder(parent, start, DialogPlace::Images);
    }
    /// Yes/No question titled "Lumenstack". True for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;
    /// Message with an OK button titled "Lumenstack".
    virtual void Inform(QWidget* parent, const QString& text) = 0;
    /// A message that carries an address the user may want to copy (a folder, a page nothing
    /// could open): `text` above, `address` in a field to select, with a button that copies it.
    /// By default a plain message holding both.
    virtual void InformWithAddress(QWidget* parent, const QString& text, const QString& address) {
        Inform(parent, text + "\n" + address);
    }
    /// Asks for one line of text titled "Lumenstack", `initial` filled in. Empty on Cancel.
    virtual QString AskText(QWidget* parent, const QString& prompt, const QString& initial) = 0;
    /// What a finished batch did, with the files to look at and the way to its output.
    virtual void ShowSummary(QWidget* parent, const BatchSummary& summary) = 0;
    /// The About box.
    virtual void ShowAbout(QWidget* parent) = 0;
    /// Opens a URL in the desktop's browser; false when nothing could open it.
    virtual bool OpenUrl(const QString& url) = 0;
};

/// The real dialogs.
class QtDialogProvider : public DialogProvider {
public:
    QStringList OpenImageFiles(QWidget* parent, const QStringList& filters) override;
    QString OpenImageFile(QWidget* parent, const QStringList& filters) override;
    bool PickFont(QWidget* parent, QFont& font) override;
    QString PickFolder(QWidget* parent, const QString& start, DialogPlace place) override;
    QString PickPictureFolder(QWidget* parent, const QString& start, bool& withSubfolders) override;
    bool AskYesNo(QWidget* parent, const QString& text) override;
    void Inform(QWidget* parent, const QString& text) override;
    void InformWithAddress(QWidget* parent, const QString& text, const QString& address) override;
    QString AskText(QWidget* parent, const QString& prompt, const QString& initial) override;
    void ShowSummary(QWidget* parent, const BatchSummary& summary) override;
    void ShowAbout(QWidget* parent) override;
    bool OpenUrl(const QString& url) override;
};

/// Opens a local file or folder (`url` a file: URL) or a page with the desktop's programs;
/// when nothing can open it, says so with `failure` (its %1 is the path or address) and shows
/// the path or address to copy. Returns whether it was opened.
bool OpenOrShowAddress(QWidget* parent, const QString& url, const QString& failure);

/// The process-wide provider; the real dialogs unless a test replaced it.
DialogProvider& Dialogs();
/// Replaces the provider (null restores the real one). The caller keeps ownership.
void SetDialogs(DialogProvider* provider);

/// The folder a file dialog opens in: the first of `candidates` that is an existing folder,
/// else `home`. Never the working directory.
QString ChooseStartFolder(const QStringList& candidates, const QString& home);
/// Where a dialog of `place` opens: `start` when given and a folder, the folder remembered for
/// the place, the user's Pictures folder, else the home folder.
QString DialogStartFolder(DialogPlace place, const QString& start = {});
/// Remembers, in the settings store, the folder a dialog of `place` was used in.
void RememberDialogFolder(DialogPlace place, const QString& folder);
/// The smallest size a file dialog opens at, so that its columns show (less only on a
/// smaller screen).
inline constexpr int kFileDialogWidth = 960;
inline constexpr int kFileDialogHeight = 600;
/// Opens `dialog` in DialogStartFolder(place, start), in the detail view, at least the size
/// above (within the screen), its size, type and date columns as wide as their texts.
void PrepareFileDialog(QFileDialog& dialog, DialogPlace place, const QString& start = {});

/// Qt name filters for opening images, from the program's filter table (letter case ignored).
QStringList ImageNameFilters();

/// The application title, the caption of every message box.
inline constexpr const char* kAppTitle = "Lumenstack";
