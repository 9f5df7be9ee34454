// SPDX-License-Identifier: GPL-3.0-or-later
// The geometry steps of `process`: crop, crop-aspect, border and canvas give ImageMagick's
// pixels exactly (-crop, -gravity ... -crop, -border, -extent), a quarter or half turn by
// --rotate is -rotate's exactly, and any other angle comes within 40 dB of it; on every kind
// of picture: true colour, alpha, palettes (with transparency, and full), gray, a JPEG and a
// 16-bit file.
#include "stepjudge.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using stepjudge::Batch;
using stepjudge::Make;
using testsupport::ShellQuote;

namespace {

struct Kind {
    const char* name;
    const char* make; ///< ImageMagick's options making it
    /// Levels ours may differ by: a 16-bit source, which each side brings to 8 bits its own way.
    int tolerance = 0;
};

/// Every kind of picture, of one size (37 x 23: odd sides, so that every centring has a spare
/// pixel to place).
const Kind kKinds[] = {
    {"rgb.png", "-size 37x23 gradient:red-blue -fill yellow -draw 'rectangle 2,3 9,6' -depth 8"},
    {"alpha.png", "-size 37x23 gradient:lime-navy -alpha set -channel A -fx 'i/w' +channel -depth 8"},
    {"palette.gif", "-seed 3 -size 37x23 plasma:red-green -colors 16"},
    {"clear.gif", "-size 37x23 xc:red -fill blue -draw 'rectangle 5,5 15,15' -fill lime -draw 'rectangle 20,2 30,20' "
                  "-transparent blue"},
    {"full.gif", "-seed 5 -size 37x23 plasma: -colors 256"},
    {"gray.png", "-size 37x23 gradient:white-black -fill gray40 -draw 'circle 5,5 8,8' -colorspace Gray -depth 8"},
    {"photo.jpg", "-seed 7 -size 37x23 plasma:fuchsia-navy -quality 95"},
    {"deep.png", "-size 37x23 gradient:orange-purple -fill white -draw 'rectangle 3,3 12,9' -depth 16", 1},
};

std::string Title(const char* name) {
    return fs::path(name).stem().string();
}

struct Case {
    std::string ours;          ///< the options of `process`
    std::string magick;        ///< ImageMagick's for the same
    int width = 0, height = 0; ///< the size the result must have
};

const char* const kAnchors[9][2] = {{"tl", "northwest"}, {"t", "north"},  {"tr", "northeast"},
                                    {"l", "west"},       {"c", "center"}, {"r", "east"},
                                    {"bl", "southwest"}, {"b", "south"},  {"br", "southeast"}};

std::vector<Case> GeometryCases() {
    std::vector<Case> cases = {
        {"--crop 20x10+3+4", "-crop 20x10+3+4 +repage", 20, 10},
        {"--crop 20x10-5-3", "-crop 20x10-5-3 +repage", 15, 7},                // reaching past the top left
        {"--crop 30x30+20+10", "-crop 30x30+20+10 +repage", 17, 13},           // past the bottom right
        {"--crop 20x10", "-gravity center -crop 20x10+0+0 +repage", 20, 10},   // centred, odd spares
        {"--crop 100x90", "-gravity center -crop 100x90+0+0 +repage", 37, 23}, // larger: the whole
        {"--crop 1x1+36+22", "-crop 1x1+36+22 +repage", 1, 1},
        {"--crop-aspect 3:2", "-gravity center -crop 35x23+0+0 +repage", 35, 23}, // 34.5 rounds up
        {"--crop-aspect 1.91:1,b", "-gravity south -crop 37x19+0+0 +repage", 37, 19},
        {"--border 3,3366cc", "-bordercolor '#3366cc' -border 3", 43, 29},
        {"--border 4", "-bordercolor white -border 4", 45, 31},
        // No band still lays a transparent picture over the colour, as -border 0 does.
        {"--border 0,ff0000", "-bordercolor red -border 0", 37, 23},
        {"--border 2,none", "-bordercolor none -border 2", 41, 27},
        {"--canvas 44x15", "-gravity center -background white -extent 44x15", 44, 15}, // wider, lower
        {"--canvas 37x23,c,00ff00", "-gravity center -background lime -extent 37x23", 37, 23},
    };
    for (const auto& [word, gravity] : kAnchors) {
        const std::string g = std::string("-gravity ") + gravity;
        // The largest square lies across the whole height, a 4:1 strip across the whole width:
        // between them they place the region by every anchor in both directions.
        cases.push_back({std::string("--crop-aspect 1:1,") + word, g + " -crop 23x23+0+0 +repage", 23, 23});
        cases.push_back({std::string("--crop-aspect 4:1,") + word, g + " -crop 37x9+0+0 +repage", 37, 9});
        // Odd spares on both sides, growing and cutting.
        cases.push_back(
            {std::string("--canvas 50x30,") + word + ",ff0000", g + " -background red -extent 50x30", 50, 30});
        cases.push_back(
            {std::string("--canvas 20x12,") + word + ",none", g + " -background none -extent 20x12", 20, 12});
    }
    return cases;
}

/// Runs every case on every kind and holds the results to ImageMagick's pixels.
void JudgeAgainstImageMagick(const std::vector<Kind>& kinds, const std::vector<Case>& cases) {
    testsupport::TempDir dir;
    std::string sources;
    for (const Kind& k : kinds) {
        Make(k.make, dir.File(k.name));
        sources += " " + ShellQuote(dir.File(k.name));
    }
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (const Kind& k : kinds) {
        std::vector<stepjudge::MagickJob> jobs;
        for (size_t i = 0; i < cases.size(); ++i)
            jobs.push_back({cases[i].magick, dir.File("ref-" + std::to_string(i) + "-" + Title(k.name) + ".png")});
        stepjudge::MagickResults(dir.File(k.name), jobs);
    }
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.ours);
        const std::string out = dir.File("out-" + std::to_string(i));
        auto r = Batch(dir.Path().string(), "process -q -f png " + c.ours + " -o " + ShellQuote(out) + sources);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (const Kind& k : kinds) {
            SCOPED_TRACE(k.name);
            const auto ours = testsupport::DecodeWithPillow(out + "/" + Title(k.name) + ".png");
            const auto theirs =
                testsupport::DecodeWithPillow(dir.File("ref-" + std::to_string(i) + "-" + Title(k.name) + ".png"));
            ASSERT_TRUE(ours.Valid() && theirs.Valid());
            EXPECT_EQ(ours.width, c.width);
            EXPECT_EQ(ours.height, c.height);
            EXPECT_LE(testsupport::MaxDifference(stepjudge::Visible(ours), stepjudge::Visible(theirs)), k.tolerance);
        }
    }
}

} // namespace

