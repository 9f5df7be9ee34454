// SPDX-License-Identifier: GPL-3.0-or-later
// The photo frame step: an outer band, a line and an inner margin around the picture, and a
// caption below it. Each written file is judged against a frame that Pillow draws itself.
#include "support/testsupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("/usr/bin/convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// lumenstack-batch with its settings (and presets) in `home`.
testsupport::CommandResult Batch(const std::string& home, const std::string& args) {
    return testsupport::Run("env HOME=" + ShellQuote(home) + " XDG_CONFIG_HOME=" + ShellQuote(home + "/config") + " " +
                            ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " " + args + " </dev/null 2>&1");
}

/// Pillow's own frame: the source pasted (alpha and all) into nested opaque rectangles of the
/// outer, line and inner colours, `caption` rows added inside the line below the inner margin.
const char* kPillowFrame = R"(
import sys
from PIL import Image, ImageDraw
src, out = sys.argv[1], sys.argv[2]
o, i, l, cap = (int(v) for v in sys.argv[3:7])
outer, line, inner = (tuple(int(c[k:k + 2], 16) for k in (0, 2, 4)) + (255,) for c in sys.argv[7:10])
pic = Image.open(src).convert('RGBA')
b = o + l + i
w, h = pic.width + 2 * b, pic.height + 2 * b + cap
im = Image.new('RGBA', (w, h), outer)
d = ImageDraw.Draw(im)
if w - 2 * o > 0 and h - 2 * o > 0:
    d.rectangle([o, o, w - o - 1, h - o - 1], fill=line)
if w - 2 * (o + l) > 0 and h - 2 * (o + l) > 0:
    d.rectangle([o + l, o + l, w - o - l - 1, h - o - l - 1], fill=inner)
im.paste(pic, (b, b))
im.save(out)
)";

