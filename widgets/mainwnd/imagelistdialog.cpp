// The main window.
#include "widgets/mainwnd/imagelistdialog.h"

#include "app/converterapp.h"
#include "widgets/appicon.h"
#include "widgets/batchwizard.h"
#include "widgets/dialogs/folderbrowser.h"
#include "widgets/mainwnd/dialogprovider.h"
#include "widgets/mainwnd/previewwnd.h"
#include "widgets/mainwnd/shellitem.h"
#include "widgets/translate.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr const char* kEmptyListHint = "Add images with the Add Images and Add Folder buttons, or drag files and folders here.";
constexpr const char* kEmptyListMessage = "The list is empty: add images first.";

// The window's buttons and their built-in texts (the language file replaces them).
constexpr int kProcessButtonId = 1017;
constexpr int kHelpButtonId = 1019;
struct ButtonSpec {
    int ctrlId;
    const char* objectName;
    const char* text;
    const char* accessible;
    int langKey;                          // section 1000
    void (CImageListDialog::*onClick)(); // null: the button opens a menu
};
constexpr ButtonSpec kButtons[] = {
    {1002, "addImagesButton", "添加图片...", "Add images", 1001, &CImageListDialog::OnAddImages},
    {1016, "addFolderButton", "添加文件夹...", "Add folder", 1002, &CImageListDialog::OnAddFolder},
    {1003, "removeButton", "移除", "Remove selected images", 1003, &CImageListDialog::OnRemove},
    {1004, "clearButton", "清空", "Clear the list", 1004, &CImageListDialog::OnClear},
    {kProcessButtonId, "processButton", "处理...", "Process", 1005, nullptr},
    {kHelpButtonId, "helpButton", "帮助", "Help", 1010, nullptr},
};

struct HeaderSpec {
    const char* text;
    int width;
    int langKey;
};
constexpr HeaderSpec kHeaders[kColCount] = {
    {"File Name", 150, 1014}, {"Resolution", 130, 1015}, {"File Size", 90, 1016},
    {"Date", 190, 1017},      {"Full Path", 300, 1018},
};

struct CommandSpec {
    int command;
    const char* text;
    int langKey;
};
constexpr CommandSpec kProcessItems[] = {
    {kCmdBatchResize, "调整图片大小(&S)...", 1006},
    {kCmdBatchConvert, "转换格式(&F)...", 1007},
    {kCmdBatchWatermark, "创建水印(&W)...", 1008},
    {kCmdBatchRotate, "调整旋转角度(&R)...", 1009},
    {kCmdBatchRecipe, "批量处理配方(&C)...", 1040},
};

// Draws the list's grid lines under each cell, keeping the style's selection colours.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

void Number(QObject* control, int ctrlId, const char* objectName) {
    control->setProperty("ctrlId", ctrlId);
    control->setObjectName(QString::fromLatin1(objectName));
}


} // namespace

CImageListDialog::CImageListDialog(CConverterApp* app, QWidget* parent) : QDialog(parent), app_(app) {
    setWindowTitle(kAppTitle);
    setObjectName("imageListDialog");
    setWindowIcon(AppIcon());
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setAcceptDrops(true);
    BuildControls();
    BuildMenus();

    detailsTimer_.setSingleShot(true);
    detailsTimer_.setInterval(kDetailsDelayMs);
    connect(&detailsTimer_, &QTimer::timeout, this, &CImageListDialog::ShowSelectedDetails);
    // Every selection change restarts the timer, so a burst updates the details once.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { detailsTimer_.start(); });

    ApplyLanguage();
}

CImageListDialog::~CImageListDialog() {
    // The list's model reports its rows going away while the children are deleted, after the
    // hint it would update is gone.
    disconnect(list_->model(), nullptr, this, nullptr);
}

