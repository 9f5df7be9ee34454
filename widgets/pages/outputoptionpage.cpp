// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/pages/outputoptionpage.h"

#include "app/langtable.h"
#include "engine/loadplan.h"
#include "engine/namepattern.h"
#include "engine/naming.h"
#include "engine/pathimage.h"
#include "settings/store.h"
#include "widgets/dialogs/outputextrasdialog.h"
#include "widgets/pages/outputplan.h"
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
#include <QMenu>
#include <QSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Builds the yes/no text that validatePage asks before it makes a missing output folder. The
// language table's text is used once a language is loaded, the built-in English sentence
// otherwise; the folder takes the place of %s.
QString FolderQuestion(const QString& folder) {
    return FormatPathMessage(
        LanguageLoaded() ? LangText(7000, 7013) : QString("The folder %s does not exist.|Do you want to create it?"), folder);
}

namespace {
/// How many of the files the planned list shows by name: enough to scroll through a batch,
/// not so many that a list of thousands fills the window's memory.
constexpr int kPlannedShown = 500;
/// The rows the list is high at the least.
constexpr int kPlannedRowsHigh = 4;

/// The tokens of the menu beside the pattern: what each writes, and its description.
struct TokenEntry {
    // The token exactly as it goes into the pattern. It is read as Latin-1, so it has to stay
    // plain ASCII.
    const char* token;
    // The key of the description in section 7000 of the language table; `description` is the text
    // used when the table has none.
    int key;
    const char* description;
};
// The order matters: the constructor adds one menu action per entry, and NamePatternControls later
// renames the actions by their place in this array. Menu and array must stay in step, so a new
// token belongs here and not in a separate addAction.
const TokenEntry kTokenMenu[] = {
    {"{name}", 7043, "the source's name"},
    {"{ext}", 7044, "the output's extension"},
    {"{n:4}", 7045, "a counter of 4 digits"},
    {"{date}", 7046, "the date taken (else the file's date)"},
    {"{date:%Y}", 7047, "the year taken"},
    {"{date:%m}", 7048, "the month taken"},
    {"{time}", 7049, "the time taken"},
    {"{camera}", 7050, "the camera's model"},
    {"{make}", 7051, "the camera's maker"},
    {"{w}", 7052, "the output's width"},
    {"{h}", 7053, "the output's height"},
    {"{folder}", 7054, "the source's folder"},
    {"{preset}", 7055, "the preset's name"},
    {"{page}", 7092, "the page, each written alone"},
    {"/", 7056, "a sub-folder"},
};
} // namespace

// Parses the pattern and turns the parser's finding into a sentence for the user. An empty result
// means the pattern is usable, which ShowPatternMessage and PatternUsable both rely on. The
// parser's detail, the piece of the pattern at fault, fills %1 in the messages that name it.
QString PatternProblemMessage(const std::string& pattern) {
    const ParsedPattern parsed = ParseNamePattern(pattern);
    const QString detail = QString::fromStdString(parsed.detail);
    switch (parsed.problem) {
    case PatternProblem::None: return {};
    case PatternProblem::Empty: return LangTextOr(7000, 7057, "The pattern is empty.");
    case PatternProblem::UnknownToken: return LangTextOr(7000, 7058, "Unknown token %1.").arg(detail);
    case PatternProblem::TakesNoValue: return LangTextOr(7000, 7059, "The token %1 takes nothing after a colon.").arg(detail);
    case PatternProblem::Unclosed: return LangTextOr(7000, 7060, "%1 has no closing }.").arg(detail);
    case PatternProblem::StrayClose:
        return LangTextOr(7000, 7061, "A } without its { (write }} for the character itself).");
    case PatternProblem::BadWidth:
        return LangTextOr(7000, 7062, "%1: the counter's digits are a number from 1 to 20.").arg(detail);
    case PatternProblem::EmptyFormat:
        // Only %1 is a place marker for arg(); the %Y in the text is not followed by a digit and
        // stays as written.
        return LangTextOr(7000, 7063, "%1 needs a format after the colon, such as %Y.").arg(detail);
    case PatternProblem::OutsideFolder:
        return LangTextOr(7000, 7064,
                          "The pattern names places inside the output folder: it cannot start with / or have a . or .. folder.");
    case PatternProblem::NoFileName:
        return LangTextOr(7000, 7065, "The pattern ends with /: a file name must follow the last folder.");
    case PatternProblem::ControlChar: return LangTextOr(7000, 7066, "The pattern holds a control character.");
    }
    // Reached only for a problem that has no case above: the parser's own untranslated wording is
    // better than an empty string, which callers would take for a good pattern.
    return QString::fromStdString(PatternProblemText(parsed));
}

