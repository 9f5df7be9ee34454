/*
 * Keeps a list view's rows free of duplicates and fills in their details in the background.
 * AddFile appends a row under a fresh id and queues it; a worker takes the queue in order, reads
 * the file and posts the result back to this object's thread, where the row is looked up by id and
 * filled. The queue and its draining flag are shared under a mutex, while the rows, the lookup
 * tables and the pending count stay with the object's thread. Forget and Clear also drop queue
 * entries, and a result that still arrives late finds no row and is discarded.
 */
#include "widgets/mainwnd/imagefilelist.h"

#include "imaging/folderlist.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QThreadPool>
#include <QTreeWidget>

#include <algorithm>

namespace {
// On kColName this role holds the row's id, on kColPath the mark that its details have been read.
constexpr int kRowIdRole = Qt::UserRole + 1;
// Has the same number as kSortKeyRole and is kept apart by column: this one is set on kColName,
// sort keys on the resolution, size and date columns. For kColName, RowLessThan compares the text
// and ignores the key.
constexpr int kSubfolderRole = Qt::UserRole + 2;
constexpr int kSortKeyRole = Qt::UserRole + 2; // per column: the value the column's text shows

// A row of the list; the view's sorting asks it for its order.
class FileRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        const QTreeWidget* view = treeWidget();
        return CImageFileList::RowLessThan(*this, other, view ? view->sortColumn() : kColName);
    }
};

// Width times height, then bits per pixel, of a "w x h x bpp" text; a row without one sorts
// first.
QVariant ResolutionKey(const QString& text) {
    // "1920 x 1080 x 24" splits into three parts and gives the pair (2073600, 24). The empty text
    // of an unreadable image gives one part and so an invalid key.
    const QStringList parts = text.split(" x ");
    if (parts.size() != 3) return {};
    return QVariant::fromValue(QPair<qint64, qint64>(parts[0].toLongLong() * parts[1].toLongLong(), parts[2].toLongLong()));
}
} // namespace

// Returns from inside the switch when the column decides. A tie breaks out to the path comparison,
// which settles it because AddFile admits a clean path once.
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
        if (!ka.isValid()) break;
        const auto ra = ka.value<QPair<qint64, qint64>>();
        const auto rb = kb.value<QPair<qint64, qint64>>();
        if (ra != rb) return ra < rb;
        break;
    }
    case kColName: {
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
    // With one thread, a drain started while the former one is just ending waits for it, so two
    // drains do not overlap.
    pool_->setMaxThreadCount(1);
}

CImageFileList::~CImageFileList() {
    // Makes the worker stop at its next check. A file being read is still finished, and
    // waitForDone holds the destructor until then, because the worker uses this object's members.
    closing_ = true;
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
    }
    pool_->waitForDone();
}

bool CImageFileList::AddFile(const QString& path) {
    RowKey key;
    key.cleanPath = CleanAbsolutePath(path);
    // A file that stat cannot reach has no identity and is tested by path alone. Both tests run
    // before anything is changed, so a refused file leaves no trace.
    key.hasIdentity = FileIdentity(key.cleanPath, key.device, key.inode);
    if (paths_.contains(key.cleanPath)) return false;
    if (key.hasIdentity && identities_.contains({key.device, key.inode})) return false;

    const QString name = QFileInfo(key.cleanPath).fileName();
    auto* item = new FileRow(view_);
    item->setText(kColName, name.isEmpty() ? key.cleanPath : name);
    item->setText(kColPath, key.cleanPath);
    // Ids count up and are not reused, even after Clear. A pointer would not do as the worker's
    // key, since a new row may get a deleted row's address.
    const quint64 id = nextRowId_++;
    item->setData(kColName, kRowIdRole, id);

    paths_.insert(key.cleanPath);
    if (key.hasIdentity) identities_.insert({key.device, key.inode});
    rows_.insert(id, item);
    keys_.insert(item, key);
    ++pending_;
    QueueDetails(id, key.cleanPath);
    return true;
}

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
        if (i < places.size() && !places[i].empty())
            view_->topLevelItem(view_->topLevelItemCount() - 1)
                ->setData(kColName, kSubfolderRole, QFile::decodeName(places[i].c_str()));
    }
    return added;
}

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

