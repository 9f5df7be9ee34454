// SPDX-License-Identifier: GPL-3.0-or-later
// Windows metafile codec (read only): WMF is drawn by libwmf, EMF by our own small renderer
// (emf.cpp). Metafiles are vector pictures, so reading one means drawing it onto a 24-bit
// white canvas at 96 dots per inch, at most kMaxSide pixels a side.
//
// libwmf trusts the record sizes it reads, so every WMF is walked here first: a record that
// runs past the end, a missing end record or an absurd record count fails before libwmf sees
// the file, and the header's size fields are rewritten to the values found by the walk.
//
// libwmf's raster back end draws every shape over its whole extent, on the canvas or not: one
// rectangle many times larger than the picture, or a pen thousands of pixels wide, keeps it busy
// for minutes, and a thousand full-picture rectangles for as long. Its drawing functions are
// therefore wrapped (the device-layer table libwmf offers for back ends): each drawing is
// charged what it costs the back end, measured on its geometry in canvas pixels, before it is
// drawn, against a budget of some canvases' worth. A drawing that does not fit is not drawn,
// and the picture fails as too complex.
#include "wmf.h"

#include "emf.h"

#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"

#include <libwmf/api.h>
#include <libwmf/font.h>
#include <libwmf/macro.h>
#include <libwmf/gd.h>
#include <libwmf/ipa.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace imaging {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kHeaderSize = 18;
constexpr int kMaxRecords =
    200'000; // drawing time grows with the records; real files stay far below

/// What the walk over a WMF learned.
struct WmfLayout {
    bool placeable = false;
    int16_t left = 0, top = 0, right = 0, bottom = 0; ///< placeable frame, logical units
    int inch = 1440;                                  ///< logical units an inch (placeable)
    size_t headerOffset = 0;                          ///< start of the standard header
    size_t end = 0;                                   ///< byte after the end record
    uint32_t maxRecordWords = 0;
    int records = 0;
};

bool StandardHeaderAt(ByteSpan data, size_t at) {
    ByteReader r(data);
    if (!r.Seek(at)) return false;
    uint16_t type = r.U16LE(), headerWords = r.U16LE(), version = r.U16LE();
    return !r.Failed() && (type == 1 || type == 2) && headerWords == 9 &&
           (version == 0x0100 || version == 0x0300);
}

bool SniffWmf(ByteSpan data) {
    if (data.size() >= 4 && ByteReader(data).U32LE() == kPlaceableKey) return true;
    return StandardHeaderAt(data, 0);
}

/// Walks the headers and every record header; fills `layout` or returns the reason to refuse.
std::string WalkWmf(ByteSpan data, WmfLayout& layout) {
    ByteReader r(data);
    if (r.U32LE() == kPlaceableKey) {
        if (data.size() < kPlaceableSize + kHeaderSize) return "truncated file";
        layout.placeable = true;
        r.Skip(2); // handle, always 0
        layout.left = r.I16LE();
        layout.top = r.I16LE();
        layout.right = r.I16LE();
        layout.bottom = r.I16LE();
        int inch = r.U16LE();
        if (inch > 0) layout.inch = inch;
        if (layout.right == layout.left || layout.bottom == layout.top)
            return "bad header: empty picture frame";
        layout.headerOffset = kPlaceableSize;
    }
    if (data.size() < layout.headerOffset + kHeaderSize) return "truncated file";
    if (!StandardHeaderAt(data, layout.headerOffset)) return "bad header";

    size_t pos = layout.headerOffset + kHeaderSize;
    for (;;) {
        if (data.size() - pos < 6) return "truncated file: no end record";
        ByteReader rec(data.subspan(pos));
        const uint32_t words = rec.U32LE();
        const uint16_t function = rec.U16LE();
        if (words < 3) return "bad record size";
        if (uint64_t(words) * 2 > data.size() - pos)
            return "truncated file: a record runs past the end";
        layout.maxRecordWords = std::max(layout.maxRecordWords, words);
        pos += size_t(words) * 2;
        if (function == 0x0000) break; // end record
        if (++layout.records > kMaxRecords) return "too many records";
    }
    layout.end = pos;
    return {};
}

