// SPDX-License-Identifier: GPL-3.0-or-later
// The watermark's text tokens and its sizes relative to the picture. A text with tokens must
// draw exactly what the same text written out draws; a relative size exactly what its pixels
// draw; the sources' EXIF is written by exiftool, hostile values among it.
#include "engine/steps/watermarkstep.h"
#include "settings/store.h"
#include "support/dngfixture.h"
#include "support/testsupport.h"

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <map>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

void MustRun(const std::string& command) {
    auto r = testsupport::Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

void Make(const std::string& args, const std::string& path) { MustRun("/usr/bin/convert " + args + " " + ShellQuote(path)); }

/// Writes tags with exiftool; `tags` as exiftool takes them (-Model=...).
void Tag(const std::string& path, const std::string& tags) {
    MustRun("exiftool -q -m -overwrite_original " + tags + " " + ShellQuote(path));
}

/// lumenstack-batch in UTC (file times print the same wherever the test runs), its settings
/// in `home`.
testsupport::CommandResult Batch(const std::string& home, const std::string& args) {
    return testsupport::Run("env TZ=UTC HOME=" + ShellQuote(home) + " XDG_CONFIG_HOME=" + ShellQuote(home + "/config") +
                            " " + ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " " + args +
                            " </dev/null 2>&1");
}

/// The text as a literal: every brace doubled, so that nothing in it is a token.
std::string Literal(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '{' ? std::string("{{") : std::string(1, c);
    return out;
}

struct Sources {
    testsupport::TempDir dir;
    std::string File(const std::string& name) const { return dir.File(name); }
};

} // namespace