void PillowFrame(const std::string& source, const std::string& out, int o, int i, int l, int caption,
                 const std::string& colours) {
    auto r = testsupport::Run("/usr/bin/python3 -c " + ShellQuote(kPillowFrame) + " " + ShellQuote(source) + " " +
                              ShellQuote(out) + " " + std::to_string(o) + " " + std::to_string(i) + " " +
                              std::to_string(l) + " " + std::to_string(caption) + " " + colours + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// An option's name as the manual's roff writes it.
std::string Roff(const std::string& option) {
    std::string out;
    for (char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

const char* kColours = "--frame-colour FF0000 --frame-line-colour 00FF00 --frame-inner-colour 0000FF";
const char* kPillowColours = "FF0000 00FF00 0000FF";

} // namespace

// A table over the bands' widths, each 0 in turn, on pictures of every kind: every pixel of
// the result is Pillow's frame around the source, alpha included (the frame opaque, a
// transparent picture's pixels as they were).
TEST(FrameStep, EveryBandLiesAtItsPlaceInItsColour) {
    testsupport::TempDir dir;
    const struct {
        const char* name;
        const char* make;
    } kinds[] = {
        {"rgb.png", "-size 37x23 gradient:yellow-navy -fill white -draw 'rectangle 2,3 9,6'"},
        {"alpha.png", "-size 31x17 gradient:lime-navy -alpha set -channel A -fx 'i/w' +channel"},
        {"gray.png", "-size 33x21 gradient:white-black -colorspace Gray"},
        {"palette.gif", "-size 29x19 plasma:red-green -colors 16"},
    };
    for (const auto& k : kinds) Make(std::string(k.make) + " -depth 8", dir.File(k.name));
    ASSERT_FALSE(HasFailure());
    const struct {
        int outer, inner, line;
    } bands[] = {{0, 0, 0}, {7, 0, 0}, {0, 5, 0}, {0, 0, 3}, {4, 6, 2}, {1, 1, 1}, {9, 0, 4}, {0, 8, 2}};
    for (const auto& b : bands) {
        const std::string widths = std::to_string(b.outer) + "," + std::to_string(b.inner) + "," + std::to_string(b.line);
        const std::string out = dir.File("out-" + widths);
        std::string args = "process -q -f png --frame " + widths + " " + kColours + " -o " + ShellQuote(out);
        for (const auto& k : kinds) args += " " + ShellQuote(dir.File(k.name));
        auto r = Batch(dir.Path().string(), args);
        ASSERT_EQ(r.exitCode, 0) << widths << "\n" << r.output;
        for (const auto& k : kinds) {
            SCOPED_TRACE(widths + " " + k.name);
            const std::string title = fs::path(k.name).stem().string();
            const std::string reference = dir.File("ref-" + widths + "-" + title + ".png");
            PillowFrame(dir.File(k.name), reference, b.outer, b.inner, b.line, 0, kPillowColours);
            const auto ours = testsupport::DecodeWithPillow(out + "/" + title + ".png");
            const auto theirs = testsupport::DecodeWithPillow(reference);
            ASSERT_TRUE(ours.Valid() && theirs.Valid());
            const auto source = testsupport::DecodeWithPillow(dir.File(k.name));
            const int band = b.outer + b.inner + b.line;
            EXPECT_EQ(ours.width, source.width + 2 * band);
            EXPECT_EQ(ours.height, source.height + 2 * band);
            EXPECT_EQ(testsupport::MaxDifference(ours, theirs), 0);
        }
    }
}

// Large widths stay within the program's limits; past them the file fails with its size and
// nothing is written; widths that are no widths are usage errors naming what they take.
TEST(FrameStep, LargeWidthsWithinTheLimitsAndClearErrorsPastThem) {
    testsupport::TempDir dir;
    Make("-size 10x6 xc:'#336699'", dir.File("small.png"));
    ASSERT_FALSE(HasFailure());
    auto big = Batch(dir.Path().string(), "process -q -f png --frame 1500,0,0 --frame-colour FF0000 -o " +
                                              ShellQuote(dir.File("big")) + " " + ShellQuote(dir.File("small.png")));
    ASSERT_EQ(big.exitCode, 0) << big.output;
    auto size = testsupport::Run("/usr/bin/python3 -c " +
                                 ShellQuote("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                                            "print(im.size, im.getpixel((0, 0)), im.getpixel((1504, 1502)))") +
                                 " " + ShellQuote(dir.File("big/small.png")));
    EXPECT_EQ(size.output, "(3010, 3006) (255, 0, 0) (51, 102, 153)\n");

    auto past = Batch(dir.Path().string(), "process -f png --frame 100000,0 -o " + ShellQuote(dir.File("past")) + " " +
                                               ShellQuote(dir.File("small.png")));
    EXPECT_EQ(past.exitCode, 1) << past.output;
    EXPECT_NE(past.output.find("the frame would make the picture 200012 x 200008 pixels: image too large"),
              std::string::npos)
        << past.output;
    EXPECT_FALSE(fs::exists(dir.File("past/small.png")));

    for (const char* bad : {"100001,0", "5", "1,2,3,4", "-1,0", "a,b", "3,,1", ""}) {
        auto r = Batch(dir.Path().string(), std::string("process --frame ") + ShellQuote(bad) + " " +
                                                ShellQuote(dir.File("small.png")));
        EXPECT_EQ(r.exitCode, 2) << bad << "\n" << r.output;
        EXPECT_NE(r.output.find("invalid value '" + std::string(bad) +
                                "' for --frame (expected OUTER,INNER[,LINE] in pixels, each a whole number between 0 "
                                "and 100000)"),
                  std::string::npos)
            << r.output;
    }
}

// The caption: the frame grows by its height below the inner margin, its pixels lie in that
// band, centred under the picture, and nowhere else; the rest is the frame as Pillow draws it.
TEST(FrameStep, TheCaptionLiesCentredInTheBandBelowThePicture) {
    testsupport::TempDir dir;
    Make("-size 200x50 gradient:orange-purple", dir.File("pic.png"));
    ASSERT_FALSE(HasFailure());
    const struct {
        const char* caption;
        const char* size;
        int captionHeight;
    } cases[] = {
        {"Dusk", "30", 30},
        {"two\nlines", "18", 36},
        {"{name} {w}x{h}", "24%", 12},
        {"Big", "40%", 20},
        {"{camera}", "24", 0}, // a caption its tokens leave empty adds nothing
    };
    const int o = 6, i = 4, l = 2, band = o + i + l, width = 200, height = 50;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.caption) + " at " + c.size);
        const std::string out = dir.File("out" + std::to_string(n++));
        auto r = Batch(dir.Path().string(), "process -q -f png --frame 6,4,2 " + std::string(kColours) +
                                                " --caption-colour FFFFFF --caption " + ShellQuote(c.caption) +
                                                " --caption-size " + c.size + " -o " + ShellQuote(out) + " " +
                                                ShellQuote(dir.File("pic.png")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto ours = testsupport::DecodeWithPillow(out + "/pic.png");
        ASSERT_TRUE(ours.Valid());
        EXPECT_EQ(ours.width, width + 2 * band);
        EXPECT_EQ(ours.height, height + 2 * band + c.captionHeight);
        const std::string reference = out + "-ref.png";
        PillowFrame(dir.File("pic.png"), reference, o, i, l, c.captionHeight, kPillowColours);
        const auto theirs = testsupport::DecodeWithPillow(reference);
        ASSERT_EQ(theirs.height, ours.height);
        // The caption's band: the rows below the picture's inner margin, inside the line.
        const int bandTop = band + height + i, bandBottom = bandTop + c.captionHeight; // [top, bottom)
        int captionPixels = 0, strayPixels = 0, inkLeft = ours.width, inkRight = -1;
        for (int y = 0; y < ours.height; ++y)
            for (int x = 0; x < ours.width; ++x) {
                const size_t at = (size_t(y) * size_t(ours.width) + size_t(x)) * 4;
                const bool same = std::equal(&ours.data[at], &ours.data[at] + 4, &theirs.data[at]);
                if (same) continue;
                const bool white = ours.data[at] == 255 && ours.data[at + 1] == 255 && ours.data[at + 2] == 255;
                if (white && y >= bandTop && y < bandBottom && x >= o + l && x < ours.width - o - l) {
                    ++captionPixels;
                    inkLeft = std::min(inkLeft, x);
                    inkRight = std::max(inkRight, x);
                } else {
                    ++strayPixels;
                }
            }
        EXPECT_EQ(strayPixels, 0);
        if (c.captionHeight == 0) continue;
        EXPECT_GT(captionPixels, 10);
        // Centred under the picture, within the glyphs' own side bearings.
        EXPECT_NEAR((inkLeft + inkRight) / 2.0, band + width / 2, 3.0);
    }
}

// The frame is kept in presets with every option, and the preset alone frames the same way.
TEST(FrameStep, IsKeptInPresets) {
    testsupport::TempDir dir;
    Make("-size 40x30 gradient:red-blue", dir.File("a.png"));
    ASSERT_FALSE(HasFailure());
    const std::string options = "--frame 8,3 --frame-colour 102030 --frame-inner-colour EEEEEE --frame-line-colour "
                                "C0FFEE --caption 'By {name}' --caption-size 12 --caption-colour 800000 "
                                "--caption-font 'DejaVu Serif'";
    auto direct = Batch(dir.Path().string(), "process -q -f png " + options + " -o " + ShellQuote(dir.File("direct")) +
                                                 " " + ShellQuote(dir.File("a.png")));
    ASSERT_EQ(direct.exitCode, 0) << direct.output;
    auto saved = Batch(dir.Path().string(), "process -q -f png " + options + " --save-preset Framed");
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    std::ifstream file(dir.File("config/Vellorin/presets/Framed.ini"));
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Steps=orient, frame"), std::string::npos) << text;
    for (const char* line : {"outer=8", "inner=3", "line=1", "caption=By {name}", "caption%20size=12"})
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << text;
    auto run = Batch(dir.Path().string(), "process -q --preset Framed -o " + ShellQuote(dir.File("preset")) + " " +
                                              ShellQuote(dir.File("a.png")));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto a = testsupport::DecodeWithPillow(dir.File("direct/a.png"));
    const auto b = testsupport::DecodeWithPillow(dir.File("preset/a.png"));
    ASSERT_TRUE(a.Valid() && b.Valid());
    EXPECT_EQ(a.width, 40 + 2 * 12);
    EXPECT_EQ(testsupport::MaxDifference(a, b), 0);
}

// The help, the completion and the manual name every option of the frame.
TEST(FrameStep, HelpCompletionAndManualNameItsOptions) {
    const std::string bin = ShellQuote(testsupport::BinDir() + "/lumenstack-batch");
    const std::string help = testsupport::Run(bin + " --help").output;
    const std::string words = testsupport::Run(bin + " --complete-values options").output;
    const std::string manual = testsupport::Run(bin + " --manual-steps").output;
    EXPECT_NE(help.find("Photo frame:\n  --frame OUTER,INNER[,LINE]"), std::string::npos) << help;
    EXPECT_NE(manual.find(".SS Photo frame"), std::string::npos);
    for (const char* option :
         {"frame", "frame-colour", "frame-inner-colour", "frame-line-colour", "caption", "caption-font",
          "caption-size", "caption-colour"}) {
        EXPECT_NE(help.find("  --" + std::string(option) + " "), std::string::npos) << option;
        EXPECT_NE(words.find("--" + std::string(option) + "=\n"), std::string::npos) << option;
        EXPECT_NE(manual.find(Roff("--" + std::string(option)) + " \""), std::string::npos) << option;
    }
}
