#include "widgets/dialogs/outputextrasdialog.h"

#include "widgets/translate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

COutputExtrasDialog::COutputExtrasDialog(OutputSettings& state, QWidget* parent)
    : QDialog(parent), state_(state) {
    setWindowTitle(LangTextOr(7000, 7020, "More Output Options"));
    auto* exifBox = Numbered(new QGroupBox(LangTextOr(7000, 7021, "EXIF data of the sources in JPEG outputs")), 1230,
                             "metadataGroup");
    allRadio = Numbered(new QRadioButton(LangTextOr(7000, 7022, "Keep &all of it")), 1231, "metadataAllRadio");
    noLocationRadio = Numbered(
        new QRadioButton(LangTextOr(7000, 7023, "Keep all but the &location (GPS and the maker's notes)")), 1232,
        "metadataNoLocationRadio");
    noneRadio = Numbered(new QRadioButton(LangTextOr(7000, 7024, "Keep &none but the orientation (the colour profile stays)")),
                         1233, "metadataNoneRadio");
    auto* group = new QButtonGroup(this);
    auto* column = new QVBoxLayout(exifBox);
    for (QRadioButton* radio : {allRadio, noLocationRadio, noneRadio}) {
        group->addButton(radio);
        column->addWidget(radio);
    }
    keepDatesBox = Numbered(new QCheckBox(LangTextOr(7000, 7025, "Give the outputs the sources' file &dates")), 1234,
                            "keepDatesBox");
    trashBox = Numbered(new QCheckBox(LangTextOr(7000, 7026, "Move each source to the &Trash once its output is written")),
                        1235, "trashOriginalsBox");
    skipExistingBox = Numbered(
        new QCheckBox(LangTextOr(7000, 7073, "S&kip the files whose output exists already, without asking")), 1238,
        "skipExistingBox");
    auto* workersLabel = Numbered(new QLabel(LangTextOr(7000, 7033, "Files processed at &once:")), 1236, "workersLabel");
    workersSpin = Numbered(new QSpinBox, 1237, "workersSpin");
    workersSpin->setRange(0, 64);
    // 0 follows the machine it runs on.
    workersSpin->setSpecialValueText(LangTextOr(7000, 7034, "one per core"));
    workersLabel->setBuddy(workersSpin);
    auto* workersRow = new QHBoxLayout;
    workersRow->addWidget(workersLabel);
    workersRow->addWidget(workersSpin);
    workersRow->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(LangTextOr(5000, 5005, "OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(LangTextOr(5000, 5006, "Cancel"));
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

    (state.metadata == MetadataMode::None         ? noneRadio
     : state.metadata == MetadataMode::NoLocation ? noLocationRadio
                                                   : allRadio)
        ->setChecked(true);
    keepDatesBox->setChecked(state.keepDates != 0);
    trashBox->setChecked(state.trashOriginals != 0);
    skipExistingBox->setChecked(state.skipExisting);
    workersSpin->setValue(state.workers);
}

void COutputExtrasDialog::accept() {
    state_.metadata = noneRadio->isChecked()        ? MetadataMode::None
                      : noLocationRadio->isChecked() ? MetadataMode::NoLocation
                                                     : MetadataMode::All;
    state_.keepDates = keepDatesBox->isChecked();
    state_.trashOriginals = trashBox->isChecked();
    state_.skipExisting = skipExistingBox->isChecked();
    state_.workers = workersSpin->value();
    QDialog::accept();
}
