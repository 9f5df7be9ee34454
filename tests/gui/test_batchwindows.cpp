// SPDX-License-Identifier: GPL-3.0-or-later
// The windows around a batch as the user meets them: typing a quality into the codec
// dialogs, the progress window's title, labelled bars and time left, the summary after a
// cancel, and opening the output folder or the guide where no xdg-open is installed.
#include "gui/guitest.h"

#include "app/converterapp.h"
#include "engine/imagejob.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "settings/settingsroot.h"
#include "settings/store.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"
#include "widgets/browserlaunch.h"
#include "widgets/dialogs/batchsummarydialog.h"
#include "widgets/dialogs/codecdialogs.h"
#include "widgets/dialogs/progressdialog.h"

#include <QAccessible>
#include <QDir>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

using guitest::WaitUntil;

namespace {

// Types into a field as a user would: select all, then the keys.
void TypeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

class CodecTyping : public ::testing::Test {
  protected:
    void SetUp() override { guitest::ResetSettings(); }
    guitest::ScriptedDialogs dialogs_;
};

TEST_F(CodecTyping, TheJpegQualityTakesTyping) {
    CodecOptions options;
    CJpegOptionDialog jpeg(options);
    jpeg.show();
    QLineEdit* field = jpeg.QualityField();
    EXPECT_FALSE(field->isReadOnly());
    EXPECT_EQ(field->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    TypeInto(field, "85");
    EXPECT_EQ(field->text(), "85");
    EXPECT_EQ(jpeg.QualitySlider()->value(), 85) << "the slider follows the typing";
    jpeg.accept();
    EXPECT_EQ(options.jpegQuality, 85);
    EXPECT_EQ(settingsroot::Open()->value("Image Options/jpeg quality").toInt(), 85);
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

// The edges of the range are taken; what is not a whole number within it is refused, either
// as it is typed or on OK, which says why and keeps the dialog open.
TEST_F(CodecTyping, TypedQualitiesAreKeptWithinTheirRange) {
    const struct {
        const char* typed;
        const char* shown; // what the field holds after the typing
        int stored;        // -1: OK refused
    } cases[] = {
        {"0", "0", 0},     {"100", "100", 100}, {"1", "1", 1},
        {"99", "99", 99},  {"101", "101", -1},  {"-5", "5", 5}, // a sign is refused as it is typed
        {"abc", "70", 70},                                      // letters too: the quality stays
        {"", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        guitest::ResetSettings();
        dialogs_.messages.clear();
        CodecOptions options;
        CJpegOptionDialog jpeg(options);
        jpeg.show();
        QLineEdit* field = jpeg.QualityField();
        TypeInto(field, c.typed);
        if (QString(c.typed).isEmpty())
            QTest::keyClick(field, Qt::Key_Delete); // emptied by the user
        EXPECT_EQ(field->text(), c.shown);
        jpeg.accept();
        if (c.stored < 0) {
            ASSERT_EQ(dialogs_.messages.size(), 1);
            EXPECT_EQ(dialogs_.messages[0], "Please enter an integer between 0 and 100.");
            EXPECT_TRUE(jpeg.isVisible()) << "the dialog stays open";
            EXPECT_EQ(options.jpegQuality, 70);
            EXPECT_FALSE(settingsroot::Open()->contains("Image Options/jpeg quality"));
        } else {
            EXPECT_TRUE(dialogs_.messages.isEmpty());
            EXPECT_EQ(options.jpegQuality, c.stored);
        }
    }
}

// A stored quality outside the range still shows as stored and, untouched, goes in as the
// slider's nearer end.
TEST_F(CodecTyping, AnUntouchedStoredValueOutsideTheRangeIsTakenAtTheSliderEnd) {
    CodecOptions options;
    options.jpegQuality = 150;
    CJpegOptionDialog jpeg(options);
    EXPECT_EQ(jpeg.QualityText(), "150");
    EXPECT_EQ(jpeg.QualitySlider()->value(), 100);
    jpeg.accept();
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_EQ(options.jpegQuality, 100);
}

// The newer formats' numbers take typing too, each within its own range.
TEST_F(CodecTyping, EverySliderNumberTakesTyping) {
    CodecOptions options;
    int seen = 0;
    for (const imaging::Codec* row :
         {&imaging::kWebpCodec, &imaging::kAvifCodec, &imaging::kJxlCodec}) {
        std::unique_ptr<QDialog> dialog = MakeCodecOptionDialog(*row, options, nullptr);
        auto* d = dynamic_cast<CSliderOptionDialog*>(dialog.get());
        ASSERT_NE(d, nullptr);
        d->show();
        for (const imaging::CodecSetting& s : row->settings) {
            QSlider* slider = d->SliderFor(s.field);
            if (!slider) continue;
            SCOPED_TRACE(s.storeKey);
            QLineEdit* field = d->FieldFor(s.field);
            ASSERT_NE(field, nullptr);
            EXPECT_FALSE(field->isReadOnly());
            for (int v : {s.minValue, s.maxValue, (s.minValue + s.maxValue) / 2}) {
                TypeInto(field, QString::number(v));
                EXPECT_EQ(slider->value(), v);
            }
            ++seen;
        }
        const imaging::CodecSetting* quality = nullptr;
        for (const imaging::CodecSetting& s : row->settings)
            if (d->SliderFor(s.field)) quality = &s;
        ASSERT_NE(quality, nullptr);
        TypeInto(d->FieldFor(quality->field), QString::number(quality->minValue + 1));
        d->accept();
        EXPECT_EQ(options.*quality->field, quality->minValue + 1);
    }
    EXPECT_GE(seen, 4);
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

// An assistive tool may set a field's whole text through its accessible text interface (what
// the accessibility bus's SetTextContents does) rather than type it: the number is taken as a
// typed one is, and one outside the range is refused on OK as a typed one is.
TEST_F(CodecTyping, ANumberSetByAnAssistiveToolIsTaken) {
    const struct {
        const char* text;
        int stored; // -1: OK refused
    } cases[] = {{"85", 85}, {"0", 0}, {"101", -1}, {"x", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        guitest::ResetSettings();
        dialogs_.messages.clear();
        CodecOptions options;
        CJpegOptionDialog jpeg(options);
        jpeg.show();
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(jpeg.QualityField());
        ASSERT_NE(field, nullptr);
        ASSERT_NE(field->editableTextInterface(), nullptr) << "the field is editable to assistive tools";
        field->editableTextInterface()->replaceText(0, field->textInterface()->characterCount(), c.text);
        EXPECT_EQ(jpeg.QualityField()->text(), c.text);
        jpeg.accept();
        if (c.stored >= 0) {
            EXPECT_EQ(jpeg.QualitySlider()->value(), c.stored) << "the slider follows";
            EXPECT_EQ(options.jpegQuality, c.stored);
            EXPECT_TRUE(dialogs_.messages.isEmpty());
        } else {
            EXPECT_EQ(options.jpegQuality, 70) << "nothing taken";
            EXPECT_EQ(dialogs_.messages.size(), 1) << "OK says why";
        }
    }
}

// ---- the progress window and the summary ----

std::string MakeImage(const testsupport::TempDir& dir, const std::string& name,
                      const std::string& args) {
    std::string path = dir.File(name);
    const auto made = testsupport::Run("/usr/bin/convert " + args + " " +
                                       testsupport::ShellQuote(path) + " 2>&1");
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return path;
}

// A batch slow enough to be watched and cancelled: each picture enlarged with Lanczos.
CImageJob& SlowJob(CImageJob& job, const testsupport::TempDir& dir, int files) {
    for (int i = 0; i < files; ++i)
        job.recipe.files.push_back(
            MakeImage(dir, "big" + std::to_string(i) + ".png", "-size 1200x900 gradient:red-blue"));
    job.recipe.output.outputDir = dir.File("out");
    QDir().mkpath(QString::fromStdString(job.recipe.output.outputDir));
    jobsupport::SetFormat(job, 4);
    jobsupport::Size(job).width = 2400;
    jobsupport::Size(job).filter = jobsupport::FilterOf(6);
    return job;
}

TEST(ProgressWindow, HasATitleLabelledBarsAndATimeLeft) {
    testsupport::TempDir dir;
    CImageJob job(ConvertRecipe());
    SlowJob(job, dir, 4);
    ASSERT_FALSE(::testing::Test::HasFailure());
    CProgressDialog dialog(job);
    EXPECT_EQ(dialog.windowTitle(), "Convert Images");
    EXPECT_FALSE(dialog.windowFlags() & Qt::FramelessWindowHint);
    for (const char* bar : {"rowsProgress", "filesProgress"}) {
        auto* b = dialog.findChild<QProgressBar*>(bar);
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->accessibleName().isEmpty()) << bar;
    }
    EXPECT_EQ(dialog.findChild<QLabel*>("rowsLabel")->text(), "Current picture");
    EXPECT_EQ(dialog.findChild<QLabel*>("filesLabel")->text(), "All files");
    EXPECT_EQ(dialog.findChild<QLabel*>("rowsLabel")->buddy(),
              dialog.findChild<QProgressBar*>("rowsProgress"));
    EXPECT_EQ(dialog.TimeLeftShown(), "Estimating the time left...");
    QStringList estimates;
    QTimer::singleShot(0, [&] {
        WaitUntil([&] { return dialog.CounterHistory().size() >= 1; }, 60000);
        estimates << dialog.TimeLeftShown();
    });
    dialog.exec();
    ASSERT_EQ(estimates.size(), 1);
    EXPECT_TRUE(estimates[0].startsWith("About ") && estimates[0].endsWith(" left"))
        << estimates[0].toStdString();
}

TEST(ProgressWindow, TimeLeftAndItsWords) {
    const struct {
        int done, count;
        double elapsed, left;
    } paces[] = {{0, 10, 5, -1}, {1, 10, 2, 18}, {5, 10, 10, 10}, {10, 10, 30, 0}, {3, 0, 1, -1}};
    for (const auto& p : paces)
        EXPECT_DOUBLE_EQ(CProgressDialog::SecondsLeft(p.done, p.count, p.elapsed), p.left)
            << p.done << "/" << p.count;
    const struct {
        double seconds;
        const char* text;
    } words[] = {{0, "1 s"},          {0.2, "1 s"},          {1, "1 s"},
                 {59, "59 s"},        {59.5, "1 min 0 s"},   {60, "1 min 0 s"},
                 {61, "1 min 1 s"},   {3599, "59 min 59 s"}, {3600, "1 h 0 min"},
                 {3601, "1 h 1 min"}, {7260, "2 h 1 min"}};
    for (const auto& w : words)
        EXPECT_EQ(CProgressDialog::DurationText(w.seconds), w.text) << w.seconds;
}

// Cancelled in its middle, the batch says so in the summary's title, and the files it never
// came to are counted as not processed, not left out.
TEST(BatchSummary, AfterCancelTheTitleAndTheCountsTellTheTruth) {
    testsupport::TempDir dir;
    CImageJob job(ConvertRecipe());
    SlowJob(job, dir, 8);
    ASSERT_FALSE(::testing::Test::HasFailure());
    CProgressDialog dialog(job);
    QTimer::singleShot(0, [&] {
        WaitUntil([&] { return !dialog.CounterHistory().isEmpty(); }, 60000);
        dialog.findChild<QPushButton*>("cancelButton")->click();
    });
    dialog.exec();
    ASSERT_TRUE(job.m_bFinished);
    const BatchSummary s = SummarizeBatch(job, 1.0);
    EXPECT_EQ(s.end, BatchSummary::End::Cancelled);
    EXPECT_GT(s.notProcessed, 0);
    EXPECT_EQ(s.written + s.skipped + s.failed + s.notProcessed, 8)
        << "every listed file is counted once";
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(job.recipe.output.outputDir))
        files += e.is_regular_file();
    EXPECT_EQ(files, s.written);
    CBatchSummaryDialog shown(s);
    EXPECT_EQ(shown.windowTitle(), "Batch cancelled");
    EXPECT_TRUE(shown.headline->text().contains(QString("%1 not processed").arg(s.notProcessed)))
        << shown.headline->text().toStdString();

    // The same job's counts without a cancel (its worker stopping by itself) are "stopped".
    BatchSummary stopped = s;
    stopped.end = BatchSummary::End::Stopped;
    EXPECT_EQ(SummaryTitle(stopped), "Batch stopped");
    BatchSummary finished;
    finished.written = 3;
    EXPECT_EQ(SummaryTitle(finished), "Batch finished");
    EXPECT_FALSE(SummaryHeadline(finished).contains("not processed"));
}

// Every listed file is counted once: by its report, a file stopped halfway by the cancel (its
// step or save reporting "cancelled") as not processed, a file without a report too.
TEST(BatchSummary, CountsEachListedFileOnce) {
    std::vector<std::string> files;
    for (int i = 0; i < 9; ++i) files.push_back("/p/" + std::to_string(i) + ".png");
    using O = FileReport::Outcome;
    const struct {
        O outcome;
        const char* reason;
    } reports[] = {{O::Written, ""},
                   {O::Skipped, ""},
                   {O::NotLoaded, "damaged"},
                   {O::StepFailed, "too big"},
                   {O::SaveFailed, "disk full"},
                   {O::SaveFailed, "cancelled"},
                   {O::StepFailed, "cancelled"},
                   {O::Cancelled, "cancelled"}};
    std::vector<FileReport> made;
    for (const auto& r : reports) made.push_back({files[made.size()], "/out/x.png", r.outcome, r.reason});
    const BatchSummary s = SummarizeReports(made, int(files.size()), 1.0, false);
    EXPECT_EQ(s.written, 1);
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(s.failed, 3);
    EXPECT_EQ(s.notProcessed, 4) << "three stopped by the cancel, one never started";
    EXPECT_EQ(s.lines.size(), 3) << "only the real failures are listed";
    EXPECT_EQ(s.end, BatchSummary::End::Stopped) << "not cancelled by the user";
    EXPECT_EQ(SummarizeReports(made, int(files.size()), 1.0, true).end, BatchSummary::End::Cancelled);
    EXPECT_EQ(SummarizeReports({}, 0, 1.0, true).end, BatchSummary::End::Finished) << "nothing was left undone";
}

TEST(BatchSummary, ABatchRunToItsEndIsFinished) {
    testsupport::TempDir dir;
    CImageJob job(ConvertRecipe());
    job.recipe.files.push_back(MakeImage(dir, "a.png", "-size 20x20 xc:red"));
    job.recipe.files.push_back(dir.File("missing.png"));
    job.recipe.output.outputDir = dir.File("out");
    QDir().mkpath(QString::fromStdString(job.recipe.output.outputDir));
    jobsupport::SetFormat(job, 4);
    CProgressDialog dialog(job);
    dialog.exec();
    const BatchSummary s = SummarizeBatch(job, 1.0);
    EXPECT_EQ(s.end, BatchSummary::End::Finished);
    EXPECT_EQ(s.notProcessed, 0);
    EXPECT_EQ(s.written, 1);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(SummaryTitle(s), "Batch finished");
}

// What a file written lost is listed in the summary after the batch, as the report says it:
// an animation's frames and a document's pages to a still format, CMYK made RGB, transparency
// dropped; a file that lost nothing is not listed.
TEST(BatchSummary, ListsWhatEachFileWrittenLost) {
    testsupport::TempDir dir;
    CImageJob job(ConvertRecipe());
    job.recipe.files = {MakeImage(dir, "anim.gif", "-delay 10 -size 20x20 xc:red xc:lime xc:blue"),
                        MakeImage(dir, "scan.tif", "-size 20x20 xc:red xc:lime -depth 8"),
                        MakeImage(dir, "cmyk.jpg", "-size 20x20 xc:orange -colorspace CMYK"),
                        MakeImage(dir, "clear.png", "-size 20x20 xc:none -fill red -draw 'rectangle 2,2 9,9'"),
                        MakeImage(dir, "plain.png", "-size 20x20 xc:red")};
    job.recipe.output.outputDir = dir.File("out");
    QDir().mkpath(QString::fromStdString(job.recipe.output.outputDir));
    jobsupport::SetFormat(job, imaging::kFormatJpeg);
    CProgressDialog dialog(job);
    dialog.exec();
    const BatchSummary s = SummarizeBatch(job, 1.0);
    EXPECT_EQ(s.written, 5);
    EXPECT_EQ(s.warned, 4);
    CBatchSummaryDialog shown(s);
    const QStringList lines = shown.list->toPlainText().split('\n');
    const QStringList expected = {
        QString::fromStdString(dir.File("anim.gif")) + ": animation: 3 frames, the first kept",
        QString::fromStdString(dir.File("scan.tif")) + ": pages: 2, the first kept",
        QString::fromStdString(dir.File("cmyk.jpg")) + ": colour model: CMYK made RGB",
        QString::fromStdString(dir.File("clear.png")) + ": alpha: the transparency is dropped (JPEG holds none)",
    };
    EXPECT_EQ(lines, expected) << shown.list->toPlainText().toStdString();
    EXPECT_TRUE(shown.list->isVisibleTo(&shown));
}

// What a format cannot hold of a photo's metadata is said beside the file in the summary
// after the batch, as the command line and the report say it; a format that holds it all
// says nothing.
TEST(BatchSummary, NamesTheMetadataAFormatCannotHold) {
    testsupport::TempDir dir;
    const std::string photo = MakeImage(dir, "photo.jpg", "-size 40x30 gradient:red-blue");
    const auto tagged = testsupport::Run("exiftool -q -overwrite_original -Make=Canon -XMP-dc:Creator=Ann "
                                         "-IPTC:Keywords=alpha " + testsupport::ShellQuote(photo) + " 2>&1");
    ASSERT_EQ(tagged.exitCode, 0) << tagged.output;
    const struct {
        int format;
        const char* warning; ///< empty: none
    } cases[] = {
        {imaging::kFormatGif, "metadata: EXIF, XMP and IPTC not kept (GIF holds none)"},
        {imaging::kFormatWebp, "metadata: IPTC kept in the XMP only (WEBP holds no IPTC)"},
        {imaging::kFormatJpeg, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        CImageJob job(ConvertRecipe());
        job.recipe.files.push_back(photo);
        job.recipe.output.outputDir = dir.File("out" + std::to_string(c.format));
        QDir().mkpath(QString::fromStdString(job.recipe.output.outputDir));
        jobsupport::SetFormat(job, c.format);
        CProgressDialog dialog(job);
        dialog.exec();
        const BatchSummary s = SummarizeBatch(job, 1.0);
        EXPECT_EQ(s.written, 1);
        EXPECT_EQ(s.warned, *c.warning ? 1 : 0);
        CBatchSummaryDialog shown(s);
        const QString listed = shown.list->toPlainText();
        if (*c.warning) {
            ASSERT_EQ(s.lines.size(), 1);
            EXPECT_EQ(s.lines[0], QString::fromStdString(photo + ": " + c.warning));
            EXPECT_TRUE(listed.contains(c.warning)) << listed.toStdString();
        } else {
            EXPECT_TRUE(s.lines.isEmpty()) << s.lines.join("\n").toStdString();
        }
    }
}

// A window manager shows " — Lumenstack" after a dialog's title; each small dialog is wide
// enough for the whole of it (with room for the bar's icon and buttons), in each language.
TEST(DialogTitles, FitTheirTitleBars) {
    for (const char* file : {static_cast<const char*>(nullptr), "eng.lng", "chs.lng"}) {
        SCOPED_TRACE(file ? file : "built-in texts");
        guitest::ResetSettings();
        CConverterApp app;
        if (file) {
            const QString path = QString::fromStdString(testsupport::SourceDir()) + "/lang/" + file;
            app.Lang().SetFile(path);
            app.StoreLanguage(path);
        }
        std::vector<std::unique_ptr<QDialog>> dialogs;
        CodecOptions options;
        for (const auto& row : imaging::OutputFormats())
            if (row.hasOptions)
                dialogs.push_back(MakeCodecOptionDialog(*row.codec, options, nullptr));
        CImageJob job(ConvertRecipe());
        dialogs.push_back(std::make_unique<CProgressDialog>(job));
        BatchSummary summary;
        summary.notProcessed = 3;
        summary.end = BatchSummary::End::Cancelled;
        dialogs.push_back(std::make_unique<CBatchSummaryDialog>(summary));
        for (const auto& d : dialogs) {
            d->show();
            const QString title = d->windowTitle() + QString::fromUtf8(" — ") +
                                  QGuiApplication::applicationDisplayName();
            const int needed = QFontMetrics(d->font()).horizontalAdvance(title) + 100;
            EXPECT_GE(d->width(), needed) << d->windowTitle().toStdString();
        }
    }
}

// ---- opening folders and pages without xdg-open ----

// A PATH of nothing but fake openers that record their arguments.
class Openers : public ::testing::Test {
  protected:
    Openers() : oldPath_(qgetenv("PATH")), oldDesktop_(qgetenv("XDG_CURRENT_DESKTOP")) {
        bin_ = QString::fromStdString(tmp_.File("bin"));
        QDir().mkpath(bin_);
        qputenv("PATH", bin_.toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    ~Openers() override {
        qputenv("PATH", oldPath_);
        if (oldDesktop_.isEmpty())
            qunsetenv("XDG_CURRENT_DESKTOP");
        else
            qputenv("XDG_CURRENT_DESKTOP", oldDesktop_);
    }
    // An opener that writes its arguments, one a line, to `<name>.args` and exits with `status`.
    void Fake(const QString& name, int status) {
        const QString script = bin_ + "/" + name;
        guitest::WriteText(script, QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; "
                                           "done > '%1/%2.args'\nexit %3\n")
                                       .arg(bin_, name)
                                       .arg(status));
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QStringList Args(const QString& name) {
        QFile f(bin_ + "/" + name + ".args");
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    testsupport::TempDir tmp_;
    QString bin_;
    QByteArray oldPath_, oldDesktop_;
};

TEST_F(Openers, GioOpensWhatXdgOpenWouldHave) {
    Fake("gio", 0);
    const QString url = "file:///tmp/My Pictures/out; rm -rf ~";
    EXPECT_TRUE(LaunchBrowser(url));
    EXPECT_EQ(Args("gio"), (QStringList{"open", url})) << "the address is one argument, untouched";
}

TEST_F(Openers, AFailingOpenerIsFollowedByTheNext) {
    Fake("gio", 2);
    Fake("exo-open", 0);
    EXPECT_TRUE(OpenWithOpeners("file:///tmp/x"));
    EXPECT_EQ(Args("gio"), (QStringList{"open", "file:///tmp/x"}));
    EXPECT_EQ(Args("exo-open"), QStringList{"file:///tmp/x"});
}

TEST_F(Openers, TheDesktopsOwnOpenerComesFirst) {
    const struct {
        const char* desktop;
        const char* first;
    } cases[] = {{"KDE", "kde-open"},
                 {"XFCE", "exo-open"},
                 {"GNOME", "gio"},
                 {"ubuntu:GNOME", "gio"},
                 {"", "gio"}};
    for (const auto& c : cases)
        EXPECT_EQ(DesktopOpeners(c.desktop).front().front(), c.first) << c.desktop;
    // Whatever the desktop, every opener is tried.
    EXPECT_EQ(DesktopOpeners("KDE").size(), DesktopOpeners("").size());
    Fake("exo-open", 0);
    Fake("gio", 0);
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    EXPECT_TRUE(OpenWithOpeners("file:///tmp/y"));
    EXPECT_EQ(Args("exo-open"), QStringList{"file:///tmp/y"});
    EXPECT_TRUE(Args("gio").isEmpty());
}

TEST_F(Openers, NothingInstalledIsAFailure) {
    EXPECT_FALSE(LaunchBrowser("file:///tmp/z"));
}

// When nothing opens the output folder, the summary says so and shows the folder to copy.
TEST(SummaryFolder, WhenNothingOpensItThePathIsShownToCopy) {
    guitest::ScriptedDialogs dialogs;
    dialogs.urlsOpen = false;
    BatchSummary summary;
    summary.written = 1;
    summary.outputFolder = "/home/ann/My Pictures/out";
    CBatchSummaryDialog dialog(summary);
    dialog.openFolderButton->click();
    EXPECT_EQ(dialogs.addresses, QStringList{"/home/ann/My Pictures/out"});
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0],
              "No file manager could be started to show /home/ann/My Pictures/out.");
}

} // namespace

namespace {

// The real message: the address in a field that selects it all, and a button that copies it.
TEST(AddressMessage, ShowsTheAddressAndCopiesIt) {
    const QString address = "/home/ann/My Pictures/out";
    QApplication::clipboard()->clear();
    QString shown, copied;
    bool closed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != "addressMessage" || closed) return;
        shown = box->findChild<QLineEdit*>("addressField")->text();
        box->findChild<QPushButton*>("copyAddressButton")->click();
        copied = QApplication::clipboard()->text();
        closed = true;
        box->accept();
    });
    poll.start(10);
    QtDialogProvider().InformWithAddress(nullptr, "No file manager could be started.", address);
    EXPECT_TRUE(closed);
    EXPECT_EQ(shown, address);
    EXPECT_EQ(copied, address);
}

} // namespace
