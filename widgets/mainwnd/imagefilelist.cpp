// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/mainwnd/imagefilelist.h"

#include "imaging/folderlist.h"
#include "widgets/translate.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QThreadPool>
#include <QTreeWidget>

#include <algorithm>

#include <sys/stat.h>

namespace {
// Keeps a tree view of image files, refuses files already listed, and fills in each row's details
// from a background thread. AddFile registers a row and queues its read; DrainDetailsQueue reads
// on the pool's single thread and posts the result to OnDetailsRead, which finds the row by its
// id. Folder changes pass through a short timer to RefreshChanged, which queues again the rows
// whose file differs from the last read. The queue and draining_ are shared with the worker under
// queueMutex_; the row maps and pending_ have no lock and must stay on the object's own thread.
constexpr int kRowIdRole = Qt::UserRole + 1;
constexpr int kSubfolderRole = Qt::UserRole + 2;
// Has the same number as kSubfolderRole. The two do not collide because the name column holds the
// sub-folder, while sort keys are stored on the size, date and resolution columns.
constexpr int kSortKeyRole = Qt::UserRole + 2; // per column: the value the column's text shows
constexpr int kStateRole = Qt::UserRole + 3;   // column 0: RowState
constexpr int kTypeNameRole = Qt::UserRole + 4; // column 0: the type's description
// Changes in a folder come in bursts (a batch writing, a copy): they are looked at once the
// burst has paused this long.
constexpr int kChangeDelayMs = 300;

// A row of the list; the view's sorting asks it for its order.
class FileRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        const QTreeWidget* view = treeWidget();
        // A row outside a view has no sort column and is compared by name.
        return CImageFileList::RowLessThan(*this, other, view ? view->sortColumn() : kColName);
    }
};

// Width times height, then bits per pixel, of a "w x h x bpp" text; a row without one sorts
// first.
QVariant ResolutionKey(const QString& text) {
    const QStringList parts = text.split(" x ");
    if (parts.size() != 3) return {};
    // "100 x 50 x 24" gives (5000, 24) and "50 x 100 x 8" gives (5000, 8), so the second sorts
    // first through its smaller depth.
    return QVariant::fromValue(QPair<qint64, qint64>(parts[0].toLongLong() * parts[1].toLongLong(), parts[2].toLongLong()));
}
// Names as people sort them: letter case aside, and runs of digits by their value ("img2"
// before "img10"). Zero when they are the same that way.
int CompareNames(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Runs are compared as text, without conversion to a number, so a run of any length
            // cannot overflow. Leading zeros are dropped down to the last digit, which keeps "000"
            // as "0".
            QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
            while (da.size() > 1 && da.front() == '0') da = da.mid(1);
            while (db.size() > 1 && db.front() == '0') db = db.mid(1);
            // Without leading zeros the longer run is the larger number: in "img2" and "img10" the
            // runs have 1 and 2 digits, so "img2" comes first. Runs of equal length compare digit
            // by digit.
            if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0) return c;
            i = ei;
            j = ej;
            continue;
        }
        const QString ca = QString(a[i]).toCaseFolded(), cb = QString(b[j]).toCaseFolded();
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // Everything matched so far, so the name with characters left sorts after the shorter one:
    // "img" before "img2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

} // namespace

bool CImageFileList::RowLessThan(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column) {
    const QVariant ka = a.data(column, kSortKeyRole);
    const QVariant kb = b.data(column, kSortKeyRole);
    switch (column) {
    case kColSize:
    case kColDate:
        // Rows whose size and date could not be read sort before every other.
        if (ka.isValid() != kb.isValid()) return !ka.isValid();
        if (ka.isValid() && ka.toLongLong() != kb.toLongLong()) return ka.toLongLong() < kb.toLongLong();
        break;
    case kColResolution: {
        if (ka.isValid() != kb.isValid()) return !ka.isValid();
        // Neither row has a resolution here, so the path decides.
        if (!ka.isValid()) break;
        const auto ra = ka.value<QPair<qint64, qint64>>();
        const auto rb = kb.value<QPair<qint64, qint64>>();
        if (ra != rb) return ra < rb;
        break;
    }
    case kColName: {
        if (const int c = CompareNames(a.text(kColName), b.text(kColName)); c != 0) return c < 0;
        // Names that differ only in case or leading zeros keep one order, their bytes'.
        const QByteArray na = QFile::encodeName(a.text(kColName));
        const QByteArray nb = QFile::encodeName(b.text(kColName));
        if (na != nb) return na < nb;
        break;
    }
    default: break;
    }
    return QFile::encodeName(a.text(kColPath)) < QFile::encodeName(b.text(kColPath));
}