// Builds the controls and connects them; the recipe's values come in later, at the first
// initializePage. Edits collect in out_, a working copy, and go back into recipe_ only through
// validatePage or ReadIntoRecipe. Each control's number is the key by which TranslateControls
// finds its text, so a number changed here must change in that table too. recipe_ is held by
// reference and must outlive the page.
COutputOptionPage::COutputOptionPage(Recipe& recipe, bool showPlanned, QWidget* parent)
    : QWizardPage(parent), recipe_(recipe), showPlanned_(showPlanned) {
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
    // A small holder for the two arrow buttons, so that one setEnabled call on it switches both
    // along with the digits field.
    digitsStepper = Numbered(new QWidget, 1028, "digitsStepper");
    auto* up = new QToolButton(digitsStepper);
    auto* down = new QToolButton(digitsStepper);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    up->setObjectName("digitsUpButton");
    down->setObjectName("digitsDownButton");
    up->setAccessibleName(SpokenName(LangTextOr(7000, 7086, "One digit more")));
    down->setAccessibleName(SpokenName(LangTextOr(7000, 7087, "One digit less")));
    for (QToolButton* b : {up, down}) b->setFixedSize(16, 11);
    auto* stepLayout = new QVBoxLayout(digitsStepper);
    stepLayout->setContentsMargins(0, 0, 0, 0);
    stepLayout->setSpacing(0);
    stepLayout->addWidget(up);
    stepLayout->addWidget(down);
    // The fourth scheme: names from a pattern of tokens, with the menu of tokens beside it.
    patternRadio = Numbered(new QRadioButton("Names from a &pattern:"), 1240, "patternNameRadio");
    patternEdit = Numbered(new QLineEdit, 1241, "patternEdit");
    tokenButton = Numbered(new QPushButton("&Tokens"), 1242, "tokenButton");
    tokenMenu = new QMenu(tokenButton);
    for (const TokenEntry& entry : kTokenMenu) {
        const QString token = QString::fromLatin1(entry.token);
        QAction* action = tokenMenu->addAction(token + QStringLiteral(" \u2014 ") + LangTextOr(7000, entry.key, entry.description));
        // The token is captured by value, since the loop's variable is gone when the action fires.
        // Focus goes back to the field so that typing carries on after the inserted token, and
        // PatternEdited brings the message and the sample up to date.
        connect(action, &QAction::triggered, this, [this, token] {
            patternEdit->insert(token);
            patternEdit->setFocus();
            PatternEdited();
        });
    }
    tokenButton->setMenu(tokenMenu);
    // Needs the pattern field, the token button and the filled menu, so it comes after all three.
    // initializePage calls it again with the language in use by then.
    NamePatternControls();
    auto* startLabel = Numbered(new QLabel("Counter &starts at:"), 1243, "patternStartLabel");
    startSpin = Numbered(new QSpinBox, 1244, "patternStartSpin");
    // The range is set before the valueChanged connection further down, so setting it up cannot
    // write into out_.
    startSpin->setRange(0, kMaxPatternStart);
    startLabel->setBuddy(startSpin);
    patternMessage = Numbered(new QLabel, 1245, "patternMessage");
    patternMessage->setWordWrap(true);
    patternMessage->setStyleSheet("color: #b00020;");
    auto* sampleLabel = Numbered(new QLabel("示例"), 1035, "sampleLabel");
    sampleEdit = Numbered(new QLineEdit, 1044, "sampleEdit");
    sampleEdit->setReadOnly(true);
    warningLabel = Numbered(new QLabel("注意：该选项将覆盖原始文件， 并且本操作不可恢复，请慎用！"), 1220, "overwriteWarning");
    warningLabel->setWordWrap(true);
    // Beside the naming: what the outputs carry of their sources, and the sources' Trash.
    moreButton = Numbered(new QPushButton("&More options..."), 1221, "moreOptionsButton");
    extrasLabel = Numbered(new QLabel, 1246, "extrasLabel");
    extrasLabel->setWordWrap(true);
    auto* plannedLabel = Numbered(new QLabel("Planned output files:"), 1222, "plannedLabel");
    plannedList = Numbered(new QListWidget, 1223, "plannedList");
    plannedList->setSelectionMode(QAbstractItemView::NoSelection);
    // At least a few rows; the room the page has left goes to the list, which scrolls.
    plannedList->setMinimumHeight(plannedList->fontMetrics().height() * (kPlannedRowsHigh + 1) + 8);
    plannedLabel->setBuddy(plannedList);
    existingLabel = Numbered(new QLabel, 1224, "existingLabel");
    existingLabel->setWordWrap(true);
    // The planner reports through its signal, so a plan's result reaches ShowPlanned separately
    // from the UpdatePlannedNames call that asked for it. The page owns the planner as its parent.
    planner_ = new COutputPlanner(this);
    connect(planner_, &COutputPlanner::planned, this, &COutputOptionPage::ShowPlanned);
    for (QWidget* w : std::initializer_list<QWidget*>{plannedLabel, plannedList, existingLabel}) w->setVisible(showPlanned_);
    warningLabel->setStyleSheet("color: #b00020;");
    folderLabel->setBuddy(folderEdit);
    // Screen readers name a field by its label.
    prefixLabel->setBuddy(prefixEdit);
    digitsLabel->setBuddy(digitsEdit);
    sampleLabel->setBuddy(sampleEdit);

    // An exclusive group: checking one naming scheme clears the other three. ApplyNamingOption
    // leans on this when it switches between them.
    auto* group = new QButtonGroup(this);
    group->addButton(titleRadio);
    group->addButton(fullNameRadio);
    group->addButton(sequenceRadio);
    group->addButton(patternRadio);

    // The controls above were made without a parent. Putting them into this layout, directly or
    // through its rows, makes them children of the page, which then deletes them.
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
    auto* patternRow = new QHBoxLayout;
    patternRow->addWidget(patternRadio);
    patternRow->addWidget(patternEdit, 1);
    patternRow->addWidget(tokenButton);
    layout->addLayout(patternRow);
    auto* startRow = new QHBoxLayout;
    startRow->addSpacing(24);
    startRow->addWidget(startLabel);
    startRow->addWidget(startSpin);
    startRow->addStretch();
    layout->addLayout(startRow);
    auto* messageRow = new QHBoxLayout;
    messageRow->addSpacing(24);
    messageRow->addWidget(patternMessage, 1);
    layout->addLayout(messageRow);
    auto* sampleRow = new QHBoxLayout;
    sampleRow->addSpacing(24);
    sampleRow->addWidget(sampleLabel);
    sampleRow->addWidget(sampleEdit, 1);
    layout->addLayout(sampleRow);
    layout->addWidget(warningLabel);
    auto* moreRow = new QHBoxLayout;
    moreRow->addWidget(moreButton);
    moreRow->addWidget(extrasLabel, 1);
    layout->addLayout(moreRow);
    layout->addWidget(plannedLabel);
    layout->addWidget(plannedList, 1);
    layout->addWidget(existingLabel);
    // Without the list (a page that does not plan), the controls stay at the top.
    if (!showPlanned_) layout->addStretch();

    // These listen to clicked and not toggled: ApplyNamingOption itself calls setChecked on the
    // radios, which emits toggled but not clicked, so it is not entered again from its own
    // changes.
    connect(titleRadio, &QRadioButton::clicked, this, [this] { ApplyNamingOption(kNameAfterTitle); });
    connect(fullNameRadio, &QRadioButton::clicked, this, [this] { ApplyNamingOption(kNameAfterFullName); });
    connect(sequenceRadio, &QRadioButton::clicked, this, [this] { ApplyNamingOption(kNameNumbered); });
    connect(patternRadio, &QRadioButton::clicked, this, [this] { ApplyNamingOption(kNamePattern); });
    // Typing looks at the disk for every file only once the keys pause: a list of thousands
    // on a slow or network disk must not hold up each key.
    plannedTimer_ = new QTimer(this);
    // Each start() on a running single-shot timer begins the 250 ms anew. Five keys typed 100 ms
    // apart therefore lead to one plan, 250 ms after the last key.
    plannedTimer_->setSingleShot(true);
    plannedTimer_->setInterval(250);
    connect(plannedTimer_, &QTimer::timeout, this, &COutputOptionPage::UpdatePlannedNames);
    // Changed by typing, by a paste or by an assistive tool alike.
    connect(folderEdit, &QLineEdit::textChanged, plannedTimer_, qOverload<>(&QTimer::start));
    connect(overwriteBox, &QCheckBox::clicked, this, [this] {
        if (!ReadControls()) return;
        ApplyOverwriteRule();
    });
    // Shared by the prefix and the digits field. Both use textEdited, which setText does not emit,
    // so ShowState can fill the fields without coming back here.
    auto textChanged = [this] {
        if (!sampleReady_) return;
        ReadControls();
        UpdateSample();
    };
    connect(prefixEdit, &QLineEdit::textEdited, this, textChanged);
    connect(patternEdit, &QLineEdit::textEdited, this, &COutputOptionPage::PatternEdited);
    // Unlike textEdited, valueChanged also fires when code sets the value; ShowState blocks the
    // signal for that reason. The value is stored even before the sample is ready, and only the
    // redraw waits.
    connect(startSpin, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
        out_.patternStart = value;
        if (!sampleReady_) return;
        UpdateSample();
    });
    connect(digitsEdit, &QLineEdit::textEdited, this, textChanged);
    connect(up, &QToolButton::clicked, this, [this] { StepDigits(1); });
    connect(down, &QToolButton::clicked, this, [this] { StepDigits(-1); });
    // Sends the field's key presses through eventFilter, where Up and Down step the number.
    digitsEdit->installEventFilter(this);
    connect(moreButton, &QPushButton::clicked, this, [this] {
        // The dialog works on out_ itself, not on the recipe, so what it changes reaches the batch
        // only when GiveTo copies it. After Cancel nothing on the page needs redrawing.
        COutputExtrasDialog dialog(out_, this);
        if (dialog.exec() != QDialog::Accepted) return;
        ShowExtras();
        UpdatePlannedNames(); // skipping existing files changes the plan
    });
    connect(browseButton, &QPushButton::clicked, this, [this] {
        QString chosen = Dialogs().PickFolder(this, QString::fromStdString(out_.outputDir), DialogPlace::OutputFolder);
        // An empty path means the user chose no folder: the old one stays.
        if (chosen.isEmpty()) return;
        // Stored before ShowState, which fills the folder field from out_; the other way round the
        // old folder would be shown again.
        out_.outputDir = chosen.toStdString();
        ShowState();
        UpdatePlannedNames();
    });
}

