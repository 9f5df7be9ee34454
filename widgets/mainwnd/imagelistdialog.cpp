// SPDX-License-Identifier: GPL-3.0-or-later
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

#include <QAction>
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
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The texts up to kCannotOpenFile are fallbacks: each is passed to LangTextOr as the wording to
// use when the language file supplies none for its section and key.
constexpr const char* kEmptyListHint = "Add images with the Add Images and Add Folder buttons, or drag files and folders here.";
constexpr const char* kEmptyListMessage = "The list is empty: add images first.";
constexpr const char* kRemoveQuestion = "Remove the selected images from the list? The files stay on disk.";
constexpr const char* kClearQuestion = "Remove all the images from the list? The files stay on disk.";
// %1 becomes the number of rows and %2 the number of selected rows, so with 12 rows and 3 selected
// it reads "Files listed: 12, selected: 3". A translation has to keep both markers, because
// CountText fills them in that order.
constexpr const char* kCountText = "Files listed: %1, selected: %2";
// The %1 belongs to OpenOrShowAddress, which gets this text unfilled from OpenWithDesktop.
constexpr const char* kCannotOpenFile = "No program could be started to open %1.";
// The size the window asks for where the screen has room.
constexpr int kWantedWidth = 1100, kWantedHeight = 640;

// The window's buttons and their built-in texts (the language file replaces them).
constexpr int kProcessButtonId = 1017;
constexpr int kHelpButtonId = 1019;
// One row describes a button completely: BuildControls makes it, ApplyLanguage translates it by
// ctrlId and langKey. The two numbers are separate series that overlap: 1002 is the control id of
// Add Images but the language key of Add Folder.
struct ButtonSpec {
    int ctrlId;
    const char* objectName;
    const char* text;
    int langKey;                          // section 1000
    void (CImageListDialog::*onClick)(); // null: the button opens a menu
};
// The order here is the order of the buttons from left to right. The two entries without a handler
// get theirs in BuildMenus, which opens a menu under them.
constexpr ButtonSpec kButtons[] = {
    {1002, "addImagesButton", "添加图片(&A)...", 1001, &CImageListDialog::OnAddImages},
    {1016, "addFolderButton", "添加文件夹(&F)...", 1002, &CImageListDialog::OnAddFolder},
    {1003, "removeButton", "移除(&R)", 1003, &CImageListDialog::OnRemove},
    {1004, "clearButton", "清空(&C)", 1004, &CImageListDialog::OnClear},
    {kProcessButtonId, "processButton", "处理(&P)...", 1005, nullptr},
    {kHelpButtonId, "helpButton", "帮助(&H)", 1010, nullptr},
};

// The text, starting width and language key of one list column; the key is looked up in section
// 1000.
struct HeaderSpec {
    const char* text;
    int width;
    int langKey;
};
// Indexed by ListColumn, so the entries must stand in the order of that enum. A column added to
// the enum without an entry here would still compile and leave a null text and a width of 0.
constexpr HeaderSpec kHeaders[kColCount] = {
    {"File Name", 150, 1014}, {"Resolution", 130, 1015}, {"File Size", 90, 1016},
    {"Date", 190, 1017},      {"Full Path", 300, 1018},
};

// An entry of the Process menu. The command is stored as the action's data, by which
// PrepareProcessMenu finds the entry again to retranslate it, and is what OnCommand dispatches on.
struct CommandSpec {
    int command;
    const char* text;
    int langKey;
};
// A new entry also needs a case in OnCommand, as unknown commands are silently ignored there.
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
    // The cell is painted first and the lines after it, so a selection background does not cover
    // them. Only the right and bottom edges are drawn; the neighbouring cells supply the other
    // two, which keeps the lines one pixel wide. The painter is shared by the cells of a paint
    // pass, so the changed pen has to be restored.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

// Gives a control its number and its object name. ApplyLanguage hands the same numbers to
// SetItemText and FindControl, so a number changed at a call of this function must change there
// too.
void Number(QObject* control, int ctrlId, const char* objectName) {
    control->setProperty("ctrlId", ctrlId);
    control->setObjectName(QString::fromLatin1(objectName));
}


} // namespace