void CImageListDialog::BuildControls() {
    auto* buttons = new QHBoxLayout;
    for (const ButtonSpec& entry : kButtons) {
        auto* button = new QPushButton(QString::fromUtf8(entry.text), this);
        Number(button, entry.ctrlId, entry.objectName);
        button->setAccessibleName(entry.accessible);
        button->setAutoDefault(false);
        buttons->addWidget(button);
        if (entry.onClick) connect(button, &QPushButton::clicked, this, entry.onClick);
        if (entry.ctrlId == kProcessButtonId) processButton_ = button;
        if (entry.ctrlId == kHelpButtonId) helpButton_ = button;
    }
    buttons->addStretch(1);

    // The batch commands also exist as hidden buttons, reachable through the Process menu.
    const struct {
        int ctrlId;
        const char* name;
        const char* text;
        int command;
    } hidden[] = {{1005, "batchResizeButton", "Batch Resize", kCmdBatchResize},
                  {1006, "batchConvertButton", "Batch Convert", kCmdBatchConvert},
                  {1007, "batchWatermarkButton", "Batch Watermark", kCmdBatchWatermark},
                  {1009, "batchRotateButton", "Batch Rotate", kCmdBatchRotate},
                  {1008, "batchRecipeButton", "Batch Recipe", kCmdBatchRecipe}};
    for (const auto& h : hidden) {
        auto* button = new QPushButton(h.text, this);
        Number(button, h.ctrlId, h.name);
        button->setAccessibleName(h.text);
        button->setAutoDefault(false);
        button->hide();
        const int command = h.command;
        connect(button, &QPushButton::clicked, this, [this, command] { OnCommand(command); });
    }

    list_ = new QTreeWidget(this);
    Number(list_, 1011, "imageList");
    list_->setAccessibleName("Image list");
    list_->setColumnCount(kColCount);
    QStringList headers;
    for (const HeaderSpec& h : kHeaders) headers << h.text;
    list_->setHeaderLabels(headers);
    for (int c = 0; c < kColCount; ++c) list_->setColumnWidth(c, kHeaders[c].width);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAllColumnsShowFocus(true);
    // Rows keep the order they came in until the user clicks a column header; from then on
    // the list stays sorted by that column, and a batch takes the files in that order.
    list_->setSortingEnabled(false);
    list_->header()->setSectionsClickable(true);
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (list_->isSortingEnabled()) return; // the view flips the order itself
        list_->header()->setSortIndicator(column, Qt::AscendingOrder);
        list_->setSortingEnabled(true);
    });
    list_->setAcceptDrops(false);
    list_->header()->setStretchLastSection(true);
    list_->setItemDelegate(new GridDelegate(list_));
    files_ = new CImageFileList(list_, this);
    list_->installEventFilter(this);
    // While the list is empty, its middle says how to fill it.
    emptyHint_ = new QLabel(list_->viewport());
    emptyHint_->setObjectName("emptyListHint");
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    emptyHint_->setForegroundRole(QPalette::PlaceholderText);
    auto* hintLayout = new QVBoxLayout(list_->viewport());
    hintLayout->addWidget(emptyHint_);
    const auto showHint = [this] { emptyHint_->setVisible(list_->topLevelItemCount() == 0); };
    connect(list_->model(), &QAbstractItemModel::rowsInserted, this, showHint);
    connect(list_->model(), &QAbstractItemModel::rowsRemoved, this, showHint);
    connect(list_->model(), &QAbstractItemModel::modelReset, this, showHint);
    connect(files_, &CImageFileList::allDetailsRead, this, &CImageListDialog::allDetailsRead);
    connect(files_, &CImageFileList::detailsRead, this, [this](QTreeWidgetItem* item) {
        if (item == shownItem_) ShowDetailsOf(item);
    });
    connect(files_, &CImageFileList::rowRemoved, this, [this](QTreeWidgetItem* item) {
        if (item == shownItem_) shownItem_ = nullptr;
    });

    preview_ = new CPreviewWnd(this);
    Number(preview_, 1077, "preview");
    preview_->setAccessibleName("Preview");
    preview_->setMinimumSize(240, 220);

    auto makeEdit = [this](int ctrlId, const char* name, const char* accessible) {
        auto* edit = new QLineEdit(this);
        Number(edit, ctrlId, name);
        edit->setAccessibleName(accessible);
        edit->setReadOnly(true);
        return edit;
    };
    resolutionEdit_ = makeEdit(1012, "resolutionEdit", "Resolution");
    sizeEdit_ = makeEdit(1013, "sizeEdit", "File size");
    dateEdit_ = makeEdit(1014, "dateEdit", "Date");
    typeIcon_ = new QLabel(this);
    Number(typeIcon_, 1015, "typeIcon");
    typeIcon_->setAccessibleName("Image type");
    typeIcon_->setFixedSize(36, 36);

    auto makeLabel = [this](int ctrlId, const char* name, const char* text, const char* accessible) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        Number(label, ctrlId, name);
        label->setAccessibleName(accessible);
        return label;
    };
    auto* form = new QFormLayout;
    form->addRow(makeLabel(1026, "resolutionLabel", "分辨率:", "Resolution label"), resolutionEdit_);
    form->addRow(makeLabel(1027, "sizeLabel", "文件大小:", "File size label"), sizeEdit_);
    form->addRow(makeLabel(1028, "dateLabel", "日期:", "Date label"), dateEdit_);
    form->addRow(makeLabel(1029, "typeLabel", "图像类型:", "Image type label"), typeIcon_);

    auto* side = new QVBoxLayout;
    side->addWidget(preview_, 1);
    side->addLayout(form);
    side->addStretch(0);
    auto* sideBox = new QWidget(this);
    sideBox->setLayout(side);
    sideBox->setFixedWidth(300);
    side->setContentsMargins(0, 0, 0, 0);

    auto* body = new QHBoxLayout;
    body->addWidget(list_, 1);
    body->addWidget(sideBox);

    auto* top = new QVBoxLayout(this);
    top->addLayout(buttons);
    top->addLayout(body, 1);
    resize(1100, 600);
}

