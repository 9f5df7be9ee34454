// SPDX-License-Identifier: GPL-3.0-or-later
// The program icon, from the program's resources.
#pragma once

#include <QIcon>

/// The program icon (several sizes). Null only when the resources are not linked in.
QIcon AppIcon();