// Makes the arrow keys in the digits field act like the two small buttons. Returning true ends the
// key press here, so the line edit never sees it; other events take the normal way.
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

// Steps the number shown in the field, not the stored one, so a number just typed counts. Text
// that is no number falls back to the stored digits: with 4 stored and "x" in the field, one step
// up gives 5.
void COutputOptionPage::StepDigits(int delta) {
    bool ok = false;
    int v = digitsEdit->text().toInt(&ok);
    if (!ok) v = out_.digits;
    // Held to 1 to 20, the same limits the pattern's counter has: a step up from 20 stays at 20, a
    // step down from 1 stays at 1.
    v = std::clamp(v + delta, 1, 20);
    digitsEdit->setText(QString::number(v));
    // setText does not emit textEdited, so the read and the new sample must be asked for here.
    if (sampleReady_) {
        ReadControls();
        UpdateSample();
    }
}

// Puts out_ into the controls, the reverse of ReadControls. It does not touch the naming radios or
// what is enabled: callers that change those follow it with ApplyNamingOption and
// ApplyOverwriteRule.
void COutputOptionPage::ShowState() {
    folderEdit->setText(QString::fromStdString(out_.outputDir));
    prefixEdit->setText(QString::fromStdString(out_.prefix));
    digitsEdit->setText(QString::number(out_.digits));
    patternEdit->setText(QString::fromStdString(out_.pattern));
    {
        // Without the blocker, setValue would run the valueChanged handler, which writes the
        // clamped number into out_ and redraws the sample halfway through this method.
        const QSignalBlocker quiet(startSpin);
        // A start outside the spin box's range is shown at the nearest end, -3 as 0, and the next
        // ReadControls takes that shown value into out_.
        startSpin->setValue(std::clamp(out_.patternStart, 0, kMaxPatternStart));
    }
    ShowPatternMessage();
    overwriteBox->setChecked(out_.overSources);
    ShowExtras();
}

