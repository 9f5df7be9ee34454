// SPDX-License-Identifier: GPL-3.0-or-later
// Reading TIFF through libtiff. Bilevel, gray, palette, RGB(A), CMYK and CIE L*a*b* pages are
// read sample by sample (strips or tiles, contiguous or in separate planes, integer samples of
// 1-32 bits and floats of 16, 32 and 64 bits) so their depth and exact values survive; every
// other layout (YCbCr, old-style JPEG) goes through libtiff's RGBA interface. Multi-page files
// expose their page count.
#include "tiff.h"

#include "../codec.h"
#include "../limits.h"
#include "tiffmemory.h"
#include "tiffrepair.h"
#include "tiffrows.h"
#include "tiffsamples.h"

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

namespace imaging {

namespace {

using tiffmemory::MemoryFile;
using tiffmemory::Messages;
using tiffmemory::OpenMemory;
using tiffmemory::TiffPtr;

enum class Route { Bilevel, Gray, Palette, Rgb, Cmyk, Lab, RgbaInterface };

struct PageInfo {
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    tiffsamples::Layout layout;
    bool separate = false; ///< one plane per sample
    bool alpha = false, associated = false, minIsWhite = false;
    double whiteX = 0, whiteY = 0; ///< the WhitePoint field of a CIE L*a*b* page, 0 if absent
    Route route = Route::RgbaInterface;
    int bpp = 24;
    /// Samples a pixel of the route reads (colour, then alpha): the planes a separate page
    /// needs.
    int UsedSamples() const {
        int colour = route == Route::Rgb || route == Route::Lab ? 3 : route == Route::Cmyk ? 4 : 1;
        return colour + (alpha ? 1 : 0);
    }
};

PageInfo ReadPageInfo(TIFF* tif, bool keepDepth) {
    PageInfo p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
        p.photometric = p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    p.layout.bits = p.bps;
    p.layout.format = sampleFormat == SAMPLEFORMAT_INT      ? tiffsamples::Format::Signed
                      : sampleFormat == SAMPLEFORMAT_IEEEFP ? tiffsamples::Format::Float
                                                            : tiffsamples::Format::Unsigned;
    bool knownFormat = sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_INT ||
                       sampleFormat == SAMPLEFORMAT_IEEEFP || sampleFormat == SAMPLEFORMAT_VOID;
    bool unsignedInts = p.layout.format == tiffsamples::Format::Unsigned;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) &&
        extraCount > 0 && extraTypes) {
        p.alpha =
            extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
        p.associated = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    float* white = nullptr;
    if (TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) && white) {
        p.whiteX = white[0];
        p.whiteY = white[1];
    }
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    p.minIsWhite = p.photometric == PHOTOMETRIC_MINISWHITE;
    p.separate = p.planar == PLANARCONFIG_SEPARATE && p.spp > 1;
    bool grayish =
        p.photometric == PHOTOMETRIC_MINISBLACK || p.photometric == PHOTOMETRIC_MINISWHITE;
    // Pages our sample reader takes: libtiff decodes the strips or tiles, we turn the samples
    // into pixels at any depth it stores (its RGBA interface takes 8 and 16 bits only).
    bool plain = p.compression != COMPRESSION_OJPEG && knownFormat;
    bool samples = plain && tiffsamples::Supported(p.layout);
    if (plain && grayish && p.bps == 1 && p.spp == 1 && unsignedInts) {
        p.route = Route::Bilevel;
        p.bpp = 1;
    } else if (samples && grayish) {
        // The first sample is the gray; of the extra samples only the first may be alpha (the
        // others, such as the bands of a multi-channel scan, are not shown).
        p.route = Route::Gray;
        // An extra-samples tag on a one-sample page names an alpha that is not there.
        p.alpha = p.alpha && p.spp >= 2;
        p.bpp = ((p.bps == 2 || p.bps == 4) && unsignedInts && !p.alpha) ? 4 : 8;
    } else if (plain && p.photometric == PHOTOMETRIC_PALETTE && p.spp == 1 && unsignedInts &&
               (p.bps == 1 || p.bps == 2 || p.bps == 4 || p.bps == 8)) {
        p.route = Route::Palette;
        p.bpp = p.bps == 1 ? 1 : p.bps <= 4 ? 4 : 8;
    } else if (samples && p.photometric == PHOTOMETRIC_RGB && p.spp >= 3) {
        p.route = Route::Rgb;
        p.alpha = p.alpha && p.spp >= 4;
    } else if (samples && p.photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK &&
               p.spp >= 4) {
        // Read here rather than through the RGBA interface, which takes 8-bit ink only.
        p.route = Route::Cmyk;
        p.alpha = p.alpha && p.spp >= 5;
    } else if (plain && p.photometric == PHOTOMETRIC_CIELAB && (p.bps == 8 || p.bps == 16) &&
               p.spp >= 3) {
        // libtiff's RGBA interface converts 8-bit L*a*b* only, without sRGB's curve.
        p.route = Route::Lab;
        p.alpha = p.alpha && p.spp >= 4;
    } else {
        p.route = Route::RgbaInterface;
        p.alpha = p.alpha && p.spp >= 2;
    }
    if (p.route == Route::RgbaInterface || p.route == Route::Rgb || p.route == Route::Cmyk ||
        p.route == Route::Lab)
        p.bpp = 24;
    if (p.route == Route::Bilevel || p.route == Route::Palette) p.alpha = false;
    // Gray and RGB of more than 8 bits are kept at 16 when asked: a deep image (gray widened).
    if (keepDepth && p.bps > 8 && (p.route == Route::Gray || p.route == Route::Rgb)) p.bpp = 48;
    return p;
}

