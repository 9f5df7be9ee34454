// SPDX-License-Identifier: GPL-3.0-or-later
// What the image list shows about a file: resolution from a header-only read, size and
// creation date texts, and the file's type. Plain functions, safe on any thread.
#pragma once

#include <QLocale>
#include <QMetaType>
#include <QString>

#include <cstdint>

struct FileDetails {
    QString resolution;     ///< "w x h x bpp"; empty when the file cannot be read as an image
    /// The pictures the file holds: an animation's frames or a document's pages (`pages`); 1 for
    /// a file of one picture, 0 when it cannot be read.
    int pictures = 0;
    bool pages = false;
    bool statOk = false;    ///< size and date could be read
    QString sizeText;       ///< see SizeText
    QString dateText;       ///< see CtimeText
    int64_t bytes = 0;      ///< the size the text shows, for sorting
    int64_t created = 0;    ///< the date the text shows, seconds since the epoch, for sorting
    // The file's size, change time (ns since the epoch) and inode when it was read: whether it
    // changed since.
    int64_t statBytes = -1;
    int64_t modifiedNs = 0;
    uint64_t inode = 0;
    bool exists = true;     ///< false: nothing readable is at the path any more
    bool imageType = false; ///< the file's content or name says it is a picture (image/*)
    QString typeName;       ///< the type's description ("PNG image")
    QString iconName;       ///< icon theme name of the type
    QString genericIconName;
};
Q_DECLARE_METATYPE(FileDetails)

/// "%d Bytes" below 1024, "%.2f KB" below 1,048,576, else "%.2f MB".
QString SizeText(int64_t bytes);
/// Local time in the C library's ctime form ("Wed Jun 30 21:49:08 1993"), without its
/// closing line feed.
QString CtimeText(int64_t secondsSinceEpoch);
/// The form of the list's dates in the language in use: the language file's [1000] 1031 (a
/// QDateTime format, read in the language's locale); "yyyy-MM-dd HH:mm:ss" without one. Main
/// thread only (it reads the language file).
QString ListDateFormat();
/// The date in that form, local time.
QString ListDateText(int64_t secondsSinceEpoch, const QLocale& locale, const QString& format);
/// The file's creation time: its birth time where the file system keeps one, else the time
/// it was last modified. False when neither can be read.
bool FileCreationTime(const QString& path, int64_t& seconds);
/// "%d x %d x %d" from a header-only read, or empty; with the frames or pages the file holds
/// in `pictures` (and whether they are pages) when asked.
QString ResolutionText(const QString& path, int* pictures = nullptr, bool* pages = nullptr);
/// The list's and the details' text of the resolution: with "10 frames" or "3 pages" after it
/// for a file of several pictures. Main thread only (it reads the language file).
QString ResolutionShown(const FileDetails& details);
/// "10 frames" or "3 pages"; empty below two. Main thread only.
QString PicturesText(int pictures, bool pages);
/// Everything above, read from the file.
FileDetails ReadFileDetails(const QString& path);

/// The path made absolute and clean ("." and ".." and doubled slashes removed).
QString CleanAbsolutePath(const QString& path);
/// True when both name the same file: equal after CleanAbsolutePath, or the same device
/// and inode.
bool SameFile(const QString& a, const QString& b);

/// Identity of an existing file: device and inode; false when it cannot be read.
bool FileIdentity(const QString& path, uint64_t& device, uint64_t& inode);
