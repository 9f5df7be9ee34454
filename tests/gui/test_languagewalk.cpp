// SPDX-License-Identifier: GPL-3.0-or-later
// Walks every page of the batch wizards, the main window with its menus and the program's
// dialogs in each shipped language and with the built-in texts: each accelerator (Alt+letter)
// is claimed once per page or window, and an English interface shows no Chinese text.
#include "gui/guitest.h"

#include "app/converterapp.h"
#include "engine/imagejob.h"
#include "support/jobsupport.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "support/testsupport.h"
#include "widgets/batchwizard.h"
#include "widgets/dialogs/aboutdialog.h"
#include "widgets/dialogs/addingfilesdialog.h"
#include "widgets/dialogs/batchsummarydialog.h"
#include "widgets/dialogs/codecdialogs.h"
#include "widgets/dialogs/outputextrasdialog.h"
#include "widgets/dialogs/overwritedialog.h"
#include "widgets/dialogs/progressdialog.h"
#include "widgets/mainwnd/dialogprovider.h"
#include "widgets/mainwnd/imagelistdialog.h"
#include "widgets/pages/batchrotatepage.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"
#include "widgets/pages/watermarkpage.h"
#include "widgets/translate.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWizard>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

namespace {

// The program's state with one shipped language file in use (none: the built-in texts), Qt's
// own texts in that language too.
class Language {
public:
    explicit Language(const char* file) {
        guitest::ResetSettings();
        if (!file) return;
        const QString path = QString::fromStdString(testsupport::SourceDir()) + "/lang/" + file;
        app_.Lang().SetFile(path);
        app_.StoreLanguage(path);
        app_.ApplyQtTranslation();
    }
    CConverterApp& App() { return app_; }

private:
    CConverterApp app_;
};

bool ShownIn(const QWidget* w, const QWidget* root) { return w == root || w->isVisibleTo(root); }

// What the user reads in `root` as it is shown now: each text with the control it is on.
std::vector<std::pair<QString, QString>> VisibleTexts(QWidget* root) {
    std::vector<std::pair<QString, QString>> texts;
    auto add = [&](const QWidget* w, const QString& text) {
        if (!text.trimmed().isEmpty())
            texts.emplace_back(w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName(), text);
    };
    add(root, root->windowTitle());
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!ShownIn(w, root)) continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) add(w, b->text());
        if (auto* l = qobject_cast<QLabel*>(w)) add(w, l->text());
        if (auto* g = qobject_cast<QGroupBox*>(w)) add(w, g->title());
        if (auto* e = qobject_cast<QLineEdit*>(w); e && e->isReadOnly()) add(w, e->text());
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) add(w, c->itemText(i));
        if (auto* t = qobject_cast<QTreeWidget*>(w))
            for (int i = 0; i < t->columnCount(); ++i) add(w, t->headerItem()->text(i));
        if (auto* p = qobject_cast<QWizardPage*>(w)) {
            add(w, p->title());
            add(w, p->subTitle());
        }
    }
    return texts;
}

// The controls an accelerator reaches in `root` as shown now: buttons, labels that hand the
// focus to a buddy, group boxes; each with its text.
std::map<QString, QStringList> Accelerators(QWidget* root) {
    std::map<QString, QStringList> claimed;
    auto add = [&](const QString& text) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (!key.isEmpty()) claimed[key.toString()] << text;
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!ShownIn(w, root)) continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
        if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy()) add(l->text());
        if (auto* g = qobject_cast<QGroupBox*>(w)) add(g->title());
    }
    return claimed;
}

std::map<QString, QStringList> Accelerators(const QMenu& menu) {
    std::map<QString, QStringList> claimed;
    for (QAction* a : menu.actions()) {
        const QString text = a->menu() ? a->menu()->title() : a->text();
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (!key.isEmpty()) claimed[key.toString()] << text;
    }
    return claimed;
}

void ExpectEachClaimedOnce(const std::map<QString, QStringList>& claimed, const QString& where) {
    for (const auto& [key, texts] : claimed)
        EXPECT_EQ(texts.size(), 1) << where.toStdString() << ": " << key.toStdString() << " is claimed by \""
                                   << texts.join("\", \"").toStdString() << "\"";
}