CImageFileList::CImageFileList(QTreeWidget* view, QObject* parent)
    : QObject(parent), view_(view), pool_(std::make_unique<QThreadPool>()) {
    qRegisterMetaType<FileDetails>();
    // With one thread the files are read one after another, in the order they were queued.
    pool_->setMaxThreadCount(1);
    LoadTexts();
    changeTimer_.setSingleShot(true);
    changeTimer_.setInterval(kChangeDelayMs);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& folder) {
        changedFolders_.insert(folder);
        // Each new change restarts the timer, so it fires only after a pause, and a folder
        // reported many times is in the set once.
        changeTimer_.start();
    });
    connect(&changeTimer_, &QTimer::timeout, this, [this] {
        // The set is emptied before the work starts, so changes reported later collect for the
        // next round.
        const QSet<QString> folders = std::exchange(changedFolders_, {});
        for (const QString& folder : folders) RefreshChanged(folder);
    });
}

// Stops the worker before the members it uses go away. Emptying the queue leaves at most the file
// being read to wait for, and the lock must be released before waitForDone, since the worker takes
// it to finish.
CImageFileList::~CImageFileList() {
    closing_ = true;
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
    }
    pool_->waitForDone();
}

// Returns false when the file is already listed, either by its clean path or, through a link, by
// device and inode. A file that does not exist has no identity and is checked by path alone.
bool CImageFileList::AddFile(const QString& path) {
    RowKey key;
    key.cleanPath = CleanAbsolutePath(path);
    key.hasIdentity = FileIdentity(key.cleanPath, key.device, key.inode);
    if (paths_.contains(key.cleanPath)) return false;
    if (key.hasIdentity && identities_.contains({key.device, key.inode})) return false;

    const QString name = QFileInfo(key.cleanPath).fileName();
    auto* item = new FileRow(view_);
    // A path such as "/" has no file name, and the full path stands in for it.
    item->setText(kColName, name.isEmpty() ? key.cleanPath : name);
    item->setText(kColPath, key.cleanPath);
    // Ids are not reused, so a late result for a removed row can never land on a newer one.
    const quint64 id = nextRowId_++;
    item->setData(kColName, kRowIdRole, id);

    paths_.insert(key.cleanPath);
    if (key.hasIdentity) identities_.insert({key.device, key.inode});
    Watch(key.cleanPath);
    rows_.insert(id, item);
    keys_.insert(item, key);
    // pending_ counts rows waiting for details. It goes up once per queued read and down in
    // OnDetailsRead or, when the row goes first, in Forget.
    ++pending_;
    QueueDetails(id, key.cleanPath);
    return true;
}

// Returns how many rows were added; files already listed are not counted, and a folder that cannot
// be listed gives 0.
int CImageFileList::AddFolder(const QString& folder, bool withSubfolders) {
    QString chosen = folder;
    // Trailing blanks from a typed path, unless the folder's name really ends in them.
    if (!QFileInfo(chosen).isDir()) chosen = chosen.trimmed();
    std::vector<std::string> files, places;
    std::string error;
    const std::string root = QFile::encodeName(QFileInfo(chosen).absoluteFilePath()).toStdString();
    if (!(withSubfolders ? imaging::ListImageFilesInTree(root, files, places, error)
                         : imaging::ListImageFiles(root, files, error)))
        return 0;
    int added = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!AddFile(QFile::decodeName(files[i].c_str()))) continue;
        ++added;
        // Only the tree listing fills `places`; after a plain listing it is empty, hence the check
        // of the index.
        if (i < places.size() && !places[i].empty())
            view_->topLevelItem(view_->topLevelItemCount() - 1)
                ->setData(kColName, kSubfolderRole, QFile::decodeName(places[i].c_str()));
    }
    return added;
}

