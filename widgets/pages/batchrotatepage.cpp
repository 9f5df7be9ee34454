// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/pages/batchrotatepage.h"

#include "settings/presets.h"

#include "widgets/controls/colorbutton.h"
#include "widgets/mainwnd/previewwnd.h"
#include "engine/recipe.h"
#include "engine/steps/orientstep.h"
#include "engine/steps/rotatestep.h"
#include "widgets/pages/recipepreview.h"
#include "widgets/translate.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWizard>

// Edits a rotate step in place through a page of controls. The turn buttons, the arrows, the text
// field and the dragged preview all meet in SetAngle, which hands the change to Edit; Edit writes
// it to the shown picture's entry and, while it applies to all, to the common entry as well.
// ShowEntry works the other way and fills the controls from the step, with showing_ raised so that
// the handlers do not take the filling for an edit. The result picture follows edits through a
// timer that each edit restarts, and ShowResult then builds a small recipe for that one picture.
QString FormatAngle(float degrees) { return QString::number(double(degrees), 'g', 6); }

namespace {
// The label has no parent yet: the caller must put it into a layout, which gives it to the page
// and so settles who deletes it.
QLabel* Legend(QColor color) {
    QPixmap line(70, 3);
    line.fill(color);
    auto* label = new QLabel;
    label->setPixmap(line);
    return label;
}
} // namespace

