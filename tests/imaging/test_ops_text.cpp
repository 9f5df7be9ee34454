// SPDX-License-Identifier: GPL-3.0-or-later
// Text measuring and drawing: block placement at the anchors, alignment, clipping, colours.
#include "imaging/image.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <thread>

using imaging::FontSpec;
using imaging::Image;
using imaging::Rgba;
using imaging::TextAlign;
using imaging::TextExtent;

namespace {

// All three channels are non-zero and differ, so Ink() sees every inked pixel and a swap of
// channels would show in the colour checks.
const Rgba kInk{255, 50, 160, 255};

// The sign of the height picks its meaning: 22 asks for a line of 22 rows, -22 for characters of
// 22 pixels in a taller line, and 0 for the default size.
FontSpec Font(int height) {
    FontSpec f;
    f.height = height;
    return f;
}

// A failed assertion returns from this helper only, and the calling test goes on with the image it
// has.
void Blank(Image& image, int w, int h) {
    ASSERT_TRUE(image.Create(w, h, 24)); // black
}

// Inclusive bounds. They start inverted, so the first pixel found sets all four. An empty box has
// right and bottom at -1 and would pass upper-bound checks, which is why tests assert that it is
// not empty first.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int count = 0;
    bool Empty() const { return count == 0; }
};

/// Bounds of the pixels that are not black, within a band of rows.
Box Ink(const Image& image, int fromRow = 0, int toRow = -1) {
    Box b;
    // Any negative toRow means down to the last row, so a band's end must be given as row 0 or
    // later.
    if (toRow < 0) toRow = image.Height() - 1;
    for (int y = std::max(0, fromRow); y <= std::min(toRow, image.Height() - 1); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            // Three bytes a pixel: this works on 24-bit images only.
            const uint8_t* p = image.Row(y) + 3 * x;
            if (p[0] || p[1] || p[2]) {
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
                ++b.count;
            }
        }
    return b;
}

// A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value; the caller then gets the extent as it stands.
TextExtent Measure(const std::string& text, const FontSpec& font) {
    TextExtent e;
    EXPECT_TRUE(Image::MeasureText(text, font, e));
    return e;
}

} // namespace

TEST(Text, MeasureGivesPlausibleBlock) {
    for (int height : {-22, 22, -9, 40}) {
        TextExtent one = Measure("Copyright", Font(height));
        int em = height < 0 ? -height : height;
        // For a height of 22 of either sign the width must lie between 67 and 175.
        EXPECT_GT(one.width, em * 3) << height; // nine letters, none of them narrow enough
        EXPECT_LT(one.width, em * 8) << height;
        if (height > 0) {
            EXPECT_EQ(one.height, height); // a cell height is the line height
        } else {
            EXPECT_GE(one.height, em); // a character height is less than the cell
            // For 22 the line may be up to 34 rows high, for 9 up to 14.
            EXPECT_LE(one.height, em * 3 / 2 + 1);
        }
        EXPECT_GE(one.externalLeading, 0);
        // The one-letter line in the middle counts with its full height but does not affect the
        // width, which is that of the widest line.
        TextExtent three = Measure("Copyright\r\nA\r\nCopyright and more", Font(height));
        EXPECT_EQ(three.height, 3 * one.height);
        EXPECT_GT(three.width, one.width);
        EXPECT_EQ(three.width, Measure("Copyright and more", Font(height)).width);
    }
    // the default size is a 16-pixel character height
    TextExtent d = Measure("Copyright", Font(0)), s = Measure("Copyright", Font(-16));
    EXPECT_EQ(d.width, s.width);
    EXPECT_EQ(d.height, s.height);
}

TEST(Text, LineBreaksAreCrLfLfOrCr) {
    TextExtent crlf = Measure("ab\r\ncd\r\nef", Font(-20));
    TextExtent lf = Measure("ab\ncd\nef", Font(-20));
    TextExtent one = Measure("ab", Font(-20));
    // CR LF has to count as one break: taken as two, these three lines would measure as five.
    EXPECT_EQ(crlf.height, 3 * one.height);
    EXPECT_EQ(lf.height, crlf.height);
    EXPECT_EQ(lf.width, crlf.width);
    Image a, b;
    Blank(a, 100, 100);
    Blank(b, 100, 100);
    ASSERT_TRUE(a.DrawTextBlock("ab\r\ncd\r\nef", 5, 90, Font(-20), kInk, TextAlign::Left));
    ASSERT_TRUE(b.DrawTextBlock("ab\ncd\nef", 5, 90, Font(-20), kInk, TextAlign::Left));
    // Drawing must split lines the way measuring does, so the pixels are compared as well.
    EXPECT_EQ(a.Pixels(), b.Pixels());
}

