// The About box: program icon, name, version and rights notice. Not translated.
#pragma once

#include <QDialog>

class CAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);
};

/// The program's version as shown to the user.
inline constexpr const char* kProgramVersion = "0.998";
