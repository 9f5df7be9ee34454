// SPDX-License-Identifier: GPL-3.0-or-later
// EMF reader: every record is walked and validated first, then a small renderer draws the
// records that make up most pictures: lines, polylines, polygons, rectangles (square and
// rounded), ellipses, arcs, chords, pies and paths with Bezier curves, with solid pens and
// brushes, world transforms and the map modes.
// Text, bitmaps, clipping and pen dash patterns are not drawn (dashed pens draw solid). A
// file in which nothing could be drawn although it has drawing records fails with a message
// rather than coming out as a blank page.
#include "emf.h"
#include "emfraster.h"

#include "../bytereader.h"
#include "../limits.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace imaging {

namespace {

// Turns an EMF file into a 24-bit Image on a white ground, in two passes over the same bytes.
// WalkEmf checks the chain of records and takes the size fields from the header, CanvasSize makes
// a pixel size of them, and DecodeEmf then plays the records between header and end through
// Renderer. Play either changes the drawing state, collects path figures, or maps points straight
// to canvas pixels and hands them to EmfRaster. The second pass trusts the record sizes, so it
// must not run unless WalkEmf returned an empty string.
constexpr uint32_t kEmfSignature = 0x464D4520; // " EMF"
constexpr int kMaxRecords = 200'000;
// Reaches to the end of the device size fields, which WalkEmf reads at offsets 72 to 87.
constexpr size_t kMinHeaderSize = 88;
constexpr int kMaxSavedStates = 1000;
constexpr size_t kMaxObjects = 65536;
// Counted over the whole file, not per path: Renderer::pathPoints_ is not reset when a new path
// begins.
constexpr size_t kMaxPathPoints = 4'000'000;
constexpr uint32_t kEmfPlusComment = 0x2B464D45; // "EMF+": records only GDI+ draws

// Record types drawn or interpreted here.
enum : uint32_t {
    kHeader = 1,
    kPolyBezier = 2,
    kPolygon = 3,
    kPolyline = 4,
    kPolyBezierTo = 5,
    kPolylineTo = 6,
    kPolyPolyline = 7,
    kPolyPolygon = 8,
    kSetWindowExt = 9,
    kSetWindowOrg = 10,
    kSetViewportExt = 11,
    kSetViewportOrg = 12,
    kEof = 14,
    kSetMapMode = 17,
    kSetPolyFillMode = 19,
    kMoveTo = 27,
    kSaveDc = 33,
    kRestoreDc = 34,
    kSetWorldTransform = 35,
    kModifyWorldTransform = 36,
    kSelectObject = 37,
    kCreatePen = 38,
    kCreateBrush = 39,
    kDeleteObject = 40,
    kEllipse = 42,
    kRectangle = 43,
    kRoundRect = 44,
    kArc = 45,
    kChord = 46,
    kPie = 47,
    kSetArcDirection = 57,
    kArcTo = 55,
    kLineTo = 54,
    kBeginPath = 59,
    kEndPath = 60,
    kCloseFigure = 61,
    kFillPath = 62,
    kStrokeAndFillPath = 63,
    kStrokePath = 64,
    kAbortPath = 68,
    kPolyBezier16 = 85,
    kPolygon16 = 86,
    kPolyline16 = 87,
    kPolyBezierTo16 = 88,
    kPolylineTo16 = 89,
    kPolyPolyline16 = 90,
    kPolyPolygon16 = 91,
    kExtCreatePen = 95,
};

/// Drawing records this renderer does not draw (text, bitmaps, regions, arcs, gradients).
bool IsUndrawnDrawingRecord(uint32_t type) {
    // The answer matters only once playback is over: DecodeEmf fails the file if such a record was
    // met and nothing else drew, and otherwise passes over it.
    switch (type) {
    case 71:
    case 72:
    case 73:
    case 74:
    case 76:
    case 77:
    case 78:
    case 79:
    case 80:
    case 81:
    case 83:
    case 84:
    case 96:
    case 97:
    case 108:
    case 114:
    case 116:
    case 118:
        return true;
    default:
        return false;
    }
}

using Pt = PointF;

/// Affine map of row vectors: (x, y) -> (x*m11 + y*m21 + dx, x*m12 + y*m22 + dy).
struct Xform {
    // The defaults are the identity map.
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    Pt Apply(Pt p) const { return {p.x * m11 + p.y * m21 + dx, p.x * m12 + p.y * m22 + dy}; }
    /// This map followed by `b`.
    Xform Then(const Xform& b) const {
        // The matrix product this * b, so order matters: doubling and then moving by 5 takes x = 1
        // to 7, while moving first and then doubling gives 12.
        return {m11 * b.m11 + m12 * b.m21,      m11 * b.m12 + m12 * b.m22,
                m21 * b.m11 + m22 * b.m21,      m21 * b.m12 + m22 * b.m22,
                dx * b.m11 + dy * b.m21 + b.dx, dx * b.m12 + dy * b.m22 + b.dy};
    }
    // Square root of the area factor, one length scale for a map that may stretch its axes
    // differently: factors 2 and 8 give 4. The absolute value keeps a mirrored map, whose
    // determinant is negative, from yielding NaN.
    double Scale() const { return std::sqrt(std::fabs(m11 * m22 - m12 * m21)); }
    bool Finite() const {
        return std::isfinite(m11) && std::isfinite(m12) && std::isfinite(m21) &&
               std::isfinite(m22) && std::isfinite(dx) && std::isfinite(dy);
    }
};

// The defaults of Pen and Brush, a black one-pixel line and a white fill, are what a file draws
// with before it selects objects.
struct Pen {
    bool null = false;
    Rgba color{0, 0, 0, 255};
    double width = 0; ///< logical units; 0 or a cosmetic pen is one pixel
    bool cosmetic = true;
};
struct Brush {
    bool null = false;
    Rgba color{255, 255, 255, 255};
};
// An entry of the handle table; isPen tells which of the two members counts.
struct Object {
    bool isPen = false;
    Pen pen;
    Brush brush;
};

// Everything SaveDc and RestoreDc copy as a whole. Pen and brush are held by value, so deleting or
// redefining an object leaves one already selected as it was.
struct DcState {
    Xform world;
    uint32_t mapMode = 1; // MM_TEXT
    Pt winOrg{0, 0}, winExt{1, 1}, vpOrg{0, 0}, vpExt{1, 1};
    Pen pen;
    Brush brush;
    bool winding = false;   // ALTERNATE fill by default
    bool clockwise = false; // arc direction
    Pt current{0, 0};       // logical units
};

// Red sits in the lowest byte: 0x000080FF becomes red 255, green 128, blue 0. The top byte is
// ignored and the result is opaque.
Rgba FromColorRefBytes(uint32_t c) {
    return Rgba{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255};
}

/// The header fields the size and mapping depend on.
struct EmfHeader {
    int32_t bounds[4] = {};
    int32_t frame[4] = {};                             ///< 0.01 mm
    double pxPerMmX = 96 / 25.4, pxPerMmY = 96 / 25.4; ///< reference device
};

// Leaves the record count, without the end record, in `records`; DecodeEmf uses it for progress.
// On an error both outputs may be partly filled and must not be used.
std::string WalkEmf(ByteSpan data, EmfHeader& header, int& records) {
    ByteReader h(data);
    // The record type is skipped here because the loop below checks that the first record is a
    // header.
    h.Skip(4);
    const uint32_t headerSize = h.U32LE();
    if (data.size() < kMinHeaderSize) return "truncated file";
    if (headerSize < kMinHeaderSize) return "bad header";
    for (int& v : header.bounds)
        v = h.I32LE();
    for (int& v : header.frame)
        v = h.I32LE();
    h.Seek(72);
    const int32_t devW = h.I32LE(), devH = h.I32LE(), mmW = h.I32LE(), mmH = h.I32LE();
    // All four values must be positive, or both ratios keep their 96 dpi defaults. A device 1920
    // pixels and 508 mm wide gives about 3.78 pixels per mm.
    if (devW > 0 && devH > 0 && mmW > 0 && mmH > 0) {
        header.pxPerMmX = double(devW) / mmW;
        header.pxPerMmY = double(devH) / mmH;
    }

    size_t pos = 0;
    records = 0;
    for (;;) {
        // pos never passes data.size(), because each size is checked before it is added, so this
        // subtraction cannot wrap.
        if (data.size() - pos < 8) return "truncated file: no end record";
        ByteReader r(data.subspan(pos));
        const uint32_t type = r.U32LE(), size = r.U32LE();
        // The minimum of 8 covers the type and size fields and keeps the walk moving; a size of 0
        // would loop forever. DecodeEmf also relies on it when it subtracts 8 for the record body.
        if (size < 8 || size % 4 != 0) return "bad record size";
        // Compared with what is left rather than as pos + size, which keeps the sum from
        // overflowing.
        if (size > data.size() - pos) return "truncated file: a record runs past the end";
        if (pos == 0 && type != kHeader) return "bad header";
        pos += size;
        if (type == kEof) break;
        if (++records > kMaxRecords) return "too many records";
    }
    return {};
}

/// Picture size in pixels at 96 dpi from the frame (or, lacking one, the device bounds).
bool CanvasSize(const EmfHeader& h, int& width, int& height) {
    // Frame units are 0.01 mm: a frame from 0 to 10160 is 101.6 mm wide, which comes to 384 pixels
    // below.
    double wMm = (double(h.frame[2]) - h.frame[0]) / 100.0;
    double hMm = (double(h.frame[3]) - h.frame[1]) / 100.0;
    if (wMm <= 0 || hMm <= 0) {
        // If either side of the frame is empty both are replaced, so the two sides share one
        // source. Bounds include their last pixel, hence the + 1.
        wMm = (double(h.bounds[2]) - h.bounds[0] + 1) / h.pxPerMmX;
        hMm = (double(h.bounds[3]) - h.bounds[1] + 1) / h.pxPerMmY;
    }
    if (!std::isfinite(wMm) || !std::isfinite(hMm) || wMm <= 0 || hMm <= 0) return false;
    double w = wMm / 25.4 * 96, h2 = hMm / 25.4 * 96;
    // One factor for both sides keeps the proportions when the longer one exceeds the limit; min
    // with 1.0 means pictures are shrunk but not enlarged. A very thin picture still gets one
    // pixel below.
    const double scale = std::min(1.0, double(kMetafileMaxSide) / std::max(w, h2));
    width = std::max(1, int(std::lround(w * scale)));
    height = std::max(1, int(std::lround(h2 * scale)));
    return true;
}

class Renderer {
  public:
    Renderer(Image& canvas, const EmfHeader& header) : raster_(canvas) {
        // Device units (reference device pixels) to canvas pixels, over the picture frame.
        double left, top, right, bottom;
        // The same choice between frame and bounds as in CanvasSize. The two must agree, or the
        // drawing would not fill the canvas that was sized for it.
        if (header.frame[2] > header.frame[0] && header.frame[3] > header.frame[1]) {
            left = header.frame[0] / 100.0 * header.pxPerMmX;
            top = header.frame[1] / 100.0 * header.pxPerMmY;
            right = header.frame[2] / 100.0 * header.pxPerMmX;
            bottom = header.frame[3] / 100.0 * header.pxPerMmY;
        } else {
            left = header.bounds[0];
            top = header.bounds[1];
            right = header.bounds[2] + 1.0;
            bottom = header.bounds[3] + 1.0;
        }
        // On a 300 dpi reference device a one-inch frame spans 300 device units and its canvas 96
        // pixels, so sx is 0.32. The lower limit avoids a division by zero.
        const double sx = canvas.Width() / std::max(right - left, 1e-9);
        const double sy = canvas.Height() / std::max(bottom - top, 1e-9);
        // The offsets put the frame's top left corner at canvas pixel (0, 0).
        toPixels_ = Xform{sx, 0, 0, sy, -left * sx, -top * sy};
        pxPerMmX_ = header.pxPerMmX;
        pxPerMmY_ = header.pxPerMmY;
        // total_ is the identity until this call; it needs toPixels_ and the pixel densities set
        // above.
        UpdateTransform();
    }

