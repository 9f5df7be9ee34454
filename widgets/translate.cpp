#include "widgets/translate.h"

#include "app/converterapp.h"

bool LanguageLoaded() {
    CConverterApp* app = CConverterApp::Instance();
    return app && app->LanguageLoaded();
}

void Describe(QWidget* control, int key, const char* builtIn) {
    const QString text = LangText(9000, key);
    control->setAccessibleName(text.isEmpty() ? QString::fromUtf8(builtIn) : text);
}

QString LangText(int section, int key) {
    CConverterApp* app = CConverterApp::Instance();
    return app && app->LanguageLoaded() ? app->Lang().GetText(section, key) : QString();
}

void TranslateControls(QWidget* window, int section, std::initializer_list<std::pair<int, int>> controlKeys) {
    CConverterApp* app = CConverterApp::Instance();
    if (!app || !app->LanguageLoaded()) return;
    app->Lang().SetTarget(window);
    for (const auto& [ctrlId, key] : controlKeys) app->Lang().SetItemText(ctrlId, section, key);
}
