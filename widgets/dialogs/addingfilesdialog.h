// SPDX-License-Identifier: GPL-3.0-or-later
// The first page of the file-manager hand-off wizard: the files that will be processed.
#pragma once

#include <QString>
#include <QWizardPage>

class QLabel;
class QPlainTextEdit;

class CAddingFilesDialog : public QWizardPage {
    Q_OBJECT
public:
    /// `text` lists every accepted path, each followed by a line break.
    explicit CAddingFilesDialog(const QString& text, QWidget* parent = nullptr);
    QPlainTextEdit* Edit() const { return edit_; }
    QLabel* Heading() const { return heading_; }
    void initializePage() override;

private:
    QLabel* heading_;
    QPlainTextEdit* edit_;
    QString text_;
};
