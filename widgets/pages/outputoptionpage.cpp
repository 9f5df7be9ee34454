/*
 * Builds the page that asks for the output folder and the file names, and turns the answers into
 * the job's naming settings. state_ is the page's working copy: the constructor makes and connects
 * the controls, the first initializePage fills state_ from the settings store, and edits come back
 * into it through ReadControls. Changes to the naming lead to UpdatePlannedNames, which names the
 * job's files with a throwaway job and counts the targets already on disk. validatePage stores the
 * state, makes the folder and writes naming_ last. Presets replace or copy state_ once the page
 * has been shown.
 */
#include "widgets/pages/outputoptionpage.h"

#include "app/langtable.h"
#include "engine/jobs/convertjob.h"
#include "engine/naming.h"
#include "settings/presets.h"
#include "widgets/dialogs/outputextrasdialog.h"
#include "widgets/mainwnd/dialogprovider.h"
#include "widgets/batchwizard.h"
#include "widgets/translate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// validatePage asks this before it creates a missing folder. The folder goes into the language
// file's text, or into the built-in English one when no language is loaded.
QString FolderQuestion(const QString& folder) {
    return FormatPathMessage(
        LanguageLoaded() ? LangText(7000, 7013) : QString("The folder %s does not exist.|Do you want to create it?"), folder);
}

namespace {
/// How many of the files the page shows by name.
constexpr int kPlannedShown = 5;
} // namespace