    /// Plays one record; false with `error_` set on a malformed record or an exhausted budget.
    bool Play(uint32_t type, ByteReader& r);
    const std::string& Error() const { return error_; }
    bool DrewSomething() const { return raster_.DrewSomething(); }

  private:
    // ---- state ----
    void UpdateTransform() {
        // Rebuilds total_ from the state. It has to run after any change to the world transform,
        // map mode, origins or extents, including a restored state, since Map reads only the
        // cached result.
        const DcState& s = dc_;
        double sx = 1, sy = 1;
        switch (s.mapMode) {
        // The fixed-unit modes convert a physical unit to device pixels, with y negated because
        // their y axis points up. In mode 3, 1000 units are 10 mm, about 38 pixels at 96 dpi.
        case 2:
            sx = 0.1 * pxPerMmX_, sy = -0.1 * pxPerMmY_;
            break; // LOMETRIC
        case 3:
            sx = 0.01 * pxPerMmX_, sy = -0.01 * pxPerMmY_;
            break; // HIMETRIC
        case 4:
            sx = 0.254 * pxPerMmX_, sy = -0.254 * pxPerMmY_;
            break; // LOENGLISH
        case 5:
            sx = 0.0254 * pxPerMmX_, sy = -0.0254 * pxPerMmY_;
            break; // HIENGLISH
        case 6:
            sx = 25.4 / 1440 * pxPerMmX_, sy = -25.4 / 1440 * pxPerMmY_;
            break; // TWIPS
        case 7:    // ISOTROPIC
        case 8:    // ANISOTROPIC
            // The setters ignore zero extents, so these tests are a second guard against dividing
            // by zero.
            sx = s.winExt.x != 0 ? s.vpExt.x / s.winExt.x : 1;
            sy = s.winExt.y != 0 ? s.vpExt.y / s.winExt.y : 1;
            if (s.mapMode == 7) {
                // Both axes take the smaller magnitude and keep their own sign: factors 2 and -3
                // become 2 and -2.
                double m = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(m, sx);
                sy = std::copysign(m, sy);
            }
            break;
        default:
            break; // TEXT: one logical unit is one device pixel
        }
        // Takes off the window origin, scales, then adds the viewport origin. With window origin
        // 100, viewport origin 0 and scale 2, x = 150 lands on 150 * 2 - 200 = 100.
        Xform page{sx, 0, 0, sy, s.vpOrg.x - s.winOrg.x * sx, s.vpOrg.y - s.winOrg.y * sy};
        // Logical points go through the world transform first, then the page mapping, then the fit
        // to the canvas.
        total_ = s.world.Then(page).Then(toPixels_);
    }
    Pt Map(Pt logical) const { return total_.Apply(logical); }
    double PenPixels() const {
        // Cosmetic pens ignore the transform; a scaled pen is kept at least one pixel wide so that
        // thin lines do not vanish in a reduced picture.
        if (dc_.pen.cosmetic || dc_.pen.width <= 0) return 1;
        return std::max(1.0, dc_.pen.width * total_.Scale());
    }