void CImageListDialog::BuildMenus() {
    processMenu_ = new QMenu(this);
    processMenu_->setObjectName("processMenu");
    for (const CommandSpec& item : kProcessItems) {
        QAction* action = processMenu_->addAction(QString::fromUtf8(item.text));
        action->setData(item.command);
        const int command = item.command;
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    connect(processMenu_, &QMenu::aboutToShow, this, &CImageListDialog::PrepareProcessMenu);
    connect(processButton_, &QPushButton::clicked, this, [this] {
        processMenu_->popup(processButton_->mapToGlobal(processButton_->rect().bottomLeft()));
    });

    helpMenu_ = new QMenu(this);
    helpMenu_->setObjectName("helpMenu");
    QAction* install = helpMenu_->addAction(QString::fromUtf8("安装/卸载快捷菜单项(&S)"));
    install->setData(int(kCmdInstallShellItem));
    languageMenu_ = new QMenu(QString::fromUtf8("语言"), helpMenu_);
    languageMenu_->setObjectName("languageMenu");
    helpMenu_->addMenu(languageMenu_);
    helpMenu_->addSeparator();
    QAction* help = helpMenu_->addAction(QString::fromUtf8("在线帮助(&H)"));
    help->setData(int(kCmdOnlineHelp));
    helpMenu_->addSeparator();
    QAction* about = helpMenu_->addAction(QString::fromUtf8("关于(&A)..."));
    about->setData(int(kCmdAbout));
    for (QAction* action : {install, help, about}) {
        const int command = action->data().toInt();
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    connect(helpMenu_, &QMenu::aboutToShow, this, &CImageListDialog::PrepareHelpMenu);
    connect(helpButton_, &QPushButton::clicked, this, [this] {
        helpMenu_->popup(helpButton_->mapToGlobal(helpButton_->rect().bottomLeft()));
    });
    PrepareHelpMenu();
}

void CImageListDialog::PrepareProcessMenu() {
    for (QAction* action : processMenu_->actions()) {
        for (const CommandSpec& item : kProcessItems)
            if (action->data().toInt() == item.command)
                action->setText(LangTextOr(1000, item.langKey, item.text));
    }
}

void CImageListDialog::PrepareHelpMenu() {
    for (QAction* action : helpMenu_->actions()) {
        switch (action->data().toInt()) {
        case kCmdInstallShellItem: action->setText(LangTextOr(1000, 1011, "安装/卸载快捷菜单项(&S)")); break;
        case kCmdOnlineHelp: action->setText(LangTextOr(1000, 1012, "在线帮助(&H)")); break;
        case kCmdAbout: action->setText(LangTextOr(1000, 1013, "关于(&A)...")); break;
        }
    }
    languageMenu_->setTitle(LangTextOr(1000, 1020, "语言"));

    // The submenu lists the discovered languages, the one in use checked; with none found
    // it keeps its single "Default" item.
    languageMenu_->clear();
    const QStringList titles = app_ ? app_->Lang().Titles() : QStringList();
    if (titles.isEmpty()) {
        QAction* def = languageMenu_->addAction("Default");
        def->setData(int(kCmdLanguageFirst));
        connect(def, &QAction::triggered, this, [this] { OnCommand(kCmdLanguageFirst); });
        return;
    }
    const QString inUse = app_->LanguagePath();
    bool checked = false;
    const auto& files = app_->Lang().Files();
    for (qsizetype k = 0; k < titles.size(); ++k) {
        QAction* action = languageMenu_->addAction(titles[k]);
        const int command = kCmdLanguageFirst + int(k);
        action->setData(command);
        action->setCheckable(true);
        auto it = files.find(unsigned(k));
        if (!checked && it != files.end() && !inUse.isEmpty() && it->second == inUse) {
            action->setChecked(true);
            checked = true;
        }
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
}

void CImageListDialog::OnCommand(int command) {
    if (command >= kCmdLanguageFirst && command < kCmdLanguageEnd) {
        if (app_ && app_->SwitchLanguage(unsigned(command - kCmdLanguageFirst))) ApplyLanguage();
        return;
    }
    switch (command) {
    case kCmdBatchResize: OnBatchResize(); break;
    case kCmdBatchConvert: OnBatchConvert(); break;
    case kCmdBatchWatermark: OnBatchWatermark(); break;
    case kCmdBatchRotate: OnBatchRotate(); break;
    case kCmdBatchRecipe: OnBatchRecipe(); break;
    case kCmdOnlineHelp: OnOnlineHelp(); break;
    case kCmdInstallShellItem: OnInstallShellItem(); break;
    case kCmdAbout: OnAbout(); break;
    default: break;
    }
}

void CImageListDialog::ApplyLanguage() {
    emptyHint_->setText(LangTextOr(9000, 9011, kEmptyListHint));
    if (!app_ || !app_->LanguageLoaded()) return;
    CLangTable& lang = app_->Lang();
    lang.SetTarget(this);
    for (const ButtonSpec& entry : kButtons) lang.SetItemText(entry.ctrlId, 1000, entry.langKey);
    lang.SetItemText(1026, 1000, 1015);
    lang.SetItemText(1027, 1000, 1016);
    lang.SetItemText(1028, 1000, 1017);
    lang.SetItemText(1029, 1000, 1019);
    // Column headers take the text as it comes, an empty one too.
    for (int c = 0; c < kColCount; ++c) list_->headerItem()->setText(c, lang.GetText(1000, kHeaders[c].langKey));
}

// ---- the list ----

bool CImageListDialog::AddFile(const QString& path) { return files_->AddFile(path); }

int CImageListDialog::AddFolder(const QString& folder) { return files_->AddFolder(folder); }

QStringList CImageListDialog::Paths() const { return files_->Paths(); }

int CImageListDialog::ShownIndex() const {
    const int index = shownItem_ ? list_->indexOfTopLevelItem(shownItem_) : 0;
    return std::max(0, index);
}

int CImageListDialog::PendingDetails() const { return files_->PendingDetails(); }

void CImageListDialog::AddPath(const QString& path) {
    if (QFileInfo(path).isDir())
        AddFolder(path);
    else
        AddFile(path);
}

void CImageListDialog::OnAddImages() {
    const QStringList files = Dialogs().OpenImageFiles(this, ImageNameFilters());
    for (const QString& file : files) AddFile(file);
}

void CImageListDialog::OnAddFolder() {
    CFolderBrowser browser; // no owner, nothing preselected
    if (browser.BrowsePictures() != 1) return;
    files_->AddFolder(browser.folder, browser.withSubfolders);
}

void CImageListDialog::OnRemove() {
    if (!Dialogs().AskYesNo(this, LangTextOr(9000, 9005, "Do you really want to remove selected images?")))
        return;
    QList<int> selected;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) selected << index.row();
    files_->RemoveRows(selected);
}

bool CImageListDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        OnRemove();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CImageListDialog::OnClear() {
    if (!Dialogs().AskYesNo(this, LangTextOr(9000, 9004, "Do you really want to remove all the images?")))
        return;
    shownItem_ = nullptr;
    files_->Clear();
}

void CImageListDialog::ShowSelectedDetails() {
    detailsTimer_.stop();
    int first = -1;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        if (first < 0 || index.row() < first) first = index.row();
    if (first < 0) return; // nothing selected: the panel keeps the last file
    QTreeWidgetItem* item = list_->topLevelItem(first);
    shownItem_ = item;
    ShowDetailsOf(item);
    const QString path = item->text(kColPath);
    preview_->ShowFile(path);
    emit detailsShown(path);
}

void CImageListDialog::ShowDetailsOf(QTreeWidgetItem* item) {
    resolutionEdit_->setText(item->text(kColResolution));
    sizeEdit_->setText(item->text(kColSize));
    dateEdit_->setText(item->text(kColDate));
    typeIcon_->setPixmap(item->icon(kColName).pixmap(32, 32));
    typeIcon_->setToolTip(item->toolTip(kColName));
}

// ---- help ----

void CImageListDialog::OnOnlineHelp() {
    if (!app_) return;
    const QString url = app_->HelpUrl();
    if (Dialogs().OpenUrl(url)) return;
    const QUrl parsed(url);
    Dialogs().Inform(this, LangTextOr(9000, 9027, "No web browser could be started to show the user guide: %1")
                               .arg(parsed.isLocalFile() ? parsed.toLocalFile() : url));
}

void CImageListDialog::OnAbout() { Dialogs().ShowAbout(this); }

// ---- drag and drop ----

void CImageListDialog::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
    }
    event->ignore();
}

