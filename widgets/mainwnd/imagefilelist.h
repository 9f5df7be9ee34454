// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the main window's list: one per image file, no file twice (by clean path and by
// identity), with each file's resolution, size, date and type icon read by one worker thread
// in row order and filled in as they come. The folders of the rows are watched: a file that
// changes, goes or comes back is read again.
#pragma once

#include "widgets/mainwnd/filedetails.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QTimer>

#include <map>
#include <string>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class QThreadPool;
class QTreeWidget;
class QTreeWidgetItem;

/// List columns.
enum ListColumn : int { kColName = 0, kColResolution, kColSize, kColDate, kColPath, kColCount };

/// What the last read of a row's file found.
enum class RowState : int {
    Unread = 0, ///< not read yet
    Image,      ///< a picture the program reads
    Missing,    ///< nothing is at the path any more
    NotImage,   ///< a file that is not a picture
    Unreadable, ///< named or typed as a picture, but it cannot be read (damaged, unsupported)
};

class CImageFileList : public QObject {
    Q_OBJECT
public:
    /// The rows live in `view`, which must outlive this object.
    explicit CImageFileList(QTreeWidget* view, QObject* parent = nullptr);
    ~CImageFileList() override;

    /// Appends one file unless the list already holds the same file. Returns whether a row was
    /// added.
    bool AddFile(const QString& path);
    /// Adds the files of a folder by the folder listing rule, with `withSubfolders` those of
    /// its whole tree, each row then remembering its place in the tree. Returns the number of
    /// rows added.
    int AddFolder(const QString& folder, bool withSubfolders = false);
    /// The rows' places in the folder trees they were added with (path -> "a/b"), for the
    /// batch to mirror; rows added otherwise are not named.
    std::map<std::string, std::string> Subfolders() const;
    /// Full paths of all rows in the order the list shows them (sorted by a column once the
    /// user clicked its header, else in the order they were added).
    QStringList Paths() const;
    /// Rows sort by what a column means, not by its text: sizes by bytes, dates by time,
    /// resolutions by pixel count, names by their bytes (as a folder is listed). Equal values
    /// keep path order, so the order never depends on how the rows came in.
    static bool RowLessThan(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column);
    /// Removes the rows at these positions.
    void RemoveRows(QList<int> rows);
    /// Removes every row.
    void Clear();
    /// Rows whose details are still being read.
    int PendingDetails() const { return pending_; }

    /// What the last read of the row's file found.
    static RowState State(const QTreeWidgetItem* item);
    /// The type of the row's file as the desktop names it ("JPEG image"); empty until read.
    static QString TypeName(const QTreeWidgetItem* item);
    /// A sentence that says why the row's file cannot be shown; empty for a picture.
    static QString StateSentence(RowState state);
    /// Reads the row's file again when it changed (size, time, identity or existence) since its
    /// details were read. Returns whether it is read again.
    bool RefreshIfChanged(QTreeWidgetItem* item);
    /// RefreshIfChanged for every row (in `folder` only, when given).
    void RefreshChanged(const QString& folder = {});
    /// Takes the texts of the language in use and shows the dates and the marks of every row in
    /// it again.
    void Relabel();

signals:
    /// A row's details were filled in; `changed`: a file read before was read again because it
    /// had changed.
    void detailsRead(QTreeWidgetItem* item, bool changed);
    /// A row is about to be deleted.
    void rowRemoved(QTreeWidgetItem* item);
    /// Every row's details have been read.
    void allDetailsRead();

private:
    struct RowKey {
        QString cleanPath;
        uint64_t device = 0;
        uint64_t inode = 0;
        bool hasIdentity = false;
        // The file as its details were last read, to tell whether it changed since.
        bool read = false;
        bool existed = false;
        int64_t bytes = -1, modifiedNs = 0;
        uint64_t readInode = 0;
    };
    struct Pending {
        quint64 rowId;
        QString path;
    };

    void Forget(QTreeWidgetItem* item);
    void QueueDetails(quint64 rowId, const QString& path);
    void DrainDetailsQueue();
    void OnDetailsRead(quint64 rowId, const FileDetails& details);
    QIcon TypeIcon(const FileDetails& details, const QString& path);
    void ShowState(QTreeWidgetItem* item);
    void Watch(const QString& cleanPath);
    void Unwatch(const QString& cleanPath);

    QTreeWidget* view_;
    // Duplicate test: clean paths and file identities of the rows.
    QSet<QString> paths_;
    QSet<QPair<quint64, quint64>> identities_;
    QHash<quint64, QTreeWidgetItem*> rows_;
    QHash<QTreeWidgetItem*, RowKey> keys_;
    quint64 nextRowId_ = 1;
    int pending_ = 0;
    QHash<QString, QIcon> iconCache_;
    // The language's texts, read once per language rather than once a row.
    void LoadTexts();
    QLocale dateLocale_;
    QString dateFormat_;
    QString marks_[5]; // by RowState
    // The rows' folders, each with the number of rows in it; their changes come together
    // over a short while before the rows are looked at.
    QFileSystemWatcher watcher_;
    QHash<QString, int> watchedFolders_;
    QSet<QString> changedFolders_;
    QTimer changeTimer_;

    // Details are read in order by one pooled worker.
    mutable std::mutex queueMutex_;
    std::deque<Pending> queue_;
    bool draining_ = false;
    std::atomic<bool> closing_{false};
    std::unique_ptr<QThreadPool> pool_;
};
