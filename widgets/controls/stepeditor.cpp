// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/controls/stepeditor.h"

#include "engine/step.h"
#include "widgets/controls/colorbutton.h"
#include "widgets/translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QSpinBox>
#include <QToolButton>

#include <climits>
#include <set>
#include <string>

namespace {

/// A record's line breaks (CR LF) as an edit box shows them, and back.
QString Shown(const std::string& text) { return QString::fromStdString(text).replace("\r\n", "\n"); }

// A real value loses its fraction (2.9 gives 2), and a value that holds no number gives 0.
long long NumberOf(const FieldValue& v) {
    if (auto n = std::get_if<long long>(&v)) return *n;
    if (auto d = std::get_if<double>(&v)) return (long long)*d;
    return 0;
}

} // namespace

// The two labels live as long as the editor and are only shown or hidden; ShowStep empties and
// refills the form above them.
CStepEditor::CStepEditor(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    form_ = new QFormLayout;
    form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    outer->addLayout(form_);
    problem_ = new QLabel;
    problem_->setObjectName("stepProblem");
    problem_->setWordWrap(true);
    problem_->setStyleSheet("color: #b00020;");
    problem_->hide();
    outer->addWidget(problem_);
    none_ = new QLabel(LangTextOr(3000, 3518, "This step has nothing to set."));
    none_->setWordWrap(true);
    none_->hide();
    outer->addWidget(none_);
    outer->addStretch();
}

// With a built-in label, the language text is preferred and the label is the fallback. Without
// one, a missing language text leaves the option as typed, such as "--width".
QString CStepEditor::LabelOf(const StepField& f) {
    if (f.label) return f.langKey ? LangTextOr(f.langSection, f.langKey, f.label) : QString::fromUtf8(f.label);
    if (f.langKey) {
        const QString text = LangText(f.langSection, f.langKey);
        if (!text.isEmpty()) return text;
    }
    return QString("--") + f.name;
}

std::vector<const StepField*> CStepEditor::PageFields(const StepType& type) {
    // A step whose values have labels of their own is edited by them (a crop's width, height
    // and offsets rather than its "WxH+X+Y"); one without is edited by its options. An option
    // that only names the step ("--grayscale") sets nothing.
    std::vector<const StepField*> labelled, options;
    for (const StepField& f : type.fields) {
        // A field must be readable and writable to be edited. Parsing is enough for most kinds,
        // but a flag needs set, because its check box calls that directly.
        if (!f.get || (!f.set && (!f.parse || f.kind == FieldKind::Flag))) continue;
        if (f.label || f.langKey) labelled.push_back(&f);
        else if (f.name[0] != '\0' && f.help && !(f.kind == FieldKind::Flag && std::string(f.name) == type.name))
            options.push_back(&f);
    }
    // A single labelled field is enough to leave all the unlabelled options off the page.
    return labelled.empty() ? options : labelled;
}

// isHidden reads the label's own flag, so a message is reported even while the window around it is
// not on screen.
QString CStepEditor::Problem() const { return problem_->isHidden() ? QString() : problem_->text(); }

QWidget* CStepEditor::EditorOf(const char* optionName) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (std::string(fields_[i]->name) == optionName) return editors_[i];
    return nullptr;
}