// The build order matters. BuildMenus connects processButton_ and helpButton_, which BuildControls
// creates, and ApplyLanguage writes into the list, the hint, the preview and the labels, so it
// comes last. app may be null: the window then keeps its built-in texts, and the language and help
// commands do nothing.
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

// Connections with this window as receiver end by themselves only in ~QObject, but ~QWidget has
// deleted the child widgets before that. The slots could therefore still run in between, which is
// why the model is cut off by hand here.
CImageListDialog::~CImageListDialog() {
    // The list's model reports its rows going away while the children are deleted, after the
    // hint it would update is gone.
    disconnect(list_->model(), nullptr, this, nullptr);
}

// Creates the widgets, connects them and lays them out. The list drives the rest: its model's
// signals update the hint and the count, its selection starts the details timer, and the signals
// of files_ keep the side panel in step with the row in shownItem_.
void CImageListDialog::BuildControls() {
    auto* buttons = new QHBoxLayout;
    for (const ButtonSpec& entry : kButtons) {
        auto* button = new QPushButton(QString::fromUtf8(entry.text), this);
        Number(button, entry.ctrlId, entry.objectName);
        button->setAccessibleName(SpokenName(button->text()));
        // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter pressed
        // elsewhere in the window could then click one of them.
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
        // Copied so that the lambda captures the number by value; h refers to an array that is
        // gone by the time the button is clicked.
        const int command = h.command;
        connect(button, &QPushButton::clicked, this, [this, command] { OnCommand(command); });
    }

    list_ = new QTreeWidget(this);
    Number(list_, 1011, "imageList");
    list_->setAccessibleName(LangTextOr(1000, 1026, "Image list"));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area the reported point is relative to the viewport, not to the list widget, so
    // it is mapped from there. Mapping from list_ would shift the menu by the height of the
    // header.
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PrepareListMenu()->popup(list_->viewport()->mapToGlobal(at));
    });
    connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item) OpenWithDesktop(item->text(kColPath));
    });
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
    // Handles just the first click on a header. Enabling sorting sorts at once by the header's
    // current indicator, so the indicator is set to the clicked column, ascending, beforehand.
    // From the second click on the view reverses or changes the order without help.
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (list_->isSortingEnabled()) return; // the view flips the order itself
        list_->header()->setSortIndicator(column, Qt::AscendingOrder);
        list_->setSortingEnabled(true);
    });
    // A drop aimed at the list passes up to the dialog, whose dropEvent adds the files; the tree
    // widget's own drop handling stays out of it.
    list_->setAcceptDrops(false);
    list_->header()->setStretchLastSection(true);
    list_->setItemDelegate(new GridDelegate(list_));
    // Created after the list because it keeps its rows in list_. Code that wants rows added or
    // removed goes through files_, which tracks their paths and identities for the duplicate test.
    files_ = new CImageFileList(list_, this);
    // Lets eventFilter see a plain Delete key before the tree view does.
    list_->installEventFilter(this);
    // While the list is empty, its middle says how to fill it.
    emptyHint_ = new QLabel(list_->viewport());
    emptyHint_->setObjectName("emptyListHint");
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    emptyHint_->setForegroundRole(QPalette::PlaceholderText);
    auto* hintLayout = new QVBoxLayout(list_->viewport());
    hintLayout->addWidget(emptyHint_);
    // Runs after each change in the number of rows, both when rows come or go one by one and when
    // the model is reset as a whole. Both policies are set each time, so an emptied list gets its
    // hint back and loses its scroll bar again.
    const auto showHint = [this] {
        const bool empty = list_->topLevelItemCount() == 0;
        emptyHint_->setVisible(empty);
        // The columns are wider than the list; with no rows there is nothing to scroll to.
        list_->setHorizontalScrollBarPolicy(empty ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        UpdateCount();
    };
    connect(list_->model(), &QAbstractItemModel::rowsInserted, this, showHint);
    connect(list_->model(), &QAbstractItemModel::rowsRemoved, this, showHint);
    connect(list_->model(), &QAbstractItemModel::modelReset, this, showHint);
    // No signal has come yet for the empty list, so the starting state is set by hand. countLabel_
    // does not exist at this point, which UpdateCount allows for.
    showHint();
    connect(files_, &CImageFileList::allDetailsRead, this, &CImageListDialog::allDetailsRead);
    // Details arrive later from the worker, for rows in list order. Only those of the row shown in
    // the panel matter here; the others have already been filled into the list. On a first read
    // the preview is left alone, since ShowSelectedDetails has already given it the path.
    connect(files_, &CImageFileList::detailsRead, this, [this](QTreeWidgetItem* item, bool changed) {
        if (item != shownItem_) return;
        ShowDetailsOf(item);
        // The picture shown was replaced or has gone: the preview follows.
        if (changed) preview_->ShowFile(CImageFileList::State(item) == RowState::Missing ? QString() : item->text(kColPath));
    });
    // The signal comes before the row is deleted. Letting go of it here keeps shownItem_ from
    // pointing at a deleted item, which ApplyLanguage and ShownIndex would otherwise use.
    connect(files_, &CImageFileList::rowRemoved, this, [this](QTreeWidgetItem* item) {
        if (item == shownItem_) ClearDetails();
    });
    // The count follows a selection change immediately, while the details wait for the timer.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &CImageListDialog::UpdateCount);

    preview_ = new CPreviewWnd(this);
    Number(preview_, 1077, "preview");
    preview_->setAccessibleName(LangTextOr(1000, 1027, "Preview"));
    preview_->setMinimumSize(200, 180);
    connect(preview_, &CPreviewWnd::doubleClicked, this, [this] { OpenWithDesktop(preview_->Path()); });
    // ShowDetailsOf leaves the placeholder empty for a row read as a picture. A sentence that is
    // already there, for instance that the file is missing, explains more than a failed decode and
    // is kept.
    connect(preview_, &CPreviewWnd::loadFinished, this, [this](bool ok) {
        // A file that is listed as a picture but does not decode says so in the pane.
        if (!ok && shownItem_ && preview_->Placeholder().isEmpty())
            preview_->SetPlaceholder(CImageFileList::StateSentence(RowState::Unreadable));
    });

    auto makeEdit = [this](int ctrlId, const char* name, const char* accessible) {
        auto* edit = new QLineEdit(this);
        Number(edit, ctrlId, name);
        edit->setAccessibleName(QString::fromUtf8(accessible));
        edit->setReadOnly(true);
        // Read-only: the Tab key passes them by; a screen reader still reads them.
        edit->setFocusPolicy(Qt::NoFocus);
        return edit;
    };
    resolutionEdit_ = makeEdit(1012, "resolutionEdit", "分辨率");
    sizeEdit_ = makeEdit(1013, "sizeEdit", "文件大小");
    dateEdit_ = makeEdit(1014, "dateEdit", "日期");
    typeIcon_ = new QLabel(this);
    Number(typeIcon_, 1015, "typeIcon");
    typeIcon_->setAccessibleName(QString::fromUtf8("图像类型"));
    typeIcon_->setFixedSize(36, 36);
    typeText_ = new QLabel(this);
    typeText_->setObjectName("typeText");
    typeText_->setWordWrap(true);
    typeText_->setAccessibleName(QString::fromUtf8("图像类型"));
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(typeIcon_);
    typeRow->addWidget(typeText_, 1);

    // The labels are made as numbered widgets, not as plain strings given to the form, so that
    // ApplyLanguage can translate them by number and copy their words to the fields beside them.
    auto makeLabel = [this](int ctrlId, const char* name, const char* text) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        Number(label, ctrlId, name);
        label->setAccessibleName(SpokenName(label->text()));
        return label;
    };
    auto* form = new QFormLayout;
    form->addRow(makeLabel(1026, "resolutionLabel", "分辨率:"), resolutionEdit_);
    form->addRow(makeLabel(1027, "sizeLabel", "文件大小:"), sizeEdit_);
    form->addRow(makeLabel(1028, "dateLabel", "日期:"), dateEdit_);
    form->addRow(makeLabel(1029, "typeLabel", "图像类型:"), typeRow);

    auto* side = new QVBoxLayout;
    side->addWidget(preview_, 1);
    side->addLayout(form);
    side->addStretch(0);
    auto* sideBox = new QWidget(this);
    sideBox->setLayout(side);
    sideBox->setMinimumWidth(220);
    sideBox->setMaximumWidth(300);
    side->setContentsMargins(0, 0, 0, 0);

    countLabel_ = new QLabel(this);
    countLabel_->setObjectName("listCount");
    auto* listColumn = new QVBoxLayout;
    listColumn->addWidget(list_, 1);
    listColumn->addWidget(countLabel_);
    list_->setMinimumWidth(300);

    auto* body = new QHBoxLayout;
    body->addLayout(listColumn, 3);
    body->addWidget(sideBox, 1);

    auto* top = new QVBoxLayout(this);
    top->addLayout(buttons);
    top->addLayout(body, 1);
    FitToScreen();
    UpdateCount();
}

