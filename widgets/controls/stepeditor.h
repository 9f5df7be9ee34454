// SPDX-License-Identifier: GPL-3.0-or-later
// The settings of one step, built from its field table: a number field with its range, a
// choice list, a colour button, a font list, a text (of one line or several), a check box;
// each edit goes into the step at once, read as the command line reads the option.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QFormLayout;
class QLabel;
class Step;
struct StepField;
struct StepType;

class CStepEditor : public QWidget {
    Q_OBJECT
public:
    explicit CStepEditor(QWidget* parent = nullptr);

    /// Shows `step`'s options (null: none); the editor edits it until another is shown.
    void ShowStep(Step* step);
    /// The field editors shown, in the table's order (for tests and assistive tools).
    const std::vector<QWidget*>& Editors() const { return editors_; }
    /// The editor of the option with this name ("width"), or null.
    QWidget* EditorOf(const char* optionName) const;
    /// Shows the step's values again (the step was changed elsewhere: a drag on the preview).
    void Refresh();
    /// The message of the last edit that was refused; empty when it was taken.
    QString Problem() const;

    /// A field's label on a page: its language text, its built-in label, or its option's name.
    static QString LabelOf(const StepField& field);
    /// The fields a page edits of a step of this kind, in the table's order.
    static std::vector<const StepField*> PageFields(const StepType& type);
    /// The fields shown, beside their editors.
    const std::vector<const StepField*>& Fields() const { return fields_; }
    /// The box beside an editor that switches its part on and off (null where there is none).
    QCheckBox* SwitchOf(size_t field) const { return field < switches_.size() ? switches_[field] : nullptr; }

signals:
    /// An edit went into the step.
    void edited();

private:
    /// Reads a typed value into the step through the field (as the command line reads it), with
    /// the step's rules over its options; shows what is refused.
    void Take(const StepField& field, const QString& text);

    Step* step_ = nullptr;
    QFormLayout* form_;
    QLabel* problem_;
    QLabel* none_; ///< says that a step has no options
    std::vector<QWidget*> editors_;
    std::vector<QCheckBox*> switches_; ///< beside an editor whose value switches a part on

    std::vector<const StepField*> fields_;
    bool showing_ = false;
};
