// Translating a window's controls from the language table, when a language is loaded.
#pragma once

#include <QString>
#include <QWidget>

#include <initializer_list>
#include <utility>

/// True when a language file is in use.
bool LanguageLoaded();
/// A text of the language table (empty when missing, or when no language is loaded).
QString LangText(int section, int key);
/// Sets each control (by its "ctrlId") from `section`, key by key, when a language is loaded;
/// an empty text keeps the control's built-in text.
void TranslateControls(QWidget* window, int section, std::initializer_list<std::pair<int, int>> controlKeys);

/// Tags a control with its number, a readable object name and an accessible name.
template <typename W>
W* Numbered(W* widget, int ctrlId, const char* name) {
    widget->setProperty("ctrlId", ctrlId);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(QString::fromLatin1(name));
    return widget;
}