// Sums up in one line the choices otherwise visible only in the options dialog. The Trash sentence
// depends on overSources as well, so ApplyOverwriteRule calls this again when that box changes.
void COutputOptionPage::ShowExtras() {
    QStringList on;
    if (out_.keepDates) on << LangTextOr(7000, 7089, "The outputs get the sources' dates.");
    // Written over, a source is its own output: the batch trashes none.
    if (out_.trashOriginals && !out_.overSources)
        on << LangTextOr(7000, 7090, "Each source goes to the Trash once its output is written.");
    if (out_.skipExisting)
        on << LangTextOr(7000, 7091, "Existing outputs are skipped without a question.");
    extrasLabel->setText(on.isEmpty() ? LangTextOr(7000, 7088,
                                                   "More options can also keep the sources' dates, move the sources "
                                                   "to the Trash or skip existing outputs.")
                                      : on.join(' '));
}

// Runs on each edit of the pattern. It stores only the pattern and does not go through
// ReadControls, so a bad digits field cannot raise a prompt while the user types a pattern.
void COutputOptionPage::PatternEdited() {
    out_.pattern = patternEdit->text().toStdString();
    ShowPatternMessage();
    if (sampleReady_) UpdateSample();
}

void COutputOptionPage::ShowPatternMessage() {
    const QString problem = PatternProblemMessage(out_.pattern);
    patternMessage->setText(problem);
    // Only while there is something to say: no gap under a pattern that works.
    patternMessage->setVisible(!problem.isEmpty());
}