TEST(Text, LeftBlockSitsOnItsAnchors) {
    for (int height : {-22, 22}) {
        TextExtent e = Measure("Copyright", Font(height));
        Image image;
        Blank(image, 300, 120);
        // The anchor row belongs to the block: for a cell height of 22 it covers rows 59 to 80.
        const int xa = 30, ya = 80;
        ASSERT_TRUE(image.DrawTextBlock("Copyright", xa, ya, Font(height), kInk, TextAlign::Left));
        Box ink = Ink(image);
        ASSERT_FALSE(ink.Empty());
        // inside the block: columns xa .. xa + width - 1, rows ya - height + 1 .. ya
        EXPECT_GE(ink.left, xa) << height;
        EXPECT_LE(ink.left, xa + 3) << height; // the C starts right at the block's edge
        EXPECT_LE(ink.right, xa + e.width - 1) << height;
        EXPECT_GE(ink.right, xa + e.width - 4) << height;
        EXPECT_GE(ink.top, ya - e.height + 1) << height;
        // The capital C may start below the top of its line, by up to a third of the height: for
        // 22 rows the first ink lies in rows 59 to 66.
        EXPECT_LE(ink.top, ya - e.height + 1 + e.height / 3) << height;
        EXPECT_LE(ink.bottom, ya) << height;
        EXPECT_GE(ink.bottom, ya - 3) << height; // the descenders of p, y, g reach the bottom
    }
}

TEST(Text, RightBlockEndsBeforeAnchorColumn) {
    for (int height : {-22, 22}) {
        TextExtent e = Measure("Copyright", Font(height));
        const int W = 320, H = 100;
        Image image;
        Blank(image, W, H);
        // Across, the anchor is exclusive, and down, it is inclusive: the block ends at column 318
        // but reaches row 99.
        ASSERT_TRUE(image.DrawTextBlock("Copyright", W - 1, H - 1, Font(height), kInk, TextAlign::Right));
        Box ink = Ink(image);
        ASSERT_FALSE(ink.Empty());
        // the block's last column is W - 2, so the rightmost column stays untouched
        EXPECT_LE(ink.right, W - 2) << height;
        EXPECT_GE(ink.right, W - 5) << height;
        EXPECT_GE(ink.left, W - 1 - e.width) << height;
        EXPECT_LE(ink.bottom, H - 1);
        EXPECT_GE(ink.bottom, H - 4);
    }
}

TEST(Text, RightAlignedLinesEndTogether) {
    // The widths differ on purpose: if the block were shifted as a whole, the shorter lines would
    // end well before the anchor.
    const std::string lines[] = {"Copyright", "HH", "wide line of text M"};
    FontSpec font = Font(-24);
    int lineHeight = Measure("H", font).height;
    Image image;
    Blank(image, 400, 200);
    const int xa = 380, ya = 150;
    ASSERT_TRUE(image.DrawTextBlock(lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2], xa, ya, font, kInk,
                                    TextAlign::Right));
    // The last line ends on the anchor row. With lines of 28 rows the top is 150 - 84 + 1 = 67,
    // and the bands are 67-94, 95-122 and 123-150.
    int top = ya - 3 * lineHeight + 1;
    for (int i = 0; i < 3; ++i) {
        Box band = Ink(image, top + i * lineHeight, top + (i + 1) * lineHeight - 1);
        ASSERT_FALSE(band.Empty()) << i;
        EXPECT_LE(band.right, xa - 1) << lines[i];
        EXPECT_GE(band.right, xa - 4) << lines[i];
        int width = Measure(lines[i], font).width;
        // Each line's start follows from its own measured width, not from the block's.
        EXPECT_GE(band.left, xa - width) << lines[i];
        EXPECT_LE(band.left, xa - width + 3) << lines[i];
    }
}

