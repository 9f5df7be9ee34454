// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/dialogs/fittitle.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

void FitTitle(QWidget& window) {
    QString title = window.windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    if (!program.isEmpty() && !title.contains(program)) title += QString::fromUtf8(" — ") + program;
    // Title bars often use a bolder, larger face than the window's text; the icon and the three
    // buttons take about as much again as a short title.
    constexpr double kTitleFontScale = 1.25;
    constexpr int kDecorations = 180;
    const QFontMetrics metrics(window.font());
    const int wanted =
        int(std::ceil(metrics.horizontalAdvance(title) * kTitleFontScale)) + kDecorations;
    window.setMinimumWidth(std::max(window.minimumWidth(), wanted));
}