// A table of tokens over sources whose EXIF exiftool wrote: each output is the one the
// expected text gives when written out, and a text that draws something changes the picture.
TEST(WatermarkTokens, StandForThePicturesFacts) {
    Sources s;
    const std::string holiday = s.File("Holiday 2024.jpg");
    Make("-size 360x90 xc:white -quality 95", holiday);
    Tag(holiday, "-Model='Canon EOS R5' -DateTimeOriginal='2021:07:04 15:30:00'");
    const std::string plain = s.File("plain.png");
    Make("-size 300x60 xc:white", plain);
    MustRun("touch -d '2019-03-02 10:00:00 UTC' " + ShellQuote(plain));
    const std::string zero = s.File("zero.jpg");
    Make("-size 300x60 xc:white", zero);
    Tag(zero, "-DateTimeOriginal#='0000:00:00 00:00:00' -Model#=''");
    MustRun("touch -d '2018-01-05 08:00:00 UTC' " + ShellQuote(zero));
    const std::string feb30 = s.File("feb30.jpg");
    Make("-size 300x60 xc:white", feb30);
    Tag(feb30, "-DateTimeOriginal#='2021:02:30 10:00:00'");
    MustRun("touch -d '2017-06-07 12:00:00 UTC' " + ShellQuote(feb30));
    // Hostile values: control characters, 300 characters, a token of its own.
    const std::string controls = s.File("controls.jpg");
    Make("-size 300x60 xc:white", controls);
    Tag(controls, "-Model=" + ShellQuote("Evil\nCam\tX\x01Y\x7f"));
    const std::string longModel = s.File("long.jpg");
    Make("-size 2600x40 xc:white", longModel); // wide enough for 128 characters, not for 300
    Tag(longModel, "-Model=" + std::string(300, 'M'));
    const std::string braces = s.File("braces.jpg");
    Make("-size 300x60 xc:white", braces);
    Tag(braces, "-Model='{name} {date:%Y}'");
    const std::string webp = s.File("phone.webp");
    Make("-size 300x60 xc:white -define webp:lossless=true", webp);
    Tag(webp, "-Model='Pixel 8' -DateTimeOriginal='2022:01:02 03:04:05'");
    const std::string dng = s.File("camera.dng");
    std::string error;
    ASSERT_TRUE(testsupport::WriteDng(dng, {.width = 200, .height = 60, .model = "LX 100"}, error)) << error;
    const std::string newline = s.File("line\nbreak.png");
    Make("-size 300x60 xc:white", newline);
    ASSERT_FALSE(HasFailure());

    const struct {
        std::string source;
        const char* text;
        std::string expected;
        const char* before = ""; ///< steps before the watermark
        const char* after = "";  ///< and after it
    } cases[] = {
        {holiday, "{name}", "Holiday 2024"},
        {holiday, "{camera}", "Canon EOS R5"},
        {holiday, "{date}", "2021-07-04"},
        {holiday, "{date:}", "2021-07-04"},
        {holiday, "{date:%d.%m.%Y %H:%M}", "04.07.2021 15:30"},
        {holiday, "{date:%A %j}", "Sunday 185"},
        {holiday, "Shot {date:%Y} on {camera}", "Shot 2021 on Canon EOS R5"},
        {holiday, "{w}x{h}", "360x90"},
        {holiday, "{w}x{h}", "180x45", "--width 180"},
        {holiday, "{w}", "360", "", "--width 180"},
        {holiday, "{{name} {nope} {W} {w", "{name} {nope} {W} {w"},
        {plain, "{camera}", ""},
        {plain, "{date} {date:%H:%M}", "2019-03-02 10:00"},
        {zero, "{date}|{camera}|", "2018-01-05||"},
        {feb30, "{date}", "2017-06-07"},
        {controls, "{camera}", "Evil Cam X Y"},
        {longModel, "<{camera}>", "<" + std::string(128, 'M') + ">"},
        {braces, "{camera}", "{name} {date:%Y}"},
        {webp, "{camera} {date}", "Pixel 8 2022-01-02"},
        {dng, "{camera}", "LX 100"},
        {newline, "{name}", "line break"},
    };
    std::map<std::string, testsupport::RgbaPixels> blanks;
    const std::string marks = "-f png --font-size 20 --text-color 000000 --shadow none --text-pos 4,4 ";
    int n = 0;
    for (const auto& c : cases) {
        const std::string what = fs::path(c.source).filename().string() + ": " + c.text;
        SCOPED_TRACE(what);
        const std::string title = fs::path(c.source).stem().string();
        auto run = [&](const std::string& text) {
            const std::string out = s.File("out" + std::to_string(n++));
            // The watermark's options stand together, so that they make one step of the chain.
            auto r = Batch(s.dir.Path().string(), "process -q " + std::string(c.before) + " " + marks + " --text " +
                                                      ShellQuote(text) + " " + c.after + " -o " + ShellQuote(out) +
                                                      " " + ShellQuote(c.source));
            EXPECT_EQ(r.exitCode, 0) << r.output;
            // Under a plain name: the decoder takes its paths one a line.
            std::error_code ignored;
            fs::rename(out + "/" + title + ".png", out + "/written.png", ignored);
            return testsupport::DecodeWithPillow(out + "/written.png");
        };
        const auto tokens = run(c.text);
        const auto literal = run(Literal(c.expected));
        ASSERT_TRUE(tokens.Valid() && literal.Valid());
        EXPECT_EQ(testsupport::MaxDifference(tokens, literal), 0);
        // The picture without a mark, once a source and chain.
        const std::string chain = c.source + "|" + c.before + "|" + c.after;
        if (!blanks.count(chain)) blanks[chain] = run("");
        ASSERT_TRUE(blanks[chain].Valid());
        if (!c.expected.empty()) EXPECT_GT(testsupport::CountDifferentPixels(tokens, blanks[chain]), 20u);
    }
}