TEST(Text, BlockLeftOfColumnZeroStartsAtZero) {
    FontSpec font = Font(-22);
    Image right, left;
    Blank(right, 200, 50);
    Blank(left, 200, 50);
    // The text is over 66 pixels wide, so ending at column 20 would put its start far left of the
    // image. The whole block moves right to column 0 instead of losing its first letters.
    ASSERT_TRUE(right.DrawTextBlock("Copyright", 20, 40, font, kInk, TextAlign::Right));
    ASSERT_TRUE(left.DrawTextBlock("Copyright", 0, 40, font, kInk, TextAlign::Left));
    EXPECT_EQ(right.Pixels(), left.Pixels());
    Image negative;
    Blank(negative, 200, 50);
    // A negative left anchor is moved to column 0 in the same way.
    ASSERT_TRUE(negative.DrawTextBlock("Copyright", -50, 40, font, kInk, TextAlign::Left));
    EXPECT_EQ(negative.Pixels(), left.Pixels());
}

TEST(Text, GlyphPixelsTakeTheFullColourOnly) {
    Image image;
    Blank(image, 200, 60);
    image.AlphaCreate();
    // A marker inside the text's block: a drawing that wrote to the alpha plane there would change
    // it.
    image.AlphaRow(30)[30] = 77;
    std::vector<uint8_t> alpha = image.Alpha();
    ASSERT_TRUE(image.DrawTextBlock("Copyright", 5, 50, Font(-30), kInk, TextAlign::Left));
    int inked = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint8_t* p = image.Row(y) + 3 * x;
            bool black = !p[0] && !p[1] && !p[2];
            bool ink = p[0] == kInk.r && p[1] == kInk.g && p[2] == kInk.b;
            // No blended shades at the edges of letters: a pixel is either untouched or has
            // exactly the ink colour.
            EXPECT_TRUE(black || ink) << x << "," << y;
            inked += ink;
        }
    EXPECT_GT(inked, 200);
    EXPECT_EQ(image.Alpha(), alpha);
}

TEST(Text, PaletteImageTakesNearestEntry) {
    Image image;
    ASSERT_TRUE(image.Create(150, 40, 8));
    std::vector<Rgba> pal(256, Rgba{0, 0, 0, 255});
    // Off by only 5, 10 and 10 from the ink, against black in the other opaque entries, so this is
    // the nearest one that may be taken.
    pal[9] = Rgba{250, 60, 150, 255};
    pal[10] = Rgba{255, 50, 160, 0}; // transparent twin of the colour: not taken
    image.SetPalette(pal);
    ASSERT_TRUE(image.DrawTextBlock("Copyright", 0, 35, Font(-20), kInk, TextAlign::Left));
    int inked = 0;
    for (uint8_t v : image.Pixels()) {
        EXPECT_TRUE(v == 0 || v == 9);
        inked += v == 9;
    }
    EXPECT_GT(inked, 100);
    // The ink is matched to an existing entry; drawing must not add or change one to get the exact
    // colour.
    EXPECT_EQ(image.Palette(), pal);
}

TEST(Text, OutsideTheImageIsClippedSafely) {
    // Blocks wholly or partly past each edge, with some anchors near the ends of the int range to
    // exercise the position arithmetic.
    const struct {
        int xa, ya;
        TextAlign align;
    } cases[] = {
        {-1000, 10, TextAlign::Left}, {150, 30, TextAlign::Left},  {5, -5, TextAlign::Left},
        {5, 500, TextAlign::Left},    {5, 8, TextAlign::Left},      {2000000000, 30, TextAlign::Right},
        {-2000000000, -2000000000, TextAlign::Right}, {2000000000, 2000000000, TextAlign::Left},
        {190, 30, TextAlign::Left},
    };
    for (const auto& c : cases) {
        Image image;
        Blank(image, 200, 40);
        // Text that is clipped away entirely still counts as success.
        EXPECT_TRUE(image.DrawTextBlock("Copyright\r\nline two", c.xa, c.ya, Font(-22), kInk, c.align));
        Box ink = Ink(image);
        if (!ink.Empty()) {
            EXPECT_LE(ink.bottom, c.ya) << c.xa << "," << c.ya; // nothing below the block
        }
    }
    // a block hanging over the top edge keeps its visible lower part
    Image image;
    Blank(image, 200, 40);
    ASSERT_TRUE(image.DrawTextBlock("Copyright", 0, 8, Font(-22), kInk, TextAlign::Left));
    Box ink = Ink(image);
    ASSERT_FALSE(ink.Empty());
    // The line is at least 22 rows high and ends on row 8, so its top lies at row -13 or above and
    // the letters are cut at row 0.
    EXPECT_EQ(ink.top, 0);
    EXPECT_LE(ink.bottom, 8);
}