    // ---- reading helpers ----
    bool Bad(std::string why = "bad EMF record") {
        // Returning false lets callers set the message and fail in one expression, as in `ok ||
        // Bad()`.
        error_ = why;
        return false;
    }
    /// Reads `count` points (32-bit or 16-bit pairs), mapped to pixels.
    bool ReadPoints(ByteReader& r, uint32_t count, bool small, std::vector<Pt>& out,
                    std::vector<Pt>* logical = nullptr) {
        // Checked before reserve, so a huge count in a short record cannot cause a huge
        // allocation. The 64-bit product cannot overflow.
        if (uint64_t(count) * (small ? 4 : 8) > r.Remaining()) return Bad();
        out.clear();
        out.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            // Braces fix the order of evaluation, so x is read before y; function call parentheses
            // would not promise that.
            Pt p = small ? Pt{double(r.I16LE()), double(r.I16LE())}
                         : Pt{double(r.I32LE()), double(r.I32LE())};
            // Unmapped copies are appended without clearing, while `out` starts afresh. PolyRecord
            // uses them because the current point is kept in logical units.
            if (logical) logical->push_back(p);
            out.push_back(Map(p));
        }
        return !r.Failed() || Bad();
    }

    // ---- drawing with the current pen and brush ----
    bool Fill(const std::vector<std::vector<Pt>>& polys, Rgba color, bool winding) {
        return raster_.Fill(polys, color, winding) || Bad(raster_.Error());
    }
    bool Stroke(const std::vector<Pt>& pts, bool closed) {
        // A null pen or an empty figure counts as success: there is nothing to draw, and playback
        // goes on.
        if (dc_.pen.null || pts.empty()) return true;
        return raster_.Stroke(pts, closed, PenPixels(), dc_.pen.color) || Bad(raster_.Error());
    }
    bool FillAndStroke(const std::vector<std::vector<Pt>>& polys) {
        // The fill comes first so that the outline lies on top of it.
        if (!dc_.brush.null && !Fill(polys, dc_.brush.color, dc_.winding)) return false;
        for (const auto& p : polys)
            if (!Stroke(p, true)) return false;
        return true;
    }

