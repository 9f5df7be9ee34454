// SPDX-License-Identifier: GPL-3.0-or-later
// PNG codec: every colour type and bit depth against Pillow or ImageMagick, the writer's
// depths, interlacing, density, the libpng limits and damaged files.
#include "codec_damage.h"
#include "support/testsupport.h"

#include "imaging/bytereader.h"
#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>

#include <zlib.h>

using namespace testsupport;
using codectest::LimitsGuard;
using imaging::Image;
using imaging::Rgba;

#if defined(__SANITIZE_ADDRESS__)
#define LUMEN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMEN_UNDER_ASAN 1
#endif
#endif
#ifndef LUMEN_UNDER_ASAN
#define LUMEN_UNDER_ASAN 0
#endif
#if LUMEN_UNDER_ASAN
// The sanitizer's run-time library provides it; GCC ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Fixtures with odd sizes so packed rows end mid-byte.
const char* kMakeFixtures = R"PY(
import sys
from PIL import Image
d = sys.argv[1]
W, H = 37, 23
def make(mode, f):
    im = Image.new(mode, (W, H))
    im.putdata([f(x, y) for y in range(H) for x in range(W)])
    return im
make('1', lambda x, y: 255 if (x * 3 + y) % 5 < 2 else 0).save(d + '/g1.png')
g = make('L', lambda x, y: (x * 7 + y * 11) % 256)
g.save(d + '/g8.png')
g.save(d + '/g8t.png', transparency=77)
make('LA', lambda x, y: ((x * 7) % 256, (y * 11) % 256)).save(d + '/ga8.png')
rgb = make('RGB', lambda x, y: (x * 7 % 256, y * 11 % 256, (x * y) % 256))
rgb.save(d + '/rgb8.png')
rgb.save(d + '/rgb8t.png', transparency=(7, 11, 1))
make('RGBA', lambda x, y: (x * 7 % 256, y * 11 % 256, (x + y) % 256, (x * 13 + y) % 256)).save(d + '/rgba8.png')
make('I', lambda x, y: (x * 1771 + y * 2900) % 65536).save(d + '/g16t.png', transparency=1771)
for bits in (1, 2, 4, 8):
    n = 1 << bits
    p = make('P', lambda x, y: (x + 2 * y) % n)
    p.putpalette([v for i in range(n) for v in ((i * 53) % 256, (i * 91) % 256, (255 - i * 17) % 256)])
    p.save(d + '/p%d.png' % bits, bits=bits)
    p.save(d + '/p%dt.png' % bits, bits=bits, transparency=bytes([(i * 40) % 256 for i in range(n)]))
)PY";

enum class Truth { Pillow, Magick };

struct FileCase {
    const char* name;
    int colorType; // IHDR colour type the fixture must have
    int depth;     // IHDR bit depth
    int bpp;       // our depth after decoding
    Truth truth;
};

std::vector<uint8_t> Bytes(const std::string& path) {
    return ReadBytes(path);
}

int IhdrDepth(const std::vector<uint8_t>& f) {
    return f.size() > 28 ? f[24] : -1;
}
int IhdrColorType(const std::vector<uint8_t>& f) {
    return f.size() > 28 ? f[25] : -1;
}
int IhdrInterlace(const std::vector<uint8_t>& f) {
    return f.size() > 28 ? f[28] : -1;
}

// Chunk helpers for hand-made files.
void PutChunk(std::vector<uint8_t>& f, const char* type, const std::vector<uint8_t>& data) {
    imaging::PutU32BE(f, uint32_t(data.size()));
    size_t start = f.size();
    f.insert(f.end(), type, type + 4);
    f.insert(f.end(), data.begin(), data.end());
    imaging::PutU32BE(f, uint32_t(crc32(0, f.data() + start, uInt(f.size() - start))));
}

std::vector<uint8_t> HandMadePng(uint32_t width, uint32_t height, int interlace,
                                 const std::vector<uint8_t>& idat, int extraChunks = 0,
                                 size_t extraSize = 0, const char* extraType = "pvTe") {
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    imaging::PutU32BE(ihdr, width);
    imaging::PutU32BE(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, uint8_t(interlace)}); // 8-bit gray
    PutChunk(f, "IHDR", ihdr);
    for (int i = 0; i < extraChunks; ++i)
        PutChunk(f, extraType, std::vector<uint8_t>(extraSize, uint8_t(i + 1)));
    PutChunk(f, "IDAT", idat);
    PutChunk(f, "IEND", {});
    return f;
}

