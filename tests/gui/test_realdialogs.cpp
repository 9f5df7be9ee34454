// SPDX-License-Identifier: GPL-3.0-or-later
// Dialogs as a person meets them, without the hooks the other tests install: the overwrite
// question's buttons and Escape, alone and asked by a running batch, and the JPEG option
// dialog opened from the format page, whose choices must reach the written file.
#include "gui/guitest.h"

#include "engine/imagejob.h"
#include "support/jobsupport.h"
#include "imaging/formattable.h"
#include "support/testsupport.h"
#include "widgets/dialogs/codecdialogs.h"
#include "widgets/dialogs/overwritedialog.h"
#include "widgets/pages/formatsizepage.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWizard>

#include <filesystem>
#include <atomic>
#include <functional>
#include <thread>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

using testsupport::ShellQuote;

namespace {

/// Acts on each modal dialog of type D as it comes up, once: the n-th dialog gets the n-th
/// action. Polls the event loop, so it works inside a dialog's own exec().
template <typename D>
class ModalDriver {
public:
    using Action = std::function<void(D*)>;
    explicit ModalDriver(std::vector<Action> actions) : actions_(std::move(actions)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(10);
    }
    int Driven() const { return driven_; }
    QStringList texts; ///< the dialogs' message texts, in order

private:
    void Poll() {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible() || d->property("driven").toBool()) return;
        d->setProperty("driven", true);
        if (auto* label = d->template findChild<QLabel*>("overwriteMessage")) texts << label->text();
        if (size_t(driven_) < actions_.size()) actions_[size_t(driven_)](d);
        ++driven_;
    }

    std::vector<Action> actions_;
    int driven_ = 0;
    QTimer timer_;
};

std::function<void(COverwriteDialog*)> Click(const char* button) {
    return [button](COverwriteDialog* d) {
        auto* b = d->findChild<QPushButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    };
}

std::function<void(COverwriteDialog*)> Press(Qt::Key key) {
    return [key](COverwriteDialog* d) { QTest::keyClick(d, key); };
}

void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

class RealDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::ResetSettings();
        COverwriteDialog::SetHook(nullptr);
    }
};

} // namespace

// Each button gives its answer; Escape and the close box (a reject) answer Skip, never
// "no answer", which would leave the batch's previous answer in force.
TEST_F(RealDialogs, OverwriteQuestionAnswersWithTheButtonPressed) {
    const struct {
        const char* what;
        std::function<void(COverwriteDialog*)> action;
        OverwriteAnswer expected;
    } cases[] = {
        {"Yes", Click("yesButton"), OverwriteAnswer::Yes},
        {"Yes for All", Click("yesForAllButton"), OverwriteAnswer::YesForAll},
        {"Skip", Click("skipButton"), OverwriteAnswer::Skip},
        {"Skip for All", Click("skipForAllButton"), OverwriteAnswer::SkipForAll},
        {"Stop", Click("stopButton"), OverwriteAnswer::Stop},
        {"Escape", Press(Qt::Key_Escape), OverwriteAnswer::Skip},
        {"close box", [](COverwriteDialog* d) { d->close(); }, OverwriteAnswer::Skip},
    };
    for (const auto& c : cases) {
        ModalDriver<COverwriteDialog> driver({c.action});
        OverwriteAnswer answer = c.expected == OverwriteAnswer::Yes ? OverwriteAnswer::SkipForAll : OverwriteAnswer::Yes;
        EXPECT_TRUE(COverwriteDialog::Ask(nullptr, "/photos/out/a.jpg", answer)) << c.what;
        EXPECT_EQ(driver.Driven(), 1) << c.what;
        EXPECT_EQ(answer, c.expected) << c.what;
        ASSERT_EQ(driver.texts.size(), 1) << c.what;
        EXPECT_TRUE(driver.texts[0].contains("/photos/out/a.jpg")) << driver.texts[0].toStdString();
    }
}

// A batch on its worker thread asks on the GUI thread and waits: Escape on the first target
// keeps it; Yes for All on the second overwrites it and the third without asking again.
TEST_F(RealDialogs, OverwriteQuestionOfARunningBatch) {
    testsupport::TempDir dir;
    const std::string out = dir.File("out");
    fs::create_directory(out);
    std::vector<std::string> files;
    for (const char* name : {"a", "b", "c"}) {
        Make("-size 30x20 xc:red", dir.File(std::string(name) + ".png"));
        files.push_back(dir.File(std::string(name) + ".png"));
        testsupport::WriteBytes(out + "/" + name + ".png", {1, 2, 3});
    }
    ASSERT_FALSE(HasFailure());

    CImageJob job(ConvertRecipe());
    job.recipe.files = files;
    job.recipe.output.outputDir = out;
    jobsupport::SetFormat(job, imaging::kFormatPng);
    COverwriteReceiver receiver;
    receiver.Attach(job);
    ModalDriver<COverwriteDialog> driver({Press(Qt::Key_Escape), Click("yesForAllButton"), Click("skipButton")});
    job.Start();
    ASSERT_TRUE(guitest::WaitUntil([&] { return bool(job.m_bFinished); }, 30000));
    EXPECT_EQ(driver.Driven(), 2);
    ASSERT_EQ(driver.texts.size(), 2);
    EXPECT_TRUE(driver.texts[0].contains(QString::fromStdString(out + "/a.png"))) << driver.texts[0].toStdString();
    EXPECT_TRUE(driver.texts[1].contains(QString::fromStdString(out + "/b.png"))) << driver.texts[1].toStdString();
    EXPECT_EQ(testsupport::ReadBytes(out + "/a.png"), (std::vector<uint8_t>{1, 2, 3}));
    for (const char* name : {"b.png", "c.png"}) EXPECT_EQ(testsupport::DecodeWithPillow(out + "/" + name).width, 30) << name;
}

