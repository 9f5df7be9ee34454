// SPDX-License-Identifier: GPL-3.0-or-later
// Text drawing and measuring with FreeType, the font found by family name through fontconfig.
//
// Text is laid out in lines ("\r\n", "\n" or a lone "\r" break them). Glyphs are hinted and
// rendered in monochrome, so every pixel a glyph covers takes the full colour: there is no
// blending with the image and the alpha plane is left alone. Characters the chosen font lacks
// come from another installed font that fontconfig finds for them. There is no complex-script
// shaping: each code point is one glyph, with the font's kerning applied.
//
// FreeType objects are not thread-safe, and the batch worker and the window's threads draw at
// the same time, so one process-wide store holds the library, the opened faces and the
// fontconfig answers behind a mutex that every measure or draw holds from start to end.
#include "imaging/image.h"
#include "imaging/ops/palettematch.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace imaging {
namespace {

constexpr size_t kMaxCharacters = 4095; // longer text is cut
constexpr int kDefaultEmPixels = 16;    // font height 0
constexpr size_t kMaxOpenFaces = 24;
constexpr int kMaxEmPixels = 2000;     // larger sizes are drawn at this size

/// A font file as fontconfig chose it, with what must be synthesised on top.
struct FontFile {
    std::string path;
    int index = 0;
    bool emboldate = false; // bold wanted, the file is not bold
    bool slant = false;     // italic wanted, the file is upright
    bool operator<(const FontFile& o) const {
        return std::tie(path, index, emboldate, slant) < std::tie(o.path, o.index, o.emboldate, o.slant);
    }
};

/// One face opened at one pixel size, with the metrics the layout needs.
struct SizedFace {
    FT_Face face = nullptr;
    FontFile file;
    int ascent = 0;      // pixels above the baseline
    int descent = 0;     // pixels below it
    int lineGap = 0;     // extra spacing the font asks for between lines
};

class FontStore {
public:
    static FontStore& Instance() {
        // Never destroyed: a thread may still be drawing while the process exits.
        static FontStore* store = new FontStore;
        return *store;
    }

    std::mutex& Mutex() { return mutex_; }
    bool Ready() const { return library_ != nullptr; }

    /// Closes faces beyond the cache's size. Only called between layouts, never during one,
    /// so faces in use stay valid.
    void Trim() {
        while (faces_.size() > kMaxOpenFaces) {
            auto it = faces_.begin();
            FT_Done_Face(it->second.face);
            faces_.erase(it);
        }
    }

    /// The font file for a family, weight and slant; false when fontconfig finds nothing.
    bool Find(const std::string& family, bool bold, bool italic, FontFile& out) {
        auto key = std::make_tuple(family, bold, italic);
        auto it = matches_.find(key);
        if (it != matches_.end()) {
            out = it->second;
            return !out.path.empty();
        }
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        out = Match(pattern, bold, italic);
        matches_[key] = out;
        return !out.path.empty();
    }

    /// A font file that has the character, for characters the chosen font lacks.
    bool FindFor(char32_t ch, bool bold, bool italic, FontFile& out) {
        auto key = std::make_tuple(ch, bold, italic);
        auto it = fallbacks_.find(key);
        if (it != fallbacks_.end()) {
            out = it->second;
            return !out.path.empty();
        }
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* set = FcCharSetCreate();
        FcCharSetAddChar(set, FcChar32(ch));
        FcPatternAddCharSet(pattern, FC_CHARSET, set);
        FcCharSetDestroy(set);
        out = Match(pattern, bold, italic);
        if (fallbacks_.size() > 4096) fallbacks_.clear();
        fallbacks_[key] = out;
        return !out.path.empty();
    }

