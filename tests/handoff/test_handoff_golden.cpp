// SPDX-License-Identifier: GPL-3.0-or-later
// The file-manager hand-off's batch, run through its wizard from stored settings, gives the
// outputs recorded in tests/golden/handoff.txt, byte for byte. LUMEN_RECORD_GOLDEN=1 writes
// that file anew (only when a change of output is meant).
#include "gui/guitest.h"

#include "settings/settingsroot.h"
#include "shellext/handoffnames.h"
#include "shellext/handoffwriter.h"
#include "support/testsupport.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/program.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWizard>

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Each case goes through RunCase, which fills the settings store, passes the fixture paths through
// a hand-off channel named in an environment variable, and calls HandOff(). That call blocks in
// the modal wizard, so a timer queued beforehand clicks through the pages. The output files become
// rows of case, file name and hash, which the test compares as one ordered text or writes out as
// the new record.
class HandOffApp : public CProgram {
public:
    HandOffApp() : CProgram({"lumenstack", "/c"}) {}
    int HandOff() { return RunHandOff(); }
};

const QString kFixtures = QStringLiteral(LUMEN_SOURCE_DIR "/tests/golden/fixtures");
const QString kRecorded = QStringLiteral(LUMEN_SOURCE_DIR "/tests/golden/handoff.txt");

// The name is also the case's output folder and the first column of its rows, so it must be
// unique, and renaming a case changes the recorded text.
struct HandOffCase {
    const char* name;
    /// Stored values ("group/key", value) the wizard's pages start from.
    std::vector<std::pair<QString, QVariant>> stored;
    /// The resize wizard opens with resizing ticked, whatever is stored: the user unticks it.
    bool untickResize = false;
};

// Rows are compared in this order, so moving or adding a case calls for a new recording.
const HandOffCase kCases[] = {
    {"png-width-lanczos", {{"Conversion Options/Format", 3}, {"Conversion Options/Is Thumb", 1},
                           {"Conversion Options/Width", 90}, {"Conversion Options/By Width", 1},
                           {"Image Options/algorithm", 6}}},
    {"jpeg-box-numbered", {{"Conversion Options/Format", 1}, {"Conversion Options/Is Thumb", 1},
                           {"Conversion Options/Width", 100}, {"Conversion Options/Height", 80},
                           {"Conversion Options/Is back color", 1}, {"Conversion Options/Back Color", 0x336699},
                           {"Image Options/jpeg quality", 83}, {"Conversion Options/File Name Option", 2},
                           {"Conversion Options/Prefix", "hand"}, {"Conversion Options/Number", 3}}},
    {"webp-long-edge-full-name", {{"Conversion Options/Format", 12}, {"Conversion Options/Is Thumb", 1},
                                  {"Conversion Options/Width", 70}, {"Conversion Options/By Width", 0},
                                  {"Conversion Options/By Long Edge", 1}, {"Conversion Options/File Name Option", 1},
                                  {"Conversion Options/Auto Orient", 0}}},
    {"tiff-unchanged", {{"Conversion Options/Format", 4}, {"Conversion Options/Is Thumb", 0}}, true},
};

QStringList Pictures() {
    return {"photo.jpg", "progressive.jpg", "sideways.jpg", "cmyk.jpg", "alpha.png", "deep.png",
            "palette.gif",  "scan.tif",        "phone.heic",   "web.webp", "big.jpg"};
}

/// Runs one hand-off of every picture with `stored` in the store; the outputs' names and hashes.
QStringList RunCase(const HandOffCase& c, const QString& out) {
    // Clears what the case before stored: the first one sets "By Width", which the second does not
    // mention and would otherwise inherit.
    guitest::ResetSettings();
    {
        auto store = settingsroot::Open();
        for (const auto& [key, value] : c.stored) store->setValue(key, value);
        // Written after the loop, so it wins over a directory a case might store itself.
        store->setValue("Conversion Options/Directory", out);
    }
    std::vector<std::string> paths;
    for (const QString& p : Pictures()) paths.push_back((kFixtures + "/" + p).toStdString());
    handoff::HandoffChannel channel;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void; the
    // lambda below does return void.
    EXPECT_TRUE(channel.Create(handoff::BuildHandoffBlock(paths)));
    setenv(handoff::kChannelVariable, channel.HandOverProgramEnds().c_str(), 1);
    guitest::ScriptedDialogs dialogs;
    HandOffApp app;
    // Must be queued before HandOff(), which does not return until the wizard is done; the timer
    // then fires from the event loop running inside that call.
    QTimer::singleShot(0, [&c] {
        guitest::WaitUntil([] { return qobject_cast<QWizard*>(QApplication::activeModalWidget()) != nullptr; });
        auto* wizard = qobject_cast<QWizard*>(QApplication::activeModalWidget());
        ASSERT_NE(wizard, nullptr);
        wizard->next();
        auto* size = qobject_cast<CFormatSizePage*>(wizard->currentPage());
        ASSERT_NE(size, nullptr);
        EXPECT_TRUE(size->resizeBox->isChecked()) << c.name;
        // click() acts as the user's click does and emits clicked(), which setChecked() would not.
        if (c.untickResize) size->resizeBox->click();
        wizard->next();
        // A disabled button ignores click(), so the last page has to be complete by now.
        wizard->button(QWizard::FinishButton)->click();
    });
    EXPECT_EQ(app.HandOff(), 0);
    unsetenv(handoff::kChannelVariable);
    EXPECT_EQ(dialogs.summaries.size(), 1) << c.name;
    QStringList rows;
    // Sorting by name keeps the rows independent of the order in which the files were written or
    // the file system lists them.
    const QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
    for (const QString& f : files) {
        QFile file(out + "/" + f);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << f.toStdString();
        rows << QString("%1\t%2\t%3").arg(c.name, f,
                                         QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }
    return rows;
}

} // namespace

TEST(HandOffGolden, OutputsAreTheRecordedOnes) {
    testsupport::TempDir dir;
    QStringList rows;
    for (const HandOffCase& c : kCases) rows += RunCase(c, QString::fromStdString(dir.File(c.name)));
    // Keeps the last case's settings from reaching tests that run later in the same process.
    guitest::ResetSettings();
    // Only the variable's presence counts, so a value of 0 records too; this branch returns
    // without comparing anything.
    if (std::getenv("LUMEN_RECORD_GOLDEN")) {
        QFile file(kRecorded);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((rows.join('\n') + '\n').toUtf8());
        return;
    }
    QFile file(kRecorded);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no recorded outputs at " << kRecorded.toStdString();
    // The recording ends in a newline, so "a\nb\n" would split into a, b and an empty part;
    // skipping that part makes the joined texts match.
    const QStringList recorded = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(rows.join('\n').toStdString(), recorded.join('\n').toStdString());
}