// Takes the wanted size, cut to the screen less an allowance for the frame, but not below what the
// layout needs. On a free area of 1024 by 600 this gives min(1100, 1008) = 1008 by min(640, 552) =
// 552; on 1920 by 1080 it gives the full 1100 by 640. If minimumSizeHint is larger than the screen
// allows, it wins.
void CImageListDialog::FitToScreen() {
    const QScreen* shown = screen();
    const QRect room = shown ? shown->availableGeometry() : QRect(0, 0, kWantedWidth, kWantedHeight);
    // What the window manager adds around it (title bar, borders), which the window itself
    // does not know before it is shown.
    constexpr int kFrameWidth = 16, kFrameHeight = 48;
    resize(std::max(std::min(kWantedWidth, room.width() - kFrameWidth), minimumSizeHint().width()),
           std::max(std::min(kWantedHeight, room.height() - kFrameHeight), minimumSizeHint().height()));
}

// FitToScreen could only estimate the frame; here its real size is known. The correction is made
// once, so a window hidden and shown again stays where the user left it.
void CImageListDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (fitted_) return;
    fitted_ = true;
    // The first showing: where the window manager put it, it must fit within the screen.
    const QScreen* shown = screen();
    if (!shown) return;
    const QRect room = shown->availableGeometry();
    QRect frame = frameGeometry();
    if (room.contains(frame)) return;
    // QRect::right() is the last column inside, left + width - 1, hence the + 1. With a free area
    // from 0 to 1919 and a frame 1116 wide at 900, the limit is 1919 - 1116 + 1 = 804, and the
    // frame then ends exactly at 1919. The outer max wins when the frame is wider than the area,
    // so its left edge stays visible. The next line does the same for the height.
    frame.moveLeft(std::max(room.left(), std::min(frame.left(), room.right() - frame.width() + 1)));
    frame.moveTop(std::max(room.top(), std::min(frame.top(), room.bottom() - frame.height() + 1)));
    move(frame.topLeft());
}