// ---- libwmf session ----

/// Allocation hooks that keep libwmf within the memory limit: a picture record that asks for
/// an enormous bitmap gets a failed allocation, which libwmf reports as an error.
struct Budget {
    size_t used = 0;
    size_t limit = 0;
};
constexpr size_t kBlockHeader = 16; // keeps the returned memory 16-byte aligned

void* BudgetMalloc(void* context, size_t size) {
    auto* b = static_cast<Budget*>(context);
    if (size > b->limit - std::min(b->used, b->limit)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    b->used += size;
    return block + kBlockHeader;
}
void BudgetFree(void* context, void* mem) {
    if (!mem) return;
    auto* b = static_cast<Budget*>(context);
    auto* block = static_cast<unsigned char*>(mem) - kBlockHeader;
    size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    b->used -= std::min(size, b->used);
    std::free(block);
}
void* BudgetRealloc(void* context, void* mem, size_t size) {
    if (!mem) return BudgetMalloc(context, size);
    auto* b = static_cast<Budget*>(context);
    auto* block = static_cast<unsigned char*>(mem) - kBlockHeader;
    size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    if (size > old && size - old > b->limit - std::min(b->used, b->limit)) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
    if (!grown) return nullptr;
    std::memcpy(grown, &size, sizeof size);
    b->used = b->used - std::min(old, b->used) + size;
    return grown + kBlockHeader;
}

// ---- drawing budget ----

// Real pictures paint their canvas a few times over; libwmf's back end paints about a quarter
// of a billion pixels a second, so this many canvases of work stay within a few seconds at the
// largest canvas (4096 x 4096).
constexpr double kCanvasesOfWork = 32;
// Small canvases still get room for a busy picture's many small drawings.
constexpr double kMinWork = 64e6;
// What one drawing may be charged at most, so that sums stay exact in a double.
constexpr double kMaxCharge = 1e15;

/// The work done so far against the budget, and the back end's own drawing functions.
struct DrawBudget {
    double originX = 0, originY = 0; ///< device units at the canvas's top left
    double scaleX = 1, scaleY = 1;   ///< canvas pixels a device unit
    double canvasWidth = 0, canvasHeight = 0;
    double canvas = 0; ///< canvas pixels
    double used = 0, limit = 0;
    bool exhausted = false;
    std::string refusal; ///< why drawing stopped other than the budget (a bad bitmap)
    wmfFunctionReference real{};

    void SetCanvas(const wmfD_Rect& box, int width, int height) {
        originX = box.TL.x;
        originY = box.TL.y;
        const double w = double(box.BR.x) - box.TL.x, h = double(box.BR.y) - box.TL.y;
        scaleX = w > 0 ? width / w : 1;
        scaleY = h > 0 ? height / h : 1;
        canvasWidth = width;
        canvasHeight = height;
        canvas = double(width) * height;
        limit = std::max(kMinWork, kCanvasesOfWork * canvas);
        used = 0;
        exhausted = false;
        refusal.clear();
    }
    /// True once nothing more may be drawn.
    bool Stopped() const { return exhausted || !refusal.empty(); }
    /// True when `cost` fits what is left; otherwise the budget is spent for good.
    bool Charge(double cost) {
        if (Stopped()) return false;
        if (!(cost >= 0)) cost = kMaxCharge; // NaN from absurd coordinates
        used += std::min(cost, kMaxCharge) + 1;
        if (used > limit) exhausted = true;
        return !exhausted;
    }

    // Sizes in canvas pixels, not clipped to the canvas: the back end does not clip either.
    double Width(double deviceUnits) const { return std::fabs(deviceUnits * scaleX); }
    double Height(double deviceUnits) const { return std::fabs(deviceUnits * scaleY); }
    double Area(const wmfD_Coord& a, const wmfD_Coord& b) const {
        return Width(double(b.x) - a.x) * Height(double(b.y) - a.y);
    }
    /// The part of the box a..b on the canvas.
    double CanvasArea(const wmfD_Coord& a, const wmfD_Coord& b) const {
        const double w = canvasWidth, h = canvasHeight;
        auto span = [](double p, double q, double size) {
            if (p > q) std::swap(p, q);
            return std::max(0.0, std::min(q, size) - std::max(p, 0.0));
        };
        return span((a.x - originX) * scaleX, (b.x - originX) * scaleX, w) *
               span((a.y - originY) * scaleY, (b.y - originY) * scaleY, h);
    }
    double Length(const wmfD_Coord& a, const wmfD_Coord& b) const {
        return std::hypot(Width(double(b.x) - a.x), Height(double(b.y) - a.y));
    }
    double PenWidth(const wmfDC* dc) const {
        if (!dc || !dc->pen || (dc->pen->lopnStyle & 0x0F) == 5) return 0; // PS_NULL
        return std::max(1.0, Width(dc->pen->width));
    }
    static bool Fills(const wmfDC* dc) {
        return dc && dc->brush && dc->brush->lbStyle != 1; // BS_NULL
    }
    /// A stroke along `length` pixels. Thin ones are clipped to the canvas by the back end;
    /// wide ones stamp a square brush of the pen's width at every step, over their whole
    /// length, and that brush is an image of its own (4 bytes a pixel) outside the allocation
    /// hooks, so it must fit the allocation limit.
    double Stroke(double length, double pen) const {
        if (pen <= 0) return 0;
        if (pen <= 1) return std::min(length, 4 * std::sqrt(canvas) + 4);
        const double brush = pen * pen;
        if (4 * brush > double(CurrentLimits().maxAllocation)) return kMaxCharge;
        return brush + length * brush;
    }
    /// A filled shape within the box a..b, outlined. Only ellipses are filled over just the
    /// part on the canvas.
    double Shape(const wmfDC* dc, const wmfD_Coord& a, const wmfD_Coord& b, bool clipped) const {
        const double perimeter = 2 * (Width(double(b.x) - a.x) + Height(double(b.y) - a.y));
        const double fill = !Fills(dc) ? 0 : clipped ? CanvasArea(a, b) : Area(a, b);
        return fill + Stroke(perimeter, PenWidth(dc));
    }
    /// A polygon: the fill scans every row of its box against every edge.
    double Polygon(const wmfDC* dc, const wmfD_Coord* pt, size_t count) const {
        if (!pt || count == 0) return 0;
        wmfD_Coord lo = pt[0], hi = pt[0];
        double outline = 0;
        for (size_t i = 0; i < count; ++i) {
            lo.x = std::min(lo.x, pt[i].x), lo.y = std::min(lo.y, pt[i].y);
            hi.x = std::max(hi.x, pt[i].x), hi.y = std::max(hi.y, pt[i].y);
            outline += Length(pt[i], pt[(i + 1) % count]);
        }
        const double fill = Fills(dc) ? Area(lo, hi) + Height(double(hi.y) - lo.y) * count : 0;
        return fill + Stroke(outline, PenWidth(dc));
    }
};

/// The budget of the picture being drawn on this thread; the wrappers below find it here
/// because libwmf hands them nothing of ours.
thread_local DrawBudget* g_budget = nullptr;

/// Charges `cost` and, when it fits, draws through the back end's own function. Without a
/// budget (never while a picture is played) nothing is drawn.
template <typename Arg> void Draw(double cost, void (*real)(wmfAPI*, Arg*), wmfAPI* api, Arg* arg) {
    if (g_budget && g_budget->Charge(cost) && real) real(api, arg);
}

void ChargedFloodInterior(wmfAPI* api, wmfFlood_t* f) {
    if (g_budget) Draw(2 * g_budget->canvas, g_budget->real.flood_interior, api, f);
}
void ChargedFloodExterior(wmfAPI* api, wmfFlood_t* f) {
    if (g_budget) Draw(2 * g_budget->canvas, g_budget->real.flood_exterior, api, f);
}
void ChargedPixel(wmfAPI* api, wmfDrawPixel_t* p) {
    if (!g_budget) return;
    const DrawBudget& b = *g_budget;
    Draw(b.Width(p->pixel_width) * b.Height(p->pixel_height), b.real.draw_pixel, api, p);
}
void ChargedPie(wmfAPI* api, wmfDrawArc_t* a) {
    if (g_budget)
        Draw(g_budget->Shape(a->dc, a->TL, a->BR, false), g_budget->real.draw_pie, api, a);
}
void ChargedChord(wmfAPI* api, wmfDrawArc_t* a) {
    if (g_budget)
        Draw(g_budget->Shape(a->dc, a->TL, a->BR, false), g_budget->real.draw_chord, api, a);
}
void ChargedEllipse(wmfAPI* api, wmfDrawArc_t* a) {
    if (g_budget)
        Draw(g_budget->Shape(a->dc, a->TL, a->BR, true), g_budget->real.draw_ellipse, api, a);
}
void ChargedArc(wmfAPI* api, wmfDrawArc_t* a) {
    if (!g_budget) return;
    const DrawBudget& b = *g_budget;
    const double perimeter =
        2 * (b.Width(double(a->BR.x) - a->TL.x) + b.Height(double(a->BR.y) - a->TL.y));
    Draw(b.Stroke(perimeter, b.PenWidth(a->dc)), b.real.draw_arc, api, a);
}
void ChargedLine(wmfAPI* api, wmfDrawLine_t* l) {
    if (!g_budget) return;
    const DrawBudget& b = *g_budget;
    Draw(b.Stroke(b.Length(l->from, l->to), b.PenWidth(l->dc)), b.real.draw_line, api, l);
}
void ChargedPolyLine(wmfAPI* api, wmfPolyLine_t* l) {
    if (!g_budget) return;
    const DrawBudget& b = *g_budget;
    double length = 0;
    for (size_t i = 1; l->pt && i < l->count; ++i)
        length += b.Length(l->pt[i - 1], l->pt[i]);
    Draw(b.Stroke(length, b.PenWidth(l->dc)), b.real.poly_line, api, l);
}
void ChargedPolygon(wmfAPI* api, wmfPolyLine_t* l) {
    if (g_budget)
        Draw(g_budget->Polygon(l->dc, l->pt, l->count), g_budget->real.draw_polygon, api, l);
}
void ChargedPolyPolygon(wmfAPI* api, wmfPolyPoly_t* p) {
    if (!g_budget) return;
    double cost = 0;
    for (size_t i = 0; p->pt && p->count && i < p->npoly; ++i)
        cost += g_budget->Polygon(p->dc, p->pt[i], p->count[i]);
    Draw(cost, g_budget->real.draw_polypolygon, api, p);
}
void ChargedRectangle(wmfAPI* api, wmfDrawRectangle_t* r) {
    if (g_budget)
        Draw(g_budget->Shape(r->dc, r->TL, r->BR, false), g_budget->real.draw_rectangle, api, r);
}
void ChargedRop(wmfAPI* api, wmfROP_Draw_t* r) {
    if (g_budget) Draw(g_budget->Area(r->TL, r->BR), g_budget->real.rop_draw, api, r);
}
void ChargedBitmap(wmfAPI* api, wmfBMP_Draw_t* d) {
    if (!g_budget) return;
    const DrawBudget& b = *g_budget;
    // The picture is scaled onto its place: every target pixel samples it.
    const double target =
        b.Width(d->crop.w * d->pixel_width) * b.Height(d->crop.h * d->pixel_height);
    Draw(target + double(d->crop.w) * d->crop.h, b.real.bmp_draw, api, d);
}
constexpr double kMaxFontStretch = 64; // width to height of a font's cell, either way

void ChargedText(wmfAPI* api, wmfDrawText_t* t) {
    if (!g_budget) return;
    // libwmf draws text with the face its font mapping loaded and does not look whether one
    // was: a font record it could not map leaves none, and the text is left out.
    if (!t || !t->str || !t->dc || !WMF_DC_FONT(t->dc) || !WMF_FONT_FTFACE(WMF_DC_FONT(t->dc))) return;
    // Nor does it look whether FreeType could make the glyphs of a font stretched beyond
    // reason (a width hundreds of times its height): such text is left out too.
    if (!(t->font_ratio > 1.0 / kMaxFontStretch && t->font_ratio < kMaxFontStretch)) return;
    const DrawBudget& b = *g_budget;
    // Each glyph is rendered at the font's size, wherever the text lands, into a bitmap of its
    // own (a byte a pixel) that FreeType allocates outside the allocation hooks.
    const double height = b.Height(t->font_height);
    const double glyph = height * height * std::max(double(t->font_ratio), 1.0);
    const double glyphs = t->str ? double(std::strlen(t->str)) : 0;
    const bool fits = glyph <= double(CurrentLimits().maxAllocation);
    Draw(fits ? glyphs * glyph : kMaxCharge, b.real.draw_text, api, t);
}
/// Whether `dib` (a bitmap record's BITMAPINFOHEADER or BITMAPCOREHEADER and what follows)
/// is one libwmf can read: its reader trusts the header, and a header size of 0 sends it into a
/// loop that does not end.
bool PlausibleDib(const unsigned char* dib, long length) {
    if (!dib || length < 12) return false;
    ByteReader r(ByteSpan(dib, size_t(length)));
    const uint32_t headerSize = r.U32LE();
    int64_t width = 0, height = 0;
    int bits = 0;
    if (headerSize == 12) {
        width = r.U16LE();
        height = r.U16LE();
        r.Skip(2);
        bits = r.U16LE();
    } else if (headerSize >= 40 && headerSize <= 124 && headerSize <= uint64_t(length)) {
        width = r.I32LE();
        height = std::abs(int64_t(r.I32LE()));
        r.Skip(2);
        bits = r.U16LE();
    } else {
        return false;
    }
    const bool knownDepth =
        bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    return !r.Failed() && knownDepth && width > 0 && height > 0 &&
           CheckImageSize(width, height, 4).empty() &&
           CheckAllocation(uint64_t(width) * uint64_t(height) * 4).empty();
}

void CheckedBitmapRead(wmfAPI* api, wmfBMP_Read_t* read) {
    if (!g_budget || g_budget->Stopped()) return;
    if (!PlausibleDib(read->buffer, read->length)) {
        g_budget->refusal = "bad bitmap in the metafile";
        return;
    }
    if (g_budget->real.bmp_read) g_budget->real.bmp_read(api, read);
}

void ChargedRegionFrame(wmfAPI* api, wmfPolyRectangle_t* r) {
    if (!g_budget) return;
    const DrawBudget& b = *g_budget;
    const double border = std::max({1.0, b.Width(r->width), b.Height(r->height)});
    double cost = 0;
    for (unsigned i = 0; r->TL && r->BR && i < r->count; ++i)
        cost +=
            2 * border *
            (b.Width(double(r->BR[i].x) - r->TL[i].x) + b.Height(double(r->BR[i].y) - r->TL[i].y));
    Draw(cost, b.real.region_frame, api, r);
}
void ChargedRegionPaint(wmfAPI* api, wmfPolyRectangle_t* r) {
    if (!g_budget) return;
    double cost = 0;
    for (unsigned i = 0; r->TL && r->BR && i < r->count; ++i)
        cost += g_budget->Area(r->TL[i], r->BR[i]);
    Draw(cost, g_budget->real.region_paint, api, r);
}
void ChargedRegionClip(wmfAPI* api, wmfPolyRectangle_t* r) {
    if (g_budget) Draw(double(r->count), g_budget->real.region_clip, api, r);
}

/// Puts the charging wrappers in place of the back end's drawing functions.
void WrapDrawing(wmfAPI* api, DrawBudget& budget) {
    auto* table = static_cast<wmfFunctionReference*>(api->function_reference);
    if (!table) return;
    budget.real = *table;
    table->flood_interior = ChargedFloodInterior;
    table->flood_exterior = ChargedFloodExterior;
    table->draw_pixel = ChargedPixel;
    table->draw_pie = ChargedPie;
    table->draw_chord = ChargedChord;
    table->draw_arc = ChargedArc;
    table->draw_ellipse = ChargedEllipse;
    table->draw_line = ChargedLine;
    table->poly_line = ChargedPolyLine;
    table->draw_polygon = ChargedPolygon;
    table->draw_polypolygon = ChargedPolyPolygon;
    table->draw_rectangle = ChargedRectangle;
    table->rop_draw = ChargedRop;
    table->bmp_draw = ChargedBitmap;
    table->bmp_read = CheckedBitmapRead;
    table->draw_text = ChargedText;
    table->region_frame = ChargedRegionFrame;
    table->region_paint = ChargedRegionPaint;
    table->region_clip = ChargedRegionClip;
}

struct PlayState {
    const Image* image = nullptr;
    const DrawBudget* budget = nullptr;
    int records = 0;
};

int OnRecord(void* context, float) {
    auto* s = static_cast<PlayState*>(context);
    // Non-zero stops the player; the walk already bounded the records, this also catches a
    // cancel from the user and a spent drawing budget.
    return (++s->records > kMaxRecords + 1 || s->image->Aborted() ||
            (s->budget && s->budget->Stopped()))
               ? 1
               : 0;
}

std::string WmfError(wmf_error_t e) {
    switch (e) {
    case wmf_E_None:
        return {};
    case wmf_E_InsMem:
        return "metafile needs more memory than the limit allows";
    case wmf_E_EOF:
        return "truncated file";
    case wmf_E_BadFormat:
        return "bad metafile data";
    case wmf_E_UserExit:
        return "cancelled";
    default:
        return "cannot draw the metafile";
    }
}

/// Owns the libwmf handle and the metafile copy it reads.
class WmfSession {
  public:
    ~WmfSession() {
        if (api_) {
            if (opened_) wmf_mem_close(api_);
            wmf_api_destroy(api_);
        }
    }
    /// Creates the player over a private copy of the walked file (header sizes corrected).
    std::string Open(ByteSpan data, const WmfLayout& layout, const Image& image) {
        bytes_.assign(data.begin(), data.begin() + long(layout.end));
        uint8_t* header = bytes_.data() + layout.headerOffset;
        const uint32_t words = uint32_t((layout.end - layout.headerOffset) / 2);
        for (int i = 0; i < 4; ++i) {
            header[6 + i] = uint8_t(words >> (8 * i));                  // file size in words
            header[12 + i] = uint8_t(layout.maxRecordWords >> (8 * i)); // largest record in words
        }

        budget_.limit = CurrentLimits().maxAllocation;
        wmfAPI_Options options{};
        options.context = &budget_;
        options.malloc = BudgetMalloc;
        options.realloc = BudgetRealloc;
        options.free = BudgetFree;
        options.function = wmf_gd_function;
        const unsigned long flags = WMF_OPT_ALLOC | WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL |
                                    WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&api_, flags, &options) != wmf_E_None || !api_) {
            api_ = nullptr; // a failed create has already released its handle
            return "cannot start the metafile player";
        }
        if (wmf_mem_open(api_, bytes_.data(), long(bytes_.size())) != wmf_E_None)
            return "bad metafile data";
        opened_ = true;
        WrapDrawing(api_, work_);
        state_.image = &image;
        state_.budget = &work_;
        wmf_status_function(api_, &state_, OnRecord);
        return {};
    }
    /// The drawing's extent in libwmf's device units (points), from a dry run of the records.
    std::string Scan(wmfD_Rect& box) {
        state_.records = 0;
        std::string why = WmfError(wmf_scan(api_, 0, &box));
        return why;
    }
    /// Draws the frame `box` onto a width x height canvas and hands back the PNG that libwmf's
    /// raster back end writes (the back end keeps no image of its own we could free).
    std::string Play(const wmfD_Rect& box, int width, int height, std::vector<uint8_t>& png) {
        wmf_gd_t* device = WMF_GD_GetData(api_);
        if (!device || !(device->flags & WMF_GD_SUPPORTS_PNG))
            return "the metafile back end cannot draw rasters";
        char* buffer = nullptr;
        size_t size = 0;
        FILE* sink = open_memstream(&buffer, &size);
        if (!sink) return "out of memory";
        device->type = wmf_gd_png;
        device->file = sink;
        device->flags |= WMF_GD_OUTPUT_FILE;
        device->width = unsigned(width);
        device->height = unsigned(height);
        device->bbox = box;
        state_.records = 0;
        work_.SetCanvas(box, width, height);
        g_budget = &work_;
        wmfD_Rect frame = box;
        std::string why = WmfError(wmf_play(api_, 0, &frame));
        g_budget = nullptr;
        if (work_.exhausted) why = "the metafile is too complex to draw";
        if (!work_.refusal.empty()) why = work_.refusal;
        device->file = nullptr;
        std::fclose(sink);
        if (why.empty()) {
            try {
                png.assign(buffer, buffer + size);
            } catch (const std::bad_alloc&) {
                why = "out of memory";
            }
        }
        std::free(buffer);
        return why;
    }

  private:
    std::vector<uint8_t> bytes_;
    Budget budget_;
    DrawBudget work_;
    PlayState state_;
    wmfAPI* api_ = nullptr;
    bool opened_ = false;
};

