// SPDX-License-Identifier: GPL-3.0-or-later
// A whole-number field with a small up/down stepper beside it. Any whole number can be typed;
// the stepper moves within its own range.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

class CNumberEdit : public QWidget {
    Q_OBJECT
public:
    CNumberEdit(int minimum, int maximum, QWidget* parent = nullptr);

    /// The number typed, and whether the field holds a whole number at all (empty, "-" or
    /// "12a" do not).
    int Value(bool* ok = nullptr) const;
    void SetValue(int value);
    /// What a screen reader says for the field and its two arrows (the field has no label of
    /// its own beside it: its caption belongs to the window around it).
    void SetSpokenNames(const QString& field, const QString& stepUp, const QString& stepDown);

    QLineEdit* edit;
    QToolButton* up;
    QToolButton* down;

signals:
    /// The field's text changed, by typing, stepping or SetValue.
    void textChanged(const QString& text);

private:
    void Step(int delta);

    int minimum_;
    int maximum_;
};
