// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/dialogs/outputextrasdialog.h"

#include "widgets/translate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

// Presents a set of output settings as a form and copies values one way at each end: the
// constructor reads them into the controls, and accept() writes the controls back, so leaving
// through Cancel changes nothing. The three radio buttons and the three part boxes together stand
// for one MetadataMode value, joined with | and tested with Drops(). EnableParts() greys the part
// boxes while the "none" radio is chosen and runs on each radio's toggled signal. The settings are
// held by reference, so they must outlive the dialog.
COutputExtrasDialog::COutputExtrasDialog(OutputSettings& state, QWidget* parent)
    : QDialog(parent), state_(state) {
    setWindowTitle(LangTextOr(7000, 7020, "More Output Options"));
    auto* exifBox = Numbered(
        new QGroupBox(LangTextOr(8000, 8040, "Metadata of the sources (EXIF, XMP, IPTC), where the format holds it")),
        1230, "metadataGroup");
    allRadio = Numbered(new QRadioButton(LangTextOr(7000, 7022, "Keep &all of it")), 1231, "metadataAllRadio");
    noLocationRadio = Numbered(
        new QRadioButton(LangTextOr(7000, 7023, "Keep all but the &location (GPS, place names and the maker's notes)")), 1232,
        "metadataNoLocationRadio");
    noneRadio = Numbered(new QRadioButton(LangTextOr(7000, 7024, "Keep &none but the orientation (the colour profile stays)")),
                         1233, "metadataNoneRadio");
    // The group is exclusive by default, so checking one radio unchecks the others. It is no
    // widget and sits in no layout; the dialog as its parent deletes it.
    auto* group = new QButtonGroup(this);
    auto* column = new QVBoxLayout(exifBox);
    for (QRadioButton* radio : {allRadio, noLocationRadio, noneRadio}) {
        group->addButton(radio);
        column->addWidget(radio);
        // The slot uses the part boxes, which are created further down and whose pointers hold no
        // value yet. No radio may be checked before they exist, which is why the stored choice is
        // applied at the end of the constructor.
        connect(radio, &QRadioButton::toggled, this, &COutputExtrasDialog::EnableParts);
    }
    auto* partsLabel = Numbered(new QLabel(LangTextOr(8000, 8041, "Leave out as well:")), 1250, "metadataPartsLabel");
    noSerialsBox = Numbered(
        new QCheckBox(LangTextOr(8000, 8042, "the &serial numbers of the camera and the lens, and the owner's name")),
        1251, "noCameraSerialsBox");
    noMakerNotesBox = Numbered(new QCheckBox(LangTextOr(8000, 8043, "the camera &maker's notes")), 1252, "noMakerNotesBox");
    noThumbnailBox = Numbered(new QCheckBox(LangTextOr(8000, 8044, "the EXIF t&humbnail")), 1253, "noThumbnailBox");
    column->addWidget(partsLabel);
    for (QCheckBox* box : {noSerialsBox, noMakerNotesBox, noThumbnailBox}) {
        auto* indented = new QHBoxLayout;
        indented->addSpacing(20);
        indented->addWidget(box);
        column->addLayout(indented);
    }
    // A copyright and an artist of the user's, written into every output that holds EXIF or XMP.
    auto* copyrightLabel = Numbered(new QLabel(LangTextOr(8000, 8045, "&Copyright:")), 1254, "copyrightLabel");
    copyrightEdit = Numbered(new QLineEdit, 1255, "copyrightEdit");
    auto* artistLabel = Numbered(new QLabel(LangTextOr(8000, 8046, "A&rtist:")), 1256, "artistLabel");
    artistEdit = Numbered(new QLineEdit, 1257, "artistEdit");
    const QString keepsSource = LangTextOr(8000, 8047, "empty: the source's stays");
    auto* given = new QGridLayout;
    int row = 0;
    for (auto [label, edit] : {std::pair{copyrightLabel, copyrightEdit}, std::pair{artistLabel, artistEdit}}) {
        // The buddy lets the label's mnemonic move the focus into the field.
        label->setBuddy(edit);
        edit->setPlaceholderText(keepsSource);
        edit->setAccessibleName(SpokenName(label->text()));
        edit->setAccessibleDescription(keepsSource);
        given->addWidget(label, row, 0);
        given->addWidget(edit, row++, 1);
    }
    column->addLayout(given);
    auto* heldNote = Numbered(
        new QLabel(LangTextOr(8000, 8048, "What a format cannot hold is said in the summary after the batch.")), 1258,
        "metadataHeldNote");
    heldNote->setWordWrap(true);
    column->addWidget(heldNote);
    keepDatesBox = Numbered(new QCheckBox(LangTextOr(7000, 7025, "Give the outputs the sources' file &dates")), 1234,
                            "keepDatesBox");
    trashBox = Numbered(new QCheckBox(LangTextOr(7000, 7026, "Move each source to the &Trash once its output is written")),
                        1235, "trashOriginalsBox");
    skipExistingBox = Numbered(
        new QCheckBox(LangTextOr(7000, 7073, "S&kip the files whose output exists already, without asking")), 1238,
        "skipExistingBox");
    auto* workersLabel = Numbered(new QLabel(LangTextOr(7000, 7033, "Files processed at &once:")), 1236, "workersLabel");
    workersSpin = Numbered(new QSpinBox, 1237, "workersSpin");
    // The special text below appears only at the minimum, so 0 must stay the lower bound. The
    // range also clamps a stored count: 100 would show as 64, and OK would write 64 back.
    workersSpin->setRange(0, 64);
    // 0 follows the machine it runs on.
    workersSpin->setSpecialValueText(LangTextOr(7000, 7034, "one per core"));
    workersLabel->setBuddy(workersSpin);
    workersSpin->setAccessibleName(SpokenName(workersLabel->text()));
    auto* workersRow = new QHBoxLayout;
    workersRow->addWidget(workersLabel);
    workersRow->addWidget(workersSpin);
    workersRow->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(LangTextOr(5000, 5005, "OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(LangTextOr(5000, 5006, "Cancel"));
    // accept() is virtual, so naming the base's slot here still runs this class's override, which
    // saves the choices.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(exifBox);
    layout->addWidget(keepDatesBox);
    layout->addWidget(trashBox);
    layout->addWidget(skipExistingBox);
    layout->addLayout(workersRow);
    layout->addStretch();
    layout->addWidget(buttons);

    (Drops(state.metadata, MetadataMode::None)         ? noneRadio
     : Drops(state.metadata, MetadataMode::NoLocation) ? noLocationRadio
                                                        : allRadio)
        ->setChecked(true);
    // With None the part boxes start unticked whatever Drops() says of the single parts, so a user
    // who then picks another radio begins with no part left out.
    const bool none = Drops(state.metadata, MetadataMode::None);
    noSerialsBox->setChecked(!none && Drops(state.metadata, MetadataMode::NoCameraSerials));
    noMakerNotesBox->setChecked(!none && Drops(state.metadata, MetadataMode::NoMakerNotes));
    noThumbnailBox->setChecked(!none && Drops(state.metadata, MetadataMode::NoThumbnail));
    copyrightEdit->setText(QString::fromStdString(state.copyright));
    artistEdit->setText(QString::fromStdString(state.artist));
    EnableParts();
    // Any nonzero value shows as a tick; accept() stores just the tick, not the number that was
    // read.
    keepDatesBox->setChecked(state.keepDates != 0);
    trashBox->setChecked(state.trashOriginals != 0);
    skipExistingBox->setChecked(state.skipExisting);
    workersSpin->setValue(state.workers);
}

void COutputExtrasDialog::accept() {
    // "All" is the fallback when neither of the other two radios is checked.
    MetadataMode mode = noneRadio->isChecked()        ? MetadataMode::None
                        : noLocationRadio->isChecked() ? MetadataMode::NoLocation
                                                       : MetadataMode::All;
    // Greyed boxes keep their ticks, so they must be passed over here for None to be stored alone.
    // Otherwise the ticked parts are added to the base choice: the location radio with serials and
    // thumbnail ticked gives NoLocation | NoCameraSerials | NoThumbnail.
    if (!noneRadio->isChecked()) {
        if (noSerialsBox->isChecked()) mode = mode | MetadataMode::NoCameraSerials;
        if (noMakerNotesBox->isChecked()) mode = mode | MetadataMode::NoMakerNotes;
        if (noThumbnailBox->isChecked()) mode = mode | MetadataMode::NoThumbnail;
    }
    state_.metadata = mode;
    // Both texts go out as UTF-8, matching fromStdString() in the constructor. An empty field is
    // stored as an empty string, with no separate "unset" value.
    state_.copyright = copyrightEdit->text().toStdString();
    state_.artist = artistEdit->text().toStdString();
    state_.keepDates = keepDatesBox->isChecked();
    state_.trashOriginals = trashBox->isChecked();
    state_.skipExisting = skipExistingBox->isChecked();
    state_.workers = workersSpin->value();
    // The base call comes last because it ends the dialog: whoever waits on the result finds the
    // settings already complete.
    QDialog::accept();
}

// Disabling a box does not untick it, so switching to "none" and back brings the earlier ticks
// back. accept() relies on the radio, not on the boxes, to ignore them meanwhile.
void COutputExtrasDialog::EnableParts() {
    for (QCheckBox* box : {noSerialsBox, noMakerNotesBox, noThumbnailBox}) box->setEnabled(!noneRadio->isChecked());
}