    /// The face of a file at an em size in pixels; null when it cannot be opened.
    SizedFace* Face(const FontFile& file, int emPixels) {
        auto key = std::make_pair(file, emPixels);
        auto it = faces_.find(key);
        if (it != faces_.end()) return &it->second;
        FT_Face face = nullptr;
        if (FT_New_Face(library_, file.path.c_str(), file.index, &face) != 0) return nullptr;
        if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(emPixels)) != 0) {
            FT_Done_Face(face);
            return nullptr;
        }
        SizedFace sized;
        sized.face = face;
        sized.file = file;
        // Cell metrics: the Windows ascent and descent of the OS/2 table where the font has
        // them (what a cell height means), else the font's own ascender and descender.
        double units = face->units_per_EM > 0 ? face->units_per_EM : 1;
        double scale = emPixels / units;
        double asc = face->ascender, desc = -face->descender;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0)
            asc = os2->usWinAscent, desc = os2->usWinDescent;
        if (FT_IS_SCALABLE(face) && asc + desc > 0) {
            sized.ascent = int(std::ceil(asc * scale - 1e-6));
            sized.descent = int(std::ceil(desc * scale - 1e-6));
            double gap = face->height - (face->ascender - face->descender);
            sized.lineGap = gap > 0 ? int(std::lround(gap * scale)) : 0;
        } else {
            sized.ascent = int(face->size->metrics.ascender >> 6);
            sized.descent = int(-face->size->metrics.descender >> 6);
        }
        return &faces_.emplace(key, sized).first->second;
    }

    /// The em size in pixels whose cell (ascent + descent) is `cellPixels` high.
    int EmForCell(const FontFile& file, int cellPixels) {
        auto key = std::make_pair(file, cellPixels);
        auto it = cellSizes_.find(key);
        if (it != cellSizes_.end()) return it->second;
        int em = cellPixels;
        if (SizedFace* probe = Face(file, 1000); probe && probe->ascent + probe->descent > 0) {
            em = std::clamp(int(std::lround(cellPixels * 1000.0 / (probe->ascent + probe->descent))), 1, kMaxEmPixels);
            // rounding the metrics may overshoot by a pixel: take the largest size that fits
            SizedFace* f = Face(file, em);
            for (int tries = 0; f && em > 1 && tries < 8 && f->ascent + f->descent > cellPixels; ++tries)
                f = Face(file, --em);
        }
        if (cellSizes_.size() > 1024) cellSizes_.clear();
        cellSizes_[key] = em;
        return em;
    }

private:
    FontStore() {
        if (!FcInit()) return;
        if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
    }

    FontFile Match(FcPattern* pattern, bool bold, bool italic) {
        FontFile out;
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        if (!match) return out;
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
            out.path = reinterpret_cast<const char*>(path);
            int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(match, FC_SLANT, 0, &slant);
            out.index = index;
            // fontconfig's stock rules mark a face that lacks the asked style with "embolden"
            // or an oblique matrix and report the asked weight and slant as if the file had
            // them, so those flags count as much as the weight and slant themselves.
            FcBool embolden = FcFalse;
            FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
            FcMatrix* matrix = nullptr;
            const bool sheared = FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch &&
                                 matrix && matrix->xy != 0;
            out.emboldate = bold && (weight < FC_WEIGHT_DEMIBOLD || embolden);
            out.slant = italic && (slant == FC_SLANT_ROMAN || sheared);
        }
        FcPatternDestroy(match);
        return out;
    }

    std::mutex mutex_;
    FT_Library library_ = nullptr;
    std::map<std::tuple<std::string, bool, bool>, FontFile> matches_;
    std::map<std::tuple<char32_t, bool, bool>, FontFile> fallbacks_;
    std::map<std::pair<FontFile, int>, SizedFace> faces_;
    std::map<std::pair<FontFile, int>, int> cellSizes_;
};

/// Code points of UTF-8 text; malformed bytes become U+FFFD.
std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + size_t(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // reject overlong forms, surrogates and values past Unicode
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                   (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(len);
    }
    return out;
}

struct PlacedGlyph {
    SizedFace* face;
    FT_UInt index;
    int penX; // pixels from the line's start
};

struct Line {
    std::vector<PlacedGlyph> glyphs;
    int width = 0;
};

/// Text laid out in lines, at the font's size; lives while the store's mutex is held.
struct Layout {
    std::vector<Line> lines;
    SizedFace* face = nullptr;
    int ascent = 0;
    int lineHeight = 0;
    int width = 0;
    int height = 0;
};

/// Loads a glyph with the layout's hinting and any synthetic bold or slant applied.
bool LoadGlyph(const SizedFace& f, FT_UInt index) {
    if (FT_Load_Glyph(f.face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) return false;
    FT_GlyphSlot slot = f.face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (f.file.slant) FT_GlyphSlot_Oblique(slot);
        if (f.file.emboldate) FT_GlyphSlot_Embolden(slot);
    }
    return true;
}