void CImageListDialog::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data || !data->hasUrls()) return event->ignore();
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) AddPath(url.toLocalFile());
    event->acceptProposedAction();
}

// ---- batch commands and the context-menu item ----

bool CImageListDialog::ListHasFiles() {
    if (list_->topLevelItemCount() > 0) return true;
    Dialogs().Inform(this, LangTextOr(9000, 9012, kEmptyListMessage));
    return false;
}

void CImageListDialog::OnBatchResize() {
    if (ListHasFiles()) RunConvertWizard(this, Paths(), files_->Subfolders());
}

void CImageListDialog::OnBatchConvert() {
    if (ListHasFiles()) RunConvertWizard(this, Paths(), files_->Subfolders());
}

void CImageListDialog::OnBatchWatermark() {
    if (ListHasFiles()) RunWatermarkWizard(this, Paths(), watermark_, files_->Subfolders());
}

void CImageListDialog::OnBatchRotate() {
    if (ListHasFiles()) RunRotateWizard(this, Paths(), files_->Subfolders());
}

void CImageListDialog::OnBatchRecipe() {
    if (ListHasFiles()) RunRecipeWizard(this, Paths(), files_->Subfolders(), ShownIndex());
}

void CImageListDialog::OnInstallShellItem() {
    if (ToggleShellItem() == ShellItemChange::Installed)
        Dialogs().Inform(this, LangTextOr(9000, 9001, "安装成功!"));
    else
        Dialogs().Inform(this, LangTextOr(9000, 9002, "卸载成功!"));
}
