// SPDX-License-Identifier: GPL-3.0-or-later
// Writing TIFF through libtiff: a page for the image and each page after it, each keeping its
// depth, compressed as the option asks where that applies to its layout; the first page with
// the metadata the save carries (tiffexif).
#include "tiff.h"

#include "../codec.h"
#include "tiffexif.h"
#include "tiffmemory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// How the page is stored. ChooseCompression, PackRow and SetFields work from the same value, since
// the bytes PackRow lays out must match the fields SetFields declares. The defaults describe a
// 24-bit image without alpha.
struct WriteLayout {
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t bps = 8, spp = 3;
    bool alpha = false;
    bool palette = false;
};

// Keeps the depth: 1-bit black/white stays bilevel, a full gray ramp is gray, other palettes
// keep their colour map. An alpha plane needs 8-bit samples: gray + alpha or RGBA.
WriteLayout ChooseWriteLayout(const Image& image) {
    WriteLayout l;
    int bpp = image.Bpp();
    if (bpp == 48) {
        // 16-bit samples; a picture whose every pixel is gray is stored as gray.
        bool gray = true;
        for (int y = 0; y < image.Height() && gray; ++y) {
            const uint16_t* p = image.Row16(y);
            for (int x = 0; x < image.Width() && gray; ++x, p += 3) gray = p[0] == p[1] && p[1] == p[2];
        }
        l.alpha = image.HasAlpha();
        l.bps = 16;
        l.photometric = gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        l.spp = uint16_t((gray ? 1 : 3) + (l.alpha ? 1 : 0));
        return l;
    }
    // A palette's transparent entries (a PNG's tRNS, a GIF's transparent index) need an
    // alpha sample too: TIFF colour maps have no alpha.
    const auto& palette = image.Palette();
    l.alpha =
        image.HasAlpha() || (bpp <= 8 && std::any_of(palette.begin(), palette.end(),
                                                     [](const Rgba& c) { return c.a != 255; }));
    if (bpp == 24) {
        l.spp = l.alpha ? 4 : 3;
        return l;
    }
    const auto& pal = image.Palette();
    bool fullRamp = image.IsGrayScale() && pal.size() == (size_t(1) << bpp);
    if (l.alpha) {
        bool gray = image.IsGrayScale();
        l.photometric = gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        l.spp = gray ? 2 : 4;
        return l;
    }
    l.bps = uint16_t(bpp);
    l.spp = 1;
    if (fullRamp) {
        l.photometric = PHOTOMETRIC_MINISBLACK;
    } else if (bpp == 1 && pal.size() == 2 && pal[0] == Rgba{255, 255, 255, 255} &&
               pal[1] == Rgba{0, 0, 0, 255}) {
        l.photometric = PHOTOMETRIC_MINISWHITE;
    } else {
        l.photometric = PHOTOMETRIC_PALETTE;
        l.palette = true;
    }
    return l;
}

// The option's compression where it applies to the layout, else a sound default: CCITT
// Group 4 for bilevel pages, LZW for everything else. CCITT codes need bilevel pages, JPEG
// needs 8-bit gray or RGB without alpha; an option that cannot apply falls back to LZW.
uint16_t ChooseCompression(int option, const WriteLayout& l) {
    // A two-colour page such as red on blue has 1 bit but a colour map, so it does not count as
    // bilevel and gets LZW by default.
    bool bilevel = l.bps == 1 && !l.palette;
    bool jpegable = l.bps == 8 && !l.palette && !l.alpha;
    uint16_t c;
    // The option uses the numbers of the TIFF Compression field; any number not listed takes the
    // default.
    switch (option) {
    case 1:
        c = COMPRESSION_NONE;
        break;
    case 2:
        c = bilevel ? COMPRESSION_CCITTRLE : COMPRESSION_LZW;
        break;
    case 3:
        c = bilevel ? COMPRESSION_CCITTFAX3 : COMPRESSION_LZW;
        break;
    case 4:
        c = bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW;
        break;
    case 5:
        c = COMPRESSION_LZW;
        break;
    case 7:
        c = jpegable ? COMPRESSION_JPEG : COMPRESSION_LZW;
        break;
    case 32773:
        c = COMPRESSION_PACKBITS;
        break;
    default:
        c = bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW;
        break;
    }
    // A codec that the linked libtiff was built without is replaced by LZW.
    return TIFFIsCODECConfigured(c) ? c : COMPRESSION_LZW;
}