// The page's colour profile, for the routes whose pixels it describes as read (not the CMYK
// and CIE L*a*b* pages, which are turned into sRGB here).
void ReadProfile(TIFF* tif, const PageInfo& page, Image& image) {
    if (page.route == Route::Cmyk || page.route == Route::Lab) return;
    uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data && count > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        image.SetIccProfile(std::vector<uint8_t>(bytes, bytes + count));
    }
}

void ReadDpi(TIFF* tif, Image& image) {
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) ||
        !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres))
        return;
    double factor = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
    double x = xres * factor, y = yres * factor;
    if (!(x >= 1 && y >= 1 && x < 1e6 && y < 1e6)) return;
    image.SetXDpi(int(std::lround(x)));
    image.SetYDpi(int(std::lround(y)));
}

// Sample s of pixel x of a row, wherever the page keeps it.
class PixelRow {
  public:
    PixelRow(const PageInfo& p, const uint8_t* const* planes)
        : planes_(planes), layout_(p.layout), spp_(p.spp), separate_(p.separate) {}
    double Fraction(int x, int s) const {
        return separate_ ? tiffsamples::Fraction(planes_[s], size_t(x), layout_)
                         : tiffsamples::Fraction(planes_[0], size_t(x) * spp_ + size_t(s), layout_);
    }
    uint32_t Raw(int x, int s) const {
        return separate_ ? tiffsamples::Raw(planes_[s], size_t(x), layout_.bits)
                         : tiffsamples::Raw(planes_[0], size_t(x) * spp_ + size_t(s), layout_.bits);
    }

  private:
    const uint8_t* const* planes_;
    tiffsamples::Layout layout_;
    size_t spp_;
    bool separate_;
};

// L*a*b* as TIFF stores it: L* unsigned over 0-100, a* and b* signed, 8 or 16 bits.
void LabPixel(const PixelRow& px, int x, int bits, const tiffsamples::LabToSrgb& lab,
              uint8_t* rgb) {
    double l = px.Fraction(x, 0) * 100; // the page's sample format is unsigned for L*
    uint32_t a = px.Raw(x, 1), b = px.Raw(x, 2);
    double sa = bits == 8 ? double(int8_t(a)) : double(int16_t(a)) / 256;
    double sb = bits == 8 ? double(int8_t(b)) : double(int16_t(b)) / 256;
    lab.Convert(l, sa, sb, rgb);
}

