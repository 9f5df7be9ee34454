// SPDX-License-Identifier: GPL-3.0-or-later
// Animations and documents through a batch: an animated GIF or WebP keeps every frame, each
// frame's delay and the loop count through every step, into GIF and WebP and from one to the
// other; a multi-page TIFF keeps every page; one page can be taken, or each written alone. Read
// back by Pillow, ImageMagick and exiftool.
#include "support/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

// ASSERT_EQ in a helper leaves the helper and not the test: a failed command is recorded as a
// failure with its output, and the caller goes on to its next line.
void Must(const std::string& command) {
    const auto r = testsupport::Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

/// The ten frames' colours, one a frame.
const char* const kColours[10] = {"#ff0000", "#00ff00", "#0000ff", "#ffff00", "#00ffff",
                                  "#ff00ff", "#ffffff", "#000000", "#ff8000", "#8000ff"};

/// A 10-frame GIF of 40 x 30 (frame n a plain colour, shown 10 (n + 1) hundredths of a second),
/// played three times; and the WebP that gif2webp makes of it.
void MakeAnimations(const testsupport::TempDir& dir) {
    // A -delay holds for the images read after it, so each one stands before its colour: n = 0
    // gives "-delay 10 xc:'#ff0000'" and n = 9 gives "-delay 100 xc:'#8000ff'".
    std::string frames;
    for (int n = 0; n < 10; ++n) frames += " -delay " + std::to_string(10 * (n + 1)) + " xc:'" + kColours[n] + "'";
    Must("/usr/bin/convert -size 40x30 -loop 3" + frames + " " + ShellQuote(dir.File("anim.gif")));
    // Reads the GIF written just above, so the two commands must keep this order.
    Must("gif2webp -quiet " + ShellQuote(dir.File("anim.gif")) + " -o " + ShellQuote(dir.File("anim.webp")));
}

/// What Pillow reads of an animation: frames, loop, and each frame's duration (ms; webpmux's
/// for a WebP, whose durations Pillow does not give), size and two pixels: the centre, and
/// (1, 1).
struct Animation {
    // The count Pillow gives for the whole file. The callers check it before they index `each`,
    // which is filled by walking through the frames.
    int frames = 0;
    // Stays -1 when the file tells no loop count.
    int loop = -1;
    struct Frame {
        int duration = 0, width = 0, height = 0;
        int centre[3] = {}, corner[3] = {};
    };
    std::vector<Frame> each;
};

// Runs a small Python script and parses its numbers: first the frame count and the loop count,
// then nine numbers a frame (duration, width, height, centre RGB, corner RGB). The fields in the
// script's print and in the reading loop must keep the same order. If the script prints nothing,
// the result has 0 frames and an empty `each`.
Animation ReadAnimation(const std::string& path) {
    // getattr falls back to 1 for formats whose Pillow reader has no n_frames, so a still picture
    // can be read here as well.
    const auto r = testsupport::Run(
        "/usr/bin/python3 -c " +
        ShellQuote("import sys\n"
                   "from PIL import Image, ImageSequence\n"
                   "im = Image.open(sys.argv[1])\n"
                   "print(getattr(im, 'n_frames', 1), im.info.get('loop', -1))\n"
                   "for f in ImageSequence.Iterator(im):\n"
                   "  rgb = f.convert('RGB')\n"
                   "  c = rgb.getpixel((rgb.width // 2, rgb.height // 2))\n"
                   "  k = rgb.getpixel((1, 1))\n"
                   "  print(f.info.get('duration', 0), rgb.width, rgb.height, *c, *k)\n") +
        " " + ShellQuote(path));
    Animation a;
    std::istringstream in(r.output);
    in >> a.frames >> a.loop;
    Animation::Frame f;
    // A frame is added once its nine numbers have been read; the end of the output fails the chain
    // of reads and ends the loop.
    while (in >> f.duration >> f.width >> f.height >> f.centre[0] >> f.centre[1] >> f.centre[2] >> f.corner[0] >>
           f.corner[1] >> f.corner[2])
        a.each.push_back(f);
    if (path.size() > 5 && path.substr(path.size() - 5) == ".webp") {
        // The awk pattern keeps the rows of webpmux's frame table, which begin with a frame number
        // and a colon; the seventh column is the duration in milliseconds.
        const auto info = testsupport::Run("webpmux -info " + ShellQuote(path) + " | awk '/^ *[0-9]+:/ {print $7}'");
        std::istringstream durations(info.output);
        for (Animation::Frame& frame : a.each) {
            // Replaces what Pillow said. If webpmux lists fewer rows than there are frames, the
            // reads past its end leave -1 in the remaining frames.
            frame.duration = -1;
            durations >> frame.duration;
        }
    }
    return a;
}

/// "#rrggbb" as three numbers.
std::array<int, 3> Rgb(const char* hex) {
    // Skips the "#" and reads six hex digits: "#ff8000" becomes 0xff8000, which splits into 255,
    // 128 and 0. The top byte needs no mask because nothing lies above it.
    const unsigned v = unsigned(std::stoul(hex + 1, nullptr, 16));
    return {int(v >> 16), int((v >> 8) & 0xFF), int(v & 0xFF)};
}

// The tolerance holds for each channel by itself and is inclusive: with 24, a 231 still matches
// 255 and a 230 does not.
bool Near(const int (&got)[3], std::array<int, 3> want, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - want[c]) > tolerance) return false;
    return true;
}