    // ---- paths ----
    bool PathRoom(size_t more) {
        // Must be called before points are added to a path, so that the limit is met before the
        // memory is taken.
        pathPoints_ += more;
        if (pathPoints_ > kMaxPathPoints) return Bad("the metafile is too complex to draw");
        return true;
    }
    void PathMoveTo(Pt logical) {
        // path_ and pathClosed_ run in parallel, one flag per figure, so each push to one needs a
        // push to the other. Points are mapped here, so a later change of transform does not move
        // them.
        path_.push_back({});
        pathClosed_.push_back(false);
        path_.back().push_back(Map(logical));
    }
    void PathLineTo(Pt logical) {
        if (path_.empty()) PathMoveTo(dc_.current);
        path_.back().push_back(Map(logical));
    }
    void AddFigure(const std::vector<Pt>& pixels, bool closed) {
        path_.push_back(pixels);
        pathClosed_.push_back(closed);
    }
    static void Bezier(Pt p0, Pt p1, Pt p2, Pt p3, std::vector<Pt>& out) {
        // Appends 16 points for t = 1/16 to 1. The start is left out because callers already have
        // it as the last point of `out`; the final step lands exactly on p3. Flattening pixels
        // rather than logical points gives the same curve, as an affine map preserves Beziers.
        for (int i = 1; i <= 16; ++i) {
            double t = i / 16.0, u = 1 - t;
            out.push_back(
                {u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                 u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y +
                     t * t * t * p3.y});
        }
    }

    // ---- record groups ----
    bool PolyRecord(uint32_t type, ByteReader& r);
    bool PolyPolyRecord(uint32_t type, ByteReader& r);
    bool Shape(uint32_t type, ByteReader& r);
    bool SelectObject(uint32_t handle);

    Xform toPixels_;
    // Logical units to canvas pixels, cached by UpdateTransform.
    Xform total_;
    double pxPerMmX_ = 1, pxPerMmY_ = 1;
    DcState dc_;
    std::vector<DcState> saved_;
    std::map<uint32_t, Object> objects_;
    bool inPath_ = false;
    std::vector<std::vector<Pt>> path_;
    std::vector<bool> pathClosed_;
    size_t pathPoints_ = 0;
    EmfRaster raster_;
    std::string error_;
};