/// Canvas size for a frame of the given extent in points at 96 dpi, at most kMaxSide a side
/// with the aspect kept.
bool RasterSize(double widthPt, double heightPt, int& width, int& height) {
    if (!std::isfinite(widthPt) || !std::isfinite(heightPt) || widthPt <= 0 || heightPt <= 0)
        return false;
    double w = widthPt * 96.0 / 72.0, h = heightPt * 96.0 / 72.0;
    const double scale = std::min(1.0, double(kMetafileMaxSide) / std::max(w, h));
    width = std::max(1, int(std::lround(w * scale)));
    height = std::max(1, int(std::lround(h * scale)));
    return true;
}

/// The PNG that libwmf wrote, laid over white into a 24-bit image.
bool PngToImage(const std::vector<uint8_t>& png, int width, int height, Image& image) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&pi, png.data(), png.size()))
        return image.Fail("cannot read the drawing");
    pi.format = PNG_FORMAT_RGBA;
    if (int(pi.width) != width || int(pi.height) != height) {
        png_image_free(&pi);
        return image.Fail("the drawing has an unexpected size");
    }
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    if (!png_image_finish_read(&pi, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&pi);
        return image.Fail("cannot read the drawing");
    }
    if (!image.Create(width, height, 24)) return false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = rgba.data() + size_t(y) * size_t(width) * 4;
        uint8_t* d = image.Row(y);
        for (int x = 0; x < width; ++x, s += 4, d += 3) {
            const int a = s[3];
            for (int c = 0; c < 3; ++c)
                d[c] = uint8_t((s[c] * a + 255 * (255 - a) + 127) / 255);
        }
        if (!image.ReportRow(y, height)) return image.Fail("cancelled");
    }
    return true;
}