// Only Escape without modifiers is swallowed; other keys keep the behaviour of QDialog.
void CImageListDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // The dialog would close on it and end the program with the list in it.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Builds the menus once with their built-in texts. Translation is left to the moment a menu opens:
// aboutToShow runs PrepareProcessMenu or PrepareHelpMenu, and the list's menu is filled anew by
// PrepareListMenu. A language switch therefore does not have to touch them.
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
    connect(processButton_, &QPushButton::clicked, this, [this] { PopUnder(processMenu_, processButton_); });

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
    // These three actions carry their command as data, and PrepareHelpMenu tells them apart by it
    // when it sets their texts. Their order in the menu can change freely.
    for (QAction* action : {install, help, about}) {
        const int command = action->data().toInt();
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    connect(helpMenu_, &QMenu::aboutToShow, this, &CImageListDialog::PrepareHelpMenu);
    connect(helpButton_, &QPushButton::clicked, this, [this] { PopUnder(helpMenu_, helpButton_); });
    // The filter notes whether the click that follows comes from a key or the mouse; PopUnder
    // needs to know.
    for (QPushButton* button : {processButton_, helpButton_}) button->installEventFilter(this);
    // Fills the language submenu now, so it has its items even before the Help menu is first
    // opened.
    PrepareHelpMenu();

    listMenu_ = new QMenu(this);
    listMenu_->setObjectName("listMenu");
    BuildShortcuts();
}