void PackRow(const Image& image, const WriteLayout& l, int y, uint8_t* dst, size_t bytes) {
    const uint8_t* src = image.Row(y);
    const uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
    int width = image.Width();
    const auto& pal = image.Palette();
    std::memset(dst, 0, bytes);
    if (image.Bpp() == 48) {
        // Samples in the machine's order, which libtiff writes as the file's.
        const uint16_t* s = image.Row16(y);
        const uint16_t* a = image.HasAlpha() ? image.AlphaRow16(y) : nullptr;
        uint16_t* d = reinterpret_cast<uint16_t*>(dst);
        const bool gray = l.photometric == PHOTOMETRIC_MINISBLACK;
        for (int x = 0; x < width; ++x, s += 3) {
            *d++ = s[0];
            if (!gray) *d++ = s[1], *d++ = s[2];
            if (a) *d++ = a[x];
        }
        return;
    }
    if (image.Bpp() == 24) {
        for (int x = 0; x < width; ++x) {
            std::memcpy(dst + size_t(x) * l.spp, src + 3 * x, 3);
            if (alpha) dst[size_t(x) * l.spp + 3] = alpha[x];
        }
        return;
    }
    if (l.alpha) {
        for (int x = 0; x < width; ++x) {
            Rgba c = src[x] < pal.size() ? pal[src[x]] : Rgba{0, 0, 0, 255};
            uint8_t* p = dst + size_t(x) * l.spp;
            if (l.spp == 2) {
                p[0] = c.r;
            } else {
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
            }
            p[l.spp - 1] = alpha ? alpha[x] : c.a;
        }
        return;
    }
    int bps = l.bps;
    uint32_t mask = (1u << bps) - 1;
    for (int x = 0; x < width; ++x) {
        uint32_t v = src[x] <= mask ? src[x] : 0;
        if (bps == 8) {
            dst[x] = uint8_t(v);
        } else {
            size_t bit = size_t(x) * size_t(bps);
            dst[bit / 8] |= uint8_t(v << (8 - bps - bit % 8));
        }
    }
}

// Order matters: JPEG quality, JPEG colour mode and predictor belong to a codec, so libtiff
// accepts them only once Compression is set, and the default strip size is worked out from the
// dimensions and sample layout set before it. A field that fails stops those after it.
bool SetFields(TIFF* tif, const Image& image, const WriteLayout& l, uint16_t compression,
               int quality, const std::vector<uint8_t>& profile) {
    if (!profile.empty() &&
        !TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data()))
        return false;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.Width())) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.Height())) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bps) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (!ok) return false;
    bool ycbcr = compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_RGB;
    ok = TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : l.photometric);
    if (compression == COMPRESSION_JPEG) {
        ok = ok && TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp(quality, 1, 100));
        // We hand over RGB; libtiff's JPEG codec converts it to subsampled YCbCr.
        if (ycbcr) ok = ok && TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // The predictor stores each sample as its difference from the same sample of the pixel before,
    // 100, 101, 103 as 100, 1, 2, which suits LZW. Palette indices are not levels, so their
    // differences mean little.
    if (compression == COMPRESSION_LZW && l.bps == 8 && !l.palette)
        ok = ok && TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (l.alpha) {
        // PackRow writes colours without multiplying them by alpha, and this value tells readers
        // so.
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        ok = ok && TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (l.palette) {
        // libtiff takes 2^bps entries from each array, so a shorter palette is padded with black:
        // 10 colours at 4 bits leave 6 black entries.
        size_t n = size_t(1) << l.bps;
        std::vector<uint16_t> r(n, 0), g(n, 0), b(n, 0);
        const auto& pal = image.Palette();
        // The factor 257 spreads 0-255 over 0-65535 exactly: 255 * 257 = 65535.
        for (size_t i = 0; i < n && i < pal.size(); ++i)
            r[i] = uint16_t(pal[i].r * 257), g[i] = uint16_t(pal[i].g * 257),
            b[i] = uint16_t(pal[i].b * 257);
        ok = ok && TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    ok = ok && TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
         TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(image.XDpi())) &&
         TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(image.YDpi()));
    return ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
}

} // namespace