// Maps the path of a row to the sub-folder stored with it. Rows without one are left out, so a
// missing key means no sub-folder.
std::map<std::string, std::string> CImageFileList::Subfolders() const {
    std::map<std::string, std::string> places;
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = view_->topLevelItem(i);
        const QString place = item->data(kColName, kSubfolderRole).toString();
        if (!place.isEmpty()) places[item->text(kColPath).toStdString()] = place.toStdString();
    }
    return places;
}

QStringList CImageFileList::Paths() const {
    // A sorted view puts changed rows in place on its next turn of the event loop; the batch
    // takes them as the user sees them then.
    if (view_->isSortingEnabled()) view_->sortItems(view_->sortColumn(), view_->header()->sortIndicatorOrder());
    QStringList paths;
    for (int i = 0; i < view_->topLevelItemCount(); ++i) paths << view_->topLevelItem(i)->text(kColPath);
    return paths;
}

// Removes every trace of a row except the item itself, which the caller deletes afterwards.
// rowRemoved goes out first, while the item and its data can still be read.
void CImageFileList::Forget(QTreeWidgetItem* item) {
    emit rowRemoved(item);
    auto key = keys_.find(item);
    if (key != keys_.end()) {
        Unwatch(key->cleanPath);
        paths_.remove(key->cleanPath);
        if (key->hasIdentity) identities_.remove({key->device, key->inode});
        keys_.erase(key);
    }
    const quint64 id = item->data(kColName, kRowIdRole).toULongLong();
    rows_.remove(id);
    // A row whose details were already read has left the count. One still being read is counted
    // out here, and OnDetailsRead ignores its result because the id is gone from rows_.
    if (!item->data(kColPath, kRowIdRole).toBool()) --pending_;
    {
        std::lock_guard lock(queueMutex_);
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [id](const Pending& p) { return p.rowId == id; }),
                     queue_.end());
    }
}

void CImageFileList::RemoveRows(QList<int> selected) {
    if (selected.isEmpty()) return;
    // Rows are deleted from the highest index down, so the remaining indices stay right: with 2
    // and 5 selected, deleting 5 leaves row 2 in its place. The indices must be valid and
    // distinct.
    std::sort(selected.begin(), selected.end());
    view_->setUpdatesEnabled(false);
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        QTreeWidgetItem* item = view_->topLevelItem(*it);
        Forget(item);
        delete item;
    }
    view_->setUpdatesEnabled(true);
    // The removed rows may have been the last ones waiting, and no further result would then
    // announce the end.
    if (PendingDetails() == 0) emit allDetailsRead();
}

void CImageFileList::Clear() {
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
    }
    // The maps point at the view's items, so they are emptied before view_->clear() deletes those.
    // A read still under way finds no row and is dropped.
    paths_.clear();
    identities_.clear();
    rows_.clear();
    keys_.clear();
    pending_ = 0;
    // Qt prints a warning when removePaths gets an empty list.
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    watchedFolders_.clear();
    changedFolders_.clear();
    changeTimer_.stop();
    view_->clear();
    emit allDetailsRead();
}

void CImageFileList::QueueDetails(quint64 rowId, const QString& path) {
    bool start = false;
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back({rowId, path});
        // Only the call that finds no worker running starts one; otherwise the running worker
        // picks up the new entry.
        if (!draining_) {
            draining_ = true;
            start = true;
        }
    }
    if (start) pool_->start([this] { DrainDetailsQueue(); });
}

void CImageFileList::DrainDetailsQueue() {
    for (;;) {
        Pending next;
        {
            std::lock_guard lock(queueMutex_);
            if (queue_.empty() || closing_) {
                // Cleared under the same lock as the check for an empty queue. Otherwise
                // QueueDetails could add an entry between the two, see a worker still marked as
                // running, and leave the entry unread.
                draining_ = false;
                return;
            }
            next = queue_.front();
            queue_.pop_front();
        }
        // Runs without the lock, so a slow disk does not hold up adding or removing rows.
        FileDetails details = ReadFileDetails(next.path);
        const quint64 id = next.rowId;
        // Runs OnDetailsRead in this object's thread, where the view may be touched. The id
        // travels instead of the item pointer, since the row may be deleted in the meantime.
        QMetaObject::invokeMethod(
            this, [this, id, details] { OnDetailsRead(id, details); }, Qt::QueuedConnection);
    }
}

