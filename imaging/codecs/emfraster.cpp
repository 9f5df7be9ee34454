// SPDX-License-Identifier: GPL-3.0-or-later
#include "emfraster.h"

#include "emf.h"

#include <algorithm>
#include <cmath>

namespace imaging {

namespace {

// Real pictures paint their canvas a few times over (a background, shapes on it, outlines);
// a file that paints it more than this many times over is refused as too complex. At the
// largest canvas (4096 x 4096) that is about half a billion pixels, a second or two.
constexpr uint64_t kCanvasesOfWork = 32;
// Small canvases still get room for the per-record and per-row work of a busy picture.
constexpr uint64_t kMinWork = 64'000'000;

/// Pixel coordinate to int without overflow for far-away points.
int ToInt(double v) {
    // NaN is tested first because clamp would pass it through, and converting NaN to int is
    // undefined. The 1e9 bound fits an int with room for small additions.
    return std::isnan(v) ? 0 : int(std::clamp(v, -1e9, 1e9));
}

} // namespace

// The sides are widened to 64 bits before multiplying. A 1000 x 1000 canvas works out at
// 32,000,000, so kMinWork applies; 4096 x 4096 gives 536,870,912.
EmfRaster::EmfRaster(Image& canvas)
    : canvas_(canvas), budget_(std::max(kMinWork, kCanvasesOfWork * uint64_t(canvas.Width()) *
                                                      uint64_t(canvas.Height()))) {}

// The total is never reset, so Fill and ThinLine calls share one budget, and once it is exceeded
// every later charge fails too. Landing exactly on the budget still passes.
bool EmfRaster::Charge(uint64_t work) {
    work_ += work;
    if (work_ > budget_) {
        error_ = "the metafile is too complex to draw";
        return false;
    }
    return true;
}

// Covers x0 up to but not including x1. Only x is clamped here, so callers must pass a row that
// lies on the canvas.
void EmfRaster::Span(int y, int x0, int x1, Rgba c) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, canvas_.Width());
    uint8_t* row = canvas_.Row(y);
    for (int x = x0; x < x1; ++x) {
        row[x * 3 + 0] = c.r;
        row[x * 3 + 1] = c.g;
        row[x * 3 + 2] = c.b;
    }
}

bool EmfRaster::Fill(const std::vector<std::vector<PointF>>& polys, Rgba color, bool winding) {
    struct Edge {
        double x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    for (const auto& poly : polys) {
        for (size_t i = 0; i < poly.size(); ++i) {
            PointF a = poly[i], b = poly[(i + 1) % poly.size()];
            if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) ||
                !std::isfinite(b.y))
                continue;
            // A horizontal edge has no single crossing with a row and would divide by zero in the
            // slope below.
            if (a.y == b.y) continue;
            // Edges are stored top to bottom; dir remembers the original direction, which the
            // winding rule needs.
            edges.push_back(a.y < b.y ? Edge{a.x, a.y, b.x, b.y, 1} : Edge{b.x, b.y, a.x, a.y, -1});
        }
    }
    if (edges.empty()) return true;
    if (!Charge(edges.size())) return false;
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
    const int h = canvas_.Height();
    const int yStart = std::max(0, ToInt(std::floor(edges.front().y0 - 0.5)));
    double yEndF = 0;
    for (const Edge& e : edges)
        yEndF = std::max(yEndF, e.y1);
    const int yEnd = std::min(h, ToInt(std::ceil(yEndF + 0.5)));
    std::vector<const Edge*> active;
    std::vector<std::pair<double, int>> crossings;
    size_t next = 0;
    for (int y = yStart; y < yEnd; ++y) {
        const double yc = y + 0.5;
        // An edge covers its top but not its bottom, so a vertex exactly on a row centre counts
        // once. With edges 0 to 2.5 and 2.5 to 5, row 2 (centre 2.5) keeps only the second.
        while (next < edges.size() && edges[next].y0 <= yc)
            active.push_back(&edges[next++]);
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [yc](const Edge* e) { return e->y1 <= yc; }),
                     active.end());
        // The extra 1 makes rows without active edges cost something as well.
        if (!Charge(active.size() + 1)) return false;
        crossings.clear();
        for (const Edge* e : active) {
            if (e->y0 > yc) continue;
            double x = e->x0 + (yc - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0);
            crossings.push_back({x, e->dir});
        }
        std::sort(crossings.begin(), crossings.end());
        int wind = 0;
        for (size_t i = 0; i + 1 < crossings.size(); ++i) {
            // Even-odd counts crossings and looks at the parity; winding sums directions, so the
            // gap up to the next crossing is inside while the sum is nonzero.
            wind += winding ? crossings[i].second : 1;
            const bool inside = winding ? wind != 0 : (wind & 1) != 0;
            if (!inside) continue;
            double xa = std::max(crossings[i].first, -1.0),
                   xb = std::min(crossings[i + 1].first, canvas_.Width() + 1.0);
            if (xb <= xa) continue;
            // Rounds to the first pixel whose centre is at or right of the crossing. Crossings 2.3
            // and 5.5 give 2 and 5, painting pixels 2, 3 and 4, so shapes sharing an edge do not
            // paint the same pixel twice.
            const int x0 = std::max(ToInt(std::ceil(xa - 0.5)), 0);
            const int x1 = std::min(ToInt(std::ceil(xb - 0.5)), canvas_.Width());
            if (x1 <= x0) continue;
            if (!Charge(uint64_t(x1 - x0))) return false;
            Span(y, x0, x1, color);
        }
    }
    drew_ = true;
    return true;
}