// Each shortcut is an action added to the window itself. That makes it work wherever the focus is
// within the window, without any menu having been opened.
void CImageListDialog::BuildShortcuts() {
    const struct {
        QList<QKeySequence> keys;
        void (CImageListDialog::*run)();
    } shortcuts[] = {
        {{QKeySequence::Open, QKeySequence(Qt::Key_Insert)}, &CImageListDialog::OnAddImages},
        {{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)}, &CImageListDialog::OnAddFolder},
        {{QKeySequence::Delete}, &CImageListDialog::OnRemove},
        {{QKeySequence::HelpContents}, &CImageListDialog::OnOnlineHelp},
    };
    for (const auto& s : shortcuts) {
        auto* action = new QAction(this);
        action->setShortcuts(s.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, s.run);
        // An action's shortcut is live only once the action belongs to a widget; having the window
        // as parent is not enough.
        addAction(action);
    }
    // Ctrl+Q closes the window as its close box does.
    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);
}

// Opens the menu at the lower left corner of its button and returns at once, without waiting for a
// choice. The keyOpened_ mark is used up here, so a later opening by mouse does not inherit it.
void CImageListDialog::PopUnder(QMenu* menu, QPushButton* button) {
    const bool fromKeyboard = keyOpened_ == button;
    keyOpened_ = nullptr;
    menu->popup(button->mapToGlobal(button->rect().bottomLeft()));
    // From the keyboard the menu needs an item to start on, as a menu bar's does.
    if (fromKeyboard) {
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isEnabled()) {
                menu->setActiveAction(action);
                break;
            }
    }
}

// Fills the list's context menu for the present selection and language. clear() deletes the
// actions made for the last opening, since the menu owns them, so neither actions nor connections
// pile up. Entries that act on selected rows are disabled when there is no selection, and Select
// All when the list is empty.
QMenu* CImageListDialog::PrepareListMenu() {
    listMenu_->clear();
    const bool any = !list_->selectedItems().isEmpty();
    auto add = [this](const QString& text, void (CImageListDialog::*run)(), bool enabled, const QKeySequence& key = {}) {
        QAction* action = listMenu_->addAction(text);
        action->setEnabled(enabled);
        if (!key.isEmpty()) action->setShortcut(key);
        connect(action, &QAction::triggered, this, run);
        return action;
    };
    add(LangTextOr(1000, 1022, "&Open"), &CImageListDialog::OnOpenSelected, any);
    add(LangTextOr(1000, 1023, "Open the containing fol&der"), &CImageListDialog::OnOpenSelectedFolder, any);
    listMenu_->addSeparator();
    add(LangTextOr(1000, 1024, "&Remove from the list"), &CImageListDialog::OnRemove, any, QKeySequence::Delete);
    listMenu_->addSeparator();
    add(LangTextOr(1000, 1001, "添加图片(&A)..."), &CImageListDialog::OnAddImages, true, QKeySequence::Open);
    add(LangTextOr(1000, 1002, "添加文件夹(&F)..."), &CImageListDialog::OnAddFolder, true);
    QAction* all = listMenu_->addAction(LangTextOr(1000, 1025, "Select a&ll"));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(list_->topLevelItemCount() > 0);
    connect(all, &QAction::triggered, list_, &QTreeWidget::selectAll);
    return listMenu_;
}

QString CImageListDialog::CountText() const {
    return LangTextOr(1000, 1021, kCountText).arg(list_->topLevelItemCount()).arg(list_->selectionModel()->selectedRows().size());
}

void CImageListDialog::UpdateCount() {
    // The test is needed because showHint calls this while BuildControls is still running, before
    // the label is made.
    if (countLabel_) countLabel_->setText(CountText());
}