bool IsBreakable(char32_t c) { return c == U'\r' || c == U'\n'; }

bool MakeLayout(FontStore& store, const std::string& text, const FontSpec& font, Layout& out, std::string& error) {
    if (!store.Ready()) {
        error = "the font system cannot be started";
        return false;
    }
    store.Trim();
    bool bold = font.weight >= 600;
    FontFile file;
    std::string family = font.faceName.empty() ? "sans-serif" : font.faceName;
    if (!store.Find(family, bold, font.italic, file)) {
        error = "no font found for \"" + family + "\"";
        return false;
    }
    int em = font.height == 0 ? kDefaultEmPixels
             : font.height < 0 ? int(std::min<int64_t>(-int64_t(font.height), kMaxEmPixels))
                               : store.EmForCell(file, std::min(font.height, kMaxEmPixels * 2));
    SizedFace* face = store.Face(file, em);
    if (!face) {
        error = "cannot open the font " + file.path;
        return false;
    }
    out.face = face;
    out.ascent = face->ascent;
    out.lineHeight = face->ascent + face->descent;
    if (font.height > 0) {
        // a cell height is kept exactly; the ascent gives way if the rounding disagrees
        out.lineHeight = std::min(font.height, kMaxEmPixels * 2);
        out.ascent = std::min(out.ascent, out.lineHeight);
    }
    out.lineHeight = std::max(1, out.lineHeight);

    std::u32string chars = DecodeUtf8(text);
    if (chars.size() > kMaxCharacters) chars.resize(kMaxCharacters);
    out.lines.assign(1, Line{});
    FT_UInt previous = 0;
    SizedFace* previousFace = nullptr;
    for (size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        if (IsBreakable(c)) {
            if (c == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
            out.lines.emplace_back();
            previous = 0;
            previousFace = nullptr;
            continue;
        }
        if (c < 0x20 || c == 0x7F) continue; // other control characters draw nothing
        SizedFace* f = face;
        FT_UInt index = FT_Get_Char_Index(face->face, FT_ULong(c));
        if (index == 0) {
            FontFile other;
            if (store.FindFor(c, bold, font.italic, other)) {
                SizedFace* g = store.Face(other, em);
                FT_UInt j = g ? FT_Get_Char_Index(g->face, FT_ULong(c)) : 0;
                if (j != 0) f = g, index = j;
            }
        }
        Line& line = out.lines.back();
        if (previous != 0 && previousFace == f && index != 0 && FT_HAS_KERNING(f->face)) {
            FT_Vector kern{};
            if (FT_Get_Kerning(f->face, previous, index, FT_KERNING_DEFAULT, &kern) == 0)
                line.width += int(kern.x >> 6);
        }
        if (!LoadGlyph(*f, index)) continue;
        line.glyphs.push_back(PlacedGlyph{f, index, line.width});
        line.width += int((f->face->glyph->advance.x + 32) >> 6);
        previous = index;
        previousFace = f;
    }
    out.width = 0;
    for (const Line& l : out.lines) out.width = std::max(out.width, l.width);
    out.height = int(out.lines.size()) * out.lineHeight;
    return true;
}

} // namespace

bool Image::MeasureText(const std::string& text, const FontSpec& font, TextExtent& extent) {
    FontStore& store = FontStore::Instance();
    std::lock_guard<std::mutex> lock(store.Mutex());
    Layout layout;
    std::string error;
    if (!MakeLayout(store, text, font, layout, error)) return false;
    extent.width = layout.width;
    extent.height = layout.height;
    extent.externalLeading = layout.face->lineGap;
    return true;
}