/// A fraction of full scale as a 16-bit level.
uint16_t To16(double fraction) {
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 65535;
    return uint16_t(fraction * 65535 + 0.5);
}

/// A row of a gray or RGB page kept deep: 16-bit R, G, B (the gray in all three) and alpha.
void ConvertDeepRow(const PageInfo& p, const PixelRow& px, Image& image, int y) {
    using tiffsamples::Unpremultiply;
    uint16_t* dst = image.Row16(y);
    uint16_t* alpha = image.HasAlpha() ? image.AlphaRow16(y) : nullptr;
    const bool gray = p.route == Route::Gray;
    const int colour = gray ? 1 : 3;
    for (int x = 0; x < image.Width(); ++x) {
        double c[3];
        for (int s = 0; s < colour; ++s) c[s] = px.Fraction(x, s);
        if (alpha) {
            const double a = px.Fraction(x, colour);
            alpha[x] = To16(a);
            if (p.associated)
                for (int s = 0; s < colour; ++s) c[s] = Unpremultiply(c[s], a);
        }
        if (gray) c[2] = c[1] = c[0] = p.minIsWhite ? 1 - c[0] : c[0];
        for (int s = 0; s < 3; ++s) dst[3 * x + s] = To16(c[s]);
    }
}

void ConvertRow(const PageInfo& p, const uint8_t* const* planes, Image& image, int y,
                const tiffsamples::LabToSrgb& lab) {
    using tiffsamples::To8;
    using tiffsamples::Unpremultiply;
    PixelRow px(p, planes);
    if (image.Bpp() == 48) return ConvertDeepRow(p, px, image, y);
    uint8_t* dst = image.Row(y);
    uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
    int width = image.Width();
    int bps = p.bps;
    switch (p.route) {
    case Route::Bilevel:
        for (int x = 0; x < width; ++x)
            dst[x] = uint8_t(p.minIsWhite ? 1 - px.Raw(x, 0) : px.Raw(x, 0));
        break;
    case Route::Gray:
        for (int x = 0; x < width; ++x) {
            if (image.Bpp() == 4) {
                uint32_t v = px.Raw(x, 0);
                if (p.minIsWhite) v = (1u << bps) - 1 - v;
                dst[x] = uint8_t(bps == 2 ? v * 5 : v); // onto the 16-entry ramp
                continue;
            }
            double g = px.Fraction(x, 0);
            if (alpha) {
                double a = px.Fraction(x, 1);
                alpha[x] = To8(a);
                // The stored sample was multiplied by the alpha: divided out before a
                // white-is-zero sample is turned round.
                if (p.associated) g = Unpremultiply(g, a);
            }
            if (p.minIsWhite) g = 1 - g;
            dst[x] = To8(g);
        }
        break;
    case Route::Palette:
        for (int x = 0; x < width; ++x)
            dst[x] = uint8_t(px.Raw(x, 0));
        break;
    case Route::Rgb:
        for (int x = 0; x < width; ++x) {
            double r = px.Fraction(x, 0), g = px.Fraction(x, 1), b = px.Fraction(x, 2);
            if (alpha) {
                double a = px.Fraction(x, 3);
                alpha[x] = To8(a);
                // Premultiplied colour is divided out at the samples' own precision: after
                // a cut to 8 bits, faint pixels would lose most of their colour.
                if (p.associated)
                    r = Unpremultiply(r, a), g = Unpremultiply(g, a), b = Unpremultiply(b, a);
            }
            dst[3 * x] = To8(r);
            dst[3 * x + 1] = To8(g);
            dst[3 * x + 2] = To8(b);
        }
        break;
    case Route::Cmyk:
        for (int x = 0; x < width; ++x) {
            int k = 255 - To8(px.Fraction(x, 3));
            for (int c = 0; c < 3; ++c)
                dst[3 * x + c] = uint8_t(((255 - To8(px.Fraction(x, c))) * k + 127) / 255);
            if (alpha) alpha[x] = To8(px.Fraction(x, 4));
        }
        break;
    case Route::Lab:
        for (int x = 0; x < width; ++x) {
            LabPixel(px, x, bps, lab, dst + 3 * x);
            if (alpha) alpha[x] = To8(px.Fraction(x, 3));
        }
        break;
    case Route::RgbaInterface:
        break;
    }
}