// The question about a write-protected target says so, with the path, and answers as the
// overwrite question does; a batch's receiver puts it on the GUI thread for the worker.
TEST_F(RealDialogs, WriteProtectionQuestionOfARunningBatch) {
    const struct {
        const char* what;
        std::function<void(COverwriteDialog*)> action;
        OverwriteAnswer expected;
    } cases[] = {
        {"Yes", Click("yesButton"), OverwriteAnswer::Yes},
        {"Skip", Click("skipButton"), OverwriteAnswer::Skip},
        {"Escape", Press(Qt::Key_Escape), OverwriteAnswer::Skip},
    };
    CImageJob job(ConvertRecipe());
    COverwriteReceiver receiver;
    receiver.Attach(job);
    ASSERT_TRUE(job.m_pfnAskWriteProtected);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModalDriver<COverwriteDialog> driver({c.action});
        std::atomic<bool> answered{false};
        OverwriteAnswer answer = OverwriteAnswer::None;
        std::thread worker([&] {
            answer = job.m_pfnAskWriteProtected("/photos/out/a.jpg");
            answered = true;
        });
        const bool done = guitest::WaitUntil([&] { return bool(answered); }, 30000);
        // A question left unanswered is closed, so that the worker can end.
        while (!answered) {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
            QTest::qWait(10);
        }
        worker.join();
        ASSERT_TRUE(done);
        EXPECT_EQ(answer, c.expected);
        ASSERT_EQ(driver.texts.size(), 1);
        EXPECT_TRUE(driver.texts[0].contains("/photos/out/a.jpg")) << driver.texts[0].toStdString();
        EXPECT_TRUE(driver.texts[0].contains("write-protected")) << driver.texts[0].toStdString();
        EXPECT_FALSE(driver.texts[0].contains("already exists")) << driver.texts[0].toStdString();
    }
}

// The format page's option button opens the JPEG dialog; the quality and mode chosen there
// reach the job and so the file, as ImageMagick and exiftool read it.
TEST_F(RealDialogs, JpegOptionsChosenOnTheFormatPageReachTheFile) {
    testsupport::TempDir dir;
    Make("rose: -resize 200%", "PNG24:" + dir.File("rose.png"));
    ASSERT_FALSE(HasFailure());

    CImageJob job(ConvertRecipe());
    QWizard w;
    auto* page = new CFormatSizePage(job.recipe);
    w.addPage(page);
    w.addPage(new QWizardPage);
    w.restart();
    int jpegRow = -1;
    for (size_t row = 0; row < imaging::OutputFormats().size(); ++row)
        if (imaging::OutputFormats()[row].formatId == imaging::kFormatJpeg) jpegRow = int(row);
    ASSERT_GE(jpegRow, 0);
    page->SelectFormatRow(jpegRow);
    ASSERT_TRUE(page->optionsButton->isEnabled());
    ModalDriver<CJpegOptionDialog> driver({[](CJpegOptionDialog* d) {
        d->QualitySlider()->setValue(33);
        d->CheckControl(1139); // Progressive
        QTest::mouseClick(d->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    }});
    page->optionsButton->click(); // runs the dialog until the driver presses OK
    ASSERT_EQ(driver.Driven(), 1);
    ASSERT_TRUE(page->validatePage());

    job.recipe.files = {dir.File("rose.png")};
    job.recipe.output.outputDir = dir.File("out");
    fs::create_directory(job.recipe.output.outputDir);
    job.Start();
    ASSERT_TRUE(guitest::WaitUntil([&] { return bool(job.m_bFinished); }, 30000));
    const std::string written = dir.File("out/rose.jpg");
    ASSERT_TRUE(fs::exists(written));
    EXPECT_EQ(testsupport::Run("identify -format '%Q' " + ShellQuote(written)).output, "33");
    EXPECT_EQ(testsupport::Run("exiftool -s3 -EncodingProcess " + ShellQuote(written)).output,
              "Progressive DCT, Huffman coding\n");
}