/// The loop count the output of `format` should say: the source's own in its own format; from
/// GIF to WebP as gif2webp converts it (GIF counts repeats, WebP plays), and back.
int ExpectedLoop(const std::string& source, const std::string& format) {
    // anim.gif is played three times, which a GIF states as 2 repeats and a WebP as 3 plays. So
    // anim.gif to webp reaches the second return and gives 3, and anim.webp to gif gives 2.
    const bool fromGif = source.find(".gif") != std::string::npos;
    if (fromGif == (format == "gif")) return fromGif ? 2 : 3;
    return format == "gif" ? 2 : 3;
}

} // namespace

// Two sources, three commands and two output formats make twelve runs. The durations are compared
// with those read from the source, the sizes and colours with fixed values.
TEST(Animations, EveryFrameKeepsItsDelayAndTheLoopCountThroughEveryStepIntoGifAndWebp) {
    testsupport::TempDir dir;
    MakeAnimations(dir);
    // Six pixels square at the top left: it covers the corner probe at (1, 1) and stays clear of
    // the centre probe at (20, 15).
    Must("/usr/bin/convert -size 6x6 xc:'#204060' " + ShellQuote(dir.File("mark.png")));
    struct Chain {
        const char* name;
        const char* command;
        // The size the output must have, from sources of 40 x 30.
        int width, height;
        bool marked;
    };
    // Width 20 halves 40 x 30 to 20 x 15, a quarter turn swaps the sides, and a watermark leaves
    // the size alone. "@mark" stands for the mark's path, which lies in the temporary folder and
    // is known only at run time.
    const Chain chains[] = {
        {"resize", "resize --width 20", 20, 15, false},
        {"rotate", "rotate --angle 90", 30, 40, false},
        {"watermark", "watermark --text '' --mark @mark --mark-anchor tl --mark-pos 0,0 --mark-opacity 0", 40, 30,
         true},
    };
    for (const char* source : {"anim.gif", "anim.webp"}) {
        const Animation in = ReadAnimation(dir.File(source));
        // Ten source frames are needed before the loops below may index `in.each` up to 9.
        ASSERT_EQ(in.frames, 10) << source;
        ASSERT_EQ(in.each.size(), 10u) << source;
        for (const Chain& chain : chains) {
            for (const std::string format : {"gif", "webp"}) {
                const std::string what = std::string(source) + " " + chain.name + " -f " + format;
                SCOPED_TRACE(what);
                const std::string out = dir.File("out");
                // The runs share one folder and may write the same file name, so an output left by
                // an earlier run could otherwise be taken for this one's.
                fs::remove_all(out);
                std::string command = chain.command;
                if (const size_t at = command.find("@mark"); at != std::string::npos)
                    command.replace(at, 5, ShellQuote(dir.File("mark.png")));
                // Lossless WebP, so that the colours can be compared closely.
                const auto r = testsupport::Batch(command + " -q -f " + format + " --lossless -o " + ShellQuote(out) +
                                                  " " + ShellQuote(dir.File(source)));
                ASSERT_EQ(r.exitCode, 0) << r.output;
                // A dropped frame would be told as a warning, as the still format test below
                // shows, so none may appear here.
                EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
                const std::string written = out + "/anim." + format;
                const Animation a = ReadAnimation(written);
                ASSERT_EQ(a.frames, 10) << written;
                ASSERT_EQ(a.each.size(), 10u);
                EXPECT_EQ(a.loop, ExpectedLoop(source, format));
                for (int n = 0; n < 10; ++n) {
                    const Animation::Frame& f = a.each[size_t(n)];
                    EXPECT_EQ(f.duration, in.each[size_t(n)].duration) << "frame " << n;
                    EXPECT_EQ(f.width, chain.width) << "frame " << n;
                    EXPECT_EQ(f.height, chain.height) << "frame " << n;
                    // The closest two of the ten colours still differ by 127 in one channel
                    // (#ff8000 and #ffff00), so a tolerance of 24 cannot let one frame pass for
                    // another.
                    EXPECT_TRUE(Near(f.centre, Rgb(kColours[n]), 24))
                        << "frame " << n << ": " << f.centre[0] << "," << f.centre[1] << "," << f.centre[2];
                    if (chain.marked) {
                        // The mark's colour #204060 is further than 24 from each of the frame
                        // colours, the nearest being black, 96 away in blue. A frame without the
                        // mark therefore fails.
                        EXPECT_TRUE(Near(f.corner, {0x20, 0x40, 0x60}, 24)) << "frame " << n << " carries the mark";
                    }
                }
                // ImageMagick and exiftool count the same frames.
                const auto identify = testsupport::Run("/usr/bin/identify -format '%n\\n' " + ShellQuote(written));
                // identify prints its format once for each frame, so the count comes ten times
                // over and the first line is enough.
                EXPECT_EQ(identify.output.substr(0, identify.output.find('\n')), "10");
                if (format == "gif") {
                    // With -s3 exiftool prints bare values, one a line in the order asked: ten
                    // frames, then the repeat count of 2 that Pillow reads too.
                    const auto exif = testsupport::Run("exiftool -s3 -FrameCount -AnimationIterations " + ShellQuote(written));
                    EXPECT_EQ(exif.output, "10\n2\n");
                }
            }
        }
    }
}