// Copies the controls into out_ and stops at a bad digits field after showing its prompt. The
// prefix, pattern and start are stored by then, but the folder and the overwrite box keep their
// earlier values in out_. The naming scheme is not read here: ApplyNamingOption stores it at the
// click.
bool COutputOptionPage::ReadControls() {
    out_.prefix = prefixEdit->text().toStdString();
    out_.pattern = patternEdit->text().toStdString();
    out_.patternStart = startSpin->value();
    QString prompt = ReadDigitsField(digitsEdit->text(), out_.digits);
    if (!prompt.isEmpty()) {
        Dialogs().Inform(this, prompt);
        return false;
    }
    out_.outputDir = folderEdit->text().toStdString();
    out_.overSources = overwriteBox->isChecked();
    return true;
}

// Makes `option` the naming scheme: radios, out_, and which fields can be edited. It enables the
// fields without asking about overSources, so where both rules are applied, ApplyOverwriteRule
// must come second or it would be undone.
void COutputOptionPage::ApplyNamingOption(int option) {
    // In an exclusive group Qt ignores setChecked(false) on the button that is checked; the old
    // scheme is cleared when the new one gets setChecked(true). An option that matches none of the
    // four would leave the radios as they were.
    titleRadio->setChecked(option == kNameAfterTitle);
    fullNameRadio->setChecked(option == kNameAfterFullName);
    sequenceRadio->setChecked(option == kNameNumbered);
    patternRadio->setChecked(option == kNamePattern);
    out_.nameOption = option;
    for (QWidget* w : {static_cast<QWidget*>(prefixEdit), static_cast<QWidget*>(digitsEdit), digitsStepper})
        w->setEnabled(option == kNameNumbered);
    for (QWidget* w : std::initializer_list<QWidget*>{patternEdit, tokenButton, startSpin})
        w->setEnabled(option == kNamePattern);
    if (sampleReady_) UpdateSample();
    UpdatePlannedNames();
}

// While sources are written over, the outputs' folder and names are not the user's to choose, so
// those controls are disabled. When the box is cleared, only the fields of the current scheme come
// back: the prefix and digits for numbered names, the pattern fields for a pattern.
void COutputOptionPage::ApplyOverwriteRule() {
    const bool over = out_.overSources;
    for (QWidget* w : std::initializer_list<QWidget*>{folderEdit, browseButton, titleRadio, fullNameRadio, sequenceRadio,
                                                      patternRadio})
        w->setEnabled(!over);
    for (QWidget* w : {static_cast<QWidget*>(prefixEdit), static_cast<QWidget*>(digitsEdit), digitsStepper})
        w->setEnabled(!over && out_.nameOption == kNameNumbered);
    for (QWidget* w : std::initializer_list<QWidget*>{patternEdit, tokenButton, startSpin})
        w->setEnabled(!over && out_.nameOption == kNamePattern);
    warningLabel->setVisible(over);
    ShowExtras();
    UpdatePlannedNames();
}