// The single way out to other programs for activated rows, the context menu and a double click on
// the preview. The path goes out as a file URL. An empty path, as when the preview shows no file,
// does nothing.
void CImageListDialog::OpenWithDesktop(const QString& path) {
    if (path.isEmpty()) return;
    OpenOrShowAddress(this, QUrl::fromLocalFile(path).toString(), LangTextOr(1000, 1035, kCannotOpenFile));
}

// Opens one file even if several rows are selected: the first that selectedItems gives, which need
// not be the topmost row.
void CImageListDialog::OnOpenSelected() {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (!selected.isEmpty()) OpenWithDesktop(selected.front()->text(kColPath));
}

void CImageListDialog::OnOpenSelectedFolder() {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // absolutePath works on the text of the path, so the folder can still be opened when the
    // listed file itself has gone.
    if (!selected.isEmpty()) OpenWithDesktop(QFileInfo(selected.front()->text(kColPath)).absolutePath());
}

// Matches actions to kProcessItems by command and not by position, so the two need not be in the
// same order.
void CImageListDialog::PrepareProcessMenu() {
    for (QAction* action : processMenu_->actions()) {
        for (const CommandSpec& item : kProcessItems)
            if (action->data().toInt() == item.command)
                action->setText(LangTextOr(1000, item.langKey, item.text));
    }
}

// Runs at each opening of the Help menu, and once from BuildMenus. Separators and the submenu
// carry no command of their own; the submenu's title is therefore set separately below the switch.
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
    // A title's position is its language number: it is the key into Files() and the offset from
    // kCmdLanguageFirst. The third title has k = 2, gets the command kCmdLanguageFirst + 2, and
    // OnCommand turns that back into SwitchLanguage(2).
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
        // At most one entry is checked, even if two entries lead to the same file. With no
        // language path in use, none is. Because the menu is rebuilt at each opening, the mark
        // follows LanguagePath and not the last click.
        if (!checked && it != files.end() && !inUse.isEmpty() && it->second == inUse) {
            action->setChecked(true);
            checked = true;
        }
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
}

// The meeting point of the Process, Help and language menus and the hidden batch buttons.
// Languages take the range from kCmdLanguageFirst up to but not including kCmdLanguageEnd and are
// handled before the switch. The texts are renewed only when SwitchLanguage reports success.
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

// Puts the language in use into the open window, at the start and after a switch. It leaves the
// menus alone on purpose: rebuilding the language menu from here would delete the very action
// whose triggered signal is still being delivered.
void CImageListDialog::ApplyLanguage() {
    emptyHint_->setText(LangTextOr(9000, 9011, kEmptyListHint));
    list_->setAccessibleName(LangTextOr(1000, 1026, "Image list"));
    preview_->setAccessibleName(LangTextOr(1000, 1027, "Preview"));
    UpdateCount();
    files_->Relabel();
    // Relabel has just rewritten the row's date and marks, and the panel holds copies of them, so
    // it must be filled again afterwards.
    if (shownItem_) ShowDetailsOf(shownItem_);
    if (app_ && app_->LanguageLoaded()) {
        CLangTable& lang = app_->Lang();
        // Must precede the SetItemText calls, which name a control by number alone and depend on
        // this to know the window.
        lang.SetTarget(this);
        for (const ButtonSpec& entry : kButtons) lang.SetItemText(entry.ctrlId, 1000, entry.langKey);
        // The first number is the label's control id, the last a language key. The first three
        // labels share the keys of the matching column headers; 1026 with key 1015, for example,
        // is the resolution in both places.
        lang.SetItemText(1026, 1000, 1015);
        lang.SetItemText(1027, 1000, 1016);
        lang.SetItemText(1028, 1000, 1017);
        lang.SetItemText(1029, 1000, 1019);
        // Column headers take the text as it comes, an empty one too.
        for (int c = 0; c < kColCount; ++c) list_->headerItem()->setText(c, lang.GetText(1000, kHeaders[c].langKey));
    }
    // A screen reader names each control as the window shows it, in the language shown.
    for (const ButtonSpec& entry : kButtons)
        if (auto* button = qobject_cast<QPushButton*>(FindControl(this, entry.ctrlId)))
            button->setAccessibleName(SpokenName(button->text()));
    // The hidden batch buttons keep their built-in texts; a screen reader that lists them hears
    // the Process menu's words for them.
    const struct {
        int ctrlId, langKey;
        const char* builtIn;
    } hidden[] = {{1005, 1006, "Batch Resize"}, {1006, 1007, "Batch Convert"}, {1007, 1008, "Batch Watermark"},
                  {1009, 1009, "Batch Rotate"}, {1008, 1040, "Batch Recipe"}};
    for (const auto& h : hidden)
        if (auto* button = qobject_cast<QPushButton*>(FindControl(this, h.ctrlId)))
            button->setAccessibleName(SpokenName(LangTextOr(1000, h.langKey, h.builtIn)));
    // The type icon and the type text both belong to label 1029, so that label appears twice and
    // gives both the same spoken name.
    const struct {
        QWidget* field;
        int labelId;
    } fields[] = {{resolutionEdit_, 1026}, {sizeEdit_, 1027}, {dateEdit_, 1028}, {typeIcon_, 1029}, {typeText_, 1029}};
    for (const auto& f : fields)
        if (auto* label = qobject_cast<QLabel*>(FindControl(this, f.labelId))) {
            label->setAccessibleName(SpokenName(label->text()));
            f.field->setAccessibleName(SpokenName(label->text()));
        }
}

