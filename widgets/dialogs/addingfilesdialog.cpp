// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/dialogs/addingfilesdialog.h"

#include "widgets/batchwizard.h"
#include "widgets/translate.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

CAddingFilesDialog::CAddingFilesDialog(const QString& text, QWidget* parent) : QWizardPage(parent), text_(text) {
    // Headed as the other pages of the wizards are (a heading above the page's controls, its
    // name in the title bar), not with a wizard banner of its own.
    heading_ = new QLabel(LangTextOr(9000, 9023, "待处理文件"));
    heading_->setObjectName("filesToProcessHeading");
    edit_ = Numbered(new QPlainTextEdit, 1018, "filesToProcess");
    edit_->setReadOnly(true);
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    heading_->setBuddy(edit_);
    edit_->setAccessibleName(SpokenName(heading_->text()));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading_);
    layout->addWidget(edit_);
}

void CAddingFilesDialog::initializePage() {
    const QString title = LangTextOr(9000, 9023, "待处理文件");
    heading_->setText(title);
    setProperty(kStepTitleProperty, title);
    edit_->setPlainText(text_);
    QTextCursor cursor = edit_->textCursor();
    cursor.clearSelection();
    edit_->setTextCursor(cursor);
    edit_->ensureCursorVisible();
}