// Values and translated texts arrive later, in initializePage, which pairs the numbers given here
// with text numbers. The job is kept as a pointer and read again at each refresh of the planned
// names, so it must outlive the page; null turns that list off.
COutputOptionPage::COutputOptionPage(NamingSettings& naming, const CImageJob* job, QWidget* parent)
    : QWizardPage(parent), naming_(naming), job_(job) {
    auto* heading = Numbered(new QLabel("输出选项"), 1031, "outputOptionsHeading");
    overwriteBox = Numbered(new QCheckBox("覆盖原始文件"), 1135, "overwriteOriginalsBox");
    auto* folderLabel = Numbered(new QLabel("输出路径(&D):"), 1030, "outputFolderLabel");
    folderEdit = Numbered(new QLineEdit, 1016, "outputFolderEdit");
    browseButton = Numbered(new QPushButton("浏览(&R)..."), 1017, "browseButton");
    auto* nameHeading = Numbered(new QLabel("输出文件名"), 1032, "outputNameHeading");
    titleRadio = Numbered(new QRadioButton("使用原始文件名作为新的文件名标题. 例如: example.jpg"), 1018, "titleNameRadio");
    fullNameRadio = Numbered(new QRadioButton("使用原始文件名作为新的文件名. 例如: example.bmp.jpg"), 1019, "fullNameRadio");
    sequenceRadio = Numbered(new QRadioButton("生成连续文件名"), 1020, "sequenceNameRadio");
    auto* prefixLabel = Numbered(new QLabel("文件名前缀:"), 1033, "prefixLabel");
    prefixEdit = Numbered(new QLineEdit, 1021, "prefixEdit");
    auto* digitsLabel = Numbered(new QLabel("数字位数:"), 1034, "digitsLabel");
    digitsEdit = Numbered(new QLineEdit, 1027, "digitsEdit");
    digitsEdit->setMaximumWidth(50);
    digitsStepper = Numbered(new QWidget, 1028, "digitsStepper");
    auto* up = new QToolButton(digitsStepper);
    auto* down = new QToolButton(digitsStepper);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up, down}) b->setFixedSize(16, 11);
    auto* stepLayout = new QVBoxLayout(digitsStepper);
    stepLayout->setContentsMargins(0, 0, 0, 0);
    stepLayout->setSpacing(0);
    stepLayout->addWidget(up);
    stepLayout->addWidget(down);
    auto* sampleLabel = Numbered(new QLabel("示例"), 1035, "sampleLabel");
    sampleEdit = Numbered(new QLineEdit, 1044, "sampleEdit");
    sampleEdit->setReadOnly(true);
    warningLabel = Numbered(new QLabel("注意：该选项将覆盖原始文件， 并且本操作不可恢复，请慎用！"), 1220, "overwriteWarning");
    warningLabel->setWordWrap(true);
    // Beside the naming: what the outputs carry of their sources, and the sources' Trash.
    moreButton = Numbered(new QPushButton("&More options..."), 1221, "moreOptionsButton");
    auto* plannedLabel = Numbered(new QLabel("Planned output files:"), 1222, "plannedLabel");
    plannedList = Numbered(new QListWidget, 1223, "plannedList");
    plannedList->setSelectionMode(QAbstractItemView::NoSelection);
    // Room for six rows, the five named files and the row that counts the rest, plus 8 pixels.
    plannedList->setMaximumHeight(plannedList->fontMetrics().height() * (kPlannedShown + 1) + 8);
    plannedLabel->setBuddy(plannedList);
    existingLabel = Numbered(new QLabel, 1224, "existingLabel");
    for (QWidget* w : std::initializer_list<QWidget*>{plannedLabel, plannedList, existingLabel}) w->setVisible(job_ != nullptr);
    warningLabel->setStyleSheet("color: #b00020;");
    folderLabel->setBuddy(folderEdit);
    // Screen readers name a field by its label.
    prefixLabel->setBuddy(prefixEdit);
    digitsLabel->setBuddy(digitsEdit);
    sampleLabel->setBuddy(sampleEdit);

    auto* group = new QButtonGroup(this);
    group->addButton(titleRadio);
    group->addButton(fullNameRadio);
    group->addButton(sequenceRadio);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(overwriteBox);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folderLabel);
    folderRow->addWidget(folderEdit, 1);
    folderRow->addWidget(browseButton);
    layout->addLayout(folderRow);
    layout->addWidget(nameHeading);
    layout->addWidget(titleRadio);
    layout->addWidget(fullNameRadio);
    layout->addWidget(sequenceRadio);
    auto* seqRow = new QHBoxLayout;
    seqRow->addSpacing(24);
    seqRow->addWidget(prefixLabel);
    seqRow->addWidget(prefixEdit);
    seqRow->addWidget(digitsLabel);
    seqRow->addWidget(digitsEdit);
    seqRow->addWidget(digitsStepper);
    seqRow->addStretch();
    layout->addLayout(seqRow);
    auto* sampleRow = new QHBoxLayout;
    sampleRow->addSpacing(24);
    sampleRow->addWidget(sampleLabel);
    sampleRow->addWidget(sampleEdit, 1);
    layout->addLayout(sampleRow);
    layout->addWidget(warningLabel);
    auto* moreRow = new QHBoxLayout;
    moreRow->addWidget(moreButton);
    moreRow->addStretch();
    layout->addLayout(moreRow);
    layout->addWidget(plannedLabel);
    layout->addWidget(plannedList);
    layout->addWidget(existingLabel);
    layout->addStretch();

    // setChecked does not send clicked, so ApplyNamingOption can set these buttons without being
    // called again.
    connect(titleRadio, &QRadioButton::clicked, this, [this] { ApplyNamingOption(kNameAfterTitle); });
    connect(fullNameRadio, &QRadioButton::clicked, this, [this] { ApplyNamingOption(kNameAfterFullName); });
    connect(sequenceRadio, &QRadioButton::clicked, this, [this] { ApplyNamingOption(kNameNumbered); });
    // Typing looks at the disk for every file only once the keys pause: a list of thousands
    // on a slow or network disk must not hold up each key.
    plannedTimer_ = new QTimer(this);
    plannedTimer_->setSingleShot(true);
    // A key typed during the wait starts the 250 ms afresh, so a run of keys ends in one refresh.
    plannedTimer_->setInterval(250);
    connect(plannedTimer_, &QTimer::timeout, this, &COutputOptionPage::UpdatePlannedNames);
    connect(folderEdit, &QLineEdit::textEdited, plannedTimer_, qOverload<>(&QTimer::start));
    connect(overwriteBox, &QCheckBox::clicked, this, [this] {
        // ApplyOverwriteRule works from state_, so the box has to be read into it first.
        if (!ReadControls()) return;
        ApplyOverwriteRule();
    });
    // Serves the prefix and the digits, which change the sample. The folder does not appear in the
    // sample, so its field starts the timer alone.
    auto textChanged = [this] {
        if (!sampleReady_) return;
        ReadControls();
        UpdateSample();
    };
    connect(prefixEdit, &QLineEdit::textEdited, this, textChanged);
    connect(digitsEdit, &QLineEdit::textEdited, this, textChanged);
    connect(up, &QToolButton::clicked, this, [this] { StepDigits(1); });
    connect(down, &QToolButton::clicked, this, [this] { StepDigits(-1); });
    digitsEdit->installEventFilter(this);
    connect(moreButton, &QPushButton::clicked, this, [this] {
        COutputExtrasDialog dialog(state_, this);
        dialog.exec();
    });
    connect(browseButton, &QPushButton::clicked, this, [this] {
        QString chosen = Dialogs().PickFolder(this, state_.outputDir, DialogPlace::OutputFolder);
        if (chosen.isEmpty()) return;
        state_.outputDir = chosen;
        // setText does not send textEdited, so nothing starts the timer here and the planned names
        // are refreshed directly, once the field shows the new folder they are read from.
        ShowState();
        UpdatePlannedNames();
    });
}

