// SPDX-License-Identifier: GPL-3.0-or-later
// The watermark's box behind the text, as the written file shows it (decoded by Pillow): its
// colour, its transparency, its size around the text and its corner; and a watermark stored
// the way the desktop program stores it, replayed by lumenstack-batch --saved.
#include "engine/steps/watermarkstep.h"
#include "settings/store.h"
#include "support/testsupport.h"

#include <QSettings>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

using testsupport::Batch;
using testsupport::ShellQuote;

namespace {

constexpr int kWidth = 320, kHeight = 160, kGray = 0x80;

struct Rgb {
    int r, g, b;
};

/// What a box of `box` with transparency `opacity` percent over the gray picture looks like.
Rgb BoxOverGray(Rgb box, int opacity) {
    auto mix = [&](int c) { return (c * (100 - opacity) + kGray * opacity + 50) / 100; };
    return {mix(box.r), mix(box.g), mix(box.b)};
}

struct Rect {
    int left = kWidth, top = kHeight, right = -1, bottom = -1; ///< inclusive; empty when right < left
    void Add(int x, int y) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    bool Empty() const { return right < left; }
    bool Contains(const Rect& r) const {
        return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom;
    }
};

class Picture {
public:
    explicit Picture(testsupport::RgbaPixels px) : px_(std::move(px)) {}
    bool Valid() const { return px_.width == kWidth && px_.height == kHeight; }
    Rgb At(int x, int y) const {
        const uint8_t* p = &px_.data[(size_t(y) * kWidth + x) * 4];
        return {p[0], p[1], p[2]};
    }
    static bool Near(Rgb a, Rgb b) {
        return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
    }
    Rect Changed() const {
        Rect r;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (!Near(At(x, y), {kGray, kGray, kGray})) r.Add(x, y);
        return r;
    }
    /// Pixels whose green is well above both the box's and the picture's: the green text.
    Rect Ink(Rgb box, int& count) const {
        Rect r;
        count = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (At(x, y).g > std::max(box.g, kGray) + 60) {
                    r.Add(x, y);
                    ++count;
                }
        return r;
    }
    /// True when every pixel of the row from x0 to x1 is the box's colour.
    bool RowIs(int y, int x0, int x1, Rgb c) const {
        for (int x = x0; x <= x1; ++x)
            if (!Near(At(x, y), c)) return false;
        return true;
    }
    bool ColumnIs(int x, int y0, int y1, Rgb c) const {
        for (int y = y0; y <= y1; ++y)
            if (!Near(At(x, y), c)) return false;
        return true;
    }

private:
    testsupport::RgbaPixels px_;
};

void MakeGray(const std::string& path) {
    auto r = testsupport::Run("convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                              " xc:'#808080' PNG24:" + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// Checks one written picture: a box of `expected` colour whose edges (top row, bottom row,
/// right column) are box all along, which holds all the text's ink, and is as tall as the
/// text's cell (`fontSize`) and a little more; nothing changed outside it. Gives the box.
Rect CheckBox(const Picture& pic, Rgb expected, int fontSize, const std::string& what) {
    const Rect box = pic.Changed();
    EXPECT_FALSE(box.Empty()) << what;
    if (box.Empty()) return box;
    int inkPixels = 0;
    const Rect ink = pic.Ink(expected, inkPixels);
    EXPECT_GT(inkPixels, 50) << what;
    EXPECT_TRUE(box.Contains(ink)) << what << ": the text reaches outside its box";
    const int height = box.bottom - box.top + 1;
    EXPECT_GE(height, fontSize) << what;
    EXPECT_LE(height, fontSize + fontSize / 2) << what;
    EXPECT_GT(box.right - box.left, ink.right - ink.left) << what;
    // The box's own colour along its edges, where the text does not come. A box cut by the
    // picture's edge has no edge there.
    EXPECT_TRUE(pic.RowIs(box.top, box.left, box.right, expected)) << what << ": top row";
    if (box.bottom < kHeight - 1) {
        EXPECT_TRUE(pic.RowIs(box.bottom, box.left, box.right, expected)) << what << ": bottom row";
    }
    if (box.right < kWidth - 1) {
        EXPECT_TRUE(pic.ColumnIs(box.right, box.top, box.bottom, expected)) << what << ": right column";
    }
    return box;
}

} // namespace

// A table of boxes: colour, transparency (0 solid, larger lets more of the picture through),
// text length and corner.
TEST(WatermarkBox, IsDrawnInItsColourTransparencyAndSize) {
    testsupport::TempDir dir;
    const std::string gray = dir.File("gray.png");
    MakeGray(gray);
    ASSERT_FALSE(HasFailure());
    const struct {
        const char* text;
        const char* box;
        Rgb colour;
        int opacity;
        const char* anchor;
        int fontSize;
    } cases[] = {
        {"Box", "0000FF", {0, 0, 255}, 0, "tl", 40},
        {"Box", "FF0000", {255, 0, 0}, 40, "tl", 40},
        {"Box", "FF00FF", {255, 0, 255}, 75, "tl", 40},
        {"Box Box Box", "0000FF", {0, 0, 255}, 0, "tl", 40},
        {"Box", "0000FF", {0, 0, 255}, 0, "tl", 60},
        {"Box", "FF0000", {255, 0, 0}, 0, "br", 40},
    };
    std::vector<Rect> boxes;
    int i = 0;
    for (const auto& c : cases) {
        const std::string what = std::string(c.text) + " box " + c.box + " at " + std::to_string(c.opacity) + "% " +
                                 c.anchor + " " + std::to_string(c.fontSize) + " px";
        const std::string out = dir.File("out" + std::to_string(i++));
        auto r = Batch("watermark -q -f png --text " + ShellQuote(c.text) + " --font-size " +
                       std::to_string(c.fontSize) + " --text-color 00FF00 --shadow none --text-anchor " + c.anchor +
                       " --box " + c.box + " --box-opacity " + std::to_string(c.opacity) + " -o " + ShellQuote(out) +
                       " " + ShellQuote(gray));
        ASSERT_EQ(r.exitCode, 0) << what << "\n" << r.output;
        const Picture pic(testsupport::DecodeWithPillow(out + "/gray.png"));
        ASSERT_TRUE(pic.Valid()) << what;
        const Rect box = CheckBox(pic, BoxOverGray(c.colour, c.opacity), c.fontSize, what);
        boxes.push_back(box);
        if (std::string(c.anchor) == "tl") {
            EXPECT_EQ(box.left, 0) << what;
            EXPECT_EQ(box.top, 0) << what;
        } else {
            EXPECT_EQ(box.right, kWidth - 1) << what;
            EXPECT_EQ(box.bottom, kHeight - 1) << what;
            EXPECT_GT(box.left, 0) << what;
            EXPECT_GT(box.top, 0) << what;
        }
    }
    // The box grows with the text and with the font.
    EXPECT_GT(boxes[3].right, boxes[0].right * 2);
    EXPECT_GT(boxes[4].bottom, boxes[0].bottom + 15);
    EXPECT_GT(boxes[4].right, boxes[0].right);
}

// The desktop program keeps the watermark page's settings with SaveStep; a batch
// run with --saved draws the same watermark: here green text in a solid blue box at the
// bottom right. An option given on the command line still wins over the stored one.
TEST(WatermarkBox, SavedSettingsReplayTheStoredWatermark) {
    testsupport::TempDir dir;
    const std::string gray = dir.File("gray.png"), config = dir.File("config");
    MakeGray(gray);
    ASSERT_FALSE(HasFailure());
    fs::create_directories(config + "/Vellorin");
    {
        QSettings store(QString::fromStdString(config + "/Vellorin/Lumenstack.ini"), QSettings::IniFormat);
        WatermarkStep w;
        w.text = "Saved";
        w.font.height = 40;
        w.textColor = 0x00FF00;
        w.hasShadow = false;
        w.hasBackground = true;
        w.boxColor = 0xFF0000; // blue: colours are stored as 0x00BBGGRR
        w.boxOpacity = 0;
        w.horzAlign = 1;
        w.vertAlign = 1;
        SaveStep(store, w);
    }
    auto run = [&](const std::string& options, const std::string& out) {
        return testsupport::Run("env HOME=" + ShellQuote(dir.Path().string()) + " XDG_CONFIG_HOME=" +
                                ShellQuote(config) + " " + ShellQuote(testsupport::BinDir() + "/lumenstack-batch") +
                                " watermark --saved -q -f png " + options + " -o " + ShellQuote(out) + " " +
                                ShellQuote(gray) + " </dev/null 2>&1");
    };
    auto r = run("", dir.File("out"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Picture pic(testsupport::DecodeWithPillow(dir.File("out/gray.png")));
    ASSERT_TRUE(pic.Valid());
    const Rect box = CheckBox(pic, {0, 0, 255}, 40, "stored");
    EXPECT_EQ(box.right, kWidth - 1);
    EXPECT_EQ(box.bottom, kHeight - 1);

    auto over = run("--box-opacity 50", dir.File("over"));
    ASSERT_EQ(over.exitCode, 0) << over.output;
    const Picture half(testsupport::DecodeWithPillow(dir.File("over/gray.png")));
    ASSERT_TRUE(half.Valid());
    CheckBox(half, BoxOverGray({0, 0, 255}, 50), 40, "stored, opacity from the command line");
}
