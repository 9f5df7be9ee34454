// The output page's More options dialog: what it sets is what the page stores and what the
// batch then reads; Cancel changes nothing.
#include "guitest.h"
#include "support/testsupport.h"
#include "widgets/dialogs/outputextrasdialog.h"
#include "widgets/pages/outputoptionpage.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

/// Clicks More options and lets `answer` work the dialog while it is open.
void WorkTheDialog(COutputOptionPage& page, const std::function<void(COutputExtrasDialog&)>& answer) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<COutputExtrasDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        seen = true;
        answer(*dialog);
    });
    page.moreButton->click();
    EXPECT_TRUE(seen) << "the dialog opened";
}

NamingSettings StoredAndReadBack(const COutputOptionPage& page, const testsupport::TempDir& dir) {
    QSettings store(QString::fromStdString(dir.File("settings.ini")), QSettings::IniFormat);
    page.State().Save(store);
    OutputOptionState back;
    back.Load(store);
    return back.ToNaming();
}

} // namespace

TEST(OutputExtrasDialog, ItsChoicesAreStoredWithThePageAndReadByTheBatch) {
    guitest::ResetSettings();
    testsupport::TempDir dir;
    NamingSettings naming;
    COutputOptionPage page(naming);
    page.initializePage();
    const struct {
        QRadioButton* COutputExtrasDialog::*radio;
        MetadataMode mode;
        bool dates, trash;
    } cases[] = {
        {&COutputExtrasDialog::noneRadio, MetadataMode::None, true, false},
        {&COutputExtrasDialog::noLocationRadio, MetadataMode::NoLocation, false, true},
        {&COutputExtrasDialog::allRadio, MetadataMode::All, true, true},
    };
    for (const auto& c : cases) {
        WorkTheDialog(page, [&](COutputExtrasDialog& d) {
            (d.*c.radio)->click();
            d.keepDatesBox->setChecked(c.dates);
            d.trashBox->setChecked(c.trash);
            d.accept();
        });
        const NamingSettings n = StoredAndReadBack(page, dir);
        EXPECT_EQ(n.metadata, c.mode);
        EXPECT_EQ(n.keepDates, c.dates);
        EXPECT_EQ(n.trashOriginals, c.trash);
    }
    // Cancel keeps the last choices, and the dialog shows them when it opens again.
    WorkTheDialog(page, [](COutputExtrasDialog& d) {
        EXPECT_TRUE(d.allRadio->isChecked());
        EXPECT_TRUE(d.keepDatesBox->isChecked());
        EXPECT_TRUE(d.trashBox->isChecked());
        d.noneRadio->click();
        d.trashBox->setChecked(false);
        d.reject();
    });
    const NamingSettings n = StoredAndReadBack(page, dir);
    EXPECT_EQ(n.metadata, MetadataMode::All);
    EXPECT_TRUE(n.trashOriginals);
}
