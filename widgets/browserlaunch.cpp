// Browser launch.
#include "widgets/browserlaunch.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

// The quoted form is tried first so that its opening quote goes too: `firefox "%u"` becomes
// `firefox `, where the bare pattern would leave a lone quote behind. Whatever follows the code is
// dropped as well.
QString CutAtFieldCode(const QString& exec) {
    static const QRegularExpression quoted(QStringLiteral("\"%[uUfF1]\""));
    static const QRegularExpression bare(QStringLiteral("%[uUfF1]"));
    QRegularExpressionMatch m = quoted.match(exec);
    if (m.hasMatch()) return exec.left(m.capturedStart());
    m = bare.match(exec);
    if (m.hasMatch()) return exec.left(m.capturedStart());
    return exec;
}

QStringList BrowserCommand(const QString& exec, const QString& url) {
    // splitCommand keeps a double-quoted program path with blanks as one part. The url is added
    // after the split, so blanks or quotes in it cannot break it into several arguments.
    QStringList parts = QProcess::splitCommand(CutAtFieldCode(exec).trimmed());
    if (parts.isEmpty()) return {};
    parts << url;
    return parts;
}

namespace {

// The Exec line of the default text/html application, or empty.
QString DefaultHtmlExec() {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")});
    // Waits at most three seconds, and a missing xdg-mime also ends here, since a process that did
    // not start cannot finish.
    if (!query.waitForFinished(3000) || query.exitCode() != 0) return {};
    const QString desktopFile = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    // A name with a slash is refused, so the lookup stays with plain file names in the
    // applications folders.
    if (desktopFile.isEmpty() || desktopFile.contains('/')) return {};
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopFile);
    if (path.isEmpty() || !QFileInfo(path).isFile()) return {}; // never wait on a pipe
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    // Other groups of a desktop file, such as its actions, may have Exec lines of their own; the
    // flag limits the search to the main group.
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
        if (line.startsWith('[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inEntry && line.startsWith(QLatin1String("Exec="))) return line.mid(5);
    }
    return {};
}

} // namespace

bool LaunchBrowser(const QString& url) {
    if (QDesktopServices::openUrl(QUrl(url))) return true;
    const QStringList command = BrowserCommand(DefaultHtmlExec(), url);
    if (command.isEmpty()) return false;
    // Started detached, so the browser outlives this program; the result tells whether it started,
    // not whether the page opened.
    return QProcess::startDetached(command.front(), command.mid(1));
}