bool Image::DrawTextBlock(const std::string& text, int xa, int ya, const FontSpec& font, Rgba color,
                          TextAlign align) {
    if (!IsValid()) return Fail("no image to draw on");
    FontStore& store = FontStore::Instance();
    std::lock_guard<std::mutex> lock(store.Mutex());
    Layout layout;
    std::string error;
    if (!MakeLayout(store, text, font, layout, error)) return Fail(error);

    uint8_t index = 0;
    if (IsPaletted()) index = ops::PaletteMatcher(palette_).Nearest(color);
    auto plot = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        if (bpp_ == 48) {
            uint16_t* p = Row16(y) + size_t(x) * 3;
            p[0] = uint16_t(color.r * 257), p[1] = uint16_t(color.g * 257), p[2] = uint16_t(color.b * 257);
        } else if (bpp_ == 24) {
            uint8_t* p = Row(y) + size_t(x) * 3;
            p[0] = color.r, p[1] = color.g, p[2] = color.b;
        } else {
            Row(y)[x] = index;
        }
    };

    // the block's bottom row is ya; its first column xa (left) or its last column xa - 1
    // (right), but never left of column 0
    int64_t blockLeft = align == TextAlign::Right ? int64_t(xa) - layout.width : int64_t(xa);
    blockLeft = std::max<int64_t>(0, blockLeft);
    int64_t blockTop = int64_t(ya) - layout.height + 1;
    if (blockLeft > width_ || blockTop > height_ || blockTop + layout.height < 0) return true; // all outside

    // underline and strike-out lines, as rows relative to the baseline (positive is lower)
    FT_Face main = layout.face->face;
    double scale = main->units_per_EM > 0 ? double(main->size->metrics.y_ppem) / main->units_per_EM : 0;
    int underThick = std::max(1, int(std::lround(main->underline_thickness * scale)));
    // FreeType gives the underline's centre, negative below the baseline; keep it in the cell
    int underTop = int(std::lround(-main->underline_position * scale)) - underThick / 2;
    underTop = std::clamp(underTop, 1, std::max(1, layout.lineHeight - layout.ascent - underThick));
    int strikeThick = underThick;
    int strikeTop = -int(std::lround(layout.ascent * 0.3)) - strikeThick / 2;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(main, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
        strikeThick = std::max(1, int(std::lround(os2->yStrikeoutSize * scale)));
        strikeTop = -int(std::lround(os2->yStrikeoutPosition * scale)); // the position is the stroke's top
    }
    auto fillRows = [&](int64_t left, int64_t top, int cols, int rows) {
        int64_t x0 = std::max<int64_t>(0, left), x1 = std::min<int64_t>(width_, left + cols);
        int64_t y0 = std::max<int64_t>(0, top), y1 = std::min<int64_t>(height_, top + rows);
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x) plot(int(x), int(y));
    };

    for (size_t li = 0; li < layout.lines.size(); ++li) {
        const Line& line = layout.lines[li];
        int64_t lineLeft = align == TextAlign::Right ? blockLeft + layout.width - line.width : blockLeft;
        int64_t baseline = blockTop + int64_t(li) * layout.lineHeight + layout.ascent;
        if (baseline - layout.ascent > height_ || baseline + layout.lineHeight < 0) continue;
        for (const PlacedGlyph& g : line.glyphs) {
            if (!LoadGlyph(*g.face, g.index)) continue;
            FT_GlyphSlot slot = g.face->face->glyph;
            if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) continue;
            const FT_Bitmap& bm = slot->bitmap;
            int64_t gx = lineLeft + g.penX + slot->bitmap_left;
            int64_t gy = baseline - slot->bitmap_top;
            for (unsigned r = 0; r < bm.rows; ++r) {
                int64_t y = gy + r;
                if (y < 0 || y >= height_) continue;
                const unsigned char* src = bm.buffer + int64_t(r) * bm.pitch;
                for (unsigned c = 0; c < bm.width; ++c) {
                    bool ink;
                    switch (bm.pixel_mode) {
                    case FT_PIXEL_MODE_MONO: ink = (src[c >> 3] >> (7 - (c & 7))) & 1; break;
                    case FT_PIXEL_MODE_GRAY: ink = src[c] >= 128; break;
                    case FT_PIXEL_MODE_BGRA: ink = src[4 * c + 3] >= 128; break;
                    default: ink = false; break;
                    }
                    int64_t x = gx + c;
                    if (ink && x >= 0 && x < width_) plot(int(x), int(y));
                }
            }
        }
        if (line.width > 0 && font.underline) fillRows(lineLeft, baseline + underTop, line.width, underThick);
        if (line.width > 0 && font.strikeOut) fillRows(lineLeft, baseline + strikeTop, line.width, strikeThick);
    }
    return true;
}

} // namespace imaging
