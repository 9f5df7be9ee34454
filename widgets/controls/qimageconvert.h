// SPDX-License-Identifier: GPL-3.0-or-later
// Turns an image of the imaging kit into a QImage for painting.
#pragma once

#include "imaging/image.h"

#include <QImage>

/// A deep copy of `image` as a QImage: RGB888 for 24-bit images, Indexed8 with the palette
/// for palette images, ARGB32 when the image has an alpha plane or a transparent palette
/// entry. A null QImage for an invalid image.
QImage ToQImage(const imaging::Image& image);