/// The reason a libwmf step failed: missing fonts explain any failure but a cancel.
bool FailDrawing(Image& image, std::string why) {
    if (why != "cancelled")
        if (std::string fonts = MissingWmfFonts(); !fonts.empty()) why = fonts;
    return image.Fail(why);
}

bool DecodeWmf(ByteSpan data, Image& image, const DecodeParams& params) {
    WmfLayout layout;
    std::string why = WalkWmf(data, layout);
    if (!why.empty()) return image.Fail(why);

    // libwmf sets up FreeType and its font maps per player but is not documented as safe to
    // run from two threads at once (the preview and a batch job may both read metafiles).
    static std::mutex playerLock;
    std::lock_guard<std::mutex> hold(playerLock);

    // The picture frame: the placeable header's, else the extent of what the records draw.
    wmfD_Rect box{};
    WmfSession session;
    const bool needPlayer = !params.headerOnly || !layout.placeable;
    if (needPlayer) {
        why = session.Open(data, layout, image);
        if (!why.empty()) return FailDrawing(image, why);
    }
    if (layout.placeable) {
        box.TL = {0, 0};
        box.BR = {float(std::abs(int(layout.right) - layout.left) * 72.0 / layout.inch),
                  float(std::abs(int(layout.bottom) - layout.top) * 72.0 / layout.inch)};
    } else {
        why = session.Scan(box);
        if (!why.empty()) return FailDrawing(image, why);
    }
    int width = 0, height = 0;
    if (!RasterSize(double(box.BR.x) - box.TL.x, double(box.BR.y) - box.TL.y, width, height))
        return image.Fail("the metafile draws nothing");
    if (params.headerOnly) {
        image.SetHeader(width, height, 24);
        return true;
    }
    why = CheckImageSize(width, height, 3);
    if (!why.empty()) return image.Fail(why);
    if (layout.placeable) {
        // libwmf sets up its coordinate mapping during the scan; run it even when the frame
        // comes from the placeable header.
        wmfD_Rect drawn{};
        why = session.Scan(drawn);
        if (!why.empty()) return FailDrawing(image, why);
    }
    std::vector<uint8_t> png;
    why = session.Play(box, width, height, png);
    if (!why.empty()) return FailDrawing(image, why);
    if (!PngToImage(png, width, height, image)) return false;
    image.SetXDpi(96);
    image.SetYDpi(96);
    return true;
}