bool Renderer::PolyRecord(uint32_t type, ByteReader& r) {
    // Brings the 16-bit types onto their 32-bit twins below: 87 - 83 = 4, the plain polyline. This
    // works because both groups list the five shapes in the same order.
    const bool small = type >= kPolyBezier16;
    r.Skip(16); // bounds
    const uint32_t count = r.U32LE();
    std::vector<Pt> pts, logical;
    if (!ReadPoints(r, count, small, pts, &logical)) return false;
    const uint32_t base = small ? type - (kPolyBezier16 - kPolyBezier) : type;
    const bool bezier = base == kPolyBezier || base == kPolyBezierTo;
    const bool continues = base == kPolyBezierTo || base == kPolylineTo;

    std::vector<Pt> line;
    // The continuing kinds start from the current point, which is not among the record's points.
    if (continues) line.push_back(Map(dc_.current));
    if (bezier) {
        size_t i = 0;
        if (!continues) {
            if (pts.empty()) return true;
            line.push_back(pts[0]);
            i = 1;
        }
        // Each curve takes three more points and starts where the last one ended: 7 points make
        // two curves in a record that brings its own start. One or two points left over are
        // ignored. Bezier takes its points by value, so growing `line` cannot disturb line.back().
        for (; i + 3 <= pts.size(); i += 3)
            Bezier(line.back(), pts[i], pts[i + 1], pts[i + 2], line);
    } else {
        line.insert(line.end(), pts.begin(), pts.end());
    }
    if (!logical.empty()) dc_.current = logical.back();

    if (inPath_) {
        if (!PathRoom(line.size())) return false;
        // The open figure already ends at the start point, so the first entry of `line` is skipped
        // to avoid doubling it. With no figure yet, the whole line becomes one.
        if (continues && !path_.empty()) {
            path_.back().insert(path_.back().end(), line.begin() + 1, line.end());
        } else {
            AddFigure(line, base == kPolygon);
        }
        return true;
    }
    if (base == kPolygon) return line.size() >= 2 ? FillAndStroke({line}) : true;
    return Stroke(line, false);
}

bool Renderer::PolyPolyRecord(uint32_t type, ByteReader& r) {
    const bool small = type >= kPolyPolyline16;
    const bool polygon = type == kPolyPolygon || type == kPolyPolygon16;
    r.Skip(16);
    const uint32_t polys = r.U32LE(), total = r.U32LE();
    // Each polygon needs a 4-byte count, so this bounds the allocation of `counts` by the size of
    // the record.
    if (r.Failed() || uint64_t(polys) * 4 > r.Remaining()) return Bad();
    std::vector<uint32_t> counts(polys);
    uint64_t sum = 0;
    // All counts come before the first point, so they must be read in full before ReadPoints runs.
    // The sum is 64-bit so that large counts cannot wrap round to match the total.
    for (uint32_t& c : counts)
        sum += (c = r.U32LE());
    if (sum != total) return Bad();
    std::vector<std::vector<Pt>> shapes;
    for (uint32_t c : counts) {
        std::vector<Pt> pts;
        if (!ReadPoints(r, c, small, pts)) return false;
        shapes.push_back(std::move(pts));
    }
    if (inPath_) {
        if (!PathRoom(total)) return false;
        for (auto& s : shapes)
            AddFigure(s, polygon);
        return true;
    }
    if (polygon) return FillAndStroke(shapes);
    for (const auto& s : shapes)
        if (!Stroke(s, false)) return false;
    return true;
}

