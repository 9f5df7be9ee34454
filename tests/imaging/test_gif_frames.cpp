// SPDX-License-Identifier: GPL-3.0-or-later
// GIF files whose pictures other decoders read and ours once refused or showed otherwise: LZW
// streams whose table fills without a clear code, frames that do not cover the screen, pictures
// made of several blocks, image data that ends before the last pixel, and files with nothing
// to show. Fixtures come from a small generator of code streams and blocks (the encoders at
// hand never write these kinds), checked by Pillow where it reads them.
#include "support/testsupport.h"

#include "imaging/bytereader.h"
#include "imaging/codec.h"
#include "imaging/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;
using imaging::Rgba;

namespace {

using Bytes = std::vector<uint8_t>;

/// Image data for `indices`: the code size byte, then LZW codes in sub-blocks. The encoder
/// builds strings as every LZW encoder does; with `clearWhenFull` false it never sends a clear
/// code: once the table holds 4096 entries it goes on matching the strings it has (a deferred
/// clear, which some encoders use to keep a good table). `lastEntryUses` counts the codes of
/// the table's last entry (4095) it sent.
Bytes Lzw(const std::vector<uint8_t>& indices, int minCodeSize, bool clearWhenFull, int* lastEntryUses = nullptr,
          size_t* filledAt = nullptr) {
    const int clear = 1 << minCodeSize, end = clear + 1;
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2, width = minCodeSize + 1;
    Bytes packed;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](int code) {
        if (code == 4095 && lastEntryUses) ++*lastEntryUses;
        acc |= uint32_t(code) << bits;
        for (bits += width; bits >= 8; bits -= 8, acc >>= 8)
            packed.push_back(uint8_t(acc));
    };
    put(clear);
    int current = -1;
    for (size_t at = 0; at < indices.size(); ++at) {
        const uint8_t v = indices[at];
        if (current < 0) {
            current = v;
            continue;
        }
        auto found = table.find({current, v});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        put(current);
        if (next < 4096) {
            table[{current, v}] = next++;
            if (next == 4096 && filledAt) *filledAt = at;
            // The decoder widens its codes when its next free slot reaches the width's range,
            // one entry behind the encoder.
            if (next - 1 == (1 << width) && width < 12) ++width;
        } else if (clearWhenFull) {
            put(clear);
            table.clear();
            next = clear + 2, width = minCodeSize + 1;
        }
        current = v;
    }
    put(current);
    if (next < 4096 && next == (1 << width) && width < 12) ++width;
    put(end);
    if (bits > 0) packed.push_back(uint8_t(acc));
    Bytes out = {uint8_t(minCodeSize)};
    for (size_t i = 0; i < packed.size(); i += 255) {
        const size_t n = std::min<size_t>(255, packed.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), packed.begin() + long(i), packed.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
}

struct Gif {
    Bytes bytes;
    Gif(int w, int h, const std::vector<Rgba>& table, int background = 0) {
        for (char c : std::string("GIF89a"))
            bytes.push_back(uint8_t(c));
        imaging::PutU16LE(bytes, uint32_t(w));
        imaging::PutU16LE(bytes, uint32_t(h));
        int bits = 1;
        while ((1 << bits) < int(table.size()))
            ++bits;
        bytes.push_back(table.empty() ? 0 : uint8_t(0x80 | (bits - 1)));
        bytes.push_back(uint8_t(background));
        bytes.push_back(0);
        Colours(table, bits);
    }
    void Colours(const std::vector<Rgba>& table, int bits) {
        for (int i = 0; !table.empty() && i < (1 << bits); ++i) {
            const Rgba c = i < int(table.size()) ? table[size_t(i)] : Rgba{0, 0, 0, 255};
            bytes.insert(bytes.end(), {c.r, c.g, c.b});
        }
    }
    void Control(int delay, int transparent = -1) {
        bytes.insert(bytes.end(), {0x21, 0xF9, 4, uint8_t(transparent >= 0 ? 1 : 0), uint8_t(delay),
                                   uint8_t(delay >> 8), uint8_t(transparent >= 0 ? transparent : 0), 0});
    }
    void Block(int left, int top, int w, int h, const Bytes& data, const std::vector<Rgba>& local = {}) {
        bytes.push_back(0x2C);
        imaging::PutU16LE(bytes, uint32_t(left));
        imaging::PutU16LE(bytes, uint32_t(top));
        imaging::PutU16LE(bytes, uint32_t(w));
        imaging::PutU16LE(bytes, uint32_t(h));
        int bits = 1;
        while ((1 << bits) < int(local.size()))
            ++bits;
        bytes.push_back(local.empty() ? 0 : uint8_t(0x80 | (bits - 1)));
        Colours(local, bits);
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    Bytes Done() {
        Bytes b = bytes;
        b.push_back(0x3B);
        return b;
    }
};

std::vector<Rgba> Table(int n, int seed) {
    std::vector<Rgba> t;
    for (int i = 0; i < n; ++i)
        t.push_back(Rgba{uint8_t(i * 37 + seed), uint8_t(255 - i * 11), uint8_t(i * 5 + seed * 3), 255});
    return t;
}

RgbaPixels Pillow(const TempDir& dir, const Bytes& file) {
    const std::string path = dir.File("pillow.gif");
    WriteBytes(path, file);
    return DecodeWithPillow(path);
}

} // namespace

// A table that fills to 4096 codes without a clear code: the decoder goes on with the full
// table, changing nothing in it, as Pillow does. Noise-like pixels fill the table; a stretch of
// them repeated then uses its longest strings, the table's last entry among them.
TEST(GifFrames, FullTableWithoutAClearCodeKeepsDecoding) {
    TempDir dir;
    const int w = 320, h = 200;
    for (int bits : {2, 4, 8}) {
        std::vector<uint8_t> pixels;
        uint32_t state = 11;
        for (int i = 0; i < w * h / 2; ++i) {
            state = state * 1103515245u + 12345u;
            pixels.push_back(uint8_t((state >> 16) % (1u << bits)));
        }
        size_t filledAt = 0;
        Lzw(pixels, bits, false, nullptr, &filledAt);
        ASSERT_GT(filledAt, 100u) << "the noise does not fill the table";
        const std::vector<uint8_t> stretch(pixels.begin() + long(filledAt - 100), pixels.begin() + long(filledAt + 100));
        while (pixels.size() < size_t(w * h))
            pixels.insert(pixels.end(), stretch.begin(), stretch.begin() + long(std::min(stretch.size(), w * h - pixels.size())));
        for (bool clearWhenFull : {true, false}) {
            SCOPED_TRACE(std::to_string(bits) + (clearWhenFull ? " bits, clears when full" : " bits, never clears"));
            int lastEntryUses = 0;
            Gif gif(w, h, Table(1 << bits, 3));
            gif.Block(0, 0, w, h, Lzw(pixels, bits, clearWhenFull, &lastEntryUses));
            if (!clearWhenFull) ASSERT_GT(lastEntryUses, 0) << "the fixture never uses the last entry";
            const Bytes file = gif.Done();
            Image image;
            ASSERT_TRUE(image.Decode(file)) << image.LastError();
            EXPECT_EQ(image.Warning(), "");
            size_t wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    wrong += image.Row(y)[x] != pixels[size_t(y * w + x)];
            EXPECT_EQ(wrong, 0u);
            const RgbaPixels pillow = Pillow(dir, file);
            ASSERT_TRUE(pillow.Valid());
            EXPECT_EQ(CountDifferentPixels(ToRgba(image), pillow), 0u);
        }
    }
}

// The screen outside the first frame's block is transparent, as browsers and the expected
// images of other projects show it; the pixels of the block keep their colours, and a frame
// with a transparent entry still fills with that entry (no alpha plane). Pillow fills with
// entry 0 and ImageMagick crops to the block, so the blocks' pixels are compared with Pillow
// and the rest is checked by value.
TEST(GifFrames, ScreenOutsideTheFrameIsTransparent) {
    TempDir dir;
    struct Case {
        const char* name;
        int left, top, w, h;
        int transparent;
        bool local;
    };
    const Case cases[] = {
        {"inside, opaque", 2, 1, 4, 3, -1, false},
        {"inside, a transparent entry", 2, 1, 4, 3, 2, false},
        {"inside, its own colours", 1, 2, 5, 2, -1, true},
        {"partly off the screen", 5, 3, 6, 6, -1, false},
        {"the whole screen", 0, 0, 8, 6, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pixels;
        for (int i = 0; i < c.w * c.h; ++i)
            pixels.push_back(uint8_t((i * 5 + i / 3) % 4));
        Gif gif(8, 6, Table(4, 1), /*background*/ 3);
        if (c.transparent >= 0) gif.Control(0, c.transparent);
        gif.Block(c.left, c.top, c.w, c.h, Lzw(pixels, 2, true), c.local ? Table(4, 9) : std::vector<Rgba>{});
        const Bytes file = gif.Done();
        Image image;
        ASSERT_TRUE(image.Decode(file)) << image.LastError();
        EXPECT_EQ(image.Bpp(), 4);
        const bool covers = c.w == 8 && c.h == 6;
        EXPECT_EQ(image.HasAlpha(), !covers && c.transparent < 0);
        const RgbaPixels ours = ToRgba(image), pillow = Pillow(dir, file);
        ASSERT_TRUE(pillow.Valid());
        const std::vector<Rgba> colours = c.local ? Table(4, 9) : Table(4, 1);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                const size_t i = (size_t(y) * 8 + size_t(x)) * 4;
                const bool inside = x >= c.left && x < c.left + c.w && y >= c.top && y < c.top + c.h;
                const Rgba px{ours.data[i], ours.data[i + 1], ours.data[i + 2], ours.data[i + 3]};
                if (!inside) {
                    EXPECT_EQ(px.a, 0) << x << "," << y;
                    continue;
                }
                const int v = pixels[size_t((y - c.top) * c.w + (x - c.left))];
                Rgba want = colours[size_t(v)];
                if (v == c.transparent) want.a = 0;
                EXPECT_EQ(px, want) << x << "," << y;
                // Pillow misplaces the rows of a block that leaves the screen.
                if (c.left + c.w <= 8 && c.top + c.h <= 6 && want.a)
                    EXPECT_TRUE(std::equal(&ours.data[i], &ours.data[i] + 4, &pillow.data[i])) << x << "," << y;
            }
    }
}

// Blocks without a graphic control of their own that draw where the frame has not drawn yet
// complete its picture (a picture split in parts, tiles of their own colours); one that draws
// over it is a frame of its own (an animation whose writer stored no timing, as Pillow writes
// them without a duration), and so is every block after a graphic control. Pillow and
// ImageMagick show the first block alone as frame 0; the whole picture, written as one block,
// is the truth of a composed frame.
TEST(GifFrames, BlocksWithoutControlsCompleteOnePicture) {
    TempDir dir;
    std::vector<uint8_t> whole;
    for (int i = 0; i < 8 * 6; ++i)
        whole.push_back(uint8_t((i * 7 + i / 8) % 4));
    auto rows = [&](int first, int count) {
        return std::vector<uint8_t>(whole.begin() + first * 8, whole.begin() + (first + count) * 8);
    };
    Gif one(8, 6, Table(4, 1));
    one.Block(0, 0, 8, 6, Lzw(whole, 2, true));
    Image truth;
    ASSERT_TRUE(truth.Decode(one.Done())) << truth.LastError();

    { // Two halves: one frame, the whole picture, still of the table's colours.
        Gif gif(8, 6, Table(4, 1));
        gif.Block(0, 0, 8, 3, Lzw(rows(0, 3), 2, true));
        gif.Block(0, 3, 8, 3, Lzw(rows(3, 3), 2, true));
        Image image;
        ASSERT_TRUE(image.Decode(gif.Done())) << image.LastError();
        EXPECT_EQ(image.FrameCount(), 1);
        EXPECT_EQ(image.Bpp(), 4);
        EXPECT_FALSE(image.HasAlpha());
        EXPECT_EQ(image.Pixels(), truth.Pixels());
    }
    { // Three tiles, the last of colours of its own, one of them left out: true colour, the
      // missing tile transparent.
        Gif gif(8, 6, Table(4, 1));
        gif.Block(0, 0, 4, 6, Lzw(std::vector<uint8_t>(24, 1), 2, true));
        gif.Block(4, 0, 4, 3, Lzw(std::vector<uint8_t>(12, 2), 2, true), Table(4, 40));
        Image image;
        ASSERT_TRUE(image.Decode(gif.Done())) << image.LastError();
        EXPECT_EQ(image.FrameCount(), 1);
        EXPECT_EQ(image.Bpp(), 24);
        EXPECT_EQ(image.GetPixelColor(1, 5), Table(4, 1)[1]);                   // top left
        EXPECT_EQ(image.GetPixelColor(6, 4), Table(4, 40)[2]);                  // top right
        EXPECT_EQ(image.GetPixelColor(6, 1).a, 0);                              // bottom right
    }
    { // Two whole frames without controls (Pillow's animation without a duration): two frames,
      // as Pillow reads them.
        const std::string path = dir.File("pillow-anim.gif");
        ASSERT_EQ(testsupport::Run("/usr/bin/python3 -c \"from PIL import Image; a = Image.new('P', (8, 6), 1); "
                                   "b = Image.new('P', (8, 6), 2); a.save('" + path + "', save_all=True, "
                                   "append_images=[b])\"").exitCode, 0);
        const Bytes file = ReadBytes(path);
        const Bytes control = {0x21, 0xF9};
        ASSERT_EQ(std::search(file.begin(), file.end(), control.begin(), control.end()), file.end())
            << "Pillow wrote a graphic control";
        for (int frame : {0, 1}) {
            Image image;
            image.SetFrameIndex(frame);
            ASSERT_TRUE(image.Load(path)) << image.LastError();
            EXPECT_EQ(image.FrameCount(), 2);
            EXPECT_EQ(CountDifferentPixels(ToRgba(image), DecodeWithPillow(path, frame)), 0u) << frame;
        }
    }
    { // A graphic control before the second half: two frames, the first half alone in frame 0.
        Gif gif(8, 6, Table(4, 1));
        gif.Block(0, 0, 8, 3, Lzw(rows(0, 3), 2, true));
        gif.Control(10);
        gif.Block(0, 3, 8, 3, Lzw(rows(3, 3), 2, true));
        for (int frame : {0, 1}) {
            Image image;
            image.SetFrameIndex(frame);
            ASSERT_TRUE(image.Decode(gif.Done())) << image.LastError();
            EXPECT_EQ(image.FrameCount(), 2);
            ASSERT_TRUE(image.HasAlpha());
            for (int y = 0; y < 6; ++y) // y from the top; the frame's half is drawn, the rest clear
                for (int x = 0; x < 8; ++x) {
                    const Rgba c = image.GetPixelColor(x, 5 - y);
                    if ((y < 3) == (frame == 0)) {
                        EXPECT_EQ(c, truth.GetPixelColor(x, 5 - y)) << frame << ": " << x << "," << y;
                    } else {
                        EXPECT_EQ(c.a, 0) << frame << ": " << x << "," << y;
                    }
                }
        }
    }
}

// Image data whose end code comes before the last pixel: the rest of the block shows the
// canvas, with a warning, as Pillow shows it when told to load damaged files (giflib refused
// it as "end of file too soon"). Data past the last pixel is left alone.
TEST(GifFrames, ImageDataEndingEarlyOrLate) {
    TempDir dir;
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 10 * 7; ++i)
        pixels.push_back(uint8_t((i * 3 + i / 10) % 4));
    struct Case {
        const char* name;
        int stored; ///< pixels the data holds
        const char* warning;
    };
    const Case cases[] = {
        {"ends in the fourth line", 36, "GIF image data ends in line 4 of 7: the rest shows the background"},
        {"ends after the first line", 10, "GIF image data ends in line 2 of 7: the rest shows the background"},
        {"holds more than the block", 90, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stored(pixels.begin(), pixels.begin() + std::min(c.stored, 70));
        stored.resize(size_t(c.stored), 1);
        Gif gif(10, 7, Table(4, 2));
        gif.Block(0, 0, 10, 7, Lzw(stored, 2, true));
        const Bytes file = gif.Done();
        Image image;
        ASSERT_TRUE(image.Decode(file)) << image.LastError();
        EXPECT_EQ(image.Warning(), c.warning);
        const std::string path = dir.File("early.gif");
        WriteBytes(path, file);
        const RgbaPixels pillow = DecodeTruncatedWithPillow(path);
        ASSERT_TRUE(pillow.Valid());
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), pillow), 0u);
    }
}

