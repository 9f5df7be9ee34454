// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/program.h"

#include "engine/imagejob.h"
#include "settings/settingsroot.h"
#include "settings/store.h"
#include "shellext/handoffblock.h"
#include "widgets/batchwizard.h"
#include "widgets/dialogs/addingfilesdialog.h"
#include "widgets/mainwnd/imagelistdialog.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"

#include <QFileInfo>
#include <QTreeWidget>

CProgram::CProgram(QStringList args) : args_(std::move(args)) {}

bool CProgram::IsHandOff(const QStringList& args) {
    for (qsizetype i = 1; i < args.size(); ++i)
        if (args[i] == QLatin1String("/c")) return true;
    return false;
}

QStringList CProgram::StartPaths() const {
    QStringList paths;
    for (qsizetype i = 1; i < args_.size(); ++i) {
        QFileInfo info(args_[i]);
        if (args_[i] != QLatin1String("/c") && info.exists()) paths << info.absoluteFilePath();
    }
    return paths;
}

int CProgram::Run() {
    app_.RestoreLanguage();
    // A first start from the file manager speaks the system's language as the main window
    // would, instead of the built-in texts.
    app_.ChooseDefaultLanguage();
    app_.ApplyQtTranslation();
    if (IsHandOff(args_)) return RunHandOff();
    app_.DiscoverLanguages();
    return RunMainWindow();
}

int CProgram::RunHandOff() {
    // No readable block: the program was not started by the file manager's library, or too
    // late. End silently, without signalling.
    std::vector<std::string> records;
    if (!handoff::OpenHandoffBlock(records)) return 0;
    const std::vector<std::string> files = handoff::ExpandHandoffPaths(records);
    handoff::SignalHandoff(); // the file manager is released before any window shows

    QString text;
    for (const std::string& f : files) text += QString::fromStdString(f) + "\r\n";
    // Without a main window, the batch's overwrite question is asked over the wizard itself.
    RunHandOffWizard(files, text);
    return 0;
}

int CProgram::RunMainWindow() {
    CImageListDialog dialog(&app_);
    for (const QString& path : StartPaths()) dialog.AddPath(path);
    // Files named on the command line: show the first one's details right away.
    if (QTreeWidget* list = dialog.List(); list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(0));
    dialog.exec();
    return 0;
}