// Must run while the item is still valid: the rowRemoved receivers and the lookups below use it,
// and the caller deletes it afterwards.
void CImageFileList::Forget(QTreeWidgetItem* item) {
    emit rowRemoved(item);
    auto key = keys_.find(item);
    if (key != keys_.end()) {
        paths_.remove(key->cleanPath);
        if (key->hasIdentity) identities_.remove({key->device, key->inode});
        keys_.erase(key);
    }
    const quint64 id = item->data(kColName, kRowIdRole).toULongLong();
    rows_.remove(id);
    // A row still unread leaves the pending count here. If the worker already holds its entry,
    // OnDetailsRead finds no row and does not lower the count again.
    if (!item->data(kColPath, kRowIdRole).toBool()) --pending_;
    {
        std::lock_guard lock(queueMutex_);
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [id](const Pending& p) { return p.rowId == id; }),
                     queue_.end());
    }
}

void CImageFileList::RemoveRows(QList<int> selected) {
    if (selected.isEmpty()) return;
    // Deleting from the highest position down keeps the lower ones valid: with rows 2 and 5,
    // deleting 2 first would move 5 to 4.
    std::sort(selected.begin(), selected.end());
    view_->setUpdatesEnabled(false);
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        QTreeWidgetItem* item = view_->topLevelItem(*it);
        Forget(item);
        delete item;
    }
    view_->setUpdatesEnabled(true);
    // If the removed rows were the last unread ones, no later OnDetailsRead would announce the
    // end.
    if (PendingDetails() == 0) emit allDetailsRead();
}

void CImageFileList::Clear() {
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
    }
    paths_.clear();
    identities_.clear();
    rows_.clear();
    keys_.clear();
    pending_ = 0;
    view_->clear();
    emit allDetailsRead();
}

void CImageFileList::QueueDetails(quint64 rowId, const QString& path) {
    bool start = false;
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back({rowId, path});
        // The flag is tested and set under the lock in which the worker finds the queue empty and
        // clears it. A new entry is therefore either seen by the running worker or starts a new
        // one.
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
                draining_ = false;
                return;
            }
            next = queue_.front();
            queue_.pop_front();
        }
        // Runs without the lock, so that a slow disk does not hold up QueueDetails on the other
        // thread.
        FileDetails details = ReadFileDetails(next.path);
        const quint64 id = next.rowId;
        // Widgets and the row tables belong to this object's thread, so the result is posted
        // there. Qt drops a post still undelivered when the object is destroyed.
        QMetaObject::invokeMethod(
            this, [this, id, details] { OnDetailsRead(id, details); }, Qt::QueuedConnection);
    }
}

QIcon CImageFileList::TypeIcon(const FileDetails& details, const QString& path) {
    // Keyed by type, not by file: the first file of a type settles the icon for later ones, even
    // when it came from the path.
    const QString cacheKey = details.iconName + '|' + details.genericIconName;
    auto cached = iconCache_.find(cacheKey);
    if (cached != iconCache_.end()) return cached.value();
    QIcon icon = QIcon::fromTheme(details.iconName);
    if (icon.isNull()) icon = QIcon::fromTheme(details.genericIconName);
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileInfo(path));
    iconCache_.insert(cacheKey, icon);
    return icon;
}

void CImageFileList::OnDetailsRead(quint64 rowId, const FileDetails& details) {
    QTreeWidgetItem* item = rows_.value(rowId);
    if (!item) return;
    item->setData(kColResolution, kSortKeyRole, ResolutionKey(details.resolution));
    item->setText(kColResolution, details.resolution);
    // Without statOk the size and date cells stay empty and get no sort key, which RowLessThan
    // orders first.
    if (details.statOk) {
        item->setData(kColSize, kSortKeyRole, qint64(details.bytes));
        item->setData(kColDate, kSortKeyRole, qint64(details.created));
        item->setText(kColSize, details.sizeText);
        item->setText(kColDate, details.dateText);
        item->setIcon(kColName, TypeIcon(details, item->text(kColPath)));
        item->setToolTip(kColName, details.typeName);
    }
    item->setData(kColPath, kRowIdRole, true); // details read
    --pending_;
    emit detailsRead(item);
    if (PendingDetails() == 0) emit allDetailsRead();
}