// zlib stream of `height` filter-0 rows of `width` gray bytes.
std::vector<uint8_t> GrayIdat(int width, int height) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x)
            raw.push_back(uint8_t(x * 3 + y));
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    compress(out.data(), &size, raw.data(), uLong(raw.size()));
    out.resize(size);
    return out;
}

std::vector<uint8_t> EncodePng(const Image& image, int option = 0) {
    imaging::EncodeParams params;
    params.codec.pngInterlace = option;
    std::vector<uint8_t> out;
    EXPECT_TRUE(imaging::kPngCodec.encode(image, out, params)) << image.LastError();
    return out;
}

std::string PillowMode(const std::string& path) {
    std::string s =
        testsupport::Run(
            "/usr/bin/python3 -c " +
            ShellQuote("import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).mode)") +
            " " + ShellQuote(path))
            .output;
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// ---- valid ancillary chunks of any size ----

using Chunks = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

/// An 8-bit gray PNG with `chunks` between IHDR and IDAT.
std::vector<uint8_t> PngWithChunks(uint32_t width, uint32_t height, const Chunks& chunks,
                                   const std::vector<uint8_t>& idat) {
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    imaging::PutU32BE(ihdr, width);
    imaging::PutU32BE(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    PutChunk(f, "IHDR", ihdr);
    for (const auto& [type, data] : chunks) PutChunk(f, type.c_str(), data);
    PutChunk(f, "IDAT", idat);
    PutChunk(f, "IEND", {});
    return f;
}

std::vector<uint8_t> Zlib(const std::vector<uint8_t>& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

/// An ICC v2 gray display profile: white point D50 and a tone curve of `entries` values
/// (a gamma-like ramp), as a table rather than one gamma number, which makes it large.
std::vector<uint8_t> GrayProfileWithTable(int entries) {
    std::vector<uint8_t> p(128, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    auto tag = [](const char* s) { return uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | uint32_t(s[3]); };
    put32(8, 0x02100000); // version 2.1
    put32(12, tag("mntr"));
    put32(16, tag("GRAY"));
    put32(20, tag("XYZ "));
    put32(36, tag("acsp"));
    put32(68, 0x0000F6D6), put32(72, 0x00010000), put32(76, 0x0000D32D); // D50
    // tag table: wtpt and kTRC
    const uint32_t tableEnd = 128 + 4 + 2 * 12;
    const uint32_t wtptSize = 20, curvSize = 12 + 2 * uint32_t(entries);
    p.resize(tableEnd);
    put32(128, 2);
    put32(132, tag("wtpt")), put32(136, tableEnd), put32(140, wtptSize);
    put32(144, tag("kTRC")), put32(148, tableEnd + wtptSize), put32(152, curvSize);
    p.resize(tableEnd + wtptSize);
    put32(tableEnd, tag("XYZ "));
    put32(tableEnd + 8, 0x0000F6D6), put32(tableEnd + 12, 0x00010000), put32(tableEnd + 16, 0x0000D32D);
    const size_t curv = p.size();
    p.resize(curv + curvSize);
    put32(curv, tag("curv"));
    put32(curv + 8, uint32_t(entries));
    for (int i = 0; i < entries; ++i) {
        const double x = double(i) / (entries - 1);
        const uint16_t v = uint16_t(std::lround(std::pow(x, 2.2) * 65535));
        p[curv + 12 + 2 * size_t(i)] = uint8_t(v >> 8), p[curv + 13 + 2 * size_t(i)] = uint8_t(v);
    }
    p.resize((p.size() + 3) & ~size_t(3)); // ICC sizes are whole 4-byte words
    put32(0, uint32_t(p.size()));
    return p;
}

std::vector<uint8_t> IccpChunk(const std::vector<uint8_t>& profile) {
    std::vector<uint8_t> data = {'g', 'r', 'a', 'y', 0, 0}; // name, compression method 0
    const std::vector<uint8_t> packed = Zlib(profile);
    data.insert(data.end(), packed.begin(), packed.end());
    return data;
}

/// A suggested palette of `entries` 8-bit RGBA colours with their frequencies.
std::vector<uint8_t> SpltChunk(const std::string& name, int entries) {
    std::vector<uint8_t> data(name.begin(), name.end());
    data.insert(data.end(), {0, 8});
    for (int i = 0; i < entries; ++i)
        data.insert(data.end(), {uint8_t(i), uint8_t(i >> 8), uint8_t(i * 7), 255, 0, uint8_t(i)});
    return data;
}

std::vector<uint8_t> ZtxtChunk(const std::string& keyword, const std::string& text) {
    std::vector<uint8_t> data(keyword.begin(), keyword.end());
    data.insert(data.end(), {0, 0});
    const std::vector<uint8_t> packed = Zlib(std::vector<uint8_t>(text.begin(), text.end()));
    data.insert(data.end(), packed.begin(), packed.end());
    return data;
}

/// Letters that do not compress much.
std::string NoiseText(size_t length) {
    std::string text;
    uint32_t state = 7;
    while (text.size() < length) text.push_back(char('a' + (state = state * 1664525u + 1013904223u) % 26));
    return text;
}

/// Bytes of the heap in use (small blocks and mapped ones). Under AddressSanitizer its own
/// allocator serves every block, and glibc's counters stay at zero.
size_t HeapInUse() {
#if LUMEN_UNDER_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

/// How much more of the heap is in use while the decoder reads the first row than before it
/// started: what it keeps of the chunks before the pixels. The file must decode.
size_t HeapGrowthWhileReadingRows(const std::vector<uint8_t>& file) {
    Image image;
    const size_t before = HeapInUse();
    size_t during = 0;
    image.SetRowHook([&](int row, int) {
        if (row == 0) during = HeapInUse();
    });
    EXPECT_TRUE(codectest::DecodeWith(imaging::kPngCodec, file, image)) << image.LastError();
    EXPECT_GT(during, 0u) << "no row was read";
    return during > before ? during - before : 0;
}

} // namespace

TEST(PngCodec, EveryColourTypeAndDepthMatchesAnIndependentDecoder) {
    TempDir dir;
    ASSERT_EQ(testsupport::Run("/usr/bin/python3 -c " + ShellQuote(kMakeFixtures) + " " +
                               ShellQuote(dir.Path().string()))
                  .exitCode,
              0);
    auto magick = [&](const std::string& args, const char* name) {
        ASSERT_EQ(testsupport::Run("convert " + args + " " + ShellQuote(dir.File(name))).exitCode,
                  0)
            << name;
    };
    for (int bits : {2, 4})
        magick("-size 37x23 gradient: -depth " + std::to_string(bits) +
                   " -define png:bit-depth=" + std::to_string(bits) + " -define png:color-type=0",
               bits == 2 ? "g2.png" : "g4.png");
    magick("-size 37x23 gradient:gray10-gray90 -depth 16 -define png:color-type=0", "g16.png");
    magick("-size 37x23 gradient: -alpha set -channel A -fx i/w +channel -depth 16 -define "
           "png:color-type=4",
           "ga16.png");
    magick("-size 37x23 gradient:red-blue -depth 16 -define png:color-type=2", "rgb16.png");
    magick("-size 37x23 gradient:red-blue -alpha set -channel A -fx i/w +channel -depth 16 -define "
           "png:color-type=6",
           "rgba16.png");
    // Interlaced copies.
    for (const char* base : {"g1", "g8", "rgb8", "rgba8", "p4t", "ga8"})
        magick(ShellQuote(dir.File(std::string(base) + ".png")) + " -interlace PNG",
               (std::string(base) + "i.png").c_str());

    const FileCase cases[] = {
        {"g1.png", 0, 1, 1, Truth::Pillow},      {"g2.png", 0, 2, 4, Truth::Magick},
        {"g4.png", 0, 4, 4, Truth::Magick},      {"g8.png", 0, 8, 8, Truth::Pillow},
        {"g16.png", 0, 16, 8, Truth::Magick},    {"g8t.png", 0, 8, 8, Truth::Pillow},
        {"g16t.png", 0, 16, 8, Truth::Magick},   {"ga8.png", 4, 8, 8, Truth::Pillow},
        {"ga16.png", 4, 16, 8, Truth::Magick},   {"rgb8.png", 2, 8, 24, Truth::Pillow},
        {"rgb8t.png", 2, 8, 24, Truth::Pillow},  {"rgb16.png", 2, 16, 24, Truth::Pillow},
        {"rgba8.png", 6, 8, 24, Truth::Pillow},  {"rgba16.png", 6, 16, 24, Truth::Pillow},
        {"p1.png", 3, 1, 1, Truth::Pillow},      {"p2.png", 3, 2, 4, Truth::Pillow},
        {"p4.png", 3, 4, 4, Truth::Pillow},      {"p8.png", 3, 8, 8, Truth::Pillow},
        {"p1t.png", 3, 1, 1, Truth::Pillow},     {"p2t.png", 3, 2, 4, Truth::Pillow},
        {"p4t.png", 3, 4, 4, Truth::Pillow},     {"p8t.png", 3, 8, 8, Truth::Pillow},
        {"g1i.png", -1, -1, 0, Truth::Pillow},   {"g8i.png", -1, -1, 0, Truth::Pillow},
        {"rgb8i.png", -1, -1, 0, Truth::Pillow}, {"rgba8i.png", -1, -1, 0, Truth::Pillow},
        {"p4ti.png", -1, -1, 0, Truth::Pillow},  {"ga8i.png", -1, -1, 0, Truth::Pillow},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File(c.name);
        std::vector<uint8_t> file = Bytes(path);
        bool interlacedCopy = c.colorType < 0;
        if (interlacedCopy) {
            ASSERT_EQ(IhdrInterlace(file), 1);
        } else {
            ASSERT_EQ(IhdrColorType(file), c.colorType);
            ASSERT_EQ(IhdrDepth(file), c.depth);
        }
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.FormatId(), imaging::kFormatPng);
        if (!interlacedCopy) {
            EXPECT_EQ(image.Bpp(), c.bpp);
        }
        if (c.colorType == 0) {
            EXPECT_TRUE(image.IsGrayScale());
        }
        RgbaPixels ours = ToRgba(image);
        if (c.truth == Truth::Pillow) {
            RgbaPixels pillow = DecodeWithPillow(path);
            ASSERT_TRUE(pillow.Valid());
            EXPECT_EQ(CountDifferentPixels(ours, pillow), 0u);
        } else {
            RgbaPixels magickPx = testsupport::DecodeWithImageMagick(path);
            ASSERT_TRUE(magickPx.Valid());
            EXPECT_LE(testsupport::MaxDifference(ours, magickPx), 1);
        }
    }
}

TEST(PngCodec, WriterKeepsDepthAndRoundTripsExactly) {
    TempDir dir;
    struct Case {
        const char* name;
        int bpp;
        bool gray;       // gray ramp palette, else coloured
        bool alpha;      // alpha plane
        bool clearEntry; // palette entry 1 transparent
        int colorType, depth;
        const char* pillowMode;
    };
    const Case cases[] = {
        {"bw", 1, true, false, false, 0, 1, "1"},
        {"gray4", 4, true, false, false, 0, 4, "L"},
        {"gray8", 8, true, false, false, 0, 8, "L"},
        {"pal1", 1, false, false, false, 3, 1, "P"},
        {"pal4", 4, false, false, false, 3, 4, "P"},
        {"pal8", 8, false, false, false, 3, 8, "P"},
        {"pal8clear", 8, false, false, true, 3, 8, "P"},
        {"gray8alpha", 8, true, true, false, 4, 8, "LA"},
        {"pal4alpha", 4, false, true, false, 6, 8, "RGBA"},
        {"rgb", 24, false, false, false, 2, 8, "RGB"},
        {"rgba", 24, false, true, false, 6, 8, "RGBA"},
    };
    for (const Case& c : cases) {
        for (int option : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (option ? " interlaced" : ""));
            Image src;
            const int w = 45, h = 29;
            if (c.bpp == 24) {
                MakePhoto(src, w, h);
            } else {
                ASSERT_TRUE(src.Create(w, h, c.bpp));
                int n = 1 << c.bpp;
                if (!c.gray) {
                    std::vector<Rgba> palette;
                    for (int i = 0; i < n; ++i)
                        palette.push_back(
                            {uint8_t(i * 53), uint8_t(i * 91), uint8_t(255 - i * 17), 255});
                    if (c.clearEntry) palette[1].a = 0;
                    src.SetPalette(palette);
                }
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        src.Row(y)[x] = uint8_t((x * 5 + y * 3) % n);
            }
            if (c.alpha) {
                src.AlphaCreate();
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        src.AlphaRow(y)[x] = uint8_t(x * 5 + y);
            }
            src.SetXDpi(300);
            src.SetYDpi(200);
            std::vector<uint8_t> bytes = EncodePng(src, option);
            EXPECT_EQ(IhdrColorType(bytes), c.colorType);
            EXPECT_EQ(IhdrDepth(bytes), c.depth);
            EXPECT_EQ(IhdrInterlace(bytes), option);
            std::string path = dir.File(std::string(c.name) + std::to_string(option) + ".png");
            WriteBytes(path, bytes);
            EXPECT_EQ(PillowMode(path), c.pillowMode);
            RgbaPixels pillow = DecodeWithPillow(path);
            ASSERT_TRUE(pillow.Valid());
            EXPECT_EQ(CountDifferentPixels(ToRgba(src), pillow), 0u);
            Image back;
            ASSERT_TRUE(back.Decode(bytes)) << back.LastError();
            if (c.colorType != 6 || c.bpp == 24) {
                EXPECT_EQ(back.Bpp(), c.bpp);
            }
            EXPECT_EQ(CountDifferentPixels(ToRgba(src), ToRgba(back)), 0u);
            EXPECT_EQ(back.XDpi(), 300);
            EXPECT_EQ(back.YDpi(), 200);
        }
    }
    // ImageMagick agrees on depth and interlacing.
    Image bw;
    ASSERT_TRUE(bw.Create(20, 10, 1));
    std::string path = dir.File("bw.png");
    WriteBytes(path, EncodePng(bw, 1));
    std::string verbose = testsupport::Run("identify -verbose " + ShellQuote(path)).output;
    EXPECT_NE(verbose.find("png:IHDR.bit-depth-orig: 1"), std::string::npos);
    EXPECT_NE(verbose.find("Interlace: PNG"), std::string::npos);
}

TEST(PngCodec, LimitsStopHugeAndOversizedFilesEarly) {
    LimitsGuard guard;
    // Sides within libpng's limit but far too many pixels: our size check.
    for (int interlace : {0, 1}) {
        Image image;
        EXPECT_FALSE(image.Decode(HandMadePng(900000, 900000, interlace, GrayIdat(4, 4))));
        EXPECT_NE(image.LastError().find("too large"), std::string::npos) << image.LastError();
        EXPECT_TRUE(image.Pixels().empty());
    }
    // A very wide interlaced file beyond the side limit: libpng's user limit.
    {
        Image image;
        EXPECT_FALSE(codectest::DecodeWith(imaging::kPngCodec,
                                           HandMadePng(2000000, 1, 1, GrayIdat(4, 1)), image));
        EXPECT_FALSE(image.LastError().empty());
    }
    imaging::CurrentLimits().maxSide = 1000;
    {
        Image image;
        EXPECT_FALSE(codectest::DecodeWith(imaging::kPngCodec,
                                           HandMadePng(1001, 2, 0, GrayIdat(1001, 2)), image));
        EXPECT_FALSE(image.LastError().empty());
        EXPECT_TRUE(image.Decode(HandMadePng(1000, 2, 0, GrayIdat(1000, 2)))) << image.LastError();
    }
    // Thousands of small unknown chunks cost nothing: they are dropped and the picture kept.
    {
        Image image;
        std::vector<uint8_t> many = HandMadePng(16, 8, 0, GrayIdat(16, 8), 5000, 4);
        EXPECT_TRUE(codectest::DecodeWith(imaging::kPngCodec, many, image)) << image.LastError();
        EXPECT_EQ(image.Width(), 16);
    }
}

// The PNG limits reach libpng: a colour profile above the chunk size limit is refused while the
// same profile under it is kept; beyond the chunk count limit, palette suggestions (sPLT) are
// not stored; text chunks are skipped unread whatever they decompress to. Every chunk here is
// valid (right CRC, well-formed contents), so only the limits make the difference. libpng's own
// defaults equal ours, so each case lowers a limit to show it is the one in force.
TEST(PngCodec, ChunkLimitsReachLibpng) {
    LimitsGuard guard;
    const std::vector<uint8_t> idat = GrayIdat(16, 8);
    // A gray profile whose tone curve is a 3000-entry table: about 6 KB, valid for Little CMS.
    const std::vector<uint8_t> profile = GrayProfileWithTable(3000);
    ASSERT_GT(profile.size(), 6000u);
    const std::vector<uint8_t> withProfile = PngWithChunks(16, 8, {{"iCCP", IccpChunk(profile)}}, idat);
    {
        Image image;
        ASSERT_TRUE(codectest::DecodeWith(imaging::kPngCodec, withProfile, image)) << image.LastError();
        EXPECT_EQ(image.IccProfile(), profile) << "the profile itself must be one we keep";
    }
    imaging::CurrentLimits().maxPngChunkSize = 4000;
    {
        Image image;
        ASSERT_TRUE(codectest::DecodeWith(imaging::kPngCodec, withProfile, image)) << image.LastError();
        EXPECT_EQ(image.Width(), 16);
        EXPECT_TRUE(image.IccProfile().empty()) << "a profile above the chunk size limit was kept";
        // Other chunks above the size limit are dropped too, never the picture.
        for (const auto& chunk : Chunks{{"sPLT", SpltChunk("big", 1000)},
                                        {"zTXt", ZtxtChunk("Comment", NoiseText(8000))},
                                        {"pvTe", std::vector<uint8_t>(6000, 7)}}) {
            ASSERT_GT(chunk.second.size(), 4000u);
            EXPECT_TRUE(codectest::DecodeWith(imaging::kPngCodec, PngWithChunks(16, 8, {chunk}, idat), image))
                << chunk.first << ": " << image.LastError();
            EXPECT_EQ(image.Width(), 16) << chunk.first;
        }
    }
    imaging::CurrentLimits() = guard.saved;

    // 200 sPLT chunks of 5000 entries each: libpng would keep about 10 MB of them, the count
    // limit keeps a few. What libpng holds is measured while the rows are read, when every
    // chunk before the pixels has been handled and none yet freed.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> palettes;
    for (int i = 0; i < 200; ++i) palettes.push_back({"sPLT", SpltChunk("suggestion " + std::to_string(i), 5000)});
    imaging::CurrentLimits().maxPngChunks = 8;
    EXPECT_LT(HeapGrowthWhileReadingRows(PngWithChunks(16, 8, palettes, idat)), size_t(3) << 20)
        << "sPLT chunks beyond the count limit were stored";
    imaging::CurrentLimits() = guard.saved;

    // 50 zTXt chunks, each 2 MB of text compressed to a few KB: skipped unread.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> texts;
    for (int i = 0; i < 50; ++i) texts.push_back({"zTXt", ZtxtChunk("Comment", std::string(2'000'000, 'a' + i % 26))});
    EXPECT_LT(HeapGrowthWhileReadingRows(PngWithChunks(16, 8, texts, idat)), size_t(3) << 20)
        << "compressed text was expanded";
}

TEST(PngCodec, HeaderOnlyReadsSizeAndDepthWithoutPixels) {
    Image src;
    ASSERT_TRUE(src.Create(300, 200, 4));
    std::vector<uint8_t> bytes = EncodePng(src);
    Image header;
    header.SetHeaderOnly(true);
    ASSERT_TRUE(header.Decode(bytes));
    EXPECT_EQ(header.Width(), 300);
    EXPECT_EQ(header.Height(), 200);
    EXPECT_EQ(header.Bpp(), 4);
    EXPECT_TRUE(header.Pixels().empty());
}

TEST(PngCodec, DamagedFilesFailCleanly) {
    Image photo;
    MakePhoto(photo, 80, 60);
    photo.AlphaCreate();
    for (int option : {0, 1}) {
        std::vector<uint8_t> bytes = EncodePng(photo, option);
        codectest::ExpectCutCopiesFail(imaging::kPngCodec, bytes);
        codectest::ExpectFlippedCopiesSurvive(imaging::kPngCodec, bytes);
    }
    Image pal;
    ASSERT_TRUE(pal.Create(33, 17, 4));
    std::vector<uint8_t> bytes = EncodePng(pal);
    codectest::ExpectCutCopiesFail(imaging::kPngCodec, bytes);
    codectest::ExpectFlippedCopiesSurvive(imaging::kPngCodec, bytes);
}

TEST(PngCodec, OnePixelImagesOfEveryDepthRoundTrip) {
    for (int bpp : {1, 4, 8, 24}) {
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(std::to_string(bpp) + (alpha ? " with alpha" : ""));
            Image src;
            ASSERT_TRUE(src.Create(1, 1, bpp));
            if (bpp == 24) {
                src.Row(0)[0] = 10, src.Row(0)[1] = 200, src.Row(0)[2] = 30;
            } else {
                src.Row(0)[0] = uint8_t((1 << bpp) - 1);
            }
            if (alpha) {
                src.AlphaCreate();
                src.AlphaRow(0)[0] = 77;
            }
            Image back;
            ASSERT_TRUE(back.Decode(EncodePng(src))) << back.LastError();
            EXPECT_EQ(CountDifferentPixels(ToRgba(src), ToRgba(back)), 0u);
        }
    }
}