QIcon CImageFileList::TypeIcon(const FileDetails& details, const QString& path) {
    // Icons are cached per pair of names, so the theme is searched once for each pair. The path
    // matters only when the theme has neither icon, and the icon found for that first file then
    // serves the others.
    const QString cacheKey = details.iconName + '|' + details.genericIconName;
    auto cached = iconCache_.find(cacheKey);
    if (cached != iconCache_.end()) return cached.value();
    QIcon icon = QIcon::fromTheme(details.iconName);
    if (icon.isNull()) icon = QIcon::fromTheme(details.genericIconName);
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileInfo(path));
    iconCache_.insert(cacheKey, icon);
    return icon;
}

RowState CImageFileList::State(const QTreeWidgetItem* item) {
    // A row not read yet has no value in this role, and toInt() makes that 0; OnDetailsRead's test
    // for a first read relies on RowState::Unread being 0.
    return item ? RowState(item->data(kColName, kStateRole).toInt()) : RowState::Unread;
}

QString CImageFileList::TypeName(const QTreeWidgetItem* item) {
    return item ? item->data(kColName, kTypeNameRole).toString() : QString();
}

QString CImageFileList::StateSentence(RowState state) {
    switch (state) {
    case RowState::Missing: return LangTextOr(1000, 1032, "This file no longer exists.");
    case RowState::NotImage: return LangTextOr(1000, 1033, "This file is not a picture.");
    case RowState::Unreadable: return LangTextOr(1000, 1034, "This picture cannot be read (damaged or of an unknown kind).");
    default: return {};
    }
}

void CImageFileList::ShowState(QTreeWidgetItem* item) {
    const RowState state = State(item);
    const QString& mark = marks_[int(state)];
    // States without a mark keep the text OnDetailsRead put there; the others show their mark in
    // place of a resolution.
    if (!mark.isEmpty()) item->setText(kColResolution, mark);
    // A file that is gone stays listed, greyed, until the user removes it or it comes back.
    const QBrush grey = view_->palette().brush(QPalette::Disabled, QPalette::Text);
    for (int c = 0; c < kColCount; ++c) {
        const bool greyed = state == RowState::Missing || (c == kColResolution && !mark.isEmpty());
        // An empty QVariant removes an earlier grey, so a file that came back shows in the normal
        // colour again.
        item->setData(c, Qt::ForegroundRole, greyed ? QVariant(grey) : QVariant());
    }
    // The date text is made from the stored seconds, so Relabel can change its form without
    // reading the file again.
    const QVariant created = item->data(kColDate, kSortKeyRole);
    item->setText(kColDate, created.isValid() ? ListDateText(created.toLongLong(), dateLocale_, dateFormat_) : QString());
}

void CImageFileList::LoadTexts() {
    dateLocale_ = LanguageLocale();
    dateFormat_ = ListDateFormat();
    marks_[int(RowState::Missing)] = LangTextOr(1000, 1028, "Missing");
    marks_[int(RowState::NotImage)] = LangTextOr(1000, 1029, "Not a picture");
    marks_[int(RowState::Unreadable)] = LangTextOr(1000, 1030, "Cannot be read");
}

// The texts must be loaded first, since ShowState takes the marks and the date format from the
// members.
void CImageFileList::Relabel() {
    LoadTexts();
    for (int i = 0; i < view_->topLevelItemCount(); ++i) ShowState(view_->topLevelItem(i));
}

void CImageFileList::Watch(const QString& cleanPath) {
    const QString folder = QFileInfo(cleanPath).absolutePath();
    // Counts the listed files per folder, starting from zero for a new one. Only the first file
    // adds the folder to the watcher, and Unwatch removes it with the last.
    if (watchedFolders_[folder]++ == 0) watcher_.addPath(folder);
}