// Sizes and offsets in percent draw exactly what their pixels on that picture draw: 4% of a
// picture 250 high is a cell of 10, of one 750 high a cell of 30.
TEST(WatermarkRelative, PercentagesDrawWhatTheirPixelsDraw) {
    Sources s;
    Make("-size 40x20 xc:red", "PNG24:" + s.File("mark.png"));
    ASSERT_FALSE(HasFailure());
    const struct {
        int width, height;
        const char* relative;
        const char* pixels;
    } cases[] = {
        {500, 250, "--font-size 4%", "--font-size 10"},
        {500, 750, "--font-size 4%", "--font-size 30"},
        {400, 300, "--font-size 12.5%", "--font-size 38"}, // 37.5 rounds up
        {400, 300, "--text-pos 2%,3%", "--text-pos 8,9"},
        {400, 300, "--text-pos -5%,10% --text-anchor br", "--text-pos -20,30 --text-anchor br"},
        {400, 300, "--font-size 10% --text-pos 25%,50% --text-anchor tr",
         "--font-size 30 --text-pos 100,150 --text-anchor tr"},
        {600, 200, "--mark-pos 5%,5%", "--mark-pos 30,10"},
        {600, 200, "--mark-pos 10%,-5% --mark-anchor tr", "--mark-pos 60,-10 --mark-anchor tr"},
        // A later pixel value stands over an earlier percentage, and the other way round.
        {400, 300, "--font-size 10% --font-size 17", "--font-size 17"},
        {400, 300, "--text-pos 9,9 --text-pos 5%,5%", "--text-pos 20,15"},
    };
    const std::string common = "process -q -f png --text 'Hg Mark' --text-color 000000 --shadow none --mark " +
                               ShellQuote(s.File("mark.png")) + " --mark-opacity 0 ";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.relative) + " on " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string picture = s.File("gray" + std::to_string(n) + ".png");
        Make("-size " + std::to_string(c.width) + "x" + std::to_string(c.height) + " xc:'#c0c0c0'", picture);
        auto run = [&](const std::string& options) {
            const std::string out = s.File("out" + std::to_string(n++));
            auto r = Batch(s.dir.Path().string(),
                           common + options + " -o " + ShellQuote(out) + " " + ShellQuote(picture));
            EXPECT_EQ(r.exitCode, 0) << r.output;
            return testsupport::DecodeWithPillow(out + "/" + fs::path(picture).stem().string() + ".png");
        };
        const auto relative = run(c.relative), pixels = run(c.pixels);
        ASSERT_TRUE(relative.Valid() && pixels.Valid());
        EXPECT_EQ(testsupport::MaxDifference(relative, pixels), 0);
    }
}

namespace {

/// The rows (top, bottom inclusive) and columns holding pixels darker than mid-gray: the ink of
/// black text on a light picture.
struct Box {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
};

template <typename Pick> Box BoxOf(const testsupport::RgbaPixels& px, Pick pick) {
    Box b;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x) {
            const uint8_t* p = &px.data[(size_t(y) * size_t(px.width) + size_t(x)) * 4];
            if (!pick(p)) continue;
            b.left = std::min(b.left, x), b.right = std::max(b.right, x);
            b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        }
    return b;
}

} // namespace

// --font-size 4% on pictures 500 and 1500 high: text three times as tall; --mark-width 15%: a
// mark 15% of the picture's width, in its own proportions.
TEST(WatermarkRelative, TextAndMarkGrowWithThePicture) {
    Sources s;
    Make("-size 40x20 xc:red", "PNG24:" + s.File("mark.png"));
    int heights[2] = {0, 0};
    int n = 0;
    for (int height : {500, 1500}) {
        const std::string picture = s.File("white" + std::to_string(height) + ".png");
        Make("-size 800x" + std::to_string(height) + " xc:white", picture);
        const std::string out = s.File("text" + std::to_string(height));
        auto r = Batch(s.dir.Path().string(), "process -q -f png --text HHH --font-size 4% --text-color 000000 "
                                              "--shadow none -o " +
                                                  ShellQuote(out) + " " + ShellQuote(picture));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto px = testsupport::DecodeWithPillow(out + "/" + fs::path(picture).stem().string() + ".png");
        ASSERT_TRUE(px.Valid());
        const Box ink = BoxOf(px, [](const uint8_t* p) { return p[0] < 128; });
        ASSERT_GE(ink.right, 0);
        heights[n++] = ink.Height();
    }
    EXPECT_GT(heights[0], 8);
    EXPECT_NEAR(double(heights[1]) / heights[0], 3.0, 0.25) << heights[0] << " and " << heights[1];

    const struct {
        int width, height;
        const char* options;
        int markWidth, markHeight;
    } marks[] = {
        {600, 200, "--mark-width 15%", 90, 45},
        {1000, 300, "--mark-width 15%", 150, 75},
        {1000, 300, "--mark-width 2.5%", 25, 13}, // 12.5 rounds up
        {300, 900, "--mark-width 100%", 300, 150},
        {600, 200, "--mark-width 15% --mark-width 0%", 40, 20}, // the mark's own size again
    };
    for (const auto& m : marks) {
        SCOPED_TRACE(std::string(m.options) + " of " + std::to_string(m.width));
        const std::string picture = s.File("gray" + std::to_string(m.width) + "x" + std::to_string(m.height) + ".png");
        // True colour: a gray picture would take the red mark as its nearest gray.
        Make("-size " + std::to_string(m.width) + "x" + std::to_string(m.height) + " xc:'#808080'", "PNG24:" + picture);
        const std::string out = s.File("mark" + std::to_string(n++));
        auto r = Batch(s.dir.Path().string(), "process -q -f png --text '' --mark " + ShellQuote(s.File("mark.png")) +
                                                  " --mark-opacity 0 --mark-anchor tl " + m.options + " -o " +
                                                  ShellQuote(out) + " " + ShellQuote(picture));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto px = testsupport::DecodeWithPillow(out + "/" + fs::path(picture).stem().string() + ".png");
        ASSERT_TRUE(px.Valid());
        const Box red = BoxOf(px, [](const uint8_t* p) { return p[0] > 250 && p[1] < 5 && p[2] < 5; });
        EXPECT_EQ(red.left, 0);
        EXPECT_EQ(red.top, 0);
        EXPECT_EQ(red.Width(), m.markWidth);
        EXPECT_EQ(red.Height(), m.markHeight);
    }
}