// Shows the first output's name as the current choices make it, without the output folder. Both
// ways through it end by starting the timer, so the planned list follows once the edits pause.
void COutputOptionPage::UpdateSample() {
    if (out_.nameOption == kNamePattern) {
        // An invalid pattern yields no name; the message under the field gives the reason.
        if (!ParseNamePattern(out_.pattern).Ok()) {
            sampleEdit->clear();
        } else {
            // The first file's name under the output folder, as the batch will make it.
            Recipe planner(recipe_);
            // The copy has the recipe's files, steps and format; GiveTo lays this page's unsaved
            // choices over it.
            GiveTo(planner.output);
            // The sample is about naming, so it is made as for separate outputs. The root as
            // folder keeps the real output path out of it and leaves one leading slash to cut off.
            planner.output.overSources = false;
            planner.output.outputDir = "/";
            if (planner.files.empty()) {
                // No file yet: an example taken now.
                const std::string example = LangTextOr(7000, 7011, "example").toStdString() + ".jpg";
                planner.files.push_back(example);
                PhotoTags now;
                const std::time_t t = std::time(nullptr);
                std::tm local{};
                if (localtime_r(&t, &local)) now.modified = local;
                // Put into the tag cache under the example's name so that PlannedTarget finds it
                // there and does not try to read a file that does not exist. It is written anew
                // each time, so the example's date follows the clock.
                tagsRead_[example] = now;
            }
            const std::string target = PlannedTarget(planner, 0);
            // Cuts only the leading slash, so sub-folders the pattern makes stay visible:
            // "/2020/a.jpg" is shown as "2020/a.jpg". An empty target is passed on as it is, since
            // substr(1) on an empty string throws.
            sampleEdit->setText(QString::fromStdString(target.empty() ? target : target.substr(1)));
        }
        plannedTimer_->start();
        return;
    }
    // The first file's name as the batch makes it, in the format the previous page chose; an
    // example name while the list is empty.
    Recipe sample;
    // The format comes from the recipe, where the format page's choice is; out_ may hold an older
    // one, and GiveTo does not copy it.
    sample.output = recipe_.output;
    GiveTo(sample.output);
    sample.output.overSources = false;
    sample.output.outputDir = "/";
    const std::string source = recipe_.files.empty() ? std::string("example.jpg") : recipe_.files.front();
    // Under "the source's format" the file's content decides, as in the batch; its extension
    // stands for it here, where no file is read.
    const std::string target = MakeOutputName(sample, source, 1);
    // These schemes make no sub-folders, so only what follows the last slash is shown:
    // "/example.jpg" becomes "example.jpg".
    sampleEdit->setText(QString::fromStdString(target.substr(target.rfind('/') + 1)));
    plannedTimer_->start();
}

// Names one file's output, reading from the source only what the pattern asks for. Tags and header
// facts are kept per path in tagsRead_ and headersRead_, so typing in the pattern does not read
// the first file again at each key. `index` counts from 0 and must be a valid place in
// planner.files.
std::string COutputOptionPage::PlannedTarget(const Recipe& planner, int index) {
    const std::string& source = planner.files[size_t(index)];
    const OutputSettings& o = planner.output;
    NameFacts facts;
    facts.index = index;
    if (o.nameOption == kNamePattern && !o.overSources) {
        const ParsedPattern pattern = ParseNamePattern(o.pattern);
        if (pattern.ReadsTags()) {
            auto tags = tagsRead_.find(source);
            if (tags == tagsRead_.end()) tags = tagsRead_.emplace(source, ReadPhotoTags(source)).first;
            // Points into the cache, not at a copy; it is used only until MakeOutputName returns.
            facts.tags = &tags->second;
        }
        if (pattern.ReadsSize()) {
            auto header = headersRead_.find(source);
            if (header == headersRead_.end()) {
                CPathImage image;
                // The size is all that is needed here, so the header is enough and the pixels need
                // not be decoded.
                image.SetHeaderOnly(true);
                std::optional<PictureFacts> read;
                if (image.Load(source)) read = FactsOf(image);
                // A failed load is kept too, as an empty optional, so an unreadable file is tried
                // once and not at every redraw. The width and height then keep their defaults in
                // NameFacts.
                header = headersRead_.emplace(source, read).first;
            }
            if (header->second)
                if (auto planned = PlannedOutputFacts(planner, *header->second, index)) {
                    facts.width = planned->width;
                    facts.height = planned->height;
                }
        }
    }
    // MakeOutputName counts files from 1, so index 0 is passed as 1.
    return MakeOutputName(planner, source, index + 1, facts);
}