TEST(Text, StyleChangesTheInk) {
    auto draw = [](const FontSpec& font) {
        Image image;
        image.Create(300, 60, 24);
        image.DrawTextBlock("Copyright", 5, 50, font, kInk, TextAlign::Left);
        return image.Pixels();
    };
    // Counts bytes, not pixels. Each inked pixel adds three, so comparing two counts still
    // compares the amounts of ink.
    auto count = [](const std::vector<uint8_t>& px) {
        return std::count_if(px.begin(), px.end(), [](uint8_t v) { return v != 0; });
    };
    // The default family, and one whose only face is upright and regular, so bold and italic
    // must be synthesised (as on a machine with nothing but the core fonts).
    for (const char* family : {"", "WenQuanYi Zen Hei"}) {
        SCOPED_TRACE(family);
        FontSpec plain = Font(-28);
        plain.faceName = family;
        FontSpec bold = plain;
        bold.weight = 700;
        FontSpec italic = plain;
        italic.italic = true;
        FontSpec semibold = plain;
        semibold.weight = 599;
        auto p = draw(plain);
        // Bold must add more than a tenth to the ink; a small difference in rasterising is not
        // enough.
        EXPECT_GT(count(draw(bold)), count(p) * 11 / 10);
        EXPECT_NE(draw(italic), p);
        EXPECT_EQ(draw(semibold), p); // bold only from 600
        EXPECT_GT(Measure("Copyright", bold).width, Measure("Copyright", plain).width);
    }
    FontSpec plain = Font(-28);

    // underline: one full row of ink under the whole line, below the baseline
    FontSpec under = plain;
    under.underline = true;
    Image u;
    Blank(u, 300, 60);
    ASSERT_TRUE(u.DrawTextBlock("Copyright", 5, 50, under, kInk, TextAlign::Left));
    int width = Measure("Copyright", under).width;
    bool fullRow = false;
    // The baseline's row depends on the font, so the line is searched for over a range of rows.
    for (int y = 30; y <= 50; ++y) {
        Box row = Ink(u, y, y);
        // The block covers columns 5 to 4 + width. Rows of letters have gaps between them, so only
        // a solid line fills every column.
        if (row.count == width && row.left == 5 && row.right == 4 + width) fullRow = true;
    }
    EXPECT_TRUE(fullRow);
    FontSpec strike = plain;
    strike.strikeOut = true;
    Image s;
    Blank(s, 300, 60);
    ASSERT_TRUE(s.DrawTextBlock("Copyright", 5, 50, strike, kInk, TextAlign::Left));
    bool strikeRow = false;
    for (int y = 22; y <= 45; ++y)
        if (Ink(s, y, y).count == width) strikeRow = true;
    EXPECT_TRUE(strikeRow);
}

TEST(Text, FamilyNamesAreLookedUp) {
    FontSpec mono = Font(-20);
    mono.faceName = "DejaVu Sans Mono";
    // in a monospaced font "iiii" is as wide as "MMMM"
    EXPECT_EQ(Measure("iiii", mono).width, Measure("MMMM", mono).width);
    // The control: the default font is proportional, so the equal widths above can only come from
    // finding the named family.
    EXPECT_LT(Measure("iiii", Font(-20)).width, Measure("MMMM", Font(-20)).width);
    FontSpec unknown = Font(-20);
    unknown.faceName = "No Such Family 12345";
    EXPECT_GT(Measure("Copyright", unknown).width, 0); // falls back to a default font
}

