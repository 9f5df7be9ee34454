// SPDX-License-Identifier: GPL-3.0-or-later
// Windows metafiles: hand-made WMF files drawn through libwmf, hand-made EMF files drawn by
// our renderer, and hostile record sizes that must fail before anything is drawn.
#include "codec_damage.h"
#include "imaging/bytereader.h"
#include "imaging/codecs/wmf.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;
using imaging::Rgba;

namespace {

// ---- WMF ----

/// Builds a WMF: optional placeable header, the standard header, records, end record.
class WmfBuilder {
  public:
    /// A record of 16-bit parameter words (given in file order).
    WmfBuilder& Rec(uint16_t function, std::initializer_list<int> params) {
        return Rec(function, std::vector<int>(params));
    }
    WmfBuilder& Rec(uint16_t function, const std::vector<int>& params) {
        imaging::PutU32LE(records_, uint32_t(3 + params.size()));
        imaging::PutU16LE(records_, function);
        for (int p : params)
            imaging::PutU16LE(records_, uint32_t(uint16_t(int16_t(p))));
        return *this;
    }
    WmfBuilder& Raw(const std::vector<uint8_t>& bytes) {
        records_.insert(records_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    WmfBuilder& SolidBrush(uint32_t colorRef) {
        imaging::PutU32LE(records_, 7);
        imaging::PutU16LE(records_, 0x02FC); // CreateBrushIndirect
        imaging::PutU16LE(records_, 0);      // solid
        imaging::PutU32LE(records_, colorRef);
        imaging::PutU16LE(records_, 0);
        return *this;
    }
    WmfBuilder& NullPen() {
        imaging::PutU32LE(records_, 8);
        imaging::PutU16LE(records_, 0x02FA); // CreatePenIndirect
        imaging::PutU16LE(records_, 5);      // PS_NULL
        imaging::PutU32LE(records_, 0);
        imaging::PutU32LE(records_, 0);
        return *this;
    }
    WmfBuilder& Window(int x, int y, int w, int h) {
        Rec(0x020B, {y, x});        // SetWindowOrg
        return Rec(0x020C, {h, w}); // SetWindowExt
    }
    WmfBuilder& Rectangle(int left, int top, int right, int bottom) {
        return Rec(0x041B, {bottom, right, top, left});
    }

    std::vector<uint8_t> Bytes(bool placeable, int left = 0, int top = 0, int right = 0,
                               int bottom = 0, int inch = 1440, bool withEnd = true) const {
        std::vector<uint8_t> out;
        if (placeable) {
            imaging::PutU32LE(out, 0x9AC6CDD7);
            imaging::PutU16LE(out, 0);
            for (int v : {left, top, right, bottom})
                imaging::PutU16LE(out, uint32_t(uint16_t(int16_t(v))));
            imaging::PutU16LE(out, uint32_t(inch));
            imaging::PutU32LE(out, 0);
            uint16_t sum = 0;
            for (size_t i = 0; i < 20; i += 2)
                sum ^= uint16_t(out[i] | (out[i + 1] << 8));
            imaging::PutU16LE(out, sum);
        }
        std::vector<uint8_t> body = records_;
        if (withEnd) {
            imaging::PutU32LE(body, 3);
            imaging::PutU16LE(body, 0);
        }
        imaging::PutU16LE(out, 1);      // in memory
        imaging::PutU16LE(out, 9);      // header words
        imaging::PutU16LE(out, 0x0300); // version
        imaging::PutU32LE(out, uint32_t((18 + body.size()) / 2));
        imaging::PutU16LE(out, 4); // objects
        imaging::PutU32LE(out, 8); // largest record, words
        imaging::PutU16LE(out, 0);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

  private:
    std::vector<uint8_t> records_;
};

/// Red rectangle filling the middle half of a 2000 x 1000 window, no outline.
WmfBuilder RedRectangle() {
    WmfBuilder b;
    b.Window(0, 0, 2000, 1000).SolidBrush(0x000000FF).Rec(0x012D, {0}).NullPen().Rec(0x012D, {1});
    b.Rectangle(500, 250, 1500, 750);
    return b;
}

Rgba At(const Image& image, int x, int rowFromTop) {
    return image.GetPixelColor(x, image.Height() - 1 - rowFromTop);
}

const Rgba kRed{255, 0, 0, 255};
const Rgba kWhite{255, 255, 255, 255};

TEST(Wmf, PlaceableFileIsDrawnAtNinetySixDpiOnWhite) {
    // 2000 x 1000 units at 1000 an inch: 2 x 1 inches, so 192 x 96 pixels.
    std::vector<uint8_t> bytes = RedRectangle().Bytes(true, 0, 0, 2000, 1000, 1000);
    Image image;
    ASSERT_TRUE(image.Decode(bytes)) << image.LastError();
    EXPECT_EQ(image.FormatId(), imaging::kFormatWmf);
    ASSERT_EQ(image.Width(), 192);
    ASSERT_EQ(image.Height(), 96);
    EXPECT_EQ(image.Bpp(), 24);
    EXPECT_EQ(At(image, 96, 48), kRed);
    EXPECT_EQ(At(image, 60, 30), kRed);
    EXPECT_EQ(At(image, 5, 5), kWhite);
    EXPECT_EQ(At(image, 20, 48), kWhite);
    EXPECT_EQ(At(image, 170, 90), kWhite);

    Image header;
    header.SetHeaderOnly(true);
    ASSERT_TRUE(header.Decode(bytes)) << header.LastError();
    EXPECT_EQ(header.Width(), 192);
    EXPECT_EQ(header.Height(), 96);
    EXPECT_TRUE(header.Pixels().empty());
}

TEST(Wmf, FileWithoutPlaceableHeaderIsFramedByWhatItDraws) {
    std::vector<uint8_t> bytes = RedRectangle().Bytes(false);
    Image image;
    ASSERT_TRUE(image.Decode(bytes)) << image.LastError();
    ASSERT_GT(image.Width(), 10);
    ASSERT_GT(image.Height(), 5);
    // The drawn extent is the rectangle itself: twice as wide as high.
    EXPECT_NEAR(double(image.Width()) / image.Height(), 2.0, 0.1);
    EXPECT_EQ(At(image, image.Width() / 2, image.Height() / 2), kRed);
}

TEST(Wmf, HugeFrameIsCappedKeepingTheAspect) {
    // 30000 x 15000 units at 10 an inch would be 288000 pixels wide.
    std::vector<uint8_t> bytes = RedRectangle().Bytes(true, 0, 0, 30000, 15000, 10);
    Image header;
    header.SetHeaderOnly(true);
    ASSERT_TRUE(header.Decode(bytes)) << header.LastError();
    EXPECT_EQ(header.Width(), 4096);
    EXPECT_EQ(header.Height(), 2048);
}

TEST(Wmf, ContentWinsOverTheFileName) {
    TempDir dir;
    std::string path = dir.File("drawing.jpg");
    WriteBytes(path, RedRectangle().Bytes(true, 0, 0, 2000, 1000, 1000));
    Image image;
    ASSERT_TRUE(image.Load(path, imaging::kFormatJpeg)) << image.LastError();
    EXPECT_EQ(image.FormatId(), imaging::kFormatWmf);
}

TEST(Wmf, HostileRecordSizesFailBeforeDrawing) {
    auto withRecord = [](uint32_t words, uint16_t function, size_t payloadBytes) {
        WmfBuilder b = RedRectangle();
        std::vector<uint8_t> rec;
        imaging::PutU32LE(rec, words);
        imaging::PutU16LE(rec, function);
        rec.resize(rec.size() + payloadBytes, 0);
        b.Raw(rec);
        return b;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"record past the end",
         withRecord(1000, 0x041B, 8).Bytes(true, 0, 0, 2000, 1000, 1000, false), "past the end"},
        {"huge record size", withRecord(0xFFFFFFFFu, 0x0F43, 8).Bytes(true, 0, 0, 2000, 1000, 1000),
         "past the end"},
        {"record size zero", withRecord(0, 0x041B, 8).Bytes(true, 0, 0, 2000, 1000, 1000),
         "record size"},
        {"no end record", RedRectangle().Bytes(true, 0, 0, 2000, 1000, 1000, false), "truncated"},
        {"empty frame", RedRectangle().Bytes(true, 0, 0, 0, 1000, 1000), "frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        EXPECT_FALSE(image.Decode(c.bytes));
        EXPECT_NE(image.LastError().find(c.reason), std::string::npos) << image.LastError();
    }
}

TEST(Wmf, TruncatedAndCorruptedFilesFailCleanlyOrDecode) {
    WmfBuilder b = RedRectangle();
    // A polygon and a line make the record mix a little richer.
    b.Rec(0x0324, {4, 100, 100, 400, 100, 400, 400, 100, 400}); // Polygon
    b.Rec(0x0214, {900, 1900}).Rec(0x0213, {10, 10});           // MoveTo, LineTo
    std::vector<uint8_t> good = b.Bytes(true, 0, 0, 2000, 1000, 1000);
    Image image;
    ASSERT_TRUE(image.Decode(good)) << image.LastError();
    codectest::ExpectCutCopiesFail(imaging::kWmfCodec, good, 0, 3);
    codectest::ExpectFlippedCopiesSurvive(imaging::kWmfCodec, good, 200);
}

TEST(Wmf, MissingFontsAreNamed) {
    TempDir fonts;
    const std::string empty = imaging::MissingWmfFonts(fonts.Path().string());
    for (const char* part : {"NimbusSans-Regular.t1", "NimbusRoman-Bold.t1",
                             "StandardSymbolsPS.t1", "fonts-urw-base35"})
        EXPECT_NE(empty.find(part), std::string::npos) << part << " in: " << empty;

    // Every file there but one: only that one is named.
    const std::vector<std::string> all = {
        "NimbusRoman-Regular.t1",    "NimbusRoman-Italic.t1",    "NimbusRoman-Bold.t1",
        "NimbusRoman-BoldItalic.t1", "NimbusSans-Regular.t1",    "NimbusSans-Italic.t1",
        "NimbusSans-Bold.t1",        "NimbusSans-BoldItalic.t1", "NimbusMonoPS-Regular.t1",
        "NimbusMonoPS-Italic.t1",    "NimbusMonoPS-Bold.t1",     "NimbusMonoPS-BoldItalic.t1",
        "StandardSymbolsPS.t1"};
    for (const std::string& name : all)
        if (name != "NimbusSans-Bold.t1") std::ofstream(fonts.File(name)) << "x";
    const std::string one = imaging::MissingWmfFonts(fonts.Path().string());
    EXPECT_NE(one.find("NimbusSans-Bold.t1"), std::string::npos) << one;
    EXPECT_EQ(one.find("NimbusSans-Regular.t1"), std::string::npos) << one;
    std::ofstream(fonts.File("NimbusSans-Bold.t1")) << "x";
    EXPECT_EQ(imaging::MissingWmfFonts(fonts.Path().string()), "");

    // On this machine: either the fonts are there and a file draws, or reading says why not.
    Image image;
    const bool drawn = image.Decode(RedRectangle().Bytes(true, 0, 0, 2000, 1000, 1000));
    const std::string missing = imaging::MissingWmfFonts();
    if (missing.empty())
        EXPECT_TRUE(drawn) << image.LastError();
    else
        EXPECT_NE(image.LastError().find(missing), std::string::npos) << image.LastError();
}

/// A 400 x 400 picture, one logical unit a pixel, that fills red without an outline;
/// `drawing` adds the records under test.
std::vector<uint8_t> SmallPicture(const std::function<void(WmfBuilder&)>& drawing) {
    WmfBuilder b;
    b.Window(0, 0, 100, 100).SolidBrush(0x000000FF).Rec(0x012D, {0}).NullPen().Rec(0x012D, {1});
    drawing(b);
    return b.Bytes(true, 0, 0, 400, 400, 96);
}

TEST(Wmf, DrawingWorkIsBoundedByTheCanvas) {
    // What a drawing costs is its size in pixels, wherever it lies: the raster back end draws
    // shapes, wide pens, scaled bitmaps and glyphs over their whole extent. A picture that
    // would paint its canvas dozens of times over fails instead of drawing for minutes.
    const std::string missing = imaging::MissingWmfFonts();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const int kFar = 32000; // logical units and pixels: far beyond the 400-pixel picture

    WmfBuilder fullCanvas;
    fullCanvas.Window(0, 0, 4096, 4096).SolidBrush(0x000000FF).Rec(0x012D, {0});
    fullCanvas.NullPen().Rec(0x012D, {1});
    for (int i = 0; i < 1000; ++i)
        fullCanvas.Rectangle(0, 0, 4096, 4096);

    std::vector<int> star = {2000}; // points alternating far out and near the middle
    for (int k = 0; k < 2000; ++k) {
        const double a = k * 3.14159265358979 / 1000, r = k % 2 ? 10 : kFar;
        star.push_back(int(std::clamp(50 + r * std::cos(a), -32000.0, 32000.0)));
        star.push_back(int(std::clamp(50 + r * std::sin(a), -32000.0, 32000.0)));
    }
    // StretchDIBits (SRCCOPY): one red pixel over 32000 x 32000.
    const std::vector<int> stretched = {0x0020, 0x00CC, 0, 1, 1, 0, 0, kFar, kFar, -kFar / 2,
                                        -kFar / 2, 40, 0, 1, 0, 1, 0, 1, 24, 0, 0, 4, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0};
    const std::vector<uint8_t> smallRectangles = SmallPicture([](WmfBuilder& b) {
        for (int i = 0; i < 1000; ++i)
            b.Rectangle(i % 80, i / 20, i % 80 + 10, i / 20 + 10);
    });
    const auto widePen = [](WmfBuilder& b, int width) {
        b.Rec(0x02FA, {0, width, 0, 0x00FF, 0}).Rec(0x012D, {2});
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool draws;
    } cases[] = {
        {"1000 rectangles over the whole 4096 x 4096 canvas",
         fullCanvas.Bytes(true, 0, 0, 4096, 4096, 96), false},
        {"a rectangle far larger than the picture",
         SmallPicture([&](WmfBuilder& b) { b.Rectangle(-kFar, -kFar, kFar, kFar); }), false},
        {"a rounded rectangle far larger than the picture",
         SmallPicture([&](WmfBuilder& b) { b.Rec(0x061C, {10, 10, kFar, kFar, -kFar, -kFar}); }),
         false},
        {"a pie far larger than the picture", SmallPicture([&](WmfBuilder& b) {
             b.Rec(0x081A, {0, kFar, kFar, 0, kFar, kFar, -kFar, -kFar});
         }),
         false},
        {"a pattern fill far larger than the picture", SmallPicture([&](WmfBuilder& b) {
             b.Rec(0x061D, {0x0021, 0x00F0, kFar, kFar, -kFar / 2, -kFar / 2}); // PATCOPY
         }),
         false},
        {"a polygon of 2000 points reaching far out",
         SmallPicture([&](WmfBuilder& b) { b.Rec(0x0324, star); }), false},
        {"a line with a pen 3000 pixels wide", SmallPicture([&](WmfBuilder& b) {
             widePen(b, 3000);
             b.Rec(0x0214, {-kFar, -kFar}).Rec(0x0213, {kFar, kFar});
         }),
         false},
        // The back end makes a brush image of the pen's width squared for it (a fuzz find).
        {"a short line with a pen 28000 pixels wide", SmallPicture([&](WmfBuilder& b) {
             widePen(b, 28000);
             b.Rec(0x0214, {10, 10}).Rec(0x0213, {12, 10});
         }),
         false},
        {"text in a font 30000 pixels high", SmallPicture([&](WmfBuilder& b) {
             b.Rec(0x02FB, {-30000, 0, 0, 0, 400, 0, 0, 0, 0, 'A' | 'r' << 8, 'i' | 'a' << 8, 'l', 0});
             b.Rec(0x012D, {2});
             b.Rec(0x0521, {8, 'W' | 'W' << 8, 'W' | 'W' << 8, 'W' | 'W' << 8, 'W' | 'W' << 8, 10, 10});
         }),
         false},
        {"a one-pixel bitmap stretched far beyond the picture",
         SmallPicture([&](WmfBuilder& b) { b.Rec(0x0F43, stretched); }), false},
        // Ordinary pictures, and what the back end clips to the canvas itself.
        {"1000 small rectangles", smallRectangles, true},
        {"an ellipse far larger than the picture",
         SmallPicture([&](WmfBuilder& b) { b.Rec(0x0418, {kFar, kFar, -kFar, -kFar}); }), true},
        {"a thin line far beyond the picture", SmallPicture([&](WmfBuilder& b) {
             widePen(b, 0);
             b.Rec(0x0214, {-kFar, -kFar}).Rec(0x0213, {kFar, kFar});
         }),
         true},
        {"a pen 40 pixels wide along the picture", SmallPicture([&](WmfBuilder& b) {
             widePen(b, 40);
             for (int i = 0; i < 50; ++i)
                 b.Rec(0x0214, {0, 8 * i}).Rec(0x0213, {400, 8 * i});
         }),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        const bool drawn = image.Decode(c.bytes);
        EXPECT_EQ(drawn, c.draws) << image.LastError();
        if (!c.draws) {
            EXPECT_NE(image.LastError().find("too complex"), std::string::npos) << image.LastError();
        }
    }
    // What is drawn is drawn right: the rectangles are red, the corner outside them white.
    Image small;
    ASSERT_TRUE(small.Decode(smallRectangles)) << small.LastError();
    EXPECT_EQ(At(small, 50, 30), kRed);
    EXPECT_EQ(At(small, 390, 390), kWhite);
}

TEST(Wmf, BitmapsLibwmfCannotReadAreRefused) {
    // libwmf trusts a bitmap's header: a header size of 0 sends its reader into an endless
    // loop (a fuzz find), and the size decides what it allocates.
    const std::string missing = imaging::MissingWmfFonts();
    if (!missing.empty()) GTEST_SKIP() << missing;
    // StretchDIBits (SRCCOPY) of a 2 x 2 red bitmap onto 50 x 50 pixels at (10, 10).
    auto stretched = [](int headerSize, int width, int height, int bits) {
        std::vector<int> words = {0x0020, 0x00CC, 0, 2, 2, 0, 0, 50, 50, 10, 10};
        for (int v : {headerSize, 0, width, width >> 16, height, height >> 16, 1, bits, 0, 0, 16, 0,
                      0, 0, 0, 0, 0, 0, 0, 0})
            words.push_back(int16_t(uint16_t(v)));
        for (int row = 0; row < 2; ++row) // two red pixels and padding, a row
            for (int v : {0x0000, 0x00FF, 0xFF00, 0x0000})
                words.push_back(int16_t(uint16_t(v)));
        return SmallPicture([&](WmfBuilder& b) { b.Rec(0x0F43, words); });
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool draws;
    } cases[] = {
        {"a plain 2 x 2 bitmap", stretched(40, 2, 2, 24), true},
        {"header size 0", stretched(0, 2, 2, 24), false},
        {"header size past the record", stretched(4000, 2, 2, 24), false},
        {"width 0", stretched(40, 0, 2, 24), false},
        {"60000 x 60000 pixels", stretched(40, 60000, 60000, 24), false},
        {"7 bits a pixel", stretched(40, 2, 2, 7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        const bool drawn = image.Decode(c.bytes);
        EXPECT_EQ(drawn, c.draws) << image.LastError();
        if (c.draws) {
            EXPECT_EQ(At(image, 30, 30), kRed);
            EXPECT_EQ(At(image, 100, 100), kWhite);
        } else {
            EXPECT_NE(image.LastError().find("bad bitmap"), std::string::npos) << image.LastError();
        }
    }
}

TEST(Wmf, WrittenMetafileHoldsThePictureAtItsSize) {
    // A placeable metafile of one bitmap: our reader (libwmf) draws it back at its size;
    // libwmf smooths the bitmap as it draws, so the pixels come back close, not equal.
    Image photo;
    MakePhoto(photo, 64, 40);
    std::vector<uint8_t> out;
    ASSERT_TRUE(photo.Encode(out, imaging::kFormatWmf)) << photo.LastError();
    Image back;
    ASSERT_TRUE(back.Decode(out)) << back.LastError();
    EXPECT_EQ(back.FormatId(), imaging::kFormatWmf);
    EXPECT_EQ(back.Width(), 64);
    EXPECT_EQ(back.Height(), 40);
    EXPECT_GE(Psnr(ToRgba(back), ToRgba(photo)), 20.0);
    // Only true colour is taken (the batch's depth step raises the rest), and sides above a
    // metafile's 16-bit coordinates are refused.
    Image gray;
    ASSERT_TRUE(gray.Create(4, 4, 8));
    EXPECT_FALSE(gray.Encode(out, imaging::kFormatWmf));
    Image wide;
    ASSERT_TRUE(wide.Create(32768, 1, 24));
    EXPECT_FALSE(wide.Encode(out, imaging::kFormatWmf));
    EXPECT_NE(wide.LastError().find("32767"), std::string::npos);
}

// ---- EMF ----

/// Builds an EMF whose reference device has 96 pixels an inch, so one device unit is one
/// pixel of the drawn picture when the frame starts at 0.
class EmfBuilder {
  public:
    EmfBuilder& Rec(uint32_t type, std::initializer_list<uint32_t> words) {
        return Rec(type, std::vector<uint32_t>(words));
    }
    EmfBuilder& Rec(uint32_t type, const std::vector<uint32_t>& words) {
        imaging::PutU32LE(records_, type);
        imaging::PutU32LE(records_, uint32_t(8 + 4 * words.size()));
        for (uint32_t w : words)
            imaging::PutU32LE(records_, w);
        ++count_;
        return *this;
    }
    /// Two 16-bit coordinates in one word.
    static uint32_t P16(int x, int y) {
        return uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16);
    }
    static uint32_t F(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    }

    EmfBuilder& Brush(uint32_t handle, uint32_t colorRef) {
        return Rec(39, {handle, 0, colorRef, 0}).Rec(37, {handle});
    }
    EmfBuilder& Pen(uint32_t handle, int width, uint32_t colorRef) {
        return Rec(38, {handle, 0, uint32_t(width), 0, colorRef}).Rec(37, {handle});
    }
    EmfBuilder& NullPen() { return Rec(37, {0x80000008u}); }
    EmfBuilder& Rectangle(int l, int t, int r, int b) {
        return Rec(43, {uint32_t(l), uint32_t(t), uint32_t(r), uint32_t(b)});
    }
    /// Any record list, counted, for hostile cases.
    EmfBuilder& Raw(const std::vector<uint8_t>& bytes) {
        records_.insert(records_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    /// Frame in 0.01 mm; 2540 is one inch (96 pixels).
    std::vector<uint8_t> Bytes(int frameRight = 5080, int frameBottom = 2540,
                               bool withEnd = true) const {
        std::vector<uint8_t> body = records_;
        if (withEnd) {
            for (uint32_t w : {14u, 20u, 0u, 0u, 20u})
                imaging::PutU32LE(body, w);
        }
        std::vector<uint8_t> out;
        imaging::PutU32LE(out, 1);
        imaging::PutU32LE(out, 88);
        for (int v : {0, 0, frameRight * 96 / 2540 - 1, frameBottom * 96 / 2540 - 1})
            imaging::PutU32LE(out, uint32_t(v));
        for (int v : {0, 0, frameRight, frameBottom})
            imaging::PutU32LE(out, uint32_t(v));
        imaging::PutU32LE(out, 0x464D4520);
        imaging::PutU32LE(out, 0x10000);
        imaging::PutU32LE(out, uint32_t(88 + body.size()));
        imaging::PutU32LE(out, uint32_t(count_ + 2));
        imaging::PutU16LE(out, 8);
        imaging::PutU16LE(out, 0);
        for (uint32_t v : {0u, 0u, 0u, 960u, 960u, 254u, 254u})
            imaging::PutU32LE(out, v);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

  private:
    std::vector<uint8_t> records_;
    int count_ = 0;
};

const Rgba kBlue{0, 0, 255, 255};
const Rgba kGreen{0, 128, 0, 255};

void DrawEmf(const EmfBuilder& b, Image& image) {
    ASSERT_TRUE(image.Decode(b.Bytes())) << image.LastError();
}

TEST(Emf, RectangleInDeviceUnitsCoversExactlyItsPixels) {
    EmfBuilder b;
    b.Brush(1, 0x0000FF).NullPen().Rectangle(48, 24, 144, 72);
    Image image;
    DrawEmf(b, image);
    EXPECT_EQ(image.FormatId(), imaging::kFormatWmf);
    ASSERT_EQ(image.Width(), 192);
    ASSERT_EQ(image.Height(), 96);
    EXPECT_EQ(image.Bpp(), 24);
    EXPECT_EQ(At(image, 48, 24), kRed);
    EXPECT_EQ(At(image, 143, 71), kRed);
    EXPECT_EQ(At(image, 47, 30), kWhite);
    EXPECT_EQ(At(image, 144, 30), kWhite);
    EXPECT_EQ(At(image, 100, 23), kWhite);
    EXPECT_EQ(At(image, 100, 72), kWhite);
}

TEST(Emf, MappingModesAndTransformsPlaceTheShapes) {
    { // Anisotropic: a 2000 x 1000 window on the 192 x 96 viewport.
        EmfBuilder b;
        b.Rec(17, {8}).Rec(9, {2000, 1000}).Rec(11, {192, 96});
        b.Brush(1, 0x0000FF).NullPen().Rectangle(500, 250, 1500, 750);
        Image image;
        DrawEmf(b, image);
        EXPECT_EQ(At(image, 50, 26), kRed);
        EXPECT_EQ(At(image, 140, 70), kRed);
        EXPECT_EQ(At(image, 45, 48), kWhite);
        EXPECT_EQ(At(image, 148, 48), kWhite);
    }
    { // HIMETRIC: 0.01 mm units with y pointing up, origin moved to the bottom left.
        EmfBuilder b;
        b.Rec(17, {3}).Rec(12, {0, 96});
        b.Brush(1, 0x0000FF)
            .NullPen()
            .Rectangle(1270, 1270, 2540, 2540); // 0.5 to 1 inch up and right
        Image image;
        DrawEmf(b, image);
        EXPECT_EQ(At(image, 70, 96 - 70), kRed);
        EXPECT_EQ(At(image, 40, 96 - 70), kWhite);
        EXPECT_EQ(At(image, 70, 96 - 40), kWhite);
    }
    { // World transform: scale by 2, then move 10 right.
        EmfBuilder b;
        b.Rec(35, {EmfBuilder::F(2), 0, 0, EmfBuilder::F(2), EmfBuilder::F(10), 0});
        b.Brush(1, 0x0000FF).NullPen().Rectangle(10, 10, 20, 20); // lands on 30..50 x 20..40
        Image image;
        DrawEmf(b, image);
        EXPECT_EQ(At(image, 31, 21), kRed);
        EXPECT_EQ(At(image, 49, 39), kRed);
        EXPECT_EQ(At(image, 25, 30), kWhite);
        EXPECT_EQ(At(image, 52, 30), kWhite);
    }
}

TEST(Emf, ShapesPensPathsAndFillModes) {
    EmfBuilder b;
    b.NullPen().Brush(1, 0xFF0000); // blue
    b.Rec(42, {10, 10, 50, 50});    // ellipse around (30, 30)
    b.Brush(2, 0x008000);           // green
    b.Rec(86, {0, 0, 0, 0, 3, EmfBuilder::P16(60, 10), EmfBuilder::P16(100, 10),
               EmfBuilder::P16(80, 50)});
    // Two nested squares drawn the same way round: a hole with ALTERNATE, solid with WINDING.
    auto squares = [](int x) {
        return std::vector<uint32_t>{0,
                                     0,
                                     0,
                                     0,
                                     2,
                                     8,
                                     4,
                                     4,
                                     EmfBuilder::P16(x, 55),
                                     EmfBuilder::P16(x + 30, 55),
                                     EmfBuilder::P16(x + 30, 85),
                                     EmfBuilder::P16(x, 85),
                                     EmfBuilder::P16(x + 10, 65),
                                     EmfBuilder::P16(x + 20, 65),
                                     EmfBuilder::P16(x + 20, 75),
                                     EmfBuilder::P16(x + 10, 75)};
    };
    b.Brush(3, 0x0000FF).Rec(91, squares(10));
    b.Rec(19, {2}).Rec(91, squares(50));
    // A wide blue line from (110, 20) to (180, 20), 10 pixels thick.
    b.Pen(4, 10, 0xFF0000)
        .Rec(87, {0, 0, 0, 0, 2, EmfBuilder::P16(110, 20), EmfBuilder::P16(180, 20)});
    // A closed path with a Bezier edge, filled green.
    b.NullPen().Rec(37, {2});
    b.Rec(59, {})
        .Rec(27, {110, 50})
        .Rec(88, {0, 0, 0, 0, 3, EmfBuilder::P16(130, 90), EmfBuilder::P16(160, 90),
                  EmfBuilder::P16(180, 50)});
    b.Rec(61, {}).Rec(60, {}).Rec(62, {0, 0, 0, 0});
    // A state saved, changed and restored: the last rectangle takes the blue brush back.
    b.Rec(37, {1}).Rec(33, {}).Rec(37, {2}).Rec(34, {0xFFFFFFFFu}).Rectangle(150, 80, 160, 90);

    Image image;
    DrawEmf(b, image);
    EXPECT_EQ(At(image, 30, 30), kBlue);
    EXPECT_EQ(At(image, 12, 12), kWhite); // outside the ellipse, inside its box
    EXPECT_EQ(At(image, 80, 20), kGreen);
    EXPECT_EQ(At(image, 62, 45), kWhite);
    EXPECT_EQ(At(image, 15, 60), kRed);
    EXPECT_EQ(At(image, 25, 70), kWhite); // the hole
    EXPECT_EQ(At(image, 65, 70), kRed);   // filled under WINDING
    EXPECT_EQ(At(image, 140, 18), kBlue);
    EXPECT_EQ(At(image, 140, 23), kBlue);
    EXPECT_EQ(At(image, 140, 28), kWhite);
    EXPECT_EQ(At(image, 145, 60), kGreen);
    EXPECT_EQ(At(image, 112, 75), kWhite); // outside the curve
    EXPECT_EQ(At(image, 155, 85), kBlue);
}

TEST(Emf, PiesFollowTheArcDirection) {
    // Both pies run from the radial at 3 o'clock to the one at 12 o'clock: counter-clockwise
    // that is the top-right quarter, clockwise the other three.
    EmfBuilder b;
    b.NullPen().Brush(1, 0x0000FF);
    b.Rec(47, {0, 0, 96, 96, 96, 48, 48, 0});
    b.Rec(57, {2}).Rec(47, {96, 0, 192, 96, 192, 48, 144, 0});
    b.Rec(57, {1}).Pen(2, 0, 0xFF0000);
    b.Rec(45, {10, 10, 86, 86, 86, 48, 10, 48}); // arc over the top half
    Image image;
    DrawEmf(b, image);
    EXPECT_EQ(At(image, 70, 25), kRed);
    EXPECT_EQ(At(image, 25, 25), kWhite);
    EXPECT_EQ(At(image, 70, 70), kWhite);
    EXPECT_EQ(At(image, 96 + 70, 25), kWhite);
    EXPECT_EQ(At(image, 96 + 25, 25), kRed);
    EXPECT_EQ(At(image, 96 + 70, 70), kRed);
    EXPECT_EQ(At(image, 48, 10), kBlue); // top of the arc
    EXPECT_NE(At(image, 48, 85), kBlue); // the arc's lower half is not drawn
}

TEST(Emf, SizeHeaderOnlyAndCap) {
    EmfBuilder b;
    b.Brush(1, 0x0000FF).Rectangle(0, 0, 10, 10);
    Image header;
    header.SetHeaderOnly(true);
    ASSERT_TRUE(header.Decode(b.Bytes())) << header.LastError();
    EXPECT_EQ(header.Width(), 192);
    EXPECT_EQ(header.Height(), 96);
    EXPECT_TRUE(header.Pixels().empty());
    // Two metres by one: capped at 4096 pixels a side.
    ASSERT_TRUE(header.Decode(b.Bytes(200000, 100000))) << header.LastError();
    EXPECT_EQ(header.Width(), 4096);
    EXPECT_EQ(header.Height(), 2048);

    Image blank; // no drawing records at all: a white page
    ASSERT_TRUE(blank.Decode(EmfBuilder().Bytes())) << blank.LastError();
    EXPECT_EQ(At(blank, 10, 10), kWhite);
}

TEST(Emf, OnlyUndrawnRecordsFailWithAMessage) {
    EmfBuilder text;
    text.Rec(84, {0, 0, 0, 0, 1, 0, 0, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0});
    Image image;
    EXPECT_FALSE(image.Decode(text.Bytes()));
    EXPECT_NE(image.LastError().find("not drawn"), std::string::npos) << image.LastError();
}

TEST(Emf, HostileRecordsFailCleanly) {
    auto record = [](uint32_t type, uint32_t size, size_t payload) {
        std::vector<uint8_t> r;
        imaging::PutU32LE(r, type);
        imaging::PutU32LE(r, size);
        r.resize(r.size() + payload, 0);
        return r;
    };
    EmfBuilder many;
    for (int i = 0; i < 200'001; ++i)
        many.Rec(18, {1}); // SetBkMode
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"size not a multiple of 4", EmfBuilder().Raw(record(43, 22, 14)).Bytes(), "record size"},
        {"size below the record head", EmfBuilder().Raw(record(43, 4, 0)).Bytes(), "record size"},
        {"record past the end", EmfBuilder().Raw(record(43, 4000, 16)).Bytes(5080, 2540, false),
         "past the end"},
        {"huge record size", EmfBuilder().Raw(record(81, 0xFFFFFFF0u, 16)).Bytes(), "past the end"},
        {"no end record", EmfBuilder().Rectangle(1, 1, 5, 5).Bytes(5080, 2540, false), "truncated"},
        {"point count beyond the record",
         EmfBuilder().Rec(87, {0, 0, 0, 0, 0x40000000u, EmfBuilder::P16(1, 1)}).Bytes(),
         "bad EMF record"},
        // A fuzz find: these failed without saying why.
        {"polyline shorter than its bounds and count", EmfBuilder().Rec(4, {0, 0}).Bytes(),
         "bad EMF record"},
        {"16-bit polygon without its count", EmfBuilder().Rec(86, {0, 0, 0, 0}).Bytes(),
         "bad EMF record"},
        {"too many records", many.Bytes(), "too many records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        EXPECT_FALSE(image.Decode(c.bytes));
        EXPECT_NE(image.LastError().find(c.reason), std::string::npos) << image.LastError();
    }
}

TEST(Emf, FarAwayAndDegenerateGeometryStaysBounded) {
    EmfBuilder b;
    b.Pen(1, 0, 0x000000);
    b.Rec(87, {0, 0, 0, 0, 2, EmfBuilder::P16(-32000, -32000), EmfBuilder::P16(32000, 32000)});
    b.Rec(4, {0, 0, 0, 0, 2, 0x80000000u, 0x80000000u, 0x7FFFFFFFu,
              0x7FFFFFFFu}); // extreme 32-bit points
    b.Rec(35, {EmfBuilder::F(1e30f), 0, 0, EmfBuilder::F(1e30f), 0, 0})
        .Rectangle(1, 1, 2, 2); // huge scale
    b.Rec(35, {EmfBuilder::F(0), 0, 0, EmfBuilder::F(0), 0, 0})
        .Rectangle(1, 1, 50, 50); // collapsed
    Image image;
    DrawEmf(b, image);
    EXPECT_EQ(image.Width(), 192);
    // The diagonal line crosses the canvas.
    EXPECT_EQ(At(image, 50, 50), (Rgba{0, 0, 0, 255}));
}

TEST(Emf, DrawingWorkIsBoundedByThePixelsPainted) {
    // Each pixel painted counts, not only each row crossed: a few records that each cover the
    // whole canvas add up to dozens of canvases and fail, many small shapes draw.
    constexpr int kSide = 4096, kFrame = kSide * 2540 / 96; // the largest canvas
    EmfBuilder full, ellipses, small, strokes;
    full.Brush(1, 0x0000FF).NullPen();
    ellipses.Brush(1, 0x0000FF).NullPen();
    small.Brush(1, 0x0000FF).NullPen();
    strokes.Pen(1, 200, 0x0000FF);
    for (int i = 0; i < 1000; ++i) {
        full.Rectangle(0, 0, kSide, kSide);
        ellipses.Rec(42, {uint32_t(-kSide), uint32_t(-kSide), 2 * kSide, 2 * kSide}); // covers it
        small.Rectangle(i % 180, i / 20, i % 180 + 8, i / 20 + 8);
        strokes.Rec(87, {0, 0, 0, 0, 2, EmfBuilder::P16(0, 0), EmfBuilder::P16(kSide, kSide)});
    }
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool draws;
    } cases[] = {
        {"1000 rectangles over the whole canvas", full.Bytes(kFrame, kFrame), false},
        {"1000 ellipses reaching beyond the canvas", ellipses.Bytes(kFrame, kFrame), false},
        {"1000 strokes 200 pixels wide across the canvas", strokes.Bytes(kFrame, kFrame), false},
        {"1000 small rectangles", small.Bytes(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        EXPECT_EQ(image.Decode(c.bytes), c.draws) << image.LastError();
        if (!c.draws) {
            EXPECT_NE(image.LastError().find("too complex"), std::string::npos) << image.LastError();
        } else {
            EXPECT_EQ(At(image, 4, 4), kRed);
            EXPECT_EQ(At(image, 190, 94), kWhite);
        }
    }
}

TEST(Emf, TruncatedAndCorruptedFilesFailCleanlyOrDecode) {
    EmfBuilder b;
    b.Rec(17, {8}).Rec(9, {2000, 1000}).Rec(11, {192, 96});
    b.Brush(1, 0x0000FF).Pen(2, 30, 0x00FF00).Rectangle(500, 250, 1500, 750);
    b.Rec(86, {0, 0, 0, 0, 3, EmfBuilder::P16(60, 10), EmfBuilder::P16(100, 10),
               EmfBuilder::P16(80, 50)});
    b.Rec(59, {})
        .Rec(27, {110, 50})
        .Rec(88, {0, 0, 0, 0, 3, EmfBuilder::P16(130, 90), EmfBuilder::P16(160, 90),
                  EmfBuilder::P16(180, 50)});
    b.Rec(60, {}).Rec(63, {0, 0, 0, 0});
    std::vector<uint8_t> good = b.Bytes();
    Image image;
    ASSERT_TRUE(image.Decode(good)) << image.LastError();
    codectest::ExpectCutCopiesFail(imaging::kWmfCodec, good, 0, 5);
    codectest::ExpectFlippedCopiesSurvive(imaging::kWmfCodec, good, 300);
}

} // namespace