// Up and Down in the digits field do the same as the two arrow buttons. Returning true keeps the
// key from the field itself; other events go on to the base class.
bool COutputOptionPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == digitsEdit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            StepDigits(key->key() == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWizardPage::eventFilter(watched, event);
}

void COutputOptionPage::StepDigits(int delta) {
    bool ok = false;
    int v = digitsEdit->text().toInt(&ok);
    // Text that is no number, such as an empty field, steps from the last digits held in state_.
    if (!ok) v = state_.digits;
    // The count stays within 1 to 20: Up on 20 leaves 20, Down on 1 leaves 1.
    v = std::clamp(v + delta, 1, 20);
    digitsEdit->setText(QString::number(v));
    // setText sends no textEdited, so the work of the typing handler is repeated here.
    if (sampleReady_) {
        ReadControls();
        UpdateSample();
    }
}

// The handlers listen to textEdited and clicked, which setText and setChecked do not send, so
// state_ is not read back halfway through. The naming buttons are left to ApplyNamingOption.
void COutputOptionPage::ShowState() {
    folderEdit->setText(state_.outputDir);
    prefixEdit->setText(state_.prefix);
    digitsEdit->setText(QString::number(state_.digits));
    overwriteBox->setChecked(state_.overwriteOriginals != 0);
}

bool COutputOptionPage::ReadControls() {
    state_.prefix = prefixEdit->text();
    QString prompt = ReadDigitsField(digitsEdit->text(), state_.digits);
    // A prompt means the digits were refused. The prefix is already taken by then, while the
    // folder and the overwrite choice keep their former values in state_.
    if (!prompt.isEmpty()) {
        Dialogs().Inform(this, prompt);
        return false;
    }
    state_.outputDir = folderEdit->text();
    state_.overwriteOriginals = overwriteBox->isChecked();
    return true;
}

// The buttons form an exclusive group, which ignores unchecking its checked button; checking
// another one is what releases it. Going from the title to numbering, the first call changes
// nothing and the third moves the mark.
void COutputOptionPage::ApplyNamingOption(int option) {
    titleRadio->setChecked(option == kNameAfterTitle);
    fullNameRadio->setChecked(option == kNameAfterFullName);
    sequenceRadio->setChecked(option == kNameNumbered);
    state_.nameOption = option;
    // This looks at the naming option alone. When the sources may be overwritten as well,
    // ApplyOverwriteRule must run afterwards, as TakePreset does.
    for (QWidget* w : {static_cast<QWidget*>(prefixEdit), static_cast<QWidget*>(digitsEdit), digitsStepper})
        w->setEnabled(option == kNameNumbered);
    UpdatePlannedNames();
}

void COutputOptionPage::ApplyOverwriteRule() {
    const bool over = state_.overwriteOriginals != 0;
    for (QWidget* w : std::initializer_list<QWidget*>{folderEdit, browseButton, titleRadio, fullNameRadio, sequenceRadio})
        w->setEnabled(!over);
    // Both conditions count: when overwriting is switched off again, the numbering fields come
    // back only if numbering is the chosen option.
    for (QWidget* w : {static_cast<QWidget*>(prefixEdit), static_cast<QWidget*>(digitsEdit), digitsStepper})
        w->setEnabled(!over && state_.nameOption == kNameNumbered);
    warningLabel->setVisible(over);
    UpdatePlannedNames();
}

void COutputOptionPage::UpdateSample() {
    sampleEdit->setText(SampleName(state_.prefix, state_.digits));
    // The sample needs no disk and changes at once; the planned names wait for the timer.
    plannedTimer_->start();
}