// Starts a new plan of all outputs from a copy of the recipe with the page's current choices. It
// does nothing on a page without the list or before the first showing is done.
void COutputOptionPage::UpdatePlannedNames() {
    // A plan starts now, so one still waiting on the timer would only repeat it.
    plannedTimer_->stop();
    if (!showPlanned_ || !sampleReady_) return;
    // The recipe's files planned as the batch will run them, from what the controls show now
    // (its steps too: a pattern may name the output's size).
    Recipe planner(recipe_);
    GiveTo(planner.output);
    // Taken from the controls and not from out_, which can lag behind: typing in the folder field
    // starts only the timer, and ReadControls leaves the folder unread when the digits are bad.
    planner.output.prefix = prefixEdit->text().toStdString();
    planner.output.outputDir = folderEdit->text().toStdString();
    planner.output.overSources = overwriteBox->isChecked();
    if (planner.output.nameOption == kNamePattern && !planner.output.overSources &&
        !ParseNamePattern(planner.output.pattern).Ok()) {
        // The message under the pattern says why there is no list.
        plannedList->clear();
        existingLabel->clear();
        return;
    }
    existingLabel->setText(LangTextOr(7000, 7070, "Planning the output files..."));
    // The planner gets its own copy of the recipe, so later edits on the page do not reach a plan
    // that is under way.
    planner_->Plan(std::move(planner));
}

// True when no plan is under way, so that a caller can wait for the list to settle.
bool COutputOptionPage::PlanShown() const { return !planner_->Busy(); }

// Receives a finished plan and replaces the list and its summary. The plan may have been asked for
// before the latest edits, so the checks here use the page's state as it is now.
void COutputOptionPage::ShowPlanned(const std::vector<FileReport>& reports, int files) {
    // A pattern made invalid since the plan began has no list (its message says why).
    if (out_.nameOption == kNamePattern && !overwriteBox->isChecked() && !ParseNamePattern(out_.pattern).Ok()) return;
    const QString folder = folderEdit->text();
    // When sources are written over, the output folder is not used, so its problems are not
    // reported.
    const QString problem = overwriteBox->isChecked() ? QString() : FolderWriteProblem(folder);
    // The leading :: is needed: inside the class, PlanShown alone means the method of that name
    // and not the type.
    const ::PlanShown shown = ShowPlan(reports, files, kPlannedShown, problem);
    plannedList->clear();
    plannedList->addItems(shown.rows);
    existingLabel->setText(shown.summary);
}

void COutputOptionPage::initializePage() {
    setProperty(kStepTitleProperty, LangTextOr(7000, 7001, "输出选项"));
    if (wizard()) wizard()->setButtonText(QWizard::FinishButton, wizard()->buttonText(QWizard::FinishButton));
    // Later showings keep the user's edits in out_; copying the recipe again would lose those not
    // yet given to it.
    if (initialised_) {
        // Shown again after the format page: its choices name the files now.
        UpdateSample();
        // After UpdateSample on purpose: that call starts the timer, and this one stops it and
        // plans at once, so the files are planned once and not twice.
        UpdatePlannedNames();
        return;
    }
    // From here on ShowRecipe and ReadIntoRecipe act on the controls; before it they leave the
    // page alone, because the controls hold nothing of the recipe yet.
    initialised_ = true;
    out_ = recipe_.output;
    ShowState();
    warningLabel->hide();
    ApplyNamingOption(out_.nameOption);
    UpdateSample();
    // Until now the handlers skipped the sample and UpdatePlannedNames returned early, so filling
    // the controls step by step started no plan from half-set values.
    sampleReady_ = true;
    // Each pair is a control's number and its text's key, so control 1031, the heading, gets text
    // 7001. The token menu's actions have no such number, hence the NamePatternControls call after
    // it.
    TranslateControls(this, 7000, {{1031, 7001}, {1135, 7002}, {1030, 7003}, {1017, 7004}, {1032, 7005}, {1018, 7006},
                                   {1019, 7007}, {1020, 7008}, {1033, 7009}, {1034, 7010}, {1035, 7011}, {1220, 7012},
                                   {1221, 7027}, {1222, 7028}, {1240, 7040}, {1242, 7041}, {1243, 7042}});
    NamePatternControls();
    UpdatePlannedNames();
    ShowState();
    // Last, because ApplyNamingOption above enabled fields that must be disabled again when
    // sources are written over.
    ApplyOverwriteRule();
}

void COutputOptionPage::NamePatternControls() {
    // The field has no label of its own (the radio before it says what it is for).
    patternEdit->setAccessibleName(LangTextOr(7000, 7068, "Name pattern"));
    tokenButton->setAccessibleDescription(LangTextOr(7000, 7069, "Writes a token into the pattern at the cursor"));
    const QList<QAction*> actions = tokenMenu->actions();
    // Goes by place, entry i for action i, and stops at the shorter of the two.
    for (int i = 0; i < actions.size() && i < int(std::size(kTokenMenu)); ++i)
        actions[i]->setText(QString::fromLatin1(kTokenMenu[i].token) + QStringLiteral(" \u2014 ") +
                            LangTextOr(7000, kTokenMenu[i].key, kTokenMenu[i].description));
}