// Shows every page of a wizard made as the batches make theirs (the hand-off's list page, the
// watermark and rotate pages, the format page, the output page), then the main window and
// its menus, then the dialogs; calls `look` on each as the user sees it.
void WalkEverything(CConverterApp& app, const std::function<void(QWidget*, const QString&)>& look,
                    const std::function<void(QMenu&, const QString&)>& lookAtMenu) {
    CImageJob convert(ConvertRecipe());
    CImageJob rotate(RotateRecipe());
    jobsupport::Turn(rotate).applyToAll = false;
    jobsupport::Turn(rotate).entries.push_back(RotateEntry{false, 0x00FFFFFF, 0, "/nonexistent/a.png"});
    WatermarkStep watermark;
    QWizard wizard;
    SetUpBatchWizard(wizard, {new CAddingFilesDialog("/photos/a.jpg\r\n"), new CWatermarkPage(watermark),
                              new CBatchRotatePage(jobsupport::Turn(rotate)), new CFormatSizePage(convert.recipe),
                              new COutputOptionPage(convert.recipe)});
    wizard.show();
    for (;;) {
        look(&wizard, wizard.currentPage()->metaObject()->className());
        if (wizard.currentId() == wizard.pageIds().back()) break;
        const int before = wizard.currentId();
        wizard.next();
        if (wizard.currentId() == before) {
            ADD_FAILURE() << "the wizard stays on " << wizard.currentPage()->metaObject()->className();
            break;
        }
    }

    CImageListDialog window(&app);
    window.show();
    look(&window, "main window");
    window.PrepareProcessMenu();
    window.PrepareHelpMenu();
    lookAtMenu(*window.ProcessMenu(), "Process menu");
    lookAtMenu(*window.HelpMenu(), "Help menu");

    CAboutDialog about;
    about.show();
    look(&about, "About box");
    BatchSummary summary;
    summary.written = 2;
    summary.failed = 1;
    summary.lines << "/photos/b.jpg: x";
    summary.outputFolder = "/tmp";
    CBatchSummaryDialog summaryDialog(summary);
    summaryDialog.show();
    look(&summaryDialog, "summary dialog");
    COverwriteDialog overwrite("/photos/out/a.png");
    overwrite.show();
    look(&overwrite, "overwrite question");
    OutputSettings extrasState;
    COutputExtrasDialog extras(extrasState);
    extras.show();
    look(&extras, "more output options");
    COverwriteDialog guarded("/photos/out/a.png", nullptr, OverwriteQuestion::WriteProtected);
    guarded.show();
    look(&guarded, "write-protection question");
    CodecOptions options;
    for (const auto& row : imaging::OutputFormats()) {
        if (!row.hasOptions) continue;
        std::unique_ptr<QDialog> dialog = MakeCodecOptionDialog(*row.codec, options, nullptr);
        dialog->show();
        look(dialog.get(), QString::fromStdString(row.displayName) + " options");
    }
}

struct LanguageCase {
    const char* file;
    const char* name;
};
constexpr LanguageCase kLanguages[] = {{nullptr, "built-in texts"}, {"eng.lng", "English"}, {"chs.lng", "Chinese"}};

TEST(Accelerators, EachIsClaimedOncePerPageAndWindowInEveryLanguage) {
    for (const LanguageCase& c : kLanguages) {
        SCOPED_TRACE(c.name);
        Language language(c.file);
        WalkEverything(
            language.App(), [](QWidget* root, const QString& where) { ExpectEachClaimedOnce(Accelerators(root), where); },
            [](QMenu& menu, const QString& where) { ExpectEachClaimedOnce(Accelerators(menu), where); });
    }
}

bool HasChinese(const QString& text) {
    for (QChar ch : text)
        if ((ch.unicode() >= 0x3000 && ch.unicode() <= 0x9FFF) || (ch.unicode() >= 0xFF00 && ch.unicode() <= 0xFFEF))
            return true;
    return false;
}

TEST(LanguageTexts, AnEnglishInterfaceShowsNoChineseText) {
    Language language("eng.lng");
    int texts = 0;
    WalkEverything(
        language.App(),
        [&](QWidget* root, const QString& where) {
            for (const auto& [control, text] : VisibleTexts(root)) {
                ++texts;
                EXPECT_FALSE(HasChinese(text)) << where.toStdString() << ", " << control.toStdString() << ": \""
                                               << text.toStdString() << "\"";
            }
        },
        [&](QMenu& menu, const QString& where) {
            for (QAction* a : menu.actions()) {
                const QString text = a->menu() ? a->menu()->title() : a->text();
                EXPECT_FALSE(HasChinese(text)) << where.toStdString() << ": \"" << text.toStdString() << "\"";
            }
        });
    EXPECT_GT(texts, 100) << "the walk read the windows' texts";
}