void COutputOptionPage::UpdatePlannedNames() {
    // This run covers any refresh still waiting, which would only repeat it.
    plannedTimer_->stop();
    if (!job_ || !sampleReady_) return;
    // A job of its own names the files as the batch will, from what the controls show now.
    CConvertJob planner;
    planner.conversion = job_->conversion;
    // Folder, prefix and overwriting come straight from the controls, since typing a folder does
    // not update state_. The digits and the naming option stay as state_ has them.
    OutputOptionState shown = state_;
    shown.prefix = prefixEdit->text();
    shown.outputDir = folderEdit->text();
    shown.overwriteOriginals = overwriteBox->isChecked();
    planner.naming = shown.ToNaming();
    plannedList->clear();
    const int count = job_->FileCount();
    int existing = 0;
    // The loop passes over every file, not just the five shown, because the count of existing
    // targets is for the whole job. File numbers start at 1.
    for (int i = 0; i < count; ++i) {
        const std::string source = job_->FilePath(i);
        const std::string target = MakeOutputName(planner, source, i + 1);
        // Writing over the source counts as existing without a look at the disk.
        if (planner.naming.nameOption == kNameOverSource || DirectoryExists(target) || QFileInfo::exists(QString::fromStdString(target)))
            ++existing;
        if (i < kPlannedShown)
            plannedList->addItem(QFileInfo(QString::fromStdString(source)).fileName() + QStringLiteral("  \u2192  ") +
                                 QString::fromStdString(target));
    }
    // With 12 files the list has five names and then "... and 7 more".
    if (count > kPlannedShown)
        plannedList->addItem(LangTextOr(7000, 7030, "... and %1 more").arg(count - kPlannedShown));
    existingLabel->setText(existing == 0 ? LangTextOr(7000, 7031, "No output file exists yet.")
                                         : LangTextOr(7000, 7032, "%1 of the %2 output files exist already.")
                                               .arg(existing)
                                               .arg(count));
}

void COutputOptionPage::initializePage() {
    setProperty(kStepTitleProperty, LangTextOr(7000, 7001, "输出选项"));
    if (wizard()) wizard()->setButtonText(QWizard::FinishButton, wizard()->buttonText(QWizard::FinishButton));
    // The wizard calls this again whenever the user comes forward to the page. Loading only once
    // keeps what was entered before going back.
    if (initialised_) return;
    initialised_ = true;
    state_ = OutputOptionState{};
    ShowState();
    warningLabel->hide();
    auto store = settingsroot::Open();
    state_.Load(*store);
    ApplyNamingOption(state_.nameOption);
    UpdateSample();
    // Until now UpdatePlannedNames returned at once, also when ApplyNamingOption called it above;
    // from here the refreshes and the typing handler do their work.
    sampleReady_ = true;
    TranslateControls(this, 7000, {{1031, 7001}, {1135, 7002}, {1030, 7003}, {1017, 7004}, {1032, 7005}, {1018, 7006},
                                   {1019, 7007}, {1020, 7008}, {1033, 7009}, {1034, 7010}, {1035, 7011}, {1220, 7012},
                                   {1221, 7027}, {1222, 7028}});
    UpdatePlannedNames();
    ShowState();
}

bool COutputOptionPage::validatePage() {
    if (!ReadControls()) return false;
    auto store = settingsroot::Open();
    // Saved before the folder is settled, so the choices are remembered even when the user
    // declines to create it.
    state_.Save(*store);
    store->sync();
    const std::string dir = state_.outputDir.toStdString();
    if (!DirectoryExists(dir)) {
        if (!Dialogs().AskYesNo(this, FolderQuestion(state_.outputDir))) return false;
    }
    // Runs for an existing folder too, without a question. On failure the wizard stays on this
    // page.
    if (!CreateDirectoryChain(dir)) {
        Dialogs().Inform(this, LangTextOr(9000, 9033, "Invalid Directory!"));
        return false;
    }
    // Written last, so a refused Finish leaves the caller's naming as it was.
    naming_ = state_.ToNaming();
    return true;
}

void COutputOptionPage::TakePreset(const JobPreset& preset) {
    // The page may not have been shown yet: its first showing then finds the preset's values
    // in the store, where the format page put them.
    if (!initialised_) return;
    const bool over = overwriteBox->isChecked(); // never part of a preset: stays as the user set it
    state_ = preset.output;
    state_.overwriteOriginals = over;
    // The controls come first, because the calls below refresh the planned names from what the
    // controls show.
    ShowState();
    ApplyNamingOption(state_.nameOption);
    ApplyOverwriteRule();
    UpdateSample();
}

bool COutputOptionPage::GivePreset(JobPreset& preset) {
    if (!initialised_) return true; // not shown yet: the store's values stand
    if (!ReadControls()) return false;
    preset.output = state_;
    // Overwriting is kept out of presets, so choosing one cannot turn it on.
    preset.output.overwriteOriginals = 0;
    return true;
}