TEST(GeometrySteps, CropBorderAndCanvasGiveImageMagicksPixels) {
    JudgeAgainstImageMagick(std::vector<Kind>(std::begin(kKinds), std::end(kKinds)), GeometryCases());
}

// Where a centred window or picture lies depends on the parity of the picture's sides as well
// as on the difference: odd differences on even sides place the spare pixel the other way.
TEST(GeometrySteps, CentringOnEvenSidesIsImageMagicks) {
    const std::vector<Kind> kinds = {
        {"rgb.png", "-size 36x22 gradient:red-blue -fill yellow -draw 'rectangle 2,3 9,6' -depth 8"},
        {"alpha.png", "-size 36x22 gradient:lime-navy -alpha set -channel A -fx 'i/w' +channel -depth 8"},
        {"palette.gif", "-seed 3 -size 36x22 plasma:red-green -colors 16"},
    };
    const std::vector<Case> cases = {
        {"--crop 21x11", "-gravity center -crop 21x11+0+0 +repage", 21, 11},
        {"--crop 20x10", "-gravity center -crop 20x10+0+0 +repage", 20, 10},
        {"--crop-aspect 3:2", "-gravity center -crop 33x22+0+0 +repage", 33, 22},
        {"--crop-aspect 4:1,l", "-gravity west -crop 36x9+0+0 +repage", 36, 9},
        {"--crop-aspect 4:1,t", "-gravity north -crop 36x9+0+0 +repage", 36, 9},
        {"--canvas 51x31,c,ff0000", "-gravity center -background red -extent 51x31", 51, 31},
        {"--canvas 19x13,c,none", "-gravity center -background none -extent 19x13", 19, 13},
        {"--canvas 45x9,b,00ff00", "-gravity south -background lime -extent 45x9", 45, 9},
        {"--canvas 7x40,r,none", "-gravity east -background none -extent 7x40", 7, 40},
    };
    JudgeAgainstImageMagick(kinds, cases);
}

