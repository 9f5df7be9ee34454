// Windows metafiles: hand-made WMF files drawn through libwmf, hand-made EMF files drawn by
// our renderer, and hostile record sizes that must fail before anything is drawn.
#include "imaging/bytereader.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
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
        imaging::PutU32LE(records_, uint32_t(3 + params.size()));
        imaging::PutU16LE(records_, function);
        for (int p : params) imaging::PutU16LE(records_, uint32_t(uint16_t(int16_t(p))));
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
        Rec(0x020B, {y, x}); // SetWindowOrg
        return Rec(0x020C, {h, w}); // SetWindowExt
    }
    WmfBuilder& Rectangle(int left, int top, int right, int bottom) {
        return Rec(0x041B, {bottom, right, top, left});
    }

    std::vector<uint8_t> Bytes(bool placeable, int left = 0, int top = 0, int right = 0, int bottom = 0,
                               int inch = 1440, bool withEnd = true) const {
        std::vector<uint8_t> out;
        if (placeable) {
            imaging::PutU32LE(out, 0x9AC6CDD7);
            imaging::PutU16LE(out, 0);
            for (int v : {left, top, right, bottom}) imaging::PutU16LE(out, uint32_t(uint16_t(int16_t(v))));
            imaging::PutU16LE(out, uint32_t(inch));
            imaging::PutU32LE(out, 0);
            uint16_t sum = 0;
            for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(out[i] | (out[i + 1] << 8));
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
        imaging::PutU16LE(out, 4);      // objects
        imaging::PutU32LE(out, 8);      // largest record, words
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

Rgba At(const Image& image, int x, int rowFromTop) { return image.GetPixelColor(x, image.Height() - 1 - rowFromTop); }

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
    header.SetEscape(1);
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
    header.SetEscape(1);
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
        {"record past the end", withRecord(1000, 0x041B, 8).Bytes(true, 0, 0, 2000, 1000, 1000, false), "past the end"},
        {"huge record size", withRecord(0xFFFFFFFFu, 0x0F43, 8).Bytes(true, 0, 0, 2000, 1000, 1000), "past the end"},
        {"record size zero", withRecord(0, 0x041B, 8).Bytes(true, 0, 0, 2000, 1000, 1000), "record size"},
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
    for (size_t cut = 1; cut < good.size(); cut += 3) {
        std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
        EXPECT_FALSE(image.Decode(part)) << "cut at " << cut;
        EXPECT_FALSE(image.LastError().empty());
    }
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
        if (image.Decode(bad))
            EXPECT_TRUE(image.IsValid());
        else
            EXPECT_FALSE(image.LastError().empty());
    }
}

TEST(Wmf, MetafilesAreNeverWritten) {
    Image image;
    ASSERT_TRUE(image.Create(4, 4, 24));
    std::vector<uint8_t> out;
    EXPECT_FALSE(image.Encode(out, imaging::kFormatWmf));
}

} // namespace