bool SetColorMap(TIFF* tif, const PageInfo& p, Image& image) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return false;
    size_t n = size_t(1) << p.bps;
    // Some old writers stored 8-bit values in the 16-bit map.
    bool eightBit = true;
    for (size_t i = 0; i < n; ++i)
        if (r[i] > 255 || g[i] > 255 || b[i] > 255) eightBit = false;
    int shift = eightBit ? 0 : 8;
    std::vector<Rgba> palette(n);
    for (size_t i = 0; i < n; ++i)
        palette[i] =
            Rgba{uint8_t(r[i] >> shift), uint8_t(g[i] >> shift), uint8_t(b[i] >> shift), 255};
    image.SetPalette(std::move(palette));
    return true;
}

bool DecodeSamples(TIFF* tif, const PageInfo& p, Image& image, Messages& messages) {
    if (p.route == Route::Palette && !SetColorMap(tif, p, image))
        return image.Fail("palette image without a colour map");
    tiffrows::RowSource source;
    tiffrows::Shape shape;
    shape.width = p.width;
    shape.height = p.height;
    shape.bps = p.bps;
    shape.spp = p.spp;
    shape.planes = p.separate ? std::min<int>(p.UsedSamples(), p.spp) : 0;
    std::string error;
    if (!source.Open(tif, shape, error)) return image.Fail(error);
    const tiffsamples::LabToSrgb lab(p.whiteX, p.whiteY);
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* const* row = source.Row(y);
        if (!row) return image.Fail(messages.error[0] ? messages.error : "cannot read image data");
        ConvertRow(p, row, image, int(y), lab);
        if (!image.ReportRow(int(y), int(p.height))) return image.Fail("cancelled");
    }
    return true;
}

uint8_t Unpremultiply8(uint8_t c, uint8_t a) {
    return a ? uint8_t(std::min(255, (c * 255 + a / 2) / a)) : 0;
}

bool DecodeThroughRgba(TIFF* tif, const PageInfo& p, Image& image, Messages& messages) {
    char emsg[1024] = {};
    if (!TIFFRGBAImageOK(tif, emsg))
        return image.Fail(std::string("unsupported TIFF layout: ") + emsg);
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageBegin(&rgba, tif, 0, emsg))
        return image.Fail(std::string("unsupported TIFF layout: ") + emsg);
    struct Ender {
        TIFFRGBAImage* img;
        ~Ender() { TIFFRGBAImageEnd(img); }
    } ender{&rgba};
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    // Work in bands the size of a strip or tile row so that neither is decoded twice.
    uint32_t band = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<uint32_t>(band, 1, p.height);
    std::string why = CheckAllocation(uint64_t(p.width) * band * 4);
    if (!why.empty()) return image.Fail(why);
    std::vector<uint32_t> raster;
    try {
        raster.resize(size_t(p.width) * band);
    } catch (const std::bad_alloc&) {
        return image.Fail("out of memory");
    }
    for (uint32_t top = 0; top < p.height; top += band) {
        uint32_t rows = std::min(band, p.height - top);
        rgba.row_offset = int(top);
        rgba.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba, raster.data(), p.width, rows))
            return image.Fail(messages.error[0] ? messages.error : "cannot read image data");
        for (uint32_t r = 0; r < rows; ++r) {
            int y = int(top + r);
            const uint32_t* src = raster.data() + size_t(r) * p.width;
            uint8_t* dst = image.Row(y);
            uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
            for (uint32_t x = 0; x < p.width; ++x) {
                uint8_t a = uint8_t(TIFFGetA(src[x]));
                uint8_t cr = uint8_t(TIFFGetR(src[x])), cg = uint8_t(TIFFGetG(src[x])),
                        cb = uint8_t(TIFFGetB(src[x]));
                if (alpha) {
                    // The interface hands out premultiplied colour.
                    alpha[x] = a;
                    cr = Unpremultiply8(cr, a), cg = Unpremultiply8(cg, a),
                    cb = Unpremultiply8(cb, a);
                }
                dst[3 * x] = cr;
                dst[3 * x + 1] = cg;
                dst[3 * x + 2] = cb;
            }
            if (!image.ReportRow(y, int(p.height))) return image.Fail("cancelled");
        }
    }
    return true;
}