// A palette picture keeps its palette where the fill has a place in it (a GIF written from it
// is the same picture, not a new quantisation), and goes to true colour where it has none.
TEST(GeometrySteps, PalettesStayWhereTheFillFitsIn) {
    testsupport::TempDir dir;
    for (const char* name : {"palette.gif", "clear.gif", "full.gif"})
        for (const Kind& k : kKinds)
            if (std::string(k.name) == name) Make(k.make, dir.File(name));
    ASSERT_FALSE(HasFailure());
    const struct {
        const char* options;
        const char* file;
        const char* mode; ///< Pillow's mode of the PNG written
    } cases[] = {
        {"--crop 10x10+2+2", "full.gif", "P"},
        {"--border 2,123456", "palette.gif", "P"}, // room for one more entry
        {"--border 2,123456", "clear.gif", "P"},   // the transparent entry laid over the colour
        {"--canvas 40x30,c,none", "palette.gif", "P"},
        {"--border 2,123456", "full.gif", "RGB"}, // no room
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.file);
        const std::string out = dir.File("out");
        fs::remove_all(out);
        auto r = Batch(dir.Path().string(), std::string("process -q -f png ") + c.options + " -o " + ShellQuote(out) +
                                                " " + ShellQuote(dir.File(c.file)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto ours = testsupport::DecodeWithPillow(out + "/" + Title(c.file) + ".png");
        ASSERT_TRUE(ours.Valid());
        EXPECT_EQ(ours.mode, c.mode);
    }
}

// A rectangle the picture does not reach fails the file with its reason; a canvas or border
// beyond the kit's limits fails it before anything is allocated, and the other files are
// written.
TEST(GeometrySteps, RectanglesOutsideAndSizesPastTheLimitsFailTheFile) {
    testsupport::TempDir dir;
    Make("-size 37x23 gradient:red-blue", dir.File("a.png"));
    const struct {
        const char* options;
        const char* reason;
    } cases[] = {
        {"--crop 5x5+37+0", "the crop rectangle 5x5+37+0 lies outside the 37 x 23 picture"},
        {"--crop 5x5-5+0", "the crop rectangle 5x5-5+0 lies outside the 37 x 23 picture"},
        {"--crop 10x10+0+23", "lies outside the 37 x 23 picture"},
        {"--border 1000000", "larger than the limit"},
        {"--canvas 1000000x1000000", "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = dir.File("out");
        auto r = Batch(dir.Path().string(), std::string("process -f png ") + c.options + " -o " + ShellQuote(out) +
                                                " " + ShellQuote(dir.File("a.png")));
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out + "/a.png"));
    }
}