void CImageFileList::Unwatch(const QString& cleanPath) {
    const QString folder = QFileInfo(cleanPath).absolutePath();
    auto it = watchedFolders_.find(folder);
    if (it == watchedFolders_.end()) return;
    if (--*it == 0) {
        watchedFolders_.erase(it);
        watcher_.removePath(folder);
    }
}

bool CImageFileList::RefreshIfChanged(QTreeWidgetItem* item) {
    auto key = keys_.find(item);
    if (key == keys_.end() || !key->read) return false; // its first read is still to come
    struct stat st{};
    const bool exists = ::stat(QFile::encodeName(key->cleanPath).constData(), &st) == 0;
    // A file missing both times counts as unchanged. Otherwise size, inode and modification time
    // must all agree; the inode catches a file replaced by another of the same size and time.
    const bool same = exists == key->existed &&
                      (!exists || (int64_t(st.st_size) == key->bytes && uint64_t(st.st_ino) == key->readInode &&
                                   int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == key->modifiedNs));
    if (same) return false;
    // Until the new details arrive, further changes in the folder do not queue this row again, so
    // it is counted in pending_ only once.
    key->read = false;
    item->setData(kColPath, kRowIdRole, false);
    ++pending_;
    QueueDetails(item->data(kColName, kRowIdRole).toULongLong(), key->cleanPath);
    return true;
}

void CImageFileList::RefreshChanged(const QString& folder) {
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = view_->topLevelItem(i);
        // An empty folder checks every row. Otherwise the folder is derived from the path as Watch
        // does it, so the two strings match.
        if (folder.isEmpty() || QFileInfo(item->text(kColPath)).absolutePath() == folder) RefreshIfChanged(item);
    }
}

void CImageFileList::OnDetailsRead(quint64 rowId, const FileDetails& details) {
    QTreeWidgetItem* item = rows_.value(rowId);
    if (!item) return;
    auto key = keys_.find(item);
    const bool again = State(item) != RowState::Unread;
    if (key != keys_.end()) {
        key->read = true;
        key->existed = details.exists;
        key->bytes = details.statBytes;
        key->modifiedNs = details.modifiedNs;
        // Kept apart from the identity taken in AddFile: Forget must remove the pair that was
        // entered then, even if the file has since been replaced.
        key->readInode = details.inode;
    }
    // The order decides: a damaged "photo.png" exists, has no resolution and is of an image type,
    // so it is Unreadable; a "notes.txt" ends as NotImage.
    const RowState state = !details.exists                 ? RowState::Missing
                           : !details.resolution.isEmpty() ? RowState::Image
                           : details.imageType             ? RowState::Unreadable
                                                           : RowState::NotImage;
    item->setData(kColName, kStateRole, int(state));
    item->setData(kColName, kTypeNameRole, details.typeName);
    item->setData(kColResolution, kSortKeyRole, ResolutionKey(details.resolution));
    item->setText(kColResolution, ResolutionShown(details));
    item->setData(kColSize, kSortKeyRole, details.statOk ? QVariant(qint64(details.bytes)) : QVariant());
    item->setData(kColDate, kSortKeyRole, details.statOk ? QVariant(qint64(details.created)) : QVariant());
    item->setText(kColSize, details.statOk ? details.sizeText : QString());
    item->setIcon(kColName, details.statOk ? TypeIcon(details, item->text(kColPath)) : QIcon());
    // For an Image row the sentence is empty, which also clears a tooltip left from an earlier
    // state.
    item->setToolTip(kColName, details.statOk ? details.typeName : StateSentence(state));
    item->setToolTip(kColResolution, StateSentence(state));
    // Needs the state and the date key stored above, and comes after the resolution text so that a
    // mark can replace it.
    ShowState(item);
    // On the path column this role is a flag, not the row id. Forget reads it to tell whether the
    // row still counts in pending_.
    item->setData(kColPath, kRowIdRole, true); // details read
    --pending_;
    emit detailsRead(item, again);
    if (PendingDetails() == 0) emit allDetailsRead();
}