// Values that are none of the forms: usage errors naming the option and what it takes.
TEST(WatermarkRelative, BadValuesSayWhatTheOptionTakes) {
    const struct {
        const char* option;
        const char* value;
        const char* expected;
    } cases[] = {
        {"--font-size", "0%", "pixels between 1 and 2000, or a percentage of the picture's height"},
        {"--font-size", "101%", "pixels between 1 and 2000, or a percentage of the picture's height"},
        {"--font-size", "4 %", "pixels between 1 and 2000, or a percentage of the picture's height"},
        {"--font-size", "nan%", "pixels between 1 and 2000, or a percentage of the picture's height"},
        {"--font-size", "0", "pixels between 1 and 2000, or a percentage of the picture's height"},
        {"--mark-width", "15", "a percentage of the picture's width between 0% and 100%"},
        {"--mark-width", "150%", "a percentage of the picture's width between 0% and 100%"},
        {"--mark-width", "-1%", "a percentage of the picture's width between 0% and 100%"},
        {"--text-pos", "2%,x", "X,Y in pixels, or X%,Y% of the picture's width and height"},
        {"--text-pos", "200%,0%", "X,Y in pixels, or X%,Y% of the picture's width and height"},
        {"--mark-pos", "5%", "X,Y in pixels, or X%,Y% of the picture's width and height"},
        {"--shadow-offset", "1%,1%", "X,Y each between -200 and 200"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"process", "watermark"}) {
            auto r = testsupport::Batch(std::string(command) + " " + c.option + " " + ShellQuote(c.value) + " x.png");
            EXPECT_EQ(r.exitCode, 2) << command << " " << c.option << " " << c.value << "\n" << r.output;
            EXPECT_NE(r.output.find("invalid value '" + std::string(c.value) + "' for " + c.option + " (expected " +
                                    c.expected),
                      std::string::npos)
                << r.output;
        }
    }
}

// The watermark stands where its options stand in a chain: drawn before a resize it shrinks
// with the picture, after one it keeps its size.
TEST(WatermarkRelative, StandsWhereItsOptionsStand) {
    Sources s;
    Make("-size 400x200 xc:white", s.File("w.png"));
    int n = 0;
    auto size = [&](const std::string& chain) {
        const std::string out = s.File("out" + std::to_string(n++));
        auto r = Batch(s.dir.Path().string(),
                       "process -q -f png " + chain + " -o " + ShellQuote(out) + " " + ShellQuote(s.File("w.png")));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const auto px = testsupport::DecodeWithPillow(out + "/w.png");
        EXPECT_EQ(px.width, 200);
        return BoxOf(px, [](const uint8_t* p) { return p[0] < 128; }).Height();
    };
    const int before = size("--text HHH --font-size 40 --text-color 000000 --shadow none --width 200");
    const int after = size("--width 200 --text HHH --font-size 40 --text-color 000000 --shadow none");
    EXPECT_GT(after, 20);
    EXPECT_NEAR(double(after) / before, 2.0, 0.3) << before << " and " << after;
}

