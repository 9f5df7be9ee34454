// SPDX-License-Identifier: GPL-3.0-or-later
// Run-time texts of the windows: lookups by (section, key) in the chosen language file, the
// list of language files found at start-up, and setting control texts by control number.
// Qt Core only: controls are reached through their "ctrlId" property and their "text" (or
// "title") property.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>

/// Longest text a lookup returns, in characters; longer values are cut.
inline constexpr int kMaxLangText = 254;

class CLangTable {
public:
    /// The file later lookups read. Nothing is read or checked here.
    void SetFile(const QString& path) { file_ = path; }
    const QString& File() const { return file_; }

    /// The value of `key` in `[section]` of the file, cut to kMaxLangText characters; empty
    /// when the file, the section or the key is missing or the file cannot be read. The file
    /// is read anew on every call, so edits show without a restart.
    QString GetText(const QString& section, const QString& key) const;
    QString GetText(int section, int key) const {
        return GetText(QString::number(section), QString::number(key));
    }

    /// The window whose controls SetItemText sets. The program translates one window at a
    /// time, on the GUI thread.
    void SetTarget(QObject* target) { target_ = target; }
    QObject* Target() const { return target_; }

    /// Looks the text up and, only when it is not empty, sets it on the target's child whose
    /// "ctrlId" property equals `ctrlId`. Returns whether a text was set.
    bool SetItemText(int ctrlId, int section, int key);

    /// Fills the language list from `folder`/*.lng (sorted by file name); an index is the
    /// position in the list. Replaces any earlier list. Returns the number of files found.
    int Discover(const QString& folder);
    /// Language files by index (full paths) and their titles ([language] title), same order.
    const std::map<unsigned, QString>& Files() const { return files_; }
    const QStringList& Titles() const { return titles_; }

    /// Makes the file with this index the one in use. False, and nothing changes, when the
    /// index is unknown or its path is empty.
    bool SelectLanguage(unsigned index);

private:
    QString file_;
    QPointer<QObject> target_;
    std::map<unsigned, QString> files_;
    QStringList titles_;
};

/// The lookup of CLangTable::GetText over a language file's bytes.
QString FindLangText(const QByteArray& bytes, const QString& section, const QString& key);

/// Finds the child of `root` (or `root` itself) whose "ctrlId" property equals `ctrlId`.
QObject* FindControl(QObject* root, int ctrlId);

/// Turns a message text with "|" line breaks and one "%s" path placeholder into the text to
/// show: every "|" becomes a line feed and the first "%s" the path. Plain replacement, so a
/// "%" in the path or the text is never read as a format.
QString FormatPathMessage(QString text, const QString& path);