TEST(Animations, FirstOnlyGivesOneFrame) {
    testsupport::TempDir dir;
    MakeAnimations(dir);
    // Goes from WebP to GIF, a format that could hold all ten frames, so the single frame comes
    // from the option and not from a limit of the output.
    const auto r = testsupport::Batch("convert -q -f gif --frames first -o " + ShellQuote(dir.File("out")) + " " +
                                      ShellQuote(dir.File("anim.webp")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Animation a = ReadAnimation(dir.File("out/anim.gif"));
    EXPECT_EQ(a.frames, 1);
}

TEST(Documents, EveryPageIsKeptThroughRotateIntoTiff) {
    testsupport::TempDir dir;
    std::string pages;
    for (int n = 0; n < 10; ++n) pages += " xc:'" + std::string(kColours[n]) + "'";
    Must("/usr/bin/convert -size 40x30" + pages + " -depth 8 " + ShellQuote(dir.File("scan.tif")));
    const auto r = testsupport::Batch("rotate -q --angle 90 -f tif -o " + ShellQuote(dir.File("out")) + " " +
                                      ShellQuote(dir.File("scan.tif")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
    // One line a page. The loop uses the size from it and takes the colour from Pillow's decoding.
    const auto identify =
        testsupport::Run("/usr/bin/identify -format '%wx%h %[pixel:p{15,20}]\\n' " + ShellQuote(dir.File("out/scan.tif")));
    std::istringstream lines(identify.output);
    std::string line;
    int n = 0;
    for (; std::getline(lines, line); ++n) {
        // Stops before an eleventh page would index past the end of kColours.
        ASSERT_LT(n, 10) << identify.output;
        EXPECT_EQ(line.substr(0, line.find(' ')), "30x40") << "page " << n;
        // Pillow reads the page's colour as ImageMagick wrote it.
        const auto pixels = testsupport::DecodeWithPillow(dir.File("out/scan.tif"), n);
        ASSERT_TRUE(pixels.Valid());
        const std::array<int, 3> want = Rgb(kColours[n]);
        // Pixel (15, 20) is the centre of the turned 30 x 40 page. With four bytes a pixel it
        // starts at (20 * 30 + 15) * 4 = 2460.
        const uint8_t* p = pixels.data.data() + (size_t(20) * size_t(pixels.width) + 15) * 4;
        EXPECT_TRUE(std::abs(p[0] - want[0]) <= 1 && std::abs(p[1] - want[1]) <= 1 && std::abs(p[2] - want[2]) <= 1)
            << "page " << n << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
    // The loop checks just the pages it is given, so this is what catches a missing page or an
    // empty listing.
    EXPECT_EQ(n, 10);
}

TEST(Documents, OnePageOrEachPageAlone) {
    testsupport::TempDir dir;
    // The colours tell the pages apart: page 1 is red, page 2 lime and page 3 blue, counted from 1
    // as --page does.
    Must("/usr/bin/convert -size 40x30 xc:red xc:lime xc:blue -depth 8 " + ShellQuote(dir.File("scan.tif")));
    Must("/usr/bin/convert -size 20x10 xc:red -depth 8 " + ShellQuote(dir.File("single.tif")));
    // --page 3: the third page, alone, in the chosen format.
    auto r = testsupport::Batch("convert -q -f png --page 3 -o " + ShellQuote(dir.File("three")) + " " +
                                ShellQuote(dir.File("scan.tif")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto pixels = testsupport::DecodeWithPillow(dir.File("three/scan.png"));
    ASSERT_TRUE(pixels.Valid());
    // No red rules out page 1, and full blue rules out page 2.
    EXPECT_EQ(pixels.data[0], 0);
    EXPECT_EQ(pixels.data[2], 255) << "page 3 is the blue one";
    // A TIFF of it holds that page only.
    r = testsupport::Batch("convert -q -f tif --page 2 -o " + ShellQuote(dir.File("two")) + " " +
                           ShellQuote(dir.File("scan.tif")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The format ends in a blank and is printed once a page, so a second page would lengthen the
    // text. One comparison checks both the colour and that the page is alone.
    EXPECT_EQ(testsupport::Run("/usr/bin/identify -format '%[pixel:p{0,0}] ' " + ShellQuote(dir.File("two/scan.tif"))).output,
              "srgb(0,255,0) ");
    // Past the last page, or of a file without pages: the file fails and says why.
    r = testsupport::Batch("convert -q -f png --page 4 -o " + ShellQuote(dir.File("four")) + " " +
                           ShellQuote(dir.File("scan.tif")) + " " + ShellQuote(dir.File("single.tif")));
    // Both files are given in one run and both messages are looked for: the failure of the first
    // must not keep the second from being tried.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("no page 4: the file has 3"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("no page 4: the file has 1"), std::string::npos) << r.output;
    // --pages each: a file a page, NAME-pN, in every format asked for.
    r = testsupport::Batch("convert -q -f png,jpg --pages each -o " + ShellQuote(dir.File("each")) + " " +
                           ShellQuote(dir.File("scan.tif")) + " " + ShellQuote(dir.File("single.tif")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.File("each"))) names.insert(e.path().filename().string());
    // Three pages and one page in two formats make eight files. A file of a single page gets its
    // -p1 as well. The set makes the order in which the folder is listed irrelevant.
    EXPECT_EQ(names, (std::set<std::string>{"scan-p1.png", "scan-p2.png", "scan-p3.png", "scan-p1.jpg", "scan-p2.jpg",
                                            "scan-p3.jpg", "single-p1.png", "single-p1.jpg"}));
    // The RGB values of the three pages in a row, three numbers a page: page 2 starts at index (2
    // - 1) * 3 = 3 and reads 0, 255, 0.
    const int green[] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    for (int page = 1; page <= 3; ++page) {
        pixels = testsupport::DecodeWithPillow(dir.File("each/scan-p" + std::to_string(page) + ".png"));
        ASSERT_TRUE(pixels.Valid());
        for (int c = 0; c < 3; ++c) EXPECT_EQ(pixels.data[size_t(c)], green[(page - 1) * 3 + c]) << "page " << page;
        EXPECT_EQ(pixels.width, 40);
    }
    // Not with writing over the sources.
    r = testsupport::Batch("convert -q --pages each --overwrite-sources " + ShellQuote(dir.File("scan.tif")));
    // Exit code 2 is that of options that cannot be used together; a file that fails, as page 4
    // did above, gives 1.
    EXPECT_EQ(r.exitCode, 2) << r.output;
}

TEST(Animations, GifToAvifAndBackKeepsEveryFrameAndDelay) {
    testsupport::TempDir dir;
    MakeAnimations(dir);
    auto r = testsupport::Batch("resize -q --width 20 -f avif -o " + ShellQuote(dir.File("avif")) + " " +
                                ShellQuote(dir.File("anim.gif")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
    // sed keeps the lines on decoded frames and cuts them down to the duration in timescale units
    // and the size, such as "100 20x15".
    const auto info = testsupport::Run("avifdec --info " + ShellQuote(dir.File("avif/anim.avif")) +
                                       " | sed -n 's/.*Decoded frame.*(\\([0-9]*\\) timescales)\\] \\[\\([0-9x]*\\)\\].*/\\1 \\2/p'");
    std::string expected;
    for (int n = 0; n < 10; ++n) expected += std::to_string(100 * (n + 1)) + " 20x15\n";
    // Comparing the whole text checks the number of frames, their order, durations and sizes at
    // once. The durations agree when the file counts in milliseconds: a delay of 10 hundredths is
    // 100.
    EXPECT_EQ(info.output, expected);
    r = testsupport::Batch("convert -q -f gif -o " + ShellQuote(dir.File("gif")) + " " +
                           ShellQuote(dir.File("avif/anim.avif")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Animation a = ReadAnimation(dir.File("gif/anim.gif"));
    ASSERT_EQ(a.frames, 10);
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(a.each[size_t(n)].duration, 100 * (n + 1)) << "frame " << n;
        // A wider tolerance than for the lossless runs, since the colours went through AVIF at its
        // default quality. Even 40 on both sides stays under the 127 between the closest two
        // colours.
        EXPECT_TRUE(Near(a.each[size_t(n)].centre, Rgb(kColours[n]), 40)) << "frame " << n;
    }
}

TEST(Documents, APatternNamesEachPageWhereItsPageTokenStands) {
    testsupport::TempDir dir;
    Must("/usr/bin/convert -size 40x30 xc:red xc:lime xc:blue -depth 8 " + ShellQuote(dir.File("scan.tif")));
    struct Case {
        const char* options;
        // The complete set of files expected, as paths relative to the output folder, so an extra
        // file fails the case as a missing one does.
        std::set<std::string> names;
        const char* third; ///< the file that must hold the blue page, when one does
    };
    const Case cases[] = {
        {"--pages each --pattern 'page{page}/{name}'", {"page1/scan.png", "page2/scan.png", "page3/scan.png"},
         "page3/scan.png"},
        {"--pages each --pattern '{name}_{page}_{w}'", {"scan_1_40.png", "scan_2_40.png", "scan_3_40.png"},
         "scan_3_40.png"},
        // Without the token the page stands after the name, as with the other names.
        {"--pages each --pattern 'x_{name}'", {"x_scan-p1.png", "x_scan-p2.png", "x_scan-p3.png"}, "x_scan-p3.png"},
        {"--page 3 --pattern '{name}_{page}'", {"scan_3.png"}, "scan_3.png"},
        // A file of every page has no page to name.
        {"-f tif --pattern '{name}{page}'", {"scan.tif"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = dir.File("out");
        // The cases share this folder, and the files of an earlier case would turn up in the set
        // of names.
        fs::remove_all(out);
        // PNG, unless the case brings a format of its own.
        const std::string format = std::string(c.options).find("-f tif") == std::string::npos ? " -f png " : " ";
        const auto r = testsupport::Batch("convert -q" + format + c.options + " -o " + ShellQuote(out) + " " +
                                          ShellQuote(dir.File("scan.tif")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::set<std::string> names;
        // Goes into sub-folders because a pattern with a slash makes them, as "page{page}/{name}"
        // gives page1/scan.png.
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file()) names.insert(fs::relative(e.path(), out).string());
        EXPECT_EQ(names, c.names);
        if (c.third) {
            const auto pixels = testsupport::DecodeWithPillow(out + "/" + c.third);
            ASSERT_TRUE(pixels.Valid());
            EXPECT_EQ(int(pixels.data[0]), 0);
            EXPECT_EQ(int(pixels.data[2]), 255) << "the third page is the blue one";
        }
    }
}

TEST(Animations, AStillFormatGetsTheFirstFrameAndTheReportSaysSo) {
    testsupport::TempDir dir;
    MakeAnimations(dir);
    for (const char* source : {"anim.gif", "anim.webp"}) {
        for (const char* format : {"png", "jpg"}) {
            SCOPED_TRACE(std::string(source) + " -f " + format);
            const std::string out = dir.File("out"), report = dir.File("report.json");
            fs::remove_all(out);
            const auto r = testsupport::Batch("resize -q --width 20 -f " + std::string(format) + " -o " + ShellQuote(out) +
                                              " --report " + ShellQuote(report) + " " + ShellQuote(dir.File(source)));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            // The warning is printed even with -q.
            EXPECT_NE(r.output.find("warning: animation: 10 frames, the first kept"), std::string::npos) << r.output;
            const auto warnings = testsupport::Run(
                "/usr/bin/python3 -c " +
                ShellQuote("import json,sys\nprint(json.load(open(sys.argv[1]))['files'][0]['warnings'])") + " " +
                ShellQuote(report));
            // Python prints the whole list, so the exact text also shows that this is the one
            // warning the file has.
            EXPECT_EQ(warnings.output, "['animation: 10 frames, the first kept']\n");
            const Animation a = ReadAnimation(out + "/anim." + format);
            ASSERT_EQ(a.frames, 1);
            ASSERT_EQ(a.each.size(), 1u);
            EXPECT_EQ(a.each[0].width, 20);
            EXPECT_TRUE(Near(a.each[0].centre, Rgb(kColours[0]), 24))
                << a.each[0].centre[0] << "," << a.each[0].centre[1] << "," << a.each[0].centre[2];
        }
    }
    // Asked for, the first frame alone is no loss to tell, in an animated format too.
    const auto r = testsupport::Batch("convert -q --frames first -f webp --lossless -o " + ShellQuote(dir.File("first")) +
                                      " " + ShellQuote(dir.File("anim.gif")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The same source as above, and nine frames are left out here too, but by request: no warning
    // may follow.
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
    const Animation a = ReadAnimation(dir.File("first/anim.webp"));
    EXPECT_EQ(a.frames, 1);
    ASSERT_EQ(a.each.size(), 1u);
    // Lossless WebP from a plain red frame allows a much closer match than the 24 used for the
    // resized pictures.
    EXPECT_TRUE(Near(a.each[0].centre, Rgb(kColours[0]), 8));
}