// The texts this program once showed in one language whatever the file said, each against the
// file's own text, in both languages; and the misspellings the built-in names carry are
// corrected by the English file.
TEST(LanguageTexts, HandOffAboutFiltersAndFormatNamesFollowTheFile) {
    for (const char* file : {"eng.lng", "chs.lng"}) {
        SCOPED_TRACE(file);
        Language language(file);
        const CLangTable& lang = language.App().Lang();
        QWizard wizard;
        auto* handOff = new CAddingFilesDialog("/photos/a.jpg\r\n");
        SetUpBatchWizard(wizard, {handOff});
        wizard.show();
        EXPECT_EQ(handOff->Heading()->text(), lang.GetText(9000, 9023));
        EXPECT_EQ(wizard.windowTitle(), lang.GetText(9000, 9023));
        CAboutDialog about;
        EXPECT_EQ(about.windowTitle(), lang.GetText(9000, 9024));
        EXPECT_TRUE(about.findChild<QLabel*>("aboutVersion")->text().contains(lang.GetText(9000, 9025).arg(kProgramVersion)));
        EXPECT_EQ(about.findChild<QLabel*>("aboutRights")->text(), lang.GetText(9000, 9026));
        EXPECT_EQ(about.findChild<QLabel*>("aboutLicence")->text(), lang.GetText(9000, 9041));
        EXPECT_TRUE(ImageNameFilters().front().startsWith(lang.GetText(9000, 9028) + " (")) << ImageNameFilters().front().toStdString();
        CImageJob convert(ConvertRecipe());
        CFormatSizePage page(convert.recipe);
        QStringList rows;
        for (int i = 0; i < page.formatCombo->count(); ++i) rows << page.formatCombo->itemText(i);
        EXPECT_TRUE(rows.contains(lang.GetText(4000, 4016))) << rows.join(", ").toStdString();
        EXPECT_TRUE(rows.contains(lang.GetText(4000, 4017))) << rows.join(", ").toStdString();
        // The progress window: its heading for each kind of job, and its button.
        CImageJob convertJob(ConvertRecipe());
        CImageJob watermarkJob(WatermarkRecipe());
        CImageJob rotateJob(RotateRecipe());
        EXPECT_EQ(JobTitle(convertJob), lang.GetText(9000, 9036));
        EXPECT_EQ(JobTitle(watermarkJob), lang.GetText(9000, 9037));
        EXPECT_EQ(JobTitle(rotateJob), lang.GetText(9000, 9038));
        CProgressDialog progress(convertJob);
        EXPECT_EQ(progress.findChild<QPushButton*>("cancelButton")->text(), lang.GetText(9000, 9035));
        for (const QString& text : rows + ImageNameFilters())
            for (const char* wrong : {"JEPG", "NetWork", "All Support Image Files"})
                EXPECT_FALSE(text.contains(wrong)) << text.toStdString();
    }
}

} // namespace

// Every writer's option dialog shows its numbers' labels and its check boxes in the file's
// language.
TEST(LanguageTexts, CodecOptionLabelsFollowTheFile) {
    for (const char* file : {"eng.lng", "chs.lng"}) {
        SCOPED_TRACE(file);
        Language language(file);
        const CLangTable& lang = language.App().Lang();
        CodecOptions options;
        int seen = 0;
        for (const auto& row : imaging::OutputFormats()) {
            if (!row.hasOptions) continue;
            std::unique_ptr<QDialog> dialog = MakeCodecOptionDialog(*row.codec, options, nullptr);
            for (const imaging::CodecSetting& s : row.codec->settings) {
                if (!s.label || !s.labelKey) continue;
                QString shown;
                if (s.checkBox) {
                    auto* box = dialog->findChild<QCheckBox*>(s.storeKey);
                    ASSERT_NE(box, nullptr) << s.storeKey;
                    shown = box->text();
                } else if (auto* label = dialog->findChild<QLabel*>(QString(s.storeKey) + " label")) {
                    shown = label->text();
                } else {
                    continue; // a number the dialog shows its own way
                }
                ++seen;
                EXPECT_EQ(shown, lang.GetText(5000, s.labelKey)) << s.storeKey;
            }
        }
        EXPECT_GE(seen, 5) << "the dialogs' labels were found";
    }
}