bool Renderer::Shape(uint32_t type, ByteReader& r) {
    const double left = r.I32LE(), top = r.I32LE(), right = r.I32LE(), bottom = r.I32LE();
    if (r.Failed()) return Bad();
    const double cx = (left + right) / 2, cy = (top + bottom) / 2;
    // Absolute values let a box with swapped corners give the same radii.
    const double rx = std::fabs(right - left) / 2, ry = std::fabs(bottom - top) / 2;
    constexpr double kPi = 3.14159265358979;
    std::vector<Pt> outline;
    bool closed = true, filled = true;
    if (type == kRectangle) {
        for (Pt p : {Pt{left, top}, Pt{right, top}, Pt{right, bottom}, Pt{left, bottom}})
            outline.push_back(Map(p));
    } else if (type == kEllipse) {
        // One point every 5 degrees, each mapped on its own, so rotation and shear apply. The end
        // is not repeated because the outline is closed.
        for (int k = 0; k < 72; ++k) {
            double t = k * kPi / 36;
            outline.push_back(Map({cx + rx * std::cos(t), cy + ry * std::sin(t)}));
        }
    } else if (type == kRoundRect) {
        // Quarter ellipses of the corner size in each corner.
        const double ex = std::min(std::fabs(double(r.I32LE())) / 2, rx);
        // Half the corner size is limited to half the box: a corner 80 wide on a box 60 wide gives
        // a radius of 30, so the curves meet without crossing.
        const double ey = std::min(std::fabs(double(r.I32LE())) / 2, ry);
        if (r.Failed()) return Bad();
        const double l = std::min(left, right), t = std::min(top, bottom);
        const double rr = std::max(left, right), b = std::max(top, bottom);
        // Runs top right, top left, bottom left, bottom right, matching the angles 0 to 90, 90 to
        // 180 and so on below. The straight sides come from joining one corner's last point to the
        // next one's first.
        const Pt centres[4] = {
            {rr - ex, t + ey}, {l + ex, t + ey}, {l + ex, b - ey}, {rr - ex, b - ey}};
        for (int corner = 0; corner < 4; ++corner)
            for (int k = 0; k <= 9; ++k) {
                double a = (corner * 90 + k * 10) * kPi / 180;
                outline.push_back(Map(
                    {centres[corner].x + ex * std::cos(a), centres[corner].y - ey * std::sin(a)}));
            }
    } else {
        // Arc, chord, pie: from the start radial to the end radial, counter-clockwise unless
        // the arc direction was set the other way.
        const double sx = r.I32LE(), sy = r.I32LE(), ex = r.I32LE(), ey = r.I32LE();
        if (r.Failed()) return Bad();
        auto angle = [&](double x, double y) {
            // Offsets are divided by the radii, which gives the ellipse's parameter rather than
            // the visual angle; the points below then fall on the given radials. y is negated
            // because it grows downward. The lower limits keep a flat box from dividing by zero.
            return std::atan2(-(y - cy) / std::max(ry, 1e-9), (x - cx) / std::max(rx, 1e-9));
        };
        const double a0 = angle(sx, sy);
        double sweep = angle(ex, ey) - a0;
        // The sweep is made positive in the wanted direction, then given its sign back. From the
        // right (0) to the top (90 degrees) it is 90 counter-clockwise, and -270 clockwise. Equal
        // start and end angles give a full turn.
        if (dc_.clockwise) sweep = -sweep;
        while (sweep <= 0)
            sweep += 2 * kPi;
        if (dc_.clockwise) sweep = -sweep;
        // Adds the line from the current point to the start of the arc; the current point moves to
        // the arc's end only after it is used here.
        if (type == kArcTo) outline.push_back(Map(dc_.current));
        for (int k = 0; k <= 64; ++k) {
            double a = a0 + sweep * k / 64;
            outline.push_back(Map({cx + rx * std::cos(a), cy - ry * std::sin(a)}));
        }
        if (type == kArcTo)
            dc_.current = {cx + rx * std::cos(a0 + sweep), cy - ry * std::sin(a0 + sweep)};
        if (type == kPie) outline.push_back(Map({cx, cy}));
        // A plain arc and an arc-to are stroked open and left unfilled, while a chord and a pie
        // are closed areas.
        closed = filled = type == kChord || type == kPie;
    }
    if (inPath_) {
        // As in PolyRecord, an arc-to extends the open figure and drops its first point, which is
        // already there; the other shapes become figures of their own.
        if (!PathRoom(outline.size())) return false;
        if (type == kArcTo && !path_.empty())
            path_.back().insert(path_.back().end(), outline.begin() + 1, outline.end());
        else
            AddFigure(outline, closed);
        return true;
    }
    if (filled) return FillAndStroke({outline});
    return Stroke(outline, false);
}

bool Renderer::SelectObject(uint32_t handle) {
    // The high bit marks a built-in object, which needs no create record and is not in objects_.
    if (handle & 0x80000000u) {
        // Stock objects.
        switch (handle & 0x7FFFFFFFu) {
        case 0:
            dc_.brush = Brush{false, {255, 255, 255, 255}};
            break;
        case 1:
            dc_.brush = Brush{false, {192, 192, 192, 255}};
            break;
        case 2:
            dc_.brush = Brush{false, {128, 128, 128, 255}};
            break;
        case 3:
            dc_.brush = Brush{false, {64, 64, 64, 255}};
            break;
        case 4:
            dc_.brush = Brush{false, {0, 0, 0, 255}};
            break;
        case 5:
            dc_.brush = Brush{true, {}};
            break;
        case 6:
            dc_.pen = Pen{false, {255, 255, 255, 255}, 0, true};
            break;
        case 7:
            dc_.pen = Pen{false, {0, 0, 0, 255}, 0, true};
            break;
        case 8:
            dc_.pen = Pen{true, {}, 0, true};
            break;
        default:
            break; // fonts, palettes
        }
        return true;
    }
    auto it = objects_.find(handle);
    // An unknown handle is no error, since creation records for other kinds of object are not
    // stored; the current pen and brush stay.
    if (it == objects_.end()) return true; // fonts, bitmaps, regions: not drawn
    if (it->second.isPen)
        dc_.pen = it->second.pen;
    else
        dc_.brush = it->second.brush;
    return true;
}

