// The option dialogs of the JPEG, GIF, PNG and TIFF writers. Each edits the process-wide
// codec options and stores its own keys on OK; Cancel changes nothing.
#pragma once

#include "engine/jobsettings.h"

#include <QDialog>

#include <vector>

class QButtonGroup;
class QLineEdit;
class QSlider;

/// The codec options of the whole process.
CodecOptions& ProcessCodecOptions();

/// A dialog of one codec: a column of radio buttons, each a value of one option.
class CCodecOptionDialog : public QDialog {
    Q_OBJECT
public:
    struct Choice {
        int ctrlId;
        const char* text;
        int value;
        int langKey;
    };

    /// The radio that matches a value, or -1 when none does.
    int CheckedControl() const;
    /// Checks the radio with this control number.
    void CheckControl(int ctrlId);
    /// OK: takes the checked radio's value and stores the options.
    void accept() override;

protected:
    CCodecOptionDialog(const char* caption, int captionKey, int* option, std::vector<Choice> choices,
                       bool translateGroup, QWidget* parent);
    virtual void SaveOptions() = 0;
    /// Extra widgets below the radios (the JPEG quality).
    class QVBoxLayout* ExtraArea() const { return extra_; }

    int* option_;
    std::vector<Choice> choices_;
    QButtonGroup* group_;
    QVBoxLayout* extra_;
};

class CJpegOptionDialog : public CCodecOptionDialog {
    Q_OBJECT
public:
    explicit CJpegOptionDialog(QWidget* parent = nullptr);
    QSlider* QualitySlider() const { return slider_; }
    QString QualityText() const;

protected:
    void SaveOptions() override;

private:
    QSlider* slider_;
    QLineEdit* quality_;
};

class CGifOptionDialog : public CCodecOptionDialog {
    Q_OBJECT
public:
    explicit CGifOptionDialog(QWidget* parent = nullptr);

protected:
    void SaveOptions() override;
};

class CPngOptionDialog : public CCodecOptionDialog {
    Q_OBJECT
public:
    explicit CPngOptionDialog(QWidget* parent = nullptr);

protected:
    void SaveOptions() override;
};

class CTiffOptionDialog : public CCodecOptionDialog {
    Q_OBJECT
public:
    explicit CTiffOptionDialog(QWidget* parent = nullptr);

protected:
    void SaveOptions() override;
};