// Returns false only when the budget is spent; a line that is skipped counts as success.
bool EmfRaster::ThinLine(PointF a, PointF b, Rgba color) {
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
        return true;
    const double w = canvas_.Width(), h = canvas_.Height();
    // Lines far outside the canvas are skipped, so the step count stays bounded.
    if ((a.x < -1 && b.x < -1) || (a.y < -1 && b.y < -1) || (a.x > w + 1 && b.x > w + 1) ||
        (a.y > h + 1 && b.y > h + 1))
        return true;
    const double dx = b.x - a.x, dy = b.y - a.y;
    // Stepping along the longer axis moves at most one pixel on either axis, which leaves no gaps.
    const double steps = std::ceil(std::max(std::fabs(dx), std::fabs(dy)));
    if (steps > 4.0 * kMetafileMaxSide) {
        // Clip a very long line to the canvas box first (parametric clip).
        double t0 = 0, t1 = 1;
        // Negative p means the line is entering across that side and raises t0; positive p means
        // leaving and lowers t1. From x = -10001 to 9999, the left side has p = -20000 and q =
        // -10000, so t0 becomes 0.5, which is x = -1.
        auto clip = [&](double p, double q) {
            if (p == 0) return q >= 0;
            double t = q / p;
            if (p < 0) {
                if (t > t1) return false;
                t0 = std::max(t0, t);
            } else {
                if (t < t0) return false;
                t1 = std::min(t1, t);
            }
            return true;
        };
        if (!clip(-dx, a.x + 1) || !clip(dx, w + 1 - a.x) || !clip(-dy, a.y + 1) ||
            !clip(dy, h + 1 - a.y))
            return true;
        return ThinLine({a.x + t0 * dx, a.y + t0 * dy}, {a.x + t1 * dx, a.y + t1 * dy}, color);
    }
    if (!Charge(uint64_t(steps) + 1)) return false;
    for (int i = 0; i <= int(steps); ++i) {
        // A single point has zero steps; t = 0 avoids 0/0 and still plots one pixel.
        double t = steps > 0 ? i / steps : 0;
        int x = ToInt(std::floor(a.x + t * dx)), y = ToInt(std::floor(a.y + t * dy));
        if (x >= 0 && y >= 0 && x < canvas_.Width() && y < canvas_.Height())
            Span(y, x, x + 1, color);
    }
    drew_ = true;
    return true;
}

bool EmfRaster::Stroke(const std::vector<PointF>& pts, bool closed, double width, Rgba c) {
    if (pts.empty()) return true;
    const size_t n = pts.size();
    // n - 1 cannot wrap around, since empty input has already returned.
    const size_t segments = closed ? n : n - 1;
    if (width <= 1.5) {
        if (n == 1) return ThinLine(pts[0], pts[0], c);
        for (size_t i = 0; i < segments; ++i)
            if (!ThinLine(pts[i], pts[(i + 1) % n], c)) return false;
        return true;
    }
    const double r = width / 2;
    std::vector<std::vector<PointF>> shapes;
    for (size_t i = 0; i < segments; ++i) {
        PointF a = pts[i], b = pts[(i + 1) % n];
        double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        // Written as a negation so that a NaN length is skipped along with zero, which has no
        // normal.
        if (!(len > 0)) continue;
        // The normal scaled to half the width: a segment from (0,0) to (10,0) at width 4 gives
        // (0,2), so the quad spans y from -2 to 2.
        double nx = -dy / len * r, ny = dx / len * r;
        shapes.push_back({{a.x + nx, a.y + ny},
                          {b.x + nx, b.y + ny},
                          {b.x - nx, b.y - ny},
                          {a.x - nx, a.y - ny}});
    }
    // A 16-sided disc on every point serves as both join and cap, and draws the dot when there is
    // only one point.
    for (const PointF& p : pts) {
        std::vector<PointF> disc;
        for (int k = 0; k < 16; ++k) {
            double t = k * 3.14159265358979 / 8;
            disc.push_back({p.x + r * std::cos(t), p.y + r * std::sin(t)});
        }
        shapes.push_back(std::move(disc));
    }
    // Each piece on its own, so overlapping pieces do not cancel out.
    for (const auto& s : shapes)
        if (!Fill({s}, c, true)) return false;
    return true;
}

} // namespace imaging