TEST(Text, Utf8IsDecoded) {
    FontSpec font = Font(-20);
    // one accented letter is one glyph, about as wide as the plain letter
    EXPECT_EQ(Measure("\xc3\xa9", font).width, Measure("e", font).width);
    EXPECT_GT(Measure("\xe2\x82\xac", font).width, 0); // the euro sign
    // broken sequences draw something and do not crash
    Image image;
    Blank(image, 100, 30);
    // A lead byte followed by a plain bracket, a byte that never occurs in UTF-8, and a three-byte
    // sequence cut off by the end of the string, beyond which the decoder must not read.
    EXPECT_TRUE(image.DrawTextBlock(std::string("a\xc3\x28\xff\xe2\x82"), 0, 25, font, kInk, TextAlign::Left));
}

TEST(Text, LongTextIsCutAt4095Characters) {
    FontSpec font = Font(-4);
    std::string cut(4095, 'i'), longer(5000, 'i');
    EXPECT_EQ(Measure(longer, font).width, Measure(cut, font).width);
    // Shows that the cut does not come at 4000 characters or fewer, which the equality above would
    // also accept.
    EXPECT_GT(Measure(cut, font).width, Measure(std::string(4000, 'i'), font).width);
}

TEST(Text, ConcurrentDrawingGivesSameResult) {
    Image reference;
    Blank(reference, 300, 60);
    ASSERT_TRUE(reference.DrawTextBlock("Copyright", 5, 50, Font(-26), kInk, TextAlign::Left));
    // Each thread draws into its own images and writes its own flag; the reference is only read.
    auto work = [&](int sizeStep, bool& same) {
        same = true;
        for (int i = 0; i < 30; ++i) {
            Image image;
            image.Create(300, 60, 24);
            // The even rounds use heights of 10 to 38 in one thread and 50 to 78 in the other. The
            // first meets 26 there too, at i = 16, so the comparison goes by the height and not by
            // the round.
            int h = i % 2 ? -26 : -(10 + sizeStep + i); // other sizes in between, to churn the cache
            image.DrawTextBlock("Copyright", 5, 50, Font(h), kInk, TextAlign::Left);
            if (h == -26 && image.Pixels() != reference.Pixels()) same = false;
        }
    };
    // Both start false, so a thread that did no work would fail the test. They may be read only
    // after the joins.
    bool a = false, b = false;
    std::thread t1(work, 0, std::ref(a)), t2(work, 40, std::ref(b));
    t1.join();
    t2.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

TEST(Text, EmptyImageFails) {
    Image image;
    // An image never created has nothing to draw on, which is an error, unlike text that falls
    // outside an existing image.
    EXPECT_FALSE(image.DrawTextBlock("x", 0, 0, Font(-10), kInk, TextAlign::Left));
}

TEST(Text, MissingCharactersComeFromAnotherFont) {
    // DejaVu Sans has no Chinese; an installed font that has it must supply the glyphs
    if (testsupport::Run("fc-list ':charset=4e2d' file | head -1").output.empty())
        GTEST_SKIP() << "no font with Chinese characters installed";
    Image image;
    Blank(image, 100, 40);
    ASSERT_TRUE(image.DrawTextBlock("\xe4\xb8\xad\xe6\x96\x87", 2, 35, Font(-24), kInk, TextAlign::Left));
    Box ink = Ink(image);
    ASSERT_FALSE(ink.Empty());
    EXPECT_GT(ink.count, 60);
    // Two characters of about 24 pixels each make 48; the bound leaves room for narrower designs.
    EXPECT_GE(Measure("\xe4\xb8\xad\xe6\x96\x87", Font(-24)).width, 40); // two full-width characters
}

TEST(Text, ExtremeHeightsAreBounded) {
    // INT_MIN has no positive counterpart in an int, so the height has to be bounded before its
    // sign is dropped.
    for (int height : {INT_MIN, -100000, 100000, INT_MAX}) {
        TextExtent e;
        ASSERT_TRUE(Image::MeasureText("Ab\r\nAb", Font(height), e)) << height;
        EXPECT_GT(e.height, 0) << height;
        EXPECT_GT(e.width, 0) << height;
        Image image;
        Blank(image, 64, 64);
        // Only success is checked: at such sizes the small image may show any part of a letter, or
        // none.
        EXPECT_TRUE(image.DrawTextBlock("Ab", 0, 63, Font(height), kInk, TextAlign::Left));
    }
}
