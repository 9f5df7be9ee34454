// SPDX-License-Identifier: GPL-3.0-or-later
// File details of the image list.
#include "widgets/mainwnd/filedetails.h"

#include "imaging/codec.h"
#include "imaging/fileio.h"
#include "imaging/formattable.h"
#include "imaging/image.h"
#include "widgets/translate.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Gathers what the image list shows about one file and formats it as text. ReadFileDetails drives
// the work: it takes the resolution and picture count from ResolutionText, then a stat snapshot
// for later change checks, and adds size, date and type only when the file can be opened. It never
// calls the helpers that fetch language texts, which is what lets it run off the main thread.
// FileIdentity and SameFile recognise one file behind different paths.
QString SizeText(int64_t bytes) {
    if (bytes < 1024) return QString::asprintf("%lld Bytes", static_cast<long long>(bytes));
    if (bytes >= 1048576) return QString::asprintf("%.2f MB", double(bytes) / 1048576.0);
    // Reached from 1024 up to 1,048,575 bytes: 1536 gives "1.50 KB", and the very top of the range
    // rounds to "1024.00 KB".
    return QString::asprintf("%.2f KB", double(bytes) / 1024.0);
}

QString CtimeText(int64_t secondsSinceEpoch) {
    time_t t = time_t(secondsSinceEpoch);
    char buffer[64] = {};
    // ctime_r needs room for at least 26 characters and returns null for a time it cannot express,
    // which becomes an empty text.
    if (!ctime_r(&t, buffer)) return {};
    QString text = QString::fromLatin1(buffer);
    while (text.endsWith('\n')) text.chop(1);
    return text;
}

QString ListDateFormat() { return LangTextOr(1000, 1031, "yyyy-MM-dd HH:mm:ss"); }

QString ListDateText(int64_t secondsSinceEpoch, const QLocale& locale, const QString& format) {
    return locale.toString(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch), format);
}

// Follows symbolic links, so the time is that of the target. `seconds` is left alone when the
// result is false.
bool FileCreationTime(const QString& path, int64_t& seconds) {
    const QByteArray native = QFile::encodeName(path);
    struct statx sx{};
    if (statx(AT_FDCWD, native.constData(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        // statx can succeed without a birth time; the returned mask tells which fields were really
        // filled in.
        if (sx.stx_mask & STATX_BTIME) {
            seconds = sx.stx_btime.tv_sec;
            return true;
        }
        if (sx.stx_mask & STATX_MTIME) {
            seconds = sx.stx_mtime.tv_sec;
            return true;
        }
    }
    // Reached when statx itself fails, as on a kernel without it, or when it supplied neither
    // time.
    struct stat st{};
    if (stat(native.constData(), &st) != 0) return false;
    seconds = st.st_mtime;
    return true;
}

QString ResolutionText(const QString& path, int* pictures, bool* pages) {
    const std::string file = QFile::encodeName(path).toStdString();
    imaging::Image image;
    image.SetHeaderOnly(true);
    // On failure `pictures` and `pages` are not written, so the caller's starting values stand; in
    // FileDetails those are 0 and false.
    if (!image.Load(file, imaging::FormatFromPath(file))) return {};
    image.ApplyOrientation(); // the size as the photo is seen, upright
    const imaging::Codec* row = imaging::CodecForId(image.FormatId());
    int count = image.FrameCount();
    if (pictures && row && row->id == imaging::kFormatGif && count <= 1) {
        // A GIF's header does not count its frames: the first is read, and the rest walked.
        imaging::Image first;
        if (first.Load(file, imaging::kFormatGif)) count = first.FrameCount();
    }
    // A format without a sequence, or one with no codec row, reports one picture whatever its
    // frame count.
    const bool several = row && row->sequence != imaging::Sequence::None && count > 1;
    if (pictures) *pictures = several ? count : 1;
    if (pages) *pages = several && row->sequence == imaging::Sequence::Pages;
    return QString::asprintf("%d x %d x %d", image.Width(), image.Height(), image.Bpp());
}

// Adds the count only when there are several pictures: "640 x 480 x 8" with 10 frames becomes "640
// x 480 x 8, 10 frames".
QString ResolutionShown(const FileDetails& details) {
    if (details.resolution.isEmpty() || details.pictures < 2) return details.resolution;
    return details.resolution + ", " + PicturesText(details.pictures, details.pages);
}

QString PicturesText(int pictures, bool pages) {
    if (pictures < 2) return {};
    return (pages ? LangTextOr(1000, 1042, "%1 pages") : LangTextOr(1000, 1041, "%1 frames")).arg(pictures);
}

FileDetails ReadFileDetails(const QString& path) {
    FileDetails details;
    details.resolution = ResolutionText(path, &details.pictures, &details.pages);
    // Size, date and type only for a file that opens for reading, as a batch would read it.
    // Opened so that a pipe or device named like an image cannot block the details thread.
    std::string error;
    const QByteArray native = QFile::encodeName(path);
    // What the file is now, to tell later whether it changed since this read.
    struct stat there{};
    // Taken before the open, so a file that exists but cannot be read still counts as existing.
    // When stat fails, statBytes stays -1.
    details.exists = ::stat(native.constData(), &there) == 0;
    if (details.exists) {
        details.statBytes = int64_t(there.st_size);
        details.modifiedNs = int64_t(there.st_mtim.tv_sec) * 1000000000 + there.st_mtim.tv_nsec;
        details.inode = uint64_t(there.st_ino);
    }
    // Created once and shared by later calls; C++ guarantees that two threads cannot both
    // initialise it.
    static const QMimeDatabase mimes;
    int fd = imaging::OpenRegularFile(native.toStdString(), error);
    if (fd < 0) {
        // Its name alone says what it would be; its content is not read.
        if (details.exists)
            details.imageType = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().startsWith(QLatin1String("image/"));
        return details;
    }
    struct stat st{};
    int64_t created = 0;
    // Size and date are filled in together or not at all, so statOk vouches for both. The size
    // comes from the open descriptor, the date from the path.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && FileCreationTime(path, created)) {
        details.statOk = true;
        details.bytes = int64_t(st.st_size);
        details.created = created;
        details.sizeText = SizeText(details.bytes);
        details.dateText = CtimeText(created);
        QMimeType type = mimes.mimeTypeForFile(path);
        details.typeName = type.comment();
        details.iconName = type.iconName();
        details.genericIconName = type.genericIconName();
        details.imageType = type.name().startsWith(QLatin1String("image/"));
    }
    close(fd);
    return details;
}

// Works on the text alone, so the file need not exist and links are not followed:
// "/a/b/../c//d.png" becomes "/a/c/d.png".
QString CleanAbsolutePath(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Inode numbers are unique only within one device, so the two values must be compared as a pair.
// stat follows links, which gives a link the identity of its target.
bool FileIdentity(const QString& path, uint64_t& device, uint64_t& inode) {
    struct stat st{};
    if (stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    device = uint64_t(st.st_dev);
    inode = uint64_t(st.st_ino);
    return true;
}

bool SameFile(const QString& a, const QString& b) {
    // Settles equal paths without touching the disk, and is the only way two names of a file that
    // does not exist can match.
    if (CleanAbsolutePath(a) == CleanAbsolutePath(b)) return true;
    uint64_t da = 0, ia = 0, db = 0, ib = 0;
    return FileIdentity(a, da, ia) && FileIdentity(b, db, ib) && da == db && ia == ib;
}