// The last check before the choices are taken. A broken pattern counts only when it will name
// files; under another scheme, or when sources are written over, it may stay as it is. It looks at
// out_, so ReadControls has to run first.
bool COutputOptionPage::PatternUsable() {
    if (out_.nameOption != kNamePattern || out_.overSources) return true;
    const QString problem = PatternProblemMessage(out_.pattern);
    if (problem.isEmpty()) return true;
    Dialogs().Inform(this, problem);
    patternEdit->setFocus();
    return false;
}

// Copies field by field because the format and codec choices in OutputSettings belong to the
// format page; assigning all of out_ would put back the ones copied at the last load. A new choice
// on this page must be added here, or it never reaches the sample, the plan or the batch.
void COutputOptionPage::GiveTo(OutputSettings& output) const {
    output.overSources = out_.overSources;
    output.nameOption = out_.nameOption;
    output.digits = out_.digits;
    output.prefix = out_.prefix;
    output.pattern = out_.pattern;
    output.patternStart = out_.patternStart;
    output.outputDir = out_.outputDir;
    output.metadata = out_.metadata;
    output.copyright = out_.copyright;
    output.artist = out_.artist;
    output.keepDates = out_.keepDates;
    output.trashOriginals = out_.trashOriginals;
    output.skipExisting = out_.skipExisting;
    output.workers = out_.workers;
}

// Runs when the user goes on from the page. The recipe is written only after every check has
// passed, so each false return leaves it as it was and keeps the page open.
bool COutputOptionPage::validatePage() {
    if (!ReadControls()) return false;
    if (!PatternUsable()) return false;
    const std::string& dir = out_.outputDir;
    if (!DirectoryExists(dir)) {
        // Asked before anything is made on disk: after No the user stays on the page and no folder
        // is created.
        if (!Dialogs().AskYesNo(this, FolderQuestion(QString::fromStdString(dir)))) return false;
    }
    // Also called for a folder that already exists, so this one test covers both cases.
    if (!CreateDirectoryChain(dir)) {
        Dialogs().Inform(this, LangTextOr(9000, 9033, "Invalid Directory!"));
        return false;
    }
    // A folder that exists (or was just made) but takes no file would fail every file of the
    // batch: said now, while the user can choose another.
    if (!out_.overSources) {
        QString problem = FolderWriteProblem(QString::fromStdString(dir));
        if (problem.isEmpty() && !DirectoryExists(dir))
            problem = LangTextOr(7000, 7085, "The folder %1 cannot be created.").arg(QString::fromStdString(dir));
        if (!problem.isEmpty()) {
            Dialogs().Inform(this, problem + "\n" + LangTextOr(7000, 7084, "Choose another output folder."));
            return false;
        }
    }
    GiveTo(recipe_.output);
    planner_->Stop(); // the batch itself runs now
    return true;
}

// Loads the recipe into the page again after it was changed from outside, as by a preset. Unsaved
// edits here are replaced, apart from the overwrite box.
void COutputOptionPage::ShowRecipe() {
    // The page may not have been shown yet: its first showing then shows the recipe.
    if (!initialised_) return;
    const bool over = overwriteBox->isChecked(); // never part of a preset: stays as the user set it
    out_ = recipe_.output;
    // Put back before ShowState, which would otherwise set the box from the recipe.
    out_.overSources = over;
    ShowState();
    ApplyNamingOption(out_.nameOption);
    ApplyOverwriteRule();
    UpdateSample();
}

// Takes the page's edits into the recipe without touching the disk: unlike validatePage it neither
// looks for the folder nor makes it. False means the user has been told what is wrong and the
// recipe is unchanged.
bool COutputOptionPage::ReadIntoRecipe() {
    if (!initialised_) return true; // not shown yet: the recipe's values stand
    if (!ReadControls() || !PatternUsable()) return false;
    GiveTo(recipe_.output);
    return true;
}

// Saves what the recipe holds, not out_: edits count only after validatePage or ReadIntoRecipe has
// copied them.
void COutputOptionPage::StoreChoices(QSettings& store) const { SaveOutputChoices(store, recipe_.output); }