// Rebuilds the whole form for the step's type, then lets Refresh fill in the values. The step is
// kept by pointer and edited in place, so it must outlive its time here or be replaced by another
// call, null included.
void CStepEditor::ShowStep(Step* step) {
    step_ = step;
    while (form_->rowCount() > 0) form_->removeRow(0);
    // removeRow has deleted the old widgets, so the pointers to them must go too.
    editors_.clear();
    switches_.clear();
    fields_.clear();
    problem_->hide();
    none_->hide();
    if (!step) return;
    for (const StepField* field : PageFields(step->Type())) {
        // The handlers below capture f by reference. It is bound to the entry in the type's field
        // table, not to the loop variable, so it stays valid after this pass.
        const StepField& f = *field;
        const QString label = LabelOf(f);
        QWidget* editor = nullptr;
        switch (f.kind) {
        case FieldKind::Number: {
            auto* spin = new QSpinBox;
            // Limits beyond int are cut before the conversion: a high of 1e12 becomes 2147483647.
            spin->setRange(int(std::max<double>(f.low, INT_MIN)), int(std::min<double>(f.high, INT_MAX)));
            // Connected after setRange, which may move the initial 0 (to 1 for a range of 1 to 10)
            // and signal it; showing_ is not set yet, so Take would write that into the step.
            connect(spin, &QSpinBox::valueChanged, this, [this, &f](int v) { Take(f, QString::number(v)); });
            editor = spin;
            break;
        }
        case FieldKind::Real: {
            auto* spin = new QDoubleSpinBox;
            spin->setDecimals(3);
            // The ends themselves are left out, by the smallest step three decimals can show: 0 to
            // 1 offers 0.001 to 0.999.
            spin->setRange(std::max(f.low, -1e6) + 0.001, std::min(f.high, 1e6) - 0.001);
            // Ten significant digits are enough for the widest range, whose largest value,
            // 999999.999, has nine.
            connect(spin, &QDoubleSpinBox::valueChanged, this,
                    [this, &f](double v) { Take(f, QString::number(v, 'g', 10)); });
            editor = spin;
            break;
        }
        case FieldKind::Flag: {
            auto* box = new QCheckBox(label);
            connect(box, &QCheckBox::toggled, this, [this, &f](bool on) {
                // The flag is written before Take is called, so Take's own guard would come too
                // late to stop a change made by Refresh.
                if (showing_ || !step_) return;
                f.set(*step_, (long long)on);
                // The text is unused for a flag; Take is called for the rules over several
                // options, the refresh and the signal.
                Take(f, {});
            });
            editor = box;
            break;
        }
        case FieldKind::Colour: {
            auto* button = new CColorButton;
            button->setAccessibleName(label);
            button->setFixedSize(28, 28);
            // The colour goes through its option text and back, so it is parsed like a typed one.
            // colorSet also fires when Refresh sets the colour, and Take drops that call.
            connect(button, &CColorButton::colorSet, this, [this, &f, button] {
                Take(f, QString::fromStdString(FieldText(f, (long long)button->GetColor())));
            });
            editor = button;
            break;
        }
        case FieldKind::Choice: {
            auto* combo = new QComboBox;
            for (const FieldChoice& c : f.choices)
                combo->addItem(c.label ? LangTextOr(f.langSection, c.langKey, c.label) : QString::fromUtf8(c.word),
                               QString::fromUtf8(c.word));
            // Connected after filling: the first item added becomes current, and its signal would
            // put the first choice into the step. The handler sends the item's data, the
            // untranslated word.
            connect(combo, &QComboBox::currentIndexChanged, this,
                    [this, &f, combo](int i) { Take(f, combo->itemData(i).toString()); });
            editor = combo;
            break;
        }
        case FieldKind::Font: {
            auto* fonts = new QFontComboBox;
            connect(fonts, &QFontComboBox::currentFontChanged, this,
                    [this, &f](const QFont& font) { Take(f, font.family()); });
            editor = fonts;
            break;
        }
        case FieldKind::Text:
            if (f.multiline) {
                auto* box = new QPlainTextEdit;
                box->setTabChangesFocus(true);
                box->setMaximumHeight(box->fontMetrics().height() * 4 + 12);
                connect(box, &QPlainTextEdit::textChanged, this, [this, &f, box] { Take(f, box->toPlainText()); });
                editor = box;
            } else {
                auto* line = new QLineEdit;
                // Changed, not edited: assistive tools set the text as a whole.
                connect(line, &QLineEdit::textChanged, this, [this, &f](const QString& text) { Take(f, text); });
                editor = line;
            }
            break;
        }
        // Said by its label, as the label's buddies are; some editors (a box of several lines)
        // would otherwise announce nothing.
        if (f.kind != FieldKind::Flag) editor->setAccessibleName(SpokenName(label));
        editor->setProperty("stepOption", QString::fromUtf8(f.name));
        // A labelled field may have no help; the null string then means no tooltip.
        editor->setToolTip(QString::fromUtf8(f.help));
        // A part the value switches on (a box by its colour) has a box of its own beside the
        // value that switches it off again, the value kept.
        QCheckBox* onBox = nullptr;
        // A text's tokens from a menu beside it, written in at the cursor.
        QToolButton* tokensButton = nullptr;
        if (f.kind == FieldKind::Text && !f.tokens.empty()) {
            tokensButton = new QToolButton;
            tokensButton->setText(LangTextOr(3000, 3530, "Tokens"));
            tokensButton->setAccessibleName(SpokenName(tokensButton->text()));
            tokensButton->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(tokensButton);
            for (const FieldChoice& token : f.tokens) {
                const QString word = QString::fromUtf8(token.word);
                menu->addAction(word + QStringLiteral(" \u2014 ") + LangTextOr(f.langSection, token.langKey, token.label),
                                this, [editor, word] {
                                    // Only the token itself is inserted, not its description. The
                                    // insertion raises textChanged, so it reaches the step as
                                    // typing does.
                                    if (auto* lines = qobject_cast<QPlainTextEdit*>(editor)) lines->insertPlainText(word);
                                    else if (auto* line = qobject_cast<QLineEdit*>(editor)) line->insert(word);
                                    editor->setFocus();
                                });
            }
            tokensButton->setMenu(menu);
        }
        if (f.turn && f.isOn) {
            onBox = new QCheckBox;
            onBox->setAccessibleName(LangTextOr(3000, 3523, "%1: on").arg(SpokenName(label)));
            connect(onBox, &QCheckBox::toggled, this, [this, &f](bool on) {
                // Refresh ticks this box too, and without the guard merely showing a step would
                // call turn on it.
                if (showing_ || !step_) return;
                f.turn(*step_, on);
                Refresh();
                emit edited();
            });
        }
        if (f.kind == FieldKind::Flag) {
            // A check box carries its label itself, so it takes the whole row.
            form_->addRow(editor);
        } else {
            auto* text = new QLabel(label);
            text->setBuddy(editor);
            QWidget* row = editor;
            if (tokensButton) {
                row = new QWidget;
                auto* line = new QHBoxLayout(row);
                line->setContentsMargins(0, 0, 0, 0);
                line->addWidget(editor, 1);
                line->addWidget(tokensButton, 0, Qt::AlignTop);
            }
            if (onBox) {
                row = new QWidget;
                auto* line = new QHBoxLayout(row);
                line->setContentsMargins(0, 0, 0, 0);
                line->addWidget(onBox);
                line->addWidget(editor);
                line->addStretch();
                // The label now leads to the switch, the first control in its row.
                text->setBuddy(onBox);
            }
            form_->addRow(text, row);
        }
        // The three lists share one index, so each field adds to all of them, with a null where it
        // has no switch.
        editors_.push_back(editor);
        switches_.push_back(onBox);
        fields_.push_back(&f);
    }
    none_->setVisible(editors_.empty());
    Refresh();
}