bool Renderer::Play(uint32_t type, ByteReader& r) {
    switch (type) {
    case kPolyBezier:
    case kPolygon:
    case kPolyline:
    case kPolyBezierTo:
    case kPolylineTo:
    case kPolyBezier16:
    case kPolygon16:
    case kPolyline16:
    case kPolyBezierTo16:
    case kPolylineTo16:
        return PolyRecord(type, r);
    case kPolyPolyline:
    case kPolyPolygon:
    case kPolyPolyline16:
    case kPolyPolygon16:
        return PolyPolyRecord(type, r);
    case kRectangle:
    case kEllipse:
    case kRoundRect:
    case kArc:
    case kChord:
    case kPie:
    case kArcTo:
        return Shape(type, r);
    case kSetArcDirection:
        dc_.clockwise = r.U32LE() == 2;
        return true;
    case kSetWindowExt:
    case kSetWindowOrg:
    case kSetViewportExt:
    case kSetViewportOrg: {
        const double x = r.I32LE(), y = r.I32LE();
        if (r.Failed()) return Bad();
        if (type == kSetWindowExt) {
            // A zero extent is ignored and the former one stays, which keeps the scale finite.
            if (x != 0 && y != 0) dc_.winExt = {x, y};
        } else if (type == kSetViewportExt) {
            if (x != 0 && y != 0) dc_.vpExt = {x, y};
        } else if (type == kSetWindowOrg) {
            dc_.winOrg = {x, y};
        } else {
            dc_.vpOrg = {x, y};
        }
        UpdateTransform();
        return true;
    }
    case kSetMapMode:
        dc_.mapMode = r.U32LE();
        UpdateTransform();
        return true;
    case kSetPolyFillMode:
        dc_.winding = r.U32LE() == 2;
        return true;
    case kMoveTo: {
        Pt p{double(r.I32LE()), double(r.I32LE())};
        if (r.Failed()) return Bad();
        dc_.current = p;
        if (inPath_) {
            if (!PathRoom(1)) return false;
            PathMoveTo(p);
        }
        return true;
    }
    case kLineTo: {
        Pt p{double(r.I32LE()), double(r.I32LE())};
        if (r.Failed()) return Bad();
        Pt from = dc_.current;
        dc_.current = p;
        if (inPath_) {
            if (!PathRoom(2)) return false;
            PathLineTo(p);
            return true;
        }
        return Stroke({Map(from), Map(p)}, false);
    }
    case kSaveDc:
        if (saved_.size() >= size_t(kMaxSavedStates)) return Bad("too many saved drawing states");
        // Copies the drawing state only; the object table is shared by all saved states.
        saved_.push_back(dc_);
        return true;
    case kRestoreDc: {
        const int32_t which = r.I32LE();
        // Negative: that many states back; positive: the n-th saved state.
        size_t keep;
        if (which < 0) {
            // Widened before negating because -INT32_MIN does not fit in 32 bits. A request for
            // more states than were saved is ignored.
            if (size_t(-int64_t(which)) > saved_.size()) return true;
            keep = saved_.size() - size_t(-int64_t(which));
        } else {
            if (which == 0 || size_t(which) > saved_.size()) return true;
            keep = size_t(which) - 1;
        }
        dc_ = saved_[keep];
        // Drops the restored state and those saved after it. With three saved, -1 restores the
        // third and keeps two, while 1 restores the first and keeps none.
        saved_.resize(keep);
        UpdateTransform();
        return true;
    }
    case kSetWorldTransform:
    case kModifyWorldTransform: {
        double f[6];
        for (double& v : f)
            v = std::bit_cast<float>(r.U32LE());
        // Setting the transform carries no mode, so it is treated as mode 4, replace.
        const uint32_t mode = type == kModifyWorldTransform ? r.U32LE() : 4;
        if (r.Failed()) return Bad();
        Xform x{f[0], f[1], f[2], f[3], f[4], f[5]};
        // Infinite or NaN values are skipped rather than failed, so they do not spread to every
        // later point.
        if (!x.Finite()) return true;
        switch (mode) {
        case 1:
            dc_.world = Xform{};
            break;
        case 2:
            // Mode 2 applies the new map before the present one, mode 3 after it. With a world
            // that doubles and a new shift of 5, x = 1 goes to 12 in mode 2 and to 7 in mode 3.
            dc_.world = x.Then(dc_.world);
            break;
        case 3:
            dc_.world = dc_.world.Then(x);
            break;
        case 4:
            dc_.world = x;
            break;
        default:
            break;
        }
        UpdateTransform();
        return true;
    }
    case kCreatePen:
    case kCreateBrush:
    case kExtCreatePen: {
        const uint32_t handle = r.U32LE();
        Object o;
        if (type == kCreatePen) {
            const uint32_t style = r.U32LE();
            const int32_t width = r.I32LE();
            // The pen width is stored as a point; only its x part is used.
            r.Skip(4);
            o.isPen = true;
            // Width 0 is the one-pixel pen; any other width is in logical units.
            o.pen = Pen{(style & 0x0F) == 5, FromColorRefBytes(r.U32LE()), std::fabs(double(width)),
                        width == 0};
        } else if (type == kExtCreatePen) {
            r.Skip(16); // bitmap offsets and sizes
            const uint32_t style = r.U32LE(), width = r.U32LE(), brushStyle = r.U32LE(),
                           color = r.U32LE();
            o.isPen = true;
            // No bits in the type field of the style mean a cosmetic pen, drawn one pixel wide
            // whatever width the record gives.
            o.pen = Pen{(style & 0x0F) == 5 || brushStyle == 1, FromColorRefBytes(color),
                        double(width), (style & 0x000F0000u) == 0};
        } else {
            const uint32_t style = r.U32LE(), color = r.U32LE();
            // Hatched brushes fill with their hatch colour; patterns are not drawn.
            o.brush = Brush{style == 1 || style > 2, FromColorRefBytes(color)};
        }
        if (r.Failed()) return Bad();
        // Redefining an existing handle is allowed at the limit, as the table does not grow.
        if (objects_.size() >= kMaxObjects && !objects_.count(handle))
            return Bad("too many drawing objects");
        objects_[handle] = o;
        return true;
    }
    case kSelectObject:
        return SelectObject(r.U32LE());
    case kDeleteObject:
        objects_.erase(r.U32LE());
        return true;
    case kBeginPath:
        inPath_ = true;
        path_.clear();
        pathClosed_.clear();
        return true;
    case kEndPath:
        // Only the collecting stops. The figures stay for the fill or stroke record that follows,
        // whereas aborting discards them.
        inPath_ = false;
        return true;
    case kAbortPath:
        inPath_ = false;
        path_.clear();
        pathClosed_.clear();
        return true;
    case kCloseFigure:
        if (!pathClosed_.empty()) pathClosed_.back() = true;
        if (!path_.empty() && !path_.back().empty()) {
            // Later drawing starts a new figure at the closing point.
            const Pt start = path_.back().front();
            // If nothing follows, this one-point figure does no harm: painting the path skips
            // figures with fewer than two points.
            path_.push_back({start});
            pathClosed_.push_back(false);
        }
        return true;
    case kFillPath:
    case kStrokeAndFillPath:
    case kStrokePath: {
        std::vector<std::vector<Pt>> figures;
        std::vector<bool> closed;
        for (size_t i = 0; i < path_.size(); ++i)
            if (path_[i].size() >= 2) {
                // Copied out so that the path can be emptied before drawing; it is used up even
                // when the fill or a stroke fails.
                figures.push_back(path_[i]);
                closed.push_back(pathClosed_[i]);
            }
        path_.clear();
        pathClosed_.clear();
        inPath_ = false;
        // All figures go to one fill call, so the fill mode can treat overlapping ones together,
        // such as a hole inside a shape. Strokes are drawn one by one, each with its own closed
        // flag.
        if (type != kStrokePath && !dc_.brush.null && !Fill(figures, dc_.brush.color, dc_.winding))
            return false;
        if (type != kFillPath)
            for (size_t i = 0; i < figures.size(); ++i)
                if (!Stroke(figures[i], closed[i])) return false;
        return true;
    }
    default:
        return true; // state this renderer does not use
    }
}

} // namespace

