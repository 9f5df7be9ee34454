// SPDX-License-Identifier: GPL-3.0-or-later
// Language file lookups.
#include "app/langtable.h"

#include <QDir>
#include "imaging/fileio.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>
#include <QVariant>

namespace {

// A language file is small; anything past this is not read, so a huge or binary file
// costs a bounded read on every lookup.
constexpr qint64 kMaxLangFileBytes = 4 * 1024 * 1024;

QString Trimmed(QStringView s) { return s.trimmed().toString(); }

// Profile-string style value: surrounding blanks dropped, one pair of matching quotes removed.
QString Unquote(QString value) {
    value = value.trimmed();
    // The length test keeps a lone quote from being taken as both ends of a pair. Blanks inside
    // the quotes survive, so "  a " keeps its spaces.
    if (value.size() >= 2) {
        QChar first = value.front();
        if ((first == '"' || first == '\'') && value.back() == first) value = value.mid(1, value.size() - 2);
    }
    return value;
}

QString CutText(const QString& text) {
    if (text.size() <= kMaxLangText) return text;
    int n = kMaxLangText;
    // Never split a surrogate pair.
    if (text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}

} // namespace

QString CLangTable::GetText(const QString& section, const QString& key) const {
    if (file_.isEmpty()) return {};
    // A pipe or device in place of the file would block the window: only a regular file is read.
    std::string error;
    const int fd = imaging::OpenRegularFile(QFile::encodeName(file_).toStdString(), error);
    if (fd < 0) return {};
    // Once open succeeds, AutoCloseHandle makes the QFile close the descriptor on return. When it
    // fails, the descriptor is still ours and is closed by hand.
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    return FindLangText(f.read(kMaxLangFileBytes), section, key);
}

QString FindLangText(const QByteArray& bytes, const QString& section, const QString& key) {
    QString content = QString::fromUtf8(bytes);
    // Left in place, a byte order mark would stand before the first bracket, and a section on the
    // first line would not be recognised.
    if (content.startsWith(QChar(0xFEFF))) content.remove(0, 1);

    bool inSection = false;
    const auto lines = QStringView(content).split(u'\n');
    for (QStringView raw : lines) {
        QStringView line = raw.trimmed();
        if (line.isEmpty() || line.front() == ';') continue;
        if (line.front() == '[') {
            qsizetype close = line.indexOf(']');
            // A header without its closing bracket takes the rest of the line as its name.
            QStringView name = close > 0 ? line.mid(1, close - 1) : line.mid(1);
            inSection = name.trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection) continue;
        qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0) continue;
        // The first match wins. The split is at the first equals sign, so a value may hold more of
        // them: for a=b=c the value is b=c.
        return CutText(Unquote(Trimmed(line.mid(eq + 1))));
    }
    return {};
}

// The root is tested before its descendants, and findChildren goes through all levels. A missing
// property is told apart from the number 0 by isValid().
QObject* FindControl(QObject* root, int ctrlId) {
    if (!root) return nullptr;
    QVariant own = root->property("ctrlId");
    if (own.isValid() && own.toInt() == ctrlId) return root;
    const auto children = root->findChildren<QObject*>();
    for (QObject* child : children) {
        QVariant v = child->property("ctrlId");
        if (v.isValid() && v.toInt() == ctrlId) return child;
    }
    return nullptr;
}

bool CLangTable::SetItemText(int ctrlId, int section, int key) {
    QString text = GetText(section, key);
    if (text.isEmpty()) return false;
    QObject* control = FindControl(target_, ctrlId);
    if (!control) return false;
    const QMetaObject* meta = control->metaObject();
    // Asking the meta object first matters, as setProperty on an undeclared name would add a
    // dynamic property and show nothing.
    if (meta->indexOfProperty("text") >= 0) return control->setProperty("text", text);
    if (meta->indexOfProperty("title") >= 0) return control->setProperty("title", text);
    return false;
}

int CLangTable::Discover(const QString& folder) {
    files_.clear();
    titles_.clear();
    QDir dir(folder);
    const QStringList names = dir.entryList({"*.lng"}, QDir::Files | QDir::Readable, QDir::Name);
    unsigned index = 0;
    // A separate table reads the titles, so the file in use is not changed by the search.
    CLangTable probe;
    for (const QString& name : names) {
        QString path = QFileInfo(dir.filePath(name)).absoluteFilePath();
        probe.SetFile(path);
        // A file without a title adds an empty string, which keeps titles and indexes in step.
        titles_.append(probe.GetText("language", "title"));
        files_[index++] = path;
    }
    return int(index);
}

bool CLangTable::SelectLanguage(unsigned index) {
    auto it = files_.find(index);
    // The find avoids operator[], which would add an empty entry for an unknown index.
    if (it == files_.end() || it->second.isEmpty()) return false;
    SetFile(it->second);
    return true;
}

QString FormatPathMessage(QString text, const QString& path) {
    // Line breaks are made before the path goes in, so a "|" in the path is kept.
    text.replace('|', '\n');
    qsizetype at = text.indexOf(QLatin1String("%s"));
    // Only the first "%s" is replaced; without one the path is left out.
    if (at >= 0) text.replace(at, 2, path);
    return text;
}
