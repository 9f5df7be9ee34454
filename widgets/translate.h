// SPDX-License-Identifier: GPL-3.0-or-later
// Translating a window's controls from the language table, when a language is loaded.
#pragma once

#include <QLocale>
#include <QString>
#include <QWidget>

#include <initializer_list>
#include <string>
#include <utility>

/// True when a language file is in use.
bool LanguageLoaded();
/// A text of the language table (empty when missing, or when no language is loaded).
QString LangText(int section, int key);
/// The language file's text for `key` of `section` when a language is loaded and the file
/// has a non-empty text there; otherwise `builtIn` (UTF-8).
QString LangTextOr(int section, int key, const char* builtIn);
/// A format's name as the format page and the file dialogs show it: the built-in names that
/// carry misspellings ("JEPG", "NetWork", "All Support Image Files") take the language file's
/// text when it has one; every other name is shown as built in, with one blank before its
/// list of extensions ("Targa Files(*.tga)" shows as "Targa Files (*.tga)").
QString FormatDescription(const std::string& builtIn);
/// The name of the format page's resampling choice at `index` (0 to
/// imaging::kPageResampleChoices - 1, the stored "algorithm"): the language file's text under
/// [4000] 4050 + index when it has one, else the built-in English name. Empty for an index
/// outside the list.
QString ResampleChoiceName(int index);
/// The locale of the language in use (its file's [language] "qt", such as zh_CN), for dates
/// and numbers; the C locale (English names) when none is loaded or the file names none.
QLocale LanguageLocale();
/// What a screen reader should say for a control's text: without its accelerator ("&Open",
/// "打开(&O)"), its trailing dots and its closing colon.
QString SpokenName(const QString& text);
/// Sets each control (by its "ctrlId") from `section`, key by key, when a language is loaded;
/// an empty text keeps the control's built-in text.
void TranslateControls(QWidget* window, int section, std::initializer_list<std::pair<int, int>> controlKeys);

/// Gives a control without a visible text of its own (a colour or icon button) the name a
/// screen reader announces: the language file's text under [9000] `key`, else `builtIn`.
void Describe(QWidget* control, int key, const char* builtIn);

/// Tags a control with its number and a readable object name. The object name is for code and
/// tests only: screen readers announce the control's visible text (or its label's), which
/// follows the language.
template <typename W>
W* Numbered(W* widget, int ctrlId, const char* name) {
    widget->setProperty("ctrlId", ctrlId);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