bool EncodeTiff(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params) {
    std::vector<const Image*> pages{&image};
    for (const auto& page : image.MoreFrames()) pages.push_back(page.get());
    for (const Image* page : pages)
        if (page->Bpp() < 24 && page->Palette().empty()) return image.Fail("palette image without a palette");
    Messages messages;
    MemoryFile file;
    file.out = &out;
    out.clear();
    TiffPtr tif = OpenMemory(file, "w", messages);
    if (!tif) return image.Fail(messages.error[0] ? messages.error : "cannot start TIFF");
    auto fail = [&](const char* fallback) {
        const char* text = file.failed         ? "out of memory"
                           : messages.error[0] ? messages.error
                                               : fallback;
        std::string message(text);
        tif.reset();
        return image.Fail(message);
    };
    // The EXIF and GPS directories go first, so that the first page's own is whole when it
    // begins; the metadata is the document's, on its first page.
    tiffexif::ExifEntries exif;
    uint64_t exifDirectory = 0, gpsDirectory = 0;
    if (!params.exifApp1.empty() && tiffexif::ParseExifBlock(params.exifApp1, exif) &&
        !tiffexif::WriteExifDirectories(tif.get(), exif, exifDirectory, gpsDirectory))
        return fail("cannot write the EXIF data");
    for (size_t n = 0; n < pages.size(); ++n) {
        const Image& page = *pages[n];
        const WriteLayout layout = ChooseWriteLayout(page);
        const uint16_t compression = ChooseCompression(params.codec.tiffCompression, layout);
        // Every page is in the first one's colour profile.
        if (!SetFields(tif.get(), page, layout, compression, params.codec.jpegQuality, params.iccProfile) ||
            (n == 0 && !tiffexif::SetMetadataFields(tif.get(), exif, exifDirectory, gpsDirectory, params)))
            return fail("cannot set TIFF fields");
        if (pages.size() > 1 &&
            !(TIFFSetField(tif.get(), TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
              TIFFSetField(tif.get(), TIFFTAG_PAGENUMBER, uint16_t(n), uint16_t(pages.size()))))
            return fail("cannot set TIFF fields");
        tmsize_t scanline = TIFFScanlineSize(tif.get());
        if (scanline <= 0) return fail("bad scanline size");
        std::vector<uint8_t> row;
        try {
            row.resize(size_t(scanline) + 8);
        } catch (const std::bad_alloc&) {
            return fail("out of memory");
        }
        for (int y = 0; y < page.Height(); ++y) {
            PackRow(page, layout, y, row.data(), size_t(scanline));
            if (TIFFWriteScanline(tif.get(), row.data(), uint32_t(y), 0) < 0)
                return fail("cannot write TIFF data");
            if (!image.ReportRow(y, page.Height())) return fail("cancelled");
        }
        if (n + 1 < pages.size() && !TIFFWriteDirectory(tif.get())) return fail("cannot write TIFF directory");
    }
    if (!TIFFFlush(tif.get()) || file.failed) return fail("cannot write TIFF directory");
    tif.reset();
    if (file.failed) return image.Fail("out of memory");
    return true;
}

} // namespace imaging