// The question about a write-protected target takes its caption and message from the file,
// the path in its place and "|" as a line break; its buttons are the overwrite question's.
TEST(LanguageTexts, TheWriteProtectionQuestionFollowsTheFile) {
    for (const char* file : {"eng.lng", "chs.lng"}) {
        SCOPED_TRACE(file);
        Language language(file);
        const CLangTable& lang = language.App().Lang();
        COverwriteDialog dialog("/photos/out/a.png", nullptr, OverwriteQuestion::WriteProtected);
        EXPECT_EQ(dialog.windowTitle(), lang.GetText(9000, 9100));
        const QString message = dialog.findChild<QLabel*>("overwriteMessage")->text();
        QString expected = lang.GetText(9000, 9101);
        expected.replace("|", "\n").replace("%s", "/photos/out/a.png");
        EXPECT_EQ(message, expected);
        EXPECT_EQ(dialog.findChild<QPushButton*>("yesButton")->text(), lang.GetText(8000, 8003));
    }
}

namespace {

/// What the user reads in the real folder dialog `pick` opens (Qt's own dialog, as on a
/// desktop that offers none): its title, labels, buttons and their tips, check box and column
/// headers; the folder's path aside. The dialog is closed once read.
QStringList FolderDialogTexts(const std::function<void()>& pick) {
    QStringList texts;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer.stop();
        auto add = [&texts](const QString& text) {
            if (!text.trimmed().isEmpty()) texts << text;
        };
        add(dialog->windowTitle());
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(dialog)) continue;
            if (auto* l = qobject_cast<QLabel*>(w)) add(l->text());
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                add(b->text());
                add(b->toolTip());
            }
        }
        if (auto* view = dialog->findChild<QTreeView*>("treeView"))
            for (int c = 0; c < view->model()->columnCount(); ++c)
                add(view->model()->headerData(c, Qt::Horizontal).toString());
        dialog->reject();
    });
    timer.start(20);
    pick();
    return texts;
}

} // namespace

// Add Folder's dialog (with its sub-folders box) and the output page's folder dialog speak the
// language chosen, Qt's own parts too, and none of Chinese is left in English.
TEST(LanguageTexts, TheFolderDialogsFollowTheLanguage) {
    for (const char* file : {"chs.lng", "eng.lng"}) {
        SCOPED_TRACE(file);
        Language language(file);
        const bool chinese = QString(file) == "chs.lng";
        QtDialogProvider dialogs;
        const QString start = QDir::tempPath();
        const QStringList pictures = FolderDialogTexts([&] {
            bool withSubfolders = false;
            dialogs.PickPictureFolder(nullptr, start, withSubfolders);
        });
        const QStringList output = FolderDialogTexts([&] { dialogs.PickFolder(nullptr, start, DialogPlace::OutputFolder); });
        EXPECT_TRUE(pictures.contains(language.App().Lang().GetText(9000, 9040))) << pictures.join(" | ").toStdString();
        for (const QStringList* texts : {&pictures, &output}) {
            EXPECT_GE(texts->size(), 10) << "the dialog was read";
            for (const QString& text : *texts)
                EXPECT_EQ(HasChinese(text), chinese) << text.toStdString();
        }
    }
}