// Every editor's change ends here: parse, check the rules over several options, then refresh and
// signal. An empty problem means success, and the first failure ends the checks.
void CStepEditor::Take(const StepField& f, const QString& text) {
    if (showing_ || !step_) return;
    std::string problem;
    if (f.kind != FieldKind::Flag) problem = ParseFieldValue(f, *step_, text.toStdString());
    if (problem.empty() && step_->Type().finish) {
        // The rules over several options, as for an option given on its own on the command
        // line over stored values (a side given makes that side the one that decides).
        bool on = true;
        problem = step_->Type().finish(*step_, on, {f.name}, true);
    }
    problem_->setVisible(!problem.empty());
    problem_->setText(QString::fromStdString(problem));
    // On refusal the editors are not refreshed, so the typed text stays to be corrected beside the
    // message, and edited is not emitted.
    if (!problem.empty()) return;
    // The rules may have changed other options of the step, so all editors are shown again.
    Refresh();
    emit edited();
}

void CStepEditor::Refresh() {
    if (!step_) return;
    // Setting an editor raises the same signals as a user's edit. Take and the switch handlers
    // ignore them while this is set; otherwise Refresh would call itself through Take.
    showing_ = true;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const StepField& f = *fields_[i];
        const FieldValue v = f.get(*step_);
        QWidget* e = editors_[i];
        if (auto* spin = qobject_cast<QSpinBox*>(e)) {
            // The field being typed in is left alone, so a half-typed number is not replaced under
            // the cursor.
            if (!spin->hasFocus()) spin->setValue(int(NumberOf(v)));
        } else if (auto* real = qobject_cast<QDoubleSpinBox*>(e)) {
            // A real value is read directly, since NumberOf would turn 0.5 into 0.
            if (!real->hasFocus()) real->setValue(std::get_if<double>(&v) ? std::get<double>(v) : double(NumberOf(v)));
        } else if (auto* box = qobject_cast<QCheckBox*>(e)) {
            box->setChecked(NumberOf(v) != 0);
        } else if (auto* colour = qobject_cast<CColorButton*>(e)) {
            // SetColor signals and repaints even for an equal colour, hence the comparison.
            if (colour->GetColor() != int(NumberOf(v))) colour->SetColor(int(NumberOf(v)));
            if (QCheckBox* onBox = switches_[i]) onBox->setChecked(f.isOn(*step_));
        } else if (auto* combo = qobject_cast<QComboBox*>(e); combo && !qobject_cast<QFontComboBox*>(e)) {
            // A font list is a QComboBox as well, so the test above excludes it. A value matching
            // no choice gives index -1, which shows nothing selected.
            combo->setCurrentIndex(combo->findData(QString::fromStdString(FieldText(f, v))));
        } else if (auto* fonts = qobject_cast<QFontComboBox*>(e)) {
            const std::string family = FieldText(f, v);
            // With no family stored, the list keeps the font it already shows.
            if (!family.empty()) fonts->setCurrentFont(QFont(QString::fromStdString(family)));
        } else if (auto* lines = qobject_cast<QPlainTextEdit*>(e)) {
            // The same text again would move the cursor to its start.
            const QString text = Shown(FieldText(f, v));
            if (!lines->hasFocus() && lines->toPlainText() != text) lines->setPlainText(text);
        } else if (auto* line = qobject_cast<QLineEdit*>(e)) {
            const QString text = Shown(FieldText(f, v));
            if (!line->hasFocus() && line->text() != text) line->setText(text);
        }
    }
    showing_ = false;
}