/// Every strip or tile must start after the 8-byte file header. libtiff drops offset and count
/// tags of the wrong length and leaves the missing entries at 0; decoding those would turn
/// the file's own header into pixels.
bool StripOffsetsSound(TIFF* tif) {
    // TIFFNumberOfStrips counts from RowsPerStrip, which a tiled page does not use.
    const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < count; ++i) {
        int err = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
        if (err || offset < 8) return false;
    }
    return true;
}

} // namespace

namespace {

bool DecodeTiffPage(ByteSpan data, Image& image, const DecodeParams& params) {
    Messages messages;
    MemoryFile file;
    file.data = data.data();
    file.size = data.size();
    std::string repaired;
    file.patches =
        tiffrepair::BitsPerSamplePatches(data, std::max(CurrentLimits().maxFrames, 1), repaired);
    // "m": no memory mapping, every read goes through ReadProc's bounds check.
    TiffPtr tif = OpenMemory(file, "rm", messages);
    if (!tif) return image.Fail(messages.error[0] ? messages.error : "bad TIFF header");

    int pages = int(std::min<tdir_t>(TIFFNumberOfDirectories(tif.get()),
                                     tdir_t(std::max(CurrentLimits().maxFrames, 1))));
    pages = std::max(pages, 1);
    image.SetFrameCount(pages);
    int index = params.frameIndex;
    if (index < 0 || index >= pages)
        return image.Fail("no page " + std::to_string(index + 1) + ": the file has " + std::to_string(pages));
    // A broken chain after the pages we count is not our page's fault.
    messages.error[0] = '\0';
    messages.truncated = false;
    if (!TIFFSetDirectory(tif.get(), tdir_t(index)))
        return image.Fail(messages.error[0] ? messages.error : "cannot read the page directory");
    if (messages.truncated) return image.Fail("truncated file");

    PageInfo page = ReadPageInfo(tif.get(), params.keepDepth);
    ReadDpi(tif.get(), image);
    if (page.route != Route::Palette) image.SetSourceBits(page.bps);
    image.SetSourceCmyk(page.route == Route::Cmyk || page.photometric == PHOTOMETRIC_SEPARATED);
    if (page.width == 0 || page.height == 0) return image.Fail("invalid image size");
    if (page.width > uint32_t(INT32_MAX) || page.height > uint32_t(INT32_MAX))
        return image.Fail("image too large: side above the limit");
    if (params.headerOnly) {
        image.SetHeader(int(page.width), int(page.height), page.bpp);
        image.AddDamage(repaired);
        ReadProfile(tif.get(), page, image);
        return true;
    }
    std::string why = CheckImageSize(page.width, page.height, page.bpp == 48 ? 6 : page.bpp == 24 ? 3 : 1);
    if (!why.empty()) return image.Fail(why);
    if (!StripOffsetsSound(tif.get())) return image.Fail("bad strip or tile offsets");
    if (!image.Create(int(page.width), int(page.height), page.bpp)) return false;
    image.AddDamage(repaired);
    ReadProfile(tif.get(), page, image);
    if (page.alpha) {
        image.AlphaCreate();
        if (image.Alpha().empty()) return image.Fail("out of memory");
    }
    if (page.route == Route::RgbaInterface)
        return DecodeThroughRgba(tif.get(), page, image, messages);
    if (DecodeSamples(tif.get(), page, image, messages)) return true;
    if (page.compression != COMPRESSION_CCITTFAX3 || image.LastError() == "cancelled") return false;
    uint32_t group3 = 0;
    TIFFGetField(tif.get(), TIFFTAG_GROUP3OPTIONS, &group3);
    if (group3 & GROUP3OPT_2DENCODING) return false;
    // A one-dimensional Group 3 page written without end-of-line codes, its rows one after the
    // other (or each starting on a byte): libtiff's Group 3 decoder looks for the codes and
    // fails. Those rows are what its Modified Huffman decoder reads, so the page is read again
    // through that one, as if its Compression field said 2.
    const std::string first = image.LastError();
    const tiffrepair::Patch patch = tiffrepair::CompressionPatch(data, index, COMPRESSION_CCITTRLE);
    if (patch.offset == 0) return false;
    for (const int mode : {FAXMODE_NOEOL, FAXMODE_NOEOL | FAXMODE_BYTEALIGN}) {
        Messages again;
        MemoryFile copy = file;
        copy.pos = 0;
        copy.patches.push_back(patch);
        TiffPtr other = OpenMemory(copy, "rm", again);
        if (!other || !TIFFSetDirectory(other.get(), tdir_t(index))) break;
        TIFFSetField(other.get(), TIFFTAG_FAXMODE, mode | FAXMODE_NORTC);
        if (!image.Create(int(page.width), int(page.height), page.bpp)) return false;
        image.AddDamage(repaired);
        if (DecodeSamples(other.get(), page, image, again) && !again.error[0]) {
            image.AddWarning("the Group 3 fax page has no end-of-line codes; read without them");
            return true;
        }
    }
    image.Clear();
    return image.Fail(first);
}

} // namespace