// The new values are kept beside the old ones, in presets and in the store the desktop
// program writes, and they draw the same again from there.
TEST(WatermarkRelative, KeptInPresetsAndTheStore) {
    Sources s;
    Make("-size 40x20 xc:red", "PNG24:" + s.File("mark.png"));
    Make("-size 500x300 xc:'#c0c0c0'", s.File("p.png"));
    ASSERT_FALSE(HasFailure());
    const std::string options = "--text 'Hg {w}' --font-size 6% --text-pos 2%,3% --text-anchor br --mark " +
                                ShellQuote(s.File("mark.png")) + " --mark-width 15% --mark-pos 5%,5%";
    auto run = [&](const std::string& command, const std::string& args, const std::string& out) {
        auto r = Batch(s.dir.Path().string(), command + " -q -f png " + args + " -o " + ShellQuote(s.File(out)) + " " +
                                                  ShellQuote(s.File("p.png")));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return testsupport::DecodeWithPillow(s.File(out + "/p.png"));
    };
    const auto direct = run("process", options, "direct");
    auto saved = Batch(s.dir.Path().string(), "process -q " + options + " --save-preset Rel");
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    std::ifstream file(s.File("config/Vellorin/presets/Rel.ini"));
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const char* line : {"font%20size%20percent=6", "mark%20width%20percent=15", "text%20pos%20relative=1",
                             "text%20pos%20x%20percent=2", "text%20pos%20y%20percent=3", "image%20pos%20relative=1",
                             "image%20pos%20x%20percent=5", "font%20height=22", "text%20pos%20x=0"})
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << text;
    const auto preset = run("process", "--preset Rel", "preset");
    ASSERT_TRUE(direct.Valid() && preset.Valid());
    EXPECT_EQ(testsupport::MaxDifference(direct, preset), 0);

    // The desktop program's store, written with the step's own table, replayed by --saved.
    fs::create_directories(s.File("config/Vellorin"));
    {
        QSettings store(QString::fromStdString(s.File("config/Vellorin/Lumenstack.ini")), QSettings::IniFormat);
        WatermarkStep w;
        w.text = "Hg {w}";
        w.font.height = 22;
        w.fontSizePercent = 6;
        w.horzAlign = w.vertAlign = 1;
        w.textPosRelative = true;
        w.textPosXPercent = 2;
        w.textPosYPercent = 3;
        w.hasImage = true;
        w.imageMark = s.File("mark.png");
        w.markWidthPercent = 15;
        w.imagePosRelative = true;
        w.imagePosXPercent = w.imagePosYPercent = 5;
        SaveStep(store, w);
    }
    const auto stored = run("watermark", "--saved", "stored");
    ASSERT_TRUE(stored.Valid());
    EXPECT_EQ(testsupport::MaxDifference(direct, stored), 0);
}

// The help, the completion and the manual name the new options and the tokens.
TEST(WatermarkRelative, HelpCompletionAndManualNameThem) {
    const std::string bin = ShellQuote(testsupport::BinDir() + "/lumenstack-batch");
    const std::string help = testsupport::Run(bin + " --help").output;
    const std::string words = testsupport::Run(bin + " --complete-values options").output;
    const std::string manual = testsupport::Run(bin + " --manual-steps").output;
    for (const char* line : {"  --font-size PX|P%", "  --mark-width P%", "  --text-pos X,Y|X%,Y%", "  --mark-pos X,Y|X%,Y%"})
        EXPECT_NE(help.find(line), std::string::npos) << line;
    EXPECT_NE(words.find("--mark-width=\n"), std::string::npos);
    EXPECT_NE(manual.find(".BI \\-\\-mark\\-width \" P%\""), std::string::npos) << manual;
    EXPECT_NE(manual.find("{date:FORMAT} for the same in a strftime(3) FORMAT"), std::string::npos);
}
