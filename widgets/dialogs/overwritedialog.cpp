// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/dialogs/overwritedialog.h"

#include "app/langtable.h"
#include "widgets/translate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace {
// Asks whether an output file may be replaced and brings the answer back to a job that may run on
// another thread. Attach() gives the job two callbacks, one for each kind of question; a callback
// moves to the receiver's thread, runs Ask() there and returns once the answer is in. Ask()
// prefers the process-wide hook kept here and otherwise shows the modal dialog, whose buttons end
// in Choose().
COverwriteDialog::Hook& TheHook() {
    static COverwriteDialog::Hook hook;
    return hook;
}

} // namespace

COverwriteDialog::COverwriteDialog(const QString& path, QWidget* parent, OverwriteQuestion question)
    : QDialog(parent) {
    const bool guarded = question == OverwriteQuestion::WriteProtected;
    setWindowTitle(guarded ? "Write-protected File" : "Overwrite Option");
    auto* label = Numbered(new QLabel(FormatPathMessage(guarded ? "The file %s is write-protected.\n\nDo you want to "
                                                                  "replace it anyway?"
                                                                : "The file %s already exists\n\n Do you want to "
                                                                  "overwrite it?",
                                                        path)),
                           1220, "overwriteMessage");
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    struct Button {
        int id;
        const char* text;
        const char* name;
        OverwriteAnswer answer;
    };
    // The ids tie this table to the translation list at the end of the constructor, where 1038
    // takes text 8003 and 1042 takes 8007. A new button needs an entry in both.
    const Button buttons[] = {{1038, "Yes", "yesButton", OverwriteAnswer::Yes},
                              {1039, "Yes for All", "yesForAllButton", OverwriteAnswer::YesForAll},
                              {1040, "Skip", "skipButton", OverwriteAnswer::Skip},
                              {1041, "Skip for All", "skipForAllButton", OverwriteAnswer::SkipForAll},
                              // Skip for All goes on past every existing target; this one
                              // ends the batch here.
                              {1042, "Stop the batch", "stopButton", OverwriteAnswer::Stop}};
    auto* row = new QHBoxLayout;
    for (const Button& b : buttons) {
        auto* button = Numbered(new QPushButton(b.text), b.id, b.name);
        // Keeps the dialog from making a button its default, so a stray Enter does not answer.
        button->setAutoDefault(false);
        // The answer is captured by value because the table is a local that is gone when the click
        // comes.
        connect(button, &QPushButton::clicked, this, [this, answer = b.answer] { Choose(answer); });
        row->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(row);
    if (LanguageLoaded()) {
        setWindowTitle(guarded ? LangText(9000, 9100) : LangText(8000, 8001));
        label->setText(FormatPathMessage(guarded ? LangText(9000, 9101) : LangText(8000, 8002), path));
        TranslateControls(this, 8000, {{1038, 8003}, {1039, 8004}, {1040, 8005}, {1041, 8006}, {1042, 8007}});
    }
}

void COverwriteDialog::SetHook(Hook hook) { TheHook() = std::move(hook); }

// The choice is stored before accept() ends exec(), so Ask() can read it straight afterwards.
void COverwriteDialog::Choose(OverwriteAnswer answer) {
    choice_ = answer;
    accept();
}

// Going through Choose() makes Escape end as Accepted, so Ask() reports a given answer, Skip,
// rather than false.
void COverwriteDialog::reject() { Choose(OverwriteAnswer::Skip); }

bool COverwriteDialog::Ask(QWidget* parent, const QString& path, OverwriteAnswer& answer,
                           OverwriteQuestion question) {
    if (TheHook()) {
        answer = TheHook()(path);
        return true;
    }
    COverwriteDialog dialog(path, parent, question);
    if (dialog.exec() != QDialog::Accepted) return false;
    answer = dialog.Choice();
    return true;
}

// The callbacks keep a pointer to this receiver, so it must live as long as the job may call them.
void COverwriteReceiver::Attach(CImageJob& job) {
    auto asker = [this](OverwriteQuestion question) {
        return [this, question](const std::string& target) {
            // A question closed without an answer keeps the file: nothing is overwritten unasked.
            OverwriteAnswer answer = OverwriteAnswer::Skip;
            // Capturing the local answer by reference works because both branches below return
            // only after this has run.
            auto ask = [this, &answer, question, path = QString::fromStdString(target)] {
                OverwriteAnswer given;
                if (COverwriteDialog::Ask(dialogParent_, path, given, question)) answer = given;
            };
            // A blocking call queued to the own thread would wait for itself forever, hence the
            // direct call. From another thread, the receiver's thread must be processing events.
            if (QThread::currentThread() == thread()) ask();
            else QMetaObject::invokeMethod(this, ask, Qt::BlockingQueuedConnection);
            return answer;
        };
    };
    job.m_pfnAskOverwrite = asker(OverwriteQuestion::Exists);
    job.m_pfnAskWriteProtected = asker(OverwriteQuestion::WriteProtected);
}