// On a 1024 x 700 screen, the wizard opens large enough for its output page in either
// language: the planned list shows its eight rows' worth of room, and the notes below and
// beside it (the plan's counts, what More options has on) are whole, none drawn over the list.
TEST(WizardFit, TheOutputPageShowsItsListAndNotesWholeOnASmallScreen) {
    testsupport::TempDir dir;
    std::vector<std::string> files;
    for (const char* name : {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg", "IMG_0005.jpg",
                             "sunset.jpg", "scan.png", "sunset.png"}) {
        files.push_back(dir.File(name));
        if (std::string(name) == "scan.png") {
            testsupport::WriteBytes(files.back(), {'n', 'o'});
            continue;
        }
        ASSERT_EQ(testsupport::Run("convert -size 8x6 xc:red " + testsupport::ShellQuote(files.back())).exitCode, 0);
    }
    std::filesystem::create_directories(dir.File("Web"));
    testsupport::WriteBytes(dir.File("Web/IMG_0002.jpg"), {1});
    int jpegRow = -1;
    for (size_t row = 0; row < imaging::OutputFormats().size(); ++row)
        if (imaging::OutputFormats()[row].formatId == imaging::kFormatJpeg) jpegRow = int(row);
    ASSERT_GE(jpegRow, 0);
    for (const char* file : {"eng.lng", "chs.lng"}) {
        SCOPED_TRACE(file);
        Language language(file);
        CImageJob job(ConvertRecipe());
        job.recipe.files = files;
        job.recipe.output.outputDir = dir.File("Web");
        QWizard sheet;
        auto* format = new CFormatSizePage(job.recipe);
        auto* page = new COutputOptionPage(job.recipe, true);
        SetUpBatchWizard(sheet, {format, page});
        sheet.resize(BatchWizardSize({}, QSize(1024, 700), sheet.minimumSizeHint()));
        sheet.show();
        format->SelectFormatRow(jpegRow);
        sheet.next();
        ASSERT_TRUE(guitest::WaitUntil([&] { return page->PlanShown(); }, 30000));
        QCoreApplication::processEvents();
        EXPECT_LE(sheet.height(), 700 - 40) << "within the screen";
        EXPECT_EQ(page->plannedList->count(), 8);
        for (QLabel* note : {page->existingLabel, page->extrasLabel}) {
            SCOPED_TRACE(note->objectName().toStdString());
            EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "the note is cut: " << note->text().toStdString();
            EXPECT_LE(note->geometry().bottom(), page->height()) << "the note runs off the page";
        }
        EXPECT_GE(page->existingLabel->y(), page->plannedList->geometry().bottom()) << "the note is drawn over the list";
        const int rowHeight = page->plannedList->sizeHintForRow(0);
        EXPECT_GE(page->plannedList->viewport()->height(), rowHeight * 8) << "the eight rows shown";
    }
}

// The output extras' metadata choices read as the file says in both languages, each control
// with a name a screen reader speaks (the edits theirs from their labels, without the "&").
TEST(LanguageTexts, TheOutputExtrasMetadataChoicesFollowTheFile) {
    for (const char* file : {"eng.lng", "chs.lng"}) {
        SCOPED_TRACE(file);
        Language language(file);
        const CLangTable& lang = language.App().Lang();
        OutputSettings state;
        COutputExtrasDialog dialog(state);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), lang.GetText(7000, 7020));
        const struct {
            QWidget* control;
            int section, key;
        } shown[] = {
            {dialog.findChild<QGroupBox*>("metadataGroup"), 8000, 8040},
            {dialog.allRadio, 7000, 7022},
            {dialog.noLocationRadio, 7000, 7023},
            {dialog.noneRadio, 7000, 7024},
            {dialog.findChild<QLabel*>("metadataPartsLabel"), 8000, 8041},
            {dialog.noSerialsBox, 8000, 8042},
            {dialog.noMakerNotesBox, 8000, 8043},
            {dialog.noThumbnailBox, 8000, 8044},
            {dialog.findChild<QLabel*>("copyrightLabel"), 8000, 8045},
            {dialog.findChild<QLabel*>("artistLabel"), 8000, 8046},
            {dialog.findChild<QLabel*>("metadataHeldNote"), 8000, 8048},
        };
        for (const auto& s : shown) {
            ASSERT_NE(s.control, nullptr) << s.key;
            const QString wanted = lang.GetText(s.section, s.key);
            ASSERT_FALSE(wanted.isEmpty()) << s.key << " is in the file";
            QString text;
            if (auto* b = qobject_cast<QAbstractButton*>(s.control)) text = b->text();
            else if (auto* l = qobject_cast<QLabel*>(s.control)) text = l->text();
            else if (auto* g = qobject_cast<QGroupBox*>(s.control)) text = g->title();
            EXPECT_EQ(text, wanted) << s.control->objectName().toStdString();
            if (qobject_cast<QAbstractButton*>(s.control)) {
                QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(s.control);
                ASSERT_NE(spoken, nullptr);
                const QString name = spoken->text(QAccessible::Name);
                EXPECT_TRUE(name.contains(SpokenName(wanted)) && !name.contains('&'))
                    << s.control->objectName().toStdString() << ": " << name.toStdString();
            }
        }
        const struct {
            QLineEdit* edit;
            int key;
        } edits[] = {{dialog.copyrightEdit, 8045}, {dialog.artistEdit, 8046}};
        for (const auto& e : edits) {
            EXPECT_EQ(e.edit->placeholderText(), lang.GetText(8000, 8047));
            EXPECT_EQ(e.edit->accessibleName(), SpokenName(lang.GetText(8000, e.key)));
            EXPECT_FALSE(e.edit->accessibleName().contains('&'));
            EXPECT_FALSE(e.edit->accessibleName().isEmpty());
        }
    }
}