// Keeps a pointer to the step, not a copy, so edits take effect in the wizard's recipe at once.
// The numbers given to Numbered return as keys in the table of initializePage (1120 is paired with
// text 2002 there), so a control that is renumbered here needs the same change there.
CBatchRotatePage::CBatchRotatePage(RotateStep& step, QWidget* parent) : QWizardPage(parent), job_(&step) {
    applyBox = Numbered(new QCheckBox("将此参数设置应用到所有图片"), 1120, "applyToAllBox");
    cw90 = Numbered(new QPushButton("90顺时针"), 1123, "clockwise90Button");
    cw180 = Numbered(new QPushButton("180顺时针"), 1124, "clockwise180Button");
    ccw90 = Numbered(new QPushButton("90度逆时针"), 1125, "counterClockwise90Button");
    ccw180 = Numbered(new QPushButton("180度逆时针"), 1126, "counterClockwise180Button");
    auto* anyAngle = Numbered(new QGroupBox("任意角度"), 1024, "anyAngleGroup");
    angleEdit = Numbered(new QLineEdit("0"), 1098, "angleEdit");
    auto* stepper = Numbered(new QWidget, 1122, "angleStepper");
    auto* up = new QToolButton(stepper);
    auto* down = new QToolButton(stepper);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    // An arrow alone says nothing to a screen reader.
    up->setObjectName("angleUpButton");
    down->setObjectName("angleDownButton");
    up->setAccessibleName(SpokenName(LangTextOr(9000, 9080, "One degree more")));
    down->setAccessibleName(SpokenName(LangTextOr(9000, 9081, "One degree less")));
    auto* stepLayout = new QVBoxLayout(stepper);
    stepLayout->setContentsMargins(0, 0, 0, 0);
    stepLayout->setSpacing(0);
    for (QToolButton* b : {up, down}) {
        b->setFixedSize(16, 11);
        stepLayout->addWidget(b);
    }
    keepBox = Numbered(new QCheckBox("Keep original size"), 1127, "keepSizeBox");
    auto* colorLabel = Numbered(new QLabel("Background Color:"), 1025, "backgroundColorLabel");
    colorButton = Numbered(new CColorButton, 1079, "backgroundColorButton");
    Describe(colorButton, 9013, "Background colour");
    colorButton->setFixedSize(40, 26);
    auto* correctLabel = Numbered(new QLabel("正确姿态:"), 1022, "correctOrientationLabel");
    auto* currentLabel = Numbered(new QLabel("当前姿态:"), 1023, "currentOrientationLabel");
    preview = Numbered(new CPreviewWnd, 67, "rotatePreview");
    preview->setMinimumSize(300, 300);
    result = new CRecipePreview;
    result->ShowResultOnly();
    result->setMinimumSize(260, 300);
    result->setAccessibleName(LangTextOr(2000, 2014, "The picture as the batch turns it"));
    dragHint = new QLabel(LangTextOr(2000, 2013, "Drag the frame to turn the picture; beside it, the picture as it will be written."));
    dragHint->setWordWrap(true);
    resultTimer_ = new QTimer(this);
    // Single shot with a fixed pause: ResultChanged restarts it on each edit, so a drag that sends
    // many angles in a row builds the result once, 150 ms after the last of them.
    resultTimer_->setSingleShot(true);
    resultTimer_->setInterval(150);
    connect(resultTimer_, &QTimer::timeout, this, &CBatchRotatePage::ShowResult);
    firstButton = Numbered(new QPushButton("|<"), 1071, "firstImageButton");
    previousButton = Numbered(new QPushButton("<"), 1072, "previousImageButton");
    positionEdit = Numbered(new QLineEdit, 1075, "positionText");
    Describe(positionEdit, 9022, "Picture shown, of all");
    positionEdit->setReadOnly(true);
    positionEdit->setAlignment(Qt::AlignCenter);
    nextButton = Numbered(new QPushButton(">"), 1073, "nextImageButton");
    lastButton = Numbered(new QPushButton(">|"), 1074, "lastImageButton");
    for (QPushButton* b : {cw90, cw180, ccw90, ccw180}) b->setMinimumSize(160, 60);

    auto* left = new QVBoxLayout;
    left->addWidget(applyBox);
    auto* turns = new QGridLayout;
    turns->addWidget(cw90, 0, 0);
    turns->addWidget(cw180, 0, 1);
    turns->addWidget(ccw90, 1, 0);
    turns->addWidget(ccw180, 1, 1);
    left->addLayout(turns);
    auto* angleRow = new QHBoxLayout(anyAngle);
    angleRow->addWidget(angleEdit);
    angleRow->addWidget(stepper);
    left->addWidget(anyAngle);
    left->addWidget(keepBox);
    auto* colorRow = new QHBoxLayout;
    colorRow->addWidget(colorLabel);
    colorRow->addWidget(colorButton);
    colorRow->addStretch();
    left->addLayout(colorRow);
    left->addStretch();
    auto* right = new QVBoxLayout;
    auto* legend = new QHBoxLayout;
    legend->addWidget(correctLabel);
    legend->addWidget(Legend(Qt::red));
    legend->addSpacing(16);
    legend->addWidget(currentLabel);
    legend->addWidget(Legend(Qt::blue));
    legend->addStretch();
    right->addLayout(legend);
    right->addWidget(dragHint);
    auto* pictures = new QHBoxLayout;
    pictures->addWidget(preview, 1);
    pictures->addWidget(result, 1);
    right->addLayout(pictures, 1);
    auto* nav = new QHBoxLayout;
    nav->addStretch();
    // The list type is spelled out because the elements are pointers to different classes (buttons
    // and a line edit), from which no common type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{firstButton, previousButton, positionEdit, nextButton, lastButton})
        nav->addWidget(w);
    nav->addStretch();
    right->addLayout(nav);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right, 1);

    const std::pair<QPushButton*, float> turnButtons[] = {{cw90, 90.f}, {cw180, 180.f}, {ccw90, -90.f}, {ccw180, -180.f}};
    // The angles are absolute, not added to the present one: pressing the 90 button twice still
    // gives 90. The degrees are captured by an initialiser because a structured binding cannot be
    // captured by name before C++20.
    for (const auto& [button, degrees] : turnButtons)
        connect(button, &QPushButton::clicked, this, [this, d = degrees] { SetAngle(d, true); });
    // SetAngle is told not to write the text back, or the field would change under the user's
    // cursor: typing 12.50 would be cut to 12.5. The showing_ test drops texts that the page
    // itself puts in.
    connect(angleEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (showing_) return;
        bool ok = false;
        float v = text.trimmed().toFloat(&ok);
        if (ok) SetAngle(v, false); // a text that is not a number changes nothing yet
    });
    // The arrows move by one degree and stop at a full turn either way: 359.5 goes up to 360 and
    // then stays there, and down stops at -360 in the same manner.
    connect(up, &QToolButton::clicked, this, [this] { SetAngle(std::min(angle_ + 1.f, 360.f), true); });
    connect(down, &QToolButton::clicked, this, [this] { SetAngle(std::max(angle_ - 1.f, -360.f), true); });
    // The signal carries the angle times 1000 as an integer, so 12345 becomes 12.345 degrees.
    // Setting the preview's angle in SetAngle emits nothing, so a drag does not feed back into
    // itself.
    connect(preview, &CPreviewWnd::angleChanged, this, [this](int thousandths) { SetAngle(thousandths / 1000.f, true); });
    // With no current picture the whole change is dropped, the common entry included. The preview
    // does not repaint by itself when its colour is set, hence the explicit update.
    connect(colorButton, &CColorButton::colorSet, this, [this] {
        if (showing_ || !Current()) return;
        Edit([c = colorButton->GetColor()](RotateEntry& e) { e.backgroundColor = c; });
        preview->SetBackColor(imaging::ColorRef(colorButton->GetColor()));
        preview->update();
        ResultChanged();
    });
    // State changes, not clicks: the keyboard and assistive tools toggle boxes without one.
    connect(keepBox, &QCheckBox::toggled, this, [this](bool on) {
        if (showing_) return;
        Edit([on](RotateEntry& e) { e.keepOriginalSize = on; });
        ResultChanged();
    });
    connect(applyBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!job_) return;
        job_->applyToAll = on;
        if (on) { // a snapshot: later edits go to the image's own entry
            job_->common.angle = angle_;
            job_->common.backgroundColor = colorButton->GetColor();
            job_->common.keepOriginalSize = keepBox->isChecked();
        }
    });
    connect(firstButton, &QPushButton::clicked, this, [this] { ShowEntry(0); });
    // The neighbour's index is passed without a check, since ShowEntry ignores one outside the
    // list. The last button relies on this too: an empty list gives -1 there.
    connect(previousButton, &QPushButton::clicked, this, [this] { ShowEntry(index_ - 1); });
    connect(nextButton, &QPushButton::clicked, this, [this] { ShowEntry(index_ + 1); });
    connect(lastButton, &QPushButton::clicked, this, [this] {
        if (job_) ShowEntry(int(job_->entries.size()) - 1);
    });
}

