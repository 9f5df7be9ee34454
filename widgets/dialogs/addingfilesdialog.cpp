/*
 * Shows a list of paths in a read-only, unwrapped text box on a wizard page. The constructor
 * stores the text, and initializePage fills the box when the wizard prepares the page.
 */
#include "widgets/dialogs/addingfilesdialog.h"

#include "widgets/translate.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

CAddingFilesDialog::CAddingFilesDialog(const QString& text, QWidget* parent) : QWizardPage(parent), text_(text) {
    setTitle(LangTextOr(9000, 9023, "待处理文件"));
    edit_ = Numbered(new QPlainTextEdit, 1018, "filesToProcess");
    edit_->setReadOnly(true);
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit_);
}

void CAddingFilesDialog::initializePage() {
    // Looked up again so that a language loaded since construction takes effect.
    setTitle(LangTextOr(9000, 9023, "待处理文件"));
    edit_->setPlainText(text_);
    QTextCursor cursor = edit_->textCursor();
    cursor.clearSelection();
    edit_->setTextCursor(cursor);
    edit_->ensureCursorVisible();
}