// --rotate turns clockwise as ImageMagick's -rotate: quarter and half turns move the pixels
// exactly as it does, and any other angle comes within 40 dB of its picture (as shown, with
// transparency, and of its transparency), on a canvas of the source's parity that holds all of
// it: ImageMagick's own canvas is a pixel or two wider, with nothing but the fill there.
TEST(GeometrySteps, RotateTurnsClockwiseAsImageMagickDoes) {
    testsupport::TempDir dir;
    // Larger than the others: a turn's edges weigh less against its inside.
    const Kind kinds[] = {
        {"rgb.png", "-size 120x80 gradient:red-blue -fill yellow -draw 'rectangle 20,30 70,50' -depth 8"},
        {"alpha.png", "-size 120x80 gradient:lime-navy -alpha set -channel A -fx 'i/w' +channel -depth 8"},
        {"palette.gif", "-seed 3 -size 120x80 plasma:red-green -colors 256"},
        {"gray.png", "-size 120x80 gradient:white-black -fill gray40 -draw 'circle 30,30 50,50' -colorspace Gray "
                     "-depth 8"},
        {"photo.jpg", "-seed 7 -size 121x81 plasma:fuchsia-navy -quality 95"},
        {"deep.png", "-size 120x80 gradient:orange-purple -fill white -draw 'rectangle 10,10 40,30' -depth 16", 1},
    };
    std::string sources;
    for (const Kind& k : kinds) {
        Make(k.make, dir.File(k.name));
        sources += " " + ShellQuote(dir.File(k.name));
    }
    ASSERT_FALSE(HasFailure());
    const struct {
        const char* angle;
        bool exact;
    } angles[] = {{"90", true},  {"180", true},    {"270", true}, {"-90", true},  {"450", true},
                  {"30", false}, {"-12.5", false}, {"1", false},  {"135", false}, {"200", false}};
    const std::string fill = "3366cc";
    for (const Kind& k : kinds) {
        std::vector<stepjudge::MagickJob> jobs;
        for (const auto& a : angles)
            jobs.push_back({std::string("-background '#") + fill + "' -rotate " + a.angle,
                            dir.File(std::string("ref-") + a.angle + "-" + Title(k.name) + ".png")});
        stepjudge::MagickResults(dir.File(k.name), jobs);
    }
    ASSERT_FALSE(HasFailure());
    for (const auto& a : angles) {
        SCOPED_TRACE(std::string("--rotate ") + a.angle);
        const std::string out = dir.File(std::string("out") + a.angle);
        auto r = Batch(dir.Path().string(), "process -q -f png --rotate " + std::string(a.angle) + " --fill " + fill +
                                                " -o " + ShellQuote(out) + sources);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (const Kind& k : kinds) {
            SCOPED_TRACE(k.name);
            const auto ours = testsupport::DecodeWithPillow(out + "/" + Title(k.name) + ".png");
            const auto theirs =
                testsupport::DecodeWithPillow(dir.File(std::string("ref-") + a.angle + "-" + Title(k.name) + ".png"));
            ASSERT_TRUE(ours.Valid() && theirs.Valid());
            if (a.exact) {
                EXPECT_EQ(ours.width, theirs.width);
                EXPECT_EQ(ours.height, theirs.height);
                EXPECT_LE(testsupport::MaxDifference(stepjudge::Visible(ours), stepjudge::Visible(theirs)),
                          k.tolerance);
                continue;
            }
            const auto source = testsupport::DecodeWithPillow(dir.File(k.name));
            EXPECT_EQ((ours.width - source.width) % 2, 0) << ours.width;
            EXPECT_EQ((ours.height - source.height) % 2, 0) << ours.height;
            const int dx = theirs.width - ours.width, dy = theirs.height - ours.height;
            ASSERT_TRUE(dx >= 0 && dy >= 0 && dx % 2 == 0 && dy % 2 == 0)
                << ours.width << "x" << ours.height << " in " << theirs.width << "x" << theirs.height;
            const auto inner = stepjudge::Cut(theirs, dx / 2, dy / 2, ours.width, ours.height);
            EXPECT_GE(testsupport::Psnr(stepjudge::Shown(ours), stepjudge::Shown(inner)), 40.0);
            EXPECT_GE(testsupport::Psnr(stepjudge::AlphaAsGray(ours), stepjudge::AlphaAsGray(inner)), 40.0);
            // What ImageMagick's wider canvas has beyond ours is fill, but for the faint spill
            // of its edges.
            int spill = 0;
            const int fillRgb[3] = {0x33, 0x66, 0xcc};
            for (int y = 0; y < theirs.height; ++y)
                for (int x = 0; x < theirs.width; ++x) {
                    if (x >= dx / 2 && x < dx / 2 + ours.width && y >= dy / 2 && y < dy / 2 + ours.height) continue;
                    const uint8_t* p = &theirs.data[(size_t(y) * size_t(theirs.width) + size_t(x)) * 4];
                    for (int c = 0; c < 3; ++c)
                        spill = std::max(spill, std::abs(p[c] - fillRgb[c]));
                }
            EXPECT_LE(spill, 16);
        }
    }
}