// Null when there is no step, when the list is empty or when the index is out of range, so callers
// must test it. The pointer leads into the entries vector and must not be kept across a change of
// that list.
RotateEntry* CBatchRotatePage::Current() const {
    if (!job_ || index_ < 0 || index_ >= int(job_->entries.size())) return nullptr;
    return &job_->entries[size_t(index_)];
}

// The change may run twice, once or not at all, so it should only assign values: one that adds to
// a field or uses up what it captured would go wrong.
void CBatchRotatePage::Edit(const std::function<void(RotateEntry&)>& change) {
    if (RotateEntry* e = Current()) change(*e);
    // While "apply to all" is ticked, what the user changes is what every picture gets.
    if (job_ && job_->applyToAll) change(job_->common);
}

// The single way in for a new angle. With pushText the field is rewritten too, under showing_,
// because setText emits textChanged and would otherwise call back into this method.
void CBatchRotatePage::SetAngle(float degrees, bool pushText) {
    angle_ = degrees;
    Edit([degrees](RotateEntry& e) { e.angle = degrees; });
    preview->SetAngle(degrees);
    preview->update();
    ResultChanged();
    if (pushText) {
        showing_ = true;
        angleEdit->setText(FormatAngle(degrees));
        showing_ = false;
    }
}

// Starts again at the first picture whenever the wizard initialises the page. The mode is set
// before ShowEntry loads a file, because the box a picture is fitted into depends on it. With an
// empty list ShowEntry returns at once and the white set here remains as the colour.
void CBatchRotatePage::initializePage() {
    preview->SetMode(1);
    showing_ = true;
    colorButton->SetColor(0x00FFFFFF);
    showing_ = false;
    index_ = 0;
    ShowEntry(0);
    TranslateControls(this, 2000, {{1120, 2002}, {1022, 2003}, {1023, 2004}, {1123, 2005}, {1124, 2006}, {1125, 2007},
                                   {1126, 2008}, {1024, 2009}, {1127, 2010}, {1025, 2011}});
}