// ---- the list ----

bool CImageListDialog::AddFile(const QString& path) { return files_->AddFile(path); }

// Leaves withSubfolders at its default of false, so a folder dropped on the window adds only its
// own files. Just the Add Folder button offers the whole tree.
int CImageListDialog::AddFolder(const QString& folder) { return files_->AddFolder(folder); }

QStringList CImageListDialog::Paths() const { return files_->Paths(); }

// The position of the row in the panel, matching the order of Paths(), for the recipe wizard to
// start on. Without such a row, or when the item is not found (-1), it is 0, the first file.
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

// A cancelled file dialog that gives back no files leaves the list as it was. Files already listed
// are turned away one by one by AddFile.
void CImageListDialog::OnAddImages() {
    const QStringList files = Dialogs().OpenImageFiles(this, ImageNameFilters());
    for (const QString& file : files) AddFile(file);
}

void CImageListDialog::OnAddFolder() {
    CFolderBrowser browser; // no owner, nothing preselected
    // Any result but 1 leaves the list unchanged.
    if (browser.BrowsePictures() != 1) return;
    files_->AddFolder(browser.folder, browser.withSubfolders);
}

void CImageListDialog::OnRemove() {
    if (!Dialogs().AskYesNo(this, LangTextOr(9000, 9005, kRemoveQuestion))) return;
    // The positions are gathered after the question is answered, so a change to the rows while it
    // was open cannot make them stale. They go to RemoveRows in one call, since removing one row
    // shifts all those below it.
    QList<int> selected;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) selected << index.row();
    files_->RemoveRows(selected);
}

// Watches the two menu buttons and the list. For the buttons it only takes notes and passes the
// event on, so that they still react to it; for a plain Delete in the list it acts and returns
// true, which keeps the key from the view.
bool CImageListDialog::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == processButton_ || watched == helpButton_) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select)
            keyOpened_ = static_cast<QPushButton*>(watched);
    }
    // A key press does not always end in a click. Without this a leftover mark would make the next
    // mouse click open the menu as if from the keyboard.
    if ((watched == processButton_ || watched == helpButton_) && event->type() == QEvent::MouseButtonPress)
        keyOpened_ = nullptr;
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        OnRemove();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CImageListDialog::OnClear() {
    if (!Dialogs().AskYesNo(this, LangTextOr(9000, 9004, kClearQuestion))) return;
    // Empties the panel first, so shownItem_ is null before the rows are deleted.
    ClearDetails();
    files_->Clear();
}

