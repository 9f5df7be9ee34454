// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader hears: every control of the wizard pages, the main window and the output
// page's more options has an accessible name that is a text a person reads (its own, its
// label's or a description), never the internal object name.
#include "gui/guitest.h"

#include "engine/imagejob.h"
#include "support/jobsupport.h"
#include "widgets/dialogs/outputextrasdialog.h"
#include "widgets/mainwnd/imagelistdialog.h"
#include "widgets/pages/batchrotatepage.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"
#include "widgets/pages/watermarkpage.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWizard>

#include <gtest/gtest.h>

namespace {

/// Which control a problem is about: its object name, or (a control without one) its class and
/// the object names of the widgets it sits in.
std::string Which(const QWidget* w) {
    if (!w->objectName().isEmpty()) return w->objectName().toStdString();
    std::string path = w->metaObject()->className();
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (!p->objectName().isEmpty()) return path + " in " + p->objectName().toStdString();
    return path;
}

// The controls a user operates, with the name each announces: every one, named in the code or
// not (an arrow of a stepper has no object name, and needs a spoken one all the same).
std::vector<std::string> Unnamed(QWidget* root) {
    std::vector<std::string> problems;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                             qobject_cast<QPlainTextEdit*>(w);
        // Qt's own parts (a wizard's buttons, a scroll area's bars) are Qt's to name.
        if (!control || w->objectName().startsWith("qt_")) continue;
        if (w->parentWidget() && w->parentWidget()->objectName().startsWith("qt_")) continue;
        // Parts of a composite control (a combo box's line edit, a spin box's editor) speak
        // through their owner.
        if (qobject_cast<QComboBox*>(w->parentWidget()) || qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        const QString name = a ? a->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty() || (!w->objectName().isEmpty() && name == w->objectName()))
            problems.push_back(Which(w) + " announces \"" + name.toStdString() + "\"");
    }
    return problems;
}

} // namespace

TEST(Accessibility, EveryControlAnnouncesAReadableName) {
    guitest::ResetSettings();
    CImageJob convert(ConvertRecipe());
    CImageJob rotate(RotateRecipe());
    jobsupport::Turn(rotate).applyToAll = false;
    jobsupport::Turn(rotate).entries.push_back(RotateEntry{false, 0x00FFFFFF, 0, "/nonexistent/a.png"});
    WatermarkStep watermark;
    QWizard wizard;
    wizard.addPage(new CFormatSizePage(convert.recipe));
    wizard.addPage(new COutputOptionPage(convert.recipe));
    wizard.addPage(new CWatermarkPage(watermark));
    wizard.addPage(new CBatchRotatePage(jobsupport::Turn(rotate)));
    wizard.show();
    for (int id : wizard.pageIds()) {
        QWizardPage* page = wizard.page(id);
        SCOPED_TRACE(page->metaObject()->className());
        for (const std::string& p : Unnamed(page)) ADD_FAILURE() << p;
    }
    CImageListDialog window(nullptr);
    window.show();
    for (const std::string& p : Unnamed(&window)) ADD_FAILURE() << p;
    OutputSettings extras;
    COutputExtrasDialog dialog(extras);
    dialog.show();
    for (const std::string& p : Unnamed(&dialog)) ADD_FAILURE() << "more output options: " << p;
}