bool SniffEmf(ByteSpan data) {
    // 44 bytes reach just past the signature at offset 40.
    if (data.size() < 44) return false;
    ByteReader r(data);
    if (r.U32LE() != 1) return false;
    r.Seek(40);
    return r.U32LE() == kEmfSignature;
}

bool DecodeEmf(ByteSpan data, Image& image, const DecodeParams& params) {
    EmfHeader header;
    int records = 0;
    std::string why = WalkEmf(data, header, records);
    if (!why.empty()) return image.Fail(why);
    int width = 0, height = 0;
    if (!CanvasSize(header, width, height)) return image.Fail("bad header: empty picture frame");
    // Stops before the pixel size check and any allocation; the records have been walked by then,
    // so a broken chain fails here too.
    if (params.headerOnly) {
        image.SetHeader(width, height, 24);
        return true;
    }
    why = CheckImageSize(width, height, 3);
    if (!why.empty()) return image.Fail(why);
    // No message is set here, unlike the other failures.
    if (!image.Create(width, height, 24)) return false;
    std::fill(image.Pixels().begin(), image.Pixels().end(), uint8_t(255));

    Renderer renderer(image, header);
    size_t pos = 0;
    bool undrawn = false;
    for (int n = 0;; ++n) {
        ByteReader head(data.subspan(pos));
        const uint32_t type = head.U32LE(), size = head.U32LE();
        if (type == kEof) break;
        // The header at position 0 was read by WalkEmf and is not played.
        if (pos > 0) {
            // The reader covers this record's body alone, so a record with false counts cannot
            // read into the next one.
            ByteReader body(data.subspan(pos + 8, size - 8));
            if (!renderer.Play(type, body)) return image.Fail(renderer.Error());
            undrawn = undrawn || IsUndrawnDrawingRecord(type);
            // A comment's identifier follows its 8-byte record head and 4-byte length, so it ends
            // at byte 16.
            if (type == 70 && size >= 16) {
                ByteReader comment(data.subspan(pos + 12, 4));
                undrawn = undrawn || comment.U32LE() == kEmfPlusComment;
            }
        }
        pos += size;
        // The + 1 stands for the end record, which WalkEmf leaves out of its count.
        if (!image.ReportRow(n, records + 1)) return image.Fail("cancelled");
    }
    // Records left undrawn are tolerated once anything was drawn. A file with no drawing records
    // at all also succeeds, as a white page.
    if (undrawn && !renderer.DrewSomething())
        return image.Fail("EMF records of this kind are not drawn");
    image.SetXDpi(96);
    image.SetYDpi(96);
    return true;
}

} // namespace imaging