bool DecodeTiff(ByteSpan data, Image& image, const DecodeParams& params) {
    if (!params.allPages || params.headerOnly) return DecodeTiffPage(data, image, params);
    DecodeParams one = params;
    one.allPages = false;
    one.frameIndex = 0;
    if (!DecodeTiffPage(data, image, one)) return false;
    const int pages = image.FrameCount();
    // Each page after the first is a picture of its own; a page that cannot be read ends the
    // document there, with a warning that it was not read whole.
    for (int index = 1; index < pages; ++index) {
        if (image.Aborted()) return image.Fail("cancelled");
        one.frameIndex = index;
        auto page = std::make_unique<Image>();
        // The pages are held together: each must fit beside the ones read so far.
        DecodeParams header = one;
        header.headerOnly = true;
        if (DecodeTiffPage(data, *page, header)) {
            const std::string why = CheckMemory(uint64_t(page->Width()) * uint64_t(page->Height()) * 4);
            if (!why.empty()) return image.Fail(why);
        }
        page = std::make_unique<Image>();
        page->SetRowHook(image.GetRowHook());
        if (!DecodeTiffPage(data, *page, one)) {
            if (page->LastError() == "cancelled") return image.Fail("cancelled");
            image.AddDamage("page " + std::to_string(index + 1) + " of " + std::to_string(pages) +
                            " could not be read (" + page->LastError() + "): the pages after it are left out");
            break;
        }
        // What a page's own reading noticed belongs to the document.
        if (!page->DecodedWhole()) image.AddDamage(page->Warning());
        else image.AddWarning(page->Warning());
        page->SetRowHook(nullptr);
        image.MoreFrames().push_back(std::move(page));
    }
    image.SetFrameCount(pages);
    return true;
}

} // namespace imaging