bool Sniff(ByteSpan data) {
    return SniffWmf(data) || SniffEmf(data);
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    if (SniffEmf(data)) return DecodeEmf(data, image, params);
    if (SniffWmf(data)) return DecodeWmf(data, image, params);
    return image.Fail(data.size() < 18 ? "truncated file" : "not a metafile");
}

} // namespace

std::string MissingWmfFonts(const std::string& dir) {
    // libwmf's font map names these files; without them it cannot set up a single font and
    // refuses every metafile, text or not.
    static const char* const kFonts[] = {
        "NimbusRoman-Regular.t1",    "NimbusRoman-Italic.t1",    "NimbusRoman-Bold.t1",
        "NimbusRoman-BoldItalic.t1", "NimbusSans-Regular.t1",    "NimbusSans-Italic.t1",
        "NimbusSans-Bold.t1",        "NimbusSans-BoldItalic.t1", "NimbusMonoPS-Regular.t1",
        "NimbusMonoPS-Italic.t1",    "NimbusMonoPS-Bold.t1",     "NimbusMonoPS-BoldItalic.t1",
        "StandardSymbolsPS.t1"};
    std::string missing;
    for (const char* font : kFonts) {
        struct stat st {};
        const std::string path = dir + "/" + font;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) continue;
        missing += missing.empty() ? "" : ", ";
        missing += font;
    }
    if (missing.empty()) return {};
    return "the fonts that WMF files are drawn with are missing from " + dir + " (" + missing +
           "); install the package fonts-urw-base35";
}

namespace {
constexpr FileFilter kFilters[] = {{"Windows (Enhanced)Metafile Format(*.wmf,*.emf)", nullptr}};
} // namespace

const Codec kWmfCodec = {.id = kFormatWmf, .name = "WMF", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = EncodeWmf, .extensions = "wmf emf", .writes = kWritesRgb, .filters = kFilters,
                         .outputRow = 8, .outputName = "Windows (Enhanced)Metafile Format(*.wmf,*.emf)"};

} // namespace imaging
