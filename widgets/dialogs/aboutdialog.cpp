// SPDX-License-Identifier: GPL-3.0-or-later
// The About box.
#include "widgets/dialogs/aboutdialog.h"

#include "widgets/appicon.h"
#include "widgets/translate.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

// Builds the whole About box in its constructor and keeps no pointer to any part, since every
// widget is a child of the dialog and goes with it. Each translatable text passes through
// LangTextOr with a built-in English text beside its key. The Ok button closes the box through the
// button box's accepted signal.
CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(LangTextOr(9000, 9024, "About Lumenstack"));
    setObjectName("aboutDialog");

    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon().pixmap(48, 48));
    icon->setObjectName("aboutIcon");

    // The version goes in after the text is chosen, so a translation must keep its %1 for the
    // number to show.
    auto* name = new QLabel(QString("Lumenstack\n\n") + LangTextOr(9000, 9025, "Version: %1").arg(kProgramVersion), this);
    name->setObjectName("aboutVersion");

    auto* rights = new QLabel(LangTextOr(9000, 9026, "Copyright (C) Vellorin."), this);
    rights->setObjectName("aboutRights");
    rights->setWordWrap(true);
    auto* licence = new QLabel(LangTextOr(9000, 9041, kLicenceNotice), this);
    licence->setObjectName("aboutLicence");
    licence->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Vertical, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);
    ok->setProperty("ctrlId", 1);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, Qt::AlignTop);
    grid->addWidget(name, 0, 1);
    grid->addWidget(buttons, 0, 2, Qt::AlignTop);
    grid->addWidget(rights, 1, 0, 1, 3);
    grid->addWidget(licence, 2, 0, 1, 3);
    // Spare width goes to the name column.
    grid->setColumnStretch(1, 1);
    setMinimumWidth(420); // the notice reads in two or three lines, not five
}
