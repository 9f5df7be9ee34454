// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/translate.h"

#include "app/converterapp.h"
#include "imaging/image.h"

#include <QRegularExpression>

// Looks up interface text in the application's language table and falls back to built-in English
// when there is no application instance, no loaded language or no text. LangText does the guarded
// lookup, and LangTextOr adds the fallback that accessible names, format names and resampling
// choices rely on. TranslateControls instead hands the table a target window and has it set the
// controls.
bool LanguageLoaded() {
    CConverterApp* app = CConverterApp::Instance();
    return app && app->LanguageLoaded();
}

void Describe(QWidget* control, int key, const char* builtIn) {
    control->setAccessibleName(LangTextOr(9000, key, builtIn));
}

QString LangText(int section, int key) {
    CConverterApp* app = CConverterApp::Instance();
    return app && app->LanguageLoaded() ? app->Lang().GetText(section, key) : QString();
}

QString LangTextOr(int section, int key, const char* builtIn) {
    const QString text = LangText(section, key);
    // A missing key and an entry left empty look the same here, so both give the built-in text.
    return text.isEmpty() ? QString::fromUtf8(builtIn) : text;
}

QString FormatDescription(const std::string& builtIn) {
    static constexpr struct {
        const char* text;
        int section;
        int key;
    } kNamed[] = {{"All Support Image Files", 9000, 9028},
                  {"JEPG Image (*.jpg,*.jpeg)", 4000, 4016},
                  {"Portable NetWork Graphics(*.png)", 4000, 4017}};
    QString name = QString::fromStdString(builtIn);
    for (const auto& named : kNamed)
        if (builtIn == named.text) name = LangTextOr(named.section, named.key, named.text);
    // The table's names were typed without the blank in several rows.
    const qsizetype open = name.indexOf(QLatin1String("(*."));
    // Runs on translated names too. The test for open > 0 covers both no match (-1) and a list at
    // the very start, where open - 1 would index before the string.
    if (open > 0 && name[open - 1] != ' ') name.insert(open, ' ');
    return name;
}

QString ResampleChoiceName(int index) {
    if (index < 0 || index >= imaging::kPageResampleChoices) return {};
    return LangTextOr(4000, 4050 + index, imaging::kResampleChoices[index].label);
}

QLocale LanguageLocale() {
    CConverterApp* app = CConverterApp::Instance();
    const QString name = app && app->LanguageLoaded() ? app->Lang().GetText("language", "qt") : QString();
    return name.isEmpty() ? QLocale::c() : QLocale(name);
}

QString SpokenName(const QString& text) {
    // In "Save && Exit" the second ampersand goes, as a blank follows it, leaving "Save & Exit"; a
    // pair ending the text survives for the replace below.
    static const QRegularExpression accelerator(QStringLiteral("\\(&[^)]\\)|&(?=[^&])"));
    static const QRegularExpression ending(QStringLiteral("(\\.\\.\\.|…|:|：)\\s*$"));
    QString spoken = text;
    spoken.remove(accelerator);
    spoken.replace(QLatin1String("&&"), QLatin1String("&"));
    spoken.remove(ending);
    return spoken.trimmed();
}

void TranslateControls(QWidget* window, int section, std::initializer_list<std::pair<int, int>> controlKeys) {
    CConverterApp* app = CConverterApp::Instance();
    if (!app || !app->LanguageLoaded()) return;
    // Must come before the loop, since SetItemText receives only a control number and no window.
    app->Lang().SetTarget(window);
    for (const auto& [ctrlId, key] : controlKeys) app->Lang().SetItemText(ctrlId, section, key);
}