// Files with nothing to show are refused, and say why plainly.
TEST(GifFrames, NothingToShowIsSaidPlainly) {
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    Gif none(4, 4, Table(2, 0));
    Gif onlyControl(4, 4, Table(2, 0));
    onlyControl.Control(10, 1);
    Gif zeroWide(4, 4, Table(2, 0));
    zeroWide.Block(0, 0, 0, 4, Lzw({}, 2, true));
    Gif zeroHigh(4, 4, Table(2, 0));
    zeroHigh.Block(1, 1, 3, 0, Lzw({}, 2, true));
    Gif offScreen(4, 4, Table(2, 0));
    offScreen.Block(6, 1, 2, 2, Lzw({1, 1, 1, 1}, 2, true));
    const Case cases[] = {
        {"no picture", none.Done(), "GIF: the GIF file holds no picture, only its header"},
        {"a control and no picture", onlyControl.Done(), "GIF: the GIF file holds no picture, only its header"},
        {"zero width", zeroWide.Done(), "GIF: the GIF picture is empty: its image is 0 x 4 pixels"},
        {"zero height", zeroHigh.Done(), "GIF: the GIF picture is empty: its image is 3 x 0 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        EXPECT_FALSE(image.Decode(c.file));
        EXPECT_EQ(image.LastError(), c.message);
    }
    // A block off the screen is clipped away: the screen shows, transparent.
    Image clipped;
    ASSERT_TRUE(clipped.Decode(offScreen.Done())) << clipped.LastError();
    EXPECT_EQ(clipped.Width(), 4);
    EXPECT_EQ(clipped.GetPixelColor(1, 1).a, 0);
}
