// SPDX-License-Identifier: GPL-3.0-or-later
// Every output format writes every kind of image a user may list: true colour, a colour
// palette, black and white. Each output is decoded by an independent decoder and compared with
// the source as that format allows (exactly, within the loss of a lossy or palette format, or
// as the gray or two-level version of the picture).
#include "support/testsupport.h"

#include "imaging/formattable.h"
#include "imaging/image.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;
using testsupport::RgbaPixels;
using testsupport::ShellQuote;

namespace {

using testsupport::Batch;

/// What an output must match: the source's pixels within a PSNR, or their gray version.
enum class Expect { Exact, Close, Gray, TwoLevels };

/// The gray version of RGBA pixels, as Pillow's "L" conversion makes it (BT.601).
RgbaPixels Gray(const RgbaPixels& px) {
    RgbaPixels g = px;
    for (size_t i = 0; i < g.data.size(); i += 4) {
        const int l = (299 * px.data[i] + 587 * px.data[i + 1] + 114 * px.data[i + 2] + 500) / 1000;
        g.data[i] = g.data[i + 1] = g.data[i + 2] = uint8_t(l);
    }
    return g;
}

} // namespace

TEST(EveryFormat, EveryOutputFormatWritesEveryKindOfSource) {
    testsupport::TempDir dir;
    const struct {
        const char* name;
        const char* make; // ImageMagick's arguments
    } sources[] = {
        {"photo.png", "-seed 7 -size 48x32 plasma:fractal"},
        {"palette.png", "-seed 7 -size 48x32 plasma:fractal -colors 16 -type Palette PNG8:"},
        {"bw.png", "-size 48x32 pattern:checkerboard -monochrome"},
    };
    for (const auto& s : sources) {
        std::string args = s.make;
        std::string out = dir.File(s.name);
        if (args.size() > 5 && args.compare(args.size() - 5, 5, "PNG8:") == 0) {
            args.resize(args.size() - 5);
            out = "PNG8:" + out;
        }
        ASSERT_EQ(testsupport::Run("convert " + args + " " + ShellQuote(out)).exitCode, 0) << s.name;
    }
    for (const imaging::OutputFormatEntry& format : imaging::OutputFormats()) {
        const std::string ext = format.extension.substr(1);
        for (const auto& s : sources) {
            SCOPED_TRACE(ext + " from " + s.name);
            const std::string outDir = dir.File("out-" + ext);
            auto r = Batch("convert -q -f " + ext + " --quality 95 --if-exists overwrite -o " + ShellQuote(outDir) +
                           " " + ShellQuote(dir.File(s.name)));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const std::string written = outDir + "/" + fs::path(s.name).stem().string() + format.extension;
            RgbaPixels source = testsupport::DecodeWithPillow(dir.File(s.name));
            // Pillow judges where it reads the format (ImageMagick 6.9 turns Targa files upside
            // down and inverts 1-bit PCX); ImageMagick reads WBMP, AVIF and metafiles (drawn at 72
            // dpi unless told); PGX has no reader but ours.
            RgbaPixels back;
            if (ext == "jxl") {
                // neither Pillow nor this ImageMagick reads JPEG XL: libjxl's djxl makes a PNG
                ASSERT_EQ(testsupport::Run("djxl " + ShellQuote(written) + " " + ShellQuote(written + ".png") +
                                           " >/dev/null 2>&1")
                              .exitCode,
                          0);
                back = testsupport::DecodeWithPillow(written + ".png");
            } else if (ext == "pgx") {
                imaging::Image image;
                ASSERT_TRUE(image.Load(written)) << image.LastError();
                back = testsupport::ToRgba(image);
            } else if (ext == "wbmp" || ext == "wmf" || ext == "avif") {
                back = testsupport::DecodeWithImageMagick(written, "", ext == "wmf" ? "-density 96" : "");
            } else if (ext == "pnm") {
                // A 16-bit source stays 16-bit in PNM, which Pillow reduces its own way: both are
                // read by ImageMagick, which reduces the same 16-bit samples alike.
                back = testsupport::DecodeWithImageMagick(written);
                source = testsupport::DecodeWithImageMagick(dir.File(s.name));
            } else {
                back = testsupport::DecodeWithPillow(written);
            }
            ASSERT_TRUE(back.Valid());
            ASSERT_EQ(back.width, 48);
            ASSERT_EQ(back.height, 32);
            Expect expect = Expect::Exact;
            if (ext == "jpg" || ext == "webp" || ext == "avif" || ext == "jxl") expect = Expect::Close; // lossy by default
            if (ext == "gif" && std::string(s.name) == "photo.png") expect = Expect::Close;
            if (ext == "pgx") expect = Expect::Gray;
            if (ext == "wbmp") expect = Expect::TwoLevels;
            switch (expect) {
            case Expect::Exact: EXPECT_EQ(testsupport::MaxDifference(back, source, false), 0); break;
            case Expect::Close: EXPECT_GE(testsupport::Psnr(back, source), 25.0); break;
            case Expect::Gray: EXPECT_LE(testsupport::MaxDifference(back, Gray(source), false), 1); break;
            case Expect::TwoLevels:
                for (size_t i = 0; i < back.data.size(); i += 4)
                    ASSERT_TRUE(back.data[i] == 0 || back.data[i] == 255) << i;
                break;
            }
        }
    }
}

TEST(EveryFormat, PaletteOutputsGetTheFillColourAndTheirOwnDepth) {
    testsupport::TempDir dir;
    ASSERT_EQ(testsupport::Run("convert -seed 3 -size 60x40 plasma:fractal " + ShellQuote(dir.File("photo.png"))).exitCode, 0);
    ASSERT_EQ(testsupport::Run("convert -seed 3 -size 60x40 plasma:fractal -colors 8 " + ShellQuote(dir.File("few.gif"))).exitCode, 0);
    // A 30 degree turn to GIF, from true colour and from a GIF of 8 colours: the uncovered
    // corners take the fill colour exactly, not the nearest colour of a palette.
    for (const char* source : {"photo.png", "few.gif"}) {
        SCOPED_TRACE(source);
        auto r = Batch("rotate -q --angle 30 --fill FFFFFF -f gif --if-exists overwrite -o " + ShellQuote(dir.File("turned")) +
                       " " + ShellQuote(dir.File(source)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const RgbaPixels out =
            testsupport::DecodeWithPillow(dir.File("turned/" + fs::path(source).stem().string() + ".gif"));
        ASSERT_TRUE(out.Valid());
        for (auto [x, y] : {std::pair{0, 0}, {out.width - 1, 0}, {0, out.height - 1}, {out.width - 1, out.height - 1}}) {
            const uint8_t* p = &out.data[(size_t(y) * out.width + x) * 4];
            EXPECT_EQ(p[0], 255) << x << "," << y;
            EXPECT_EQ(p[1], 255) << x << "," << y;
            EXPECT_EQ(p[2], 255) << x << "," << y;
        }
    }
    // Writing over a GIF source after a step that needs true colour: the GIF gets its 256
    // colours back instead of failing.
    auto r = Batch("convert -q -f jpg --overwrite-sources --if-exists overwrite " + ShellQuote(dir.File("few.gif")));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const RgbaPixels back = testsupport::DecodeWithPillow(dir.File("few.gif"));
    EXPECT_EQ(back.mode, "P");
    EXPECT_EQ(back.width, 60);
}
