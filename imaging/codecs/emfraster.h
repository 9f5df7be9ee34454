// SPDX-License-Identifier: GPL-3.0-or-later
// Solid filling and stroking on a 24-bit canvas for the EMF renderer. A work budget bounds
// the time a hostile picture can take: every pixel painted, every row crossed by polygon edges
// and every step along thin lines is counted over the whole picture, against a budget of a
// few dozen times the canvas.
#pragma once

#include "../image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace imaging {

struct PointF {
    double x = 0, y = 0;
};

class EmfRaster {
  public:
    /// Draws onto `canvas` (24 bits a pixel), which must outlive this object.
    explicit EmfRaster(Image& canvas);

    /// Fills closed polygons given in pixel coordinates, sampling pixel centres; even-odd
    /// rule unless `winding`. False when the work budget is spent (see Error()).
    bool Fill(const std::vector<std::vector<PointF>>& polys, Rgba color, bool winding);
    /// Strokes a polyline `width` pixels wide: one-pixel lines up to 1.5, else quads with
    /// round joins and caps. `closed` joins the last point to the first.
    bool Stroke(const std::vector<PointF>& pts, bool closed, double width, Rgba color);

    bool DrewSomething() const { return drew_; }
    const std::string& Error() const { return error_; }

  private:
    bool Charge(uint64_t work);
    void Span(int y, int x0, int x1, Rgba c);
    /// One-pixel line between pixel centres, end point included.
    bool ThinLine(PointF a, PointF b, Rgba color);

    Image& canvas_;
    uint64_t work_ = 0;
    uint64_t budget_ = 0;
    bool drew_ = false;
    std::string error_;
};

} // namespace imaging