// Shows the topmost selected row in the side panel. It normally runs from detailsTimer_, once a
// burst of selection changes has settled.
void CImageListDialog::ShowSelectedDetails() {
    // Matters for a direct call: a timer still running would otherwise repeat the work shortly
    // after.
    detailsTimer_.stop();
    int first = -1;
    // selectedRows follows the order of selection, not of the list, so the smallest row number is
    // searched for. Selecting rows 7, 3 and 5 in that order shows row 3.
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        if (first < 0 || index.row() < first) first = index.row();
    if (first < 0) return; // nothing selected: the panel keeps the last file
    QTreeWidgetItem* item = list_->topLevelItem(first);
    // Set before the refresh, since the detailsRead handler ignores rows other than shownItem_ and
    // the new details must reach the panel.
    shownItem_ = item;
    // A file that changed since it was listed is read again; the panel follows when it is.
    files_->RefreshIfChanged(item);
    ShowDetailsOf(item);
    const QString path = item->text(kColPath);
    preview_->ShowFile(CImageFileList::State(item) == RowState::Missing ? QString() : path);
    emit detailsShown(path);
}

// Copies the row's texts into the panel without touching the disk. The list is the one source for
// both, so this has to be called again whenever the shown row changes.
void CImageListDialog::ShowDetailsOf(QTreeWidgetItem* item) {
    resolutionEdit_->setText(item->text(kColResolution));
    sizeEdit_->setText(item->text(kColSize));
    dateEdit_->setText(item->text(kColDate));
    typeIcon_->setPixmap(item->icon(kColName).pixmap(32, 32));
    const RowState state = CImageFileList::State(item);
    const QString sentence = CImageFileList::StateSentence(state);
    const QString type = CImageFileList::TypeName(item);
    // The conditional applies to the whole test: a missing file, or one without a type name yet,
    // shows what stands in the resolution column, and others show the type name.
    typeText_->setText(state == RowState::Missing || type.isEmpty() ? item->text(kColResolution) : type);
    typeIcon_->setToolTip(type);
    preview_->SetPlaceholder(sentence);
}

// Forgets the shown row before emptying the fields, then empties the preview as well. It does not
// change the selection or the list.
void CImageListDialog::ClearDetails() {
    shownItem_ = nullptr;
    for (QLineEdit* edit : {resolutionEdit_, sizeEdit_, dateEdit_}) edit->clear();
    typeIcon_->clear();
    typeIcon_->setToolTip({});
    typeText_->clear();
    preview_->SetPlaceholder({});
    preview_->ShowFile({});
}

void CImageListDialog::RefreshChangedFiles() { files_->RefreshChanged(); }

// ---- help ----

void CImageListDialog::OnOnlineHelp() {
    if (!app_) return;
    OpenOrShowAddress(this, app_->HelpUrl(),
                      LangTextOr(9000, 9027, "No web browser could be started to show the user guide: %1"));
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
    // A mixed drop is taken in part: local files and folders go to AddPath, other addresses are
    // passed over.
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

// After a batch the listed files may have been written over: the list shows them as they are.
void CImageListDialog::OnBatchResize() {
    if (!ListHasFiles()) return;
    // Paths() is in the order the list shows, so a click on a column header also decides the order
    // of the batch. Subfolders() lets the results mirror the folder tree the files were added
    // from.
    RunResizeWizard(this, Paths(), files_->Subfolders());
    RefreshChangedFiles();
}

void CImageListDialog::OnBatchConvert() {
    if (!ListHasFiles()) return;
    RunConvertWizard(this, Paths(), files_->Subfolders());
    RefreshChangedFiles();
}

void CImageListDialog::OnBatchWatermark() {
    if (!ListHasFiles()) return;
    // watermark_ belongs to the window, so each watermark run started from here is given the same
    // object.
    RunWatermarkWizard(this, Paths(), watermark_, files_->Subfolders());
    RefreshChangedFiles();
}

void CImageListDialog::OnBatchRotate() {
    if (!ListHasFiles()) return;
    RunRotateWizard(this, Paths(), files_->Subfolders());
    RefreshChangedFiles();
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