void CBatchRotatePage::ShowRecipe() {
    if (!job_) return;
    // Taken by value: if the box is not ticked yet, ticking it runs the toggled handler, which
    // overwrites the common entry with what the controls show.
    const RotateEntry preset = job_->common;
    // Copies three fields rather than the whole entry, because an entry also holds the path of its
    // picture, which must survive.
    const auto give = [&preset](RotateEntry& e) {
        e.angle = preset.angle;
        e.keepOriginalSize = preset.keepOriginalSize;
        e.backgroundColor = preset.backgroundColor;
    };
    // Ticking takes a snapshot of the controls; the preset's values go in after it.
    applyBox->setChecked(true);
    give(job_->common);
    for (auto& entry : job_->entries) give(entry);
    ShowEntry(index_);
}

// Has no input to refuse, so it returns true and never holds up the wizard or the saving of a
// preset. The entries themselves need no reading, as Edit has already written to them.
bool CBatchRotatePage::ReadIntoRecipe() {
    if (job_ && !job_->applyToAll)
        if (const RotateEntry* shown = Current()) {
            job_->common.angle = shown->angle;
            job_->common.keepOriginalSize = shown->keepOriginalSize;
            job_->common.backgroundColor = shown->backgroundColor;
        }
    return true;
}

void CBatchRotatePage::ShowEntry(int index) {
    const int n = job_ ? int(job_->entries.size()) : 0;
    if (index < 0 || index >= n) return;
    index_ = index;
    firstButton->setEnabled(index > 0);
    previousButton->setEnabled(index > 0);
    nextButton->setEnabled(index < n - 1);
    lastButton->setEnabled(index < n - 1);
    const QString position = LangTextOr(2000, 2012, "%1 of %2");
    // Counts from one for the reader: index 2 in a list of 10 shows as "3 of 10". The width below
    // is measured with "10 of 10".
    positionEdit->setText(position.arg(index + 1).arg(n));
    // Wide enough for the longest text of the list in the current language.
    const QFontMetrics metrics(positionEdit->font());
    positionEdit->setMinimumWidth(metrics.horizontalAdvance(position.arg(n).arg(n)) + 16);
    // The values may come from the common entry while the file below comes from the picture's own,
    // so stepping through the list with "apply to all" ticked changes the picture but not the
    // settings.
    const RotateEntry& shown = job_->applyToAll ? job_->common : job_->entries[size_t(index)];
    // Without this flag, filling the fields would run their handlers, which would write the values
    // into the step as edits and start the result timer.
    showing_ = true;
    angle_ = shown.angle;
    angleEdit->setText(FormatAngle(shown.angle));
    keepBox->setChecked(shown.keepOriginalSize);
    colorButton->SetColor(shown.backgroundColor);
    showing_ = false;
    preview->SetAngle(angle_);
    preview->SetBackColor(imaging::ColorRef(shown.backgroundColor));
    preview->ShowFile(QString::fromStdString(job_->entries[size_t(index)].path));
    ShowResult();
}

void CBatchRotatePage::ResultChanged() { resultTimer_->start(); }

bool CBatchRotatePage::ResultPending() const { return resultTimer_->isActive(); }

void CBatchRotatePage::ShowResult() {
    // ShowEntry calls this directly, so an edit may still be waiting; stopping the timer keeps the
    // same result from being built a second time.
    resultTimer_->stop();
    const RotateEntry* shown = Current();
    if (!shown) return;
    // The batch's own chain for this picture: upright first, then the turn it is given.
    Recipe recipe;
    recipe.files.push_back(shown->path);
    recipe.Add(OrientStep::kType);
    auto& turn = static_cast<RotateStep&>(recipe.Add(RotateStep::kType));
    // The throwaway recipe gets no rotate entries of its own. The chosen rotation goes in as the
    // common one with the flag set, whichever of the two it came from.
    turn.applyToAll = true;
    turn.common = job_->applyToAll ? job_->common : *shown;
    result->SetRecipe(recipe);
}
