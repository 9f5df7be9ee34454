// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/controls/numberedit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Joins a line edit and two arrow buttons into one whole-number field. The edit's text is the only
// store of the value: Step reads it through Value, clamps it and writes it back with SetValue.
// Typing, stepping and SetValue therefore all reach listeners through the same forwarded
// textChanged signal.
CNumberEdit::CNumberEdit(int minimum, int maximum, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum) {
    edit = new QLineEdit("0");
    up = new QToolButton;
    down = new QToolButton;
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    up->setAutoRepeat(true);
    down->setAutoRepeat(true);
    auto* steps = new QVBoxLayout;
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(0);
    for (QToolButton* b : {up, down}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedWidth(16);
        // Ignored drops the buttons' own height hints, so the pair shares the height of the row
        // instead of raising it.
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
        steps->addWidget(b, 1);
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(edit, 1);
    row->addLayout(steps);
    connect(edit, &QLineEdit::textChanged, this, &CNumberEdit::textChanged);
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
}

// A number too large for int, such as 3000000000, fails like "12a" does: 0, with ok false.
int CNumberEdit::Value(bool* ok) const {
    bool valid = false;
    int v = edit->text().trimmed().toInt(&valid);
    if (ok) *ok = valid;
    return valid ? v : 0;
}

void CNumberEdit::SetValue(int value) { edit->setText(QString::number(value)); }

void CNumberEdit::SetSpokenNames(const QString& field, const QString& stepUp, const QString& stepDown) {
    edit->setAccessibleName(field);
    up->setAccessibleName(stepUp);
    down->setAccessibleName(stepDown);
}

// Unreadable text counts as 0: with a range of 5 to 10, stepping up from "12a" gives 1, clamped to
// 5.
void CNumberEdit::Step(int delta) {
    // A value typed outside the stepper's range is brought back into it by the first step.
    SetValue(std::clamp(Value() + delta, minimum_, maximum_));
}
