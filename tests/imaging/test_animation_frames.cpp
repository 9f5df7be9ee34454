// SPDX-License-Identifier: GPL-3.0-or-later
// Files of several pictures read whole and written whole: an animated GIF's frames composed as
// its disposals say (checked against ImageMagick's -coalesce), an animated WebP's as libwebp
// composes them (checked against Pillow), multi-page TIFF; and our writers' animations and
// documents read back by those tools frame for frame, with the delays and the loop count.
#include "support/testsupport.h"

#include "imaging/codec.h"
#include "imaging/image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;

namespace {

void Must(const std::string& command) {
    const auto r = Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

/// Every frame of a file, read whole.
bool LoadAll(const std::string& path, Image& image) {
    image.SetAllFrames(true);
    image.SetAllPages(true);
    return image.Load(path);
}

std::vector<const Image*> FramesOf(const Image& image) {
    std::vector<const Image*> frames{&image};
    for (const auto& f : image.MoreFrames()) frames.push_back(f.get());
    return frames;
}

/// The frames ImageMagick shows of an animation (-coalesce), one PNG each, decoded by Pillow.
std::vector<RgbaPixels> Coalesced(const TempDir& dir, const std::string& path) {
    const std::string pattern = dir.File("coalesced-%03d.png");
    Must("/usr/bin/convert " + ShellQuote(path) + " -coalesce +adjoin PNG32:" + ShellQuote(pattern));
    std::vector<RgbaPixels> frames;
    for (int n = 0;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "coalesced-%03d.png", n);
        if (!std::filesystem::exists(dir.File(name))) break;
        frames.push_back(DecodeWithPillow(dir.File(name)));
    }
    return frames;
}

/// Pixels equal where either is visible; under full transparency the colour does not count.
::testing::AssertionResult SameVisible(const RgbaPixels& a, const RgbaPixels& b) {
    if (a.width != b.width || a.height != b.height)
        return ::testing::AssertionFailure() << a.width << "x" << a.height << " vs " << b.width << "x" << b.height;
    for (size_t i = 0; i + 3 < a.data.size(); i += 4) {
        if (a.data[i + 3] == 0 && b.data[i + 3] == 0) continue;
        for (size_t c = 0; c < 4; ++c)
            if (a.data[i + c] != b.data[i + c])
                return ::testing::AssertionFailure()
                       << "pixel " << (i / 4) % size_t(a.width) << "," << (i / 4) / size_t(a.width) << ": "
                       << int(a.data[i]) << "," << int(a.data[i + 1]) << "," << int(a.data[i + 2]) << ","
                       << int(a.data[i + 3]) << " vs " << int(b.data[i]) << "," << int(b.data[i + 1]) << ","
                       << int(b.data[i + 2]) << "," << int(b.data[i + 3]);
    }
    return ::testing::AssertionSuccess();
}

/// An animation's loop and each frame's duration (ms), as "loop d0 d1 ...": Pillow's reading of
/// a GIF (its loop the repeats, "none" without the extension), webpmux's of a WebP.
std::string Timing(const std::string& path) {
    if (path.size() > 5 && path.substr(path.size() - 5) == ".webp")
        return Run("webpmux -info " + ShellQuote(path) +
                   " | awk '/Loop Count/ {loop = $NF} /^ *[0-9]+:/ {d = d \" \" $7} END {print loop d}'")
            .output;
    return Run("/usr/bin/python3 -c " +
               ShellQuote("import sys\n"
                          "from PIL import Image, ImageSequence\n"
                          "im = Image.open(sys.argv[1])\n"
                          "print(im.info.get('loop', 'none'), *[f.info.get('duration', 0) for f in "
                          "ImageSequence.Iterator(im)])\n") +
               " " + ShellQuote(path))
        .output;
}

/// Each picture of an image made a palette picture, as the batch's depth step does for GIF.
void ToPalettes(Image& image) {
    std::vector<Image*> pictures{&image};
    for (auto& f : image.MoreFrames()) pictures.push_back(f.get());
    for (Image* f : pictures) {
        std::vector<imaging::Rgba> palette(256, imaging::Rgba{0, 0, 0, 255});
        ASSERT_TRUE(imaging::OctreeQuantize(*f, 256, 7, palette));
        ASSERT_TRUE(f->DecreaseBpp8(palette));
    }
}

} // namespace

TEST(AnimationFrames, GifFramesAreComposedAsTheirDisposalsSay) {
    TempDir dir;
    // A red screen; a blue square cleared after it (background); a lime one the next frame
    // takes away again (previous); a frame with a transparent hole over what is left; partial
    // frames at offsets throughout.
    const std::string path = dir.File("dispose.gif");
    Must("/usr/bin/convert -delay 7 -dispose none -size 40x30 xc:red "
         "-dispose background -page +5+5 -size 10x10 xc:blue "
         "-dispose previous -page +20+10 -size 12x8 xc:lime "
         "-dispose none -page +2+2 \\( -size 30x20 xc:yellow -fill none -draw 'color 0,0 reset' "
         "-fill yellow -draw 'rectangle 0,0 29,9' \\) "
         "-page +0+0 -size 6x6 xc:white " +
         ShellQuote(path));
    Image image;
    ASSERT_TRUE(LoadAll(path, image)) << image.LastError();
    const auto frames = FramesOf(image);
    const auto reference = Coalesced(dir, path);
    ASSERT_EQ(reference.size(), 5u);
    ASSERT_EQ(frames.size(), reference.size());
    EXPECT_EQ(image.FrameCount(), 5);
    for (size_t n = 0; n < frames.size(); ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        EXPECT_EQ(frames[n]->Width(), 40);
        EXPECT_TRUE(SameVisible(ToRgba(*frames[n]), reference[n]));
        EXPECT_EQ(frames[n]->FrameDelayMs(), 70);
    }
    EXPECT_TRUE(image.DecodedWhole());
    // One frame asked for, as before: the first only.
    Image first;
    ASSERT_TRUE(first.Load(path));
    EXPECT_TRUE(first.MoreFrames().empty());
    EXPECT_EQ(first.FrameCount(), 5);
}

TEST(AnimationFrames, LoopCountsAsGifAndWebpSayThem) {
    TempDir dir;
    struct Case {
        const char* options; ///< ImageMagick's: -loop N means N plays
        int plays;           ///< what we read (0 for ever)
        const char* pillowGif;  ///< Pillow's loop of our GIF: the repeats, or "none" without the extension
    };
    const Case cases[] = {{"-loop 0", 0, "0"}, {"-loop 3", 3, "2"}, {"-loop 1", 1, "none"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string gif = dir.File("loop.gif");
        Must("/usr/bin/convert -delay 5 " + std::string(c.options) + " -size 8x8 xc:red xc:blue " + ShellQuote(gif));
        Image image;
        ASSERT_TRUE(LoadAll(gif, image)) << image.LastError();
        EXPECT_EQ(image.LoopCount(), c.plays);
        Image palettes;
        ASSERT_TRUE(palettes.CopyFrom(image));
        ToPalettes(palettes);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(palettes.Encode(bytes, imaging::kFormatGif)) << palettes.LastError();
        WriteBytes(dir.File("ours.gif"), bytes);
        const std::string timing = Timing(dir.File("ours.gif"));
        EXPECT_EQ(timing.substr(0, timing.find(' ')), c.pillowGif) << timing;
        // gif2webp's conversion of the same file says the plays, as WebP counts them.
        Must("gif2webp -quiet " + ShellQuote(gif) + " -o " + ShellQuote(dir.File("their.webp")));
        Image webp;
        ASSERT_TRUE(LoadAll(dir.File("their.webp"), webp)) << webp.LastError();
        EXPECT_EQ(webp.LoopCount(), c.plays);
        ASSERT_TRUE(image.Encode(bytes, imaging::kFormatWebp)) << image.LastError();
        WriteBytes(dir.File("ours.webp"), bytes);
        const auto info = testsupport::Run("webpmux -info " + ShellQuote(dir.File("ours.webp")));
        EXPECT_NE(info.output.find("Loop Count : " + std::to_string(c.plays)), std::string::npos) << info.output;
    }
}

TEST(AnimationFrames, OurGifAndWebpAnimationsReadBackFrameForFrame) {
    TempDir dir;
    // Frames of different colours and delays, one with a transparent corner over an opaque
    // frame before it: no frame may show through another's transparency.
    const std::string source = dir.File("source.png");
    Image image;
    ASSERT_TRUE(image.Create(24, 16, 24));
    const imaging::Rgba colours[] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 200, 0, 255}, {250, 250, 0, 255}};
    for (int n = 0; n < 4; ++n) {
        Image* frame = &image;
        std::unique_ptr<Image> more;
        if (n > 0) {
            more = std::make_unique<Image>();
            ASSERT_TRUE(more->Create(24, 16, 24));
            frame = more.get();
        }
        frame->AlphaCreate();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                imaging::Rgba c = colours[n];
                c.a = n == 2 && x < 8 && y < 8 ? 0 : 255;
                frame->Row(y)[3 * x] = c.r, frame->Row(y)[3 * x + 1] = c.g, frame->Row(y)[3 * x + 2] = c.b;
                frame->AlphaRow(y)[x] = c.a;
            }
        frame->SetFrameDelayMs(40 + 30 * n);
        if (more) image.MoreFrames().push_back(std::move(more));
    }
    image.SetLoopCount(0);
    for (const int format : {imaging::kFormatWebp, imaging::kFormatGif}) {
        SCOPED_TRACE(format == imaging::kFormatGif ? "GIF" : "WebP");
        Image written;
        ASSERT_TRUE(written.CopyFrom(image));
        if (format == imaging::kFormatGif) ToPalettes(written);
        written.SetEncodeOptions({.webpLossless = 1});
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(written.Encode(bytes, format)) << written.LastError();
        const std::string path = dir.File(format == imaging::kFormatGif ? "ours.gif" : "ours.webp");
        WriteBytes(path, bytes);
        // ImageMagick composes GIF frames; libwebp's own (through Pillow) WebP ones.
        std::vector<RgbaPixels> frames;
        if (format == imaging::kFormatGif) frames = Coalesced(dir, path);
        else
            for (int n = 0; n < 4; ++n) frames.push_back(DecodeWithPillow(path, n));
        ASSERT_EQ(frames.size(), 4u);
        for (int n = 0; n < 4; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            EXPECT_TRUE(SameVisible(frames[size_t(n)], ToRgba(n == 0 ? image : *image.MoreFrames()[size_t(n) - 1])));
        }
        EXPECT_EQ(Timing(path), "0 40 70 100 130\n");
        // And ours reads it back the same.
        Image back;
        ASSERT_TRUE(LoadAll(path, back)) << back.LastError();
        ASSERT_EQ(back.MoreFrames().size(), 3u);
        for (int n = 0; n < 4; ++n)
            EXPECT_TRUE(SameVisible(ToRgba(n == 0 ? back : *back.MoreFrames()[size_t(n) - 1]), frames[size_t(n)]));
    }
}

TEST(AnimationFrames, WebpFramesAreTheCanvasAsLibwebpComposesIt) {
    TempDir dir;
    // Partial frames with blending and disposal, as img2webp writes them from whole pictures.
    Must("/usr/bin/convert -size 30x20 xc:red " + ShellQuote(dir.File("a.png")));
    Must("/usr/bin/convert -size 30x20 xc:red -fill blue -draw 'rectangle 4,4 12,12' " + ShellQuote(dir.File("b.png")));
    Must("/usr/bin/convert -size 30x20 xc:none -fill lime -draw 'rectangle 10,2 25,15' PNG32:" +
         ShellQuote(dir.File("c.png")));
    const std::string path = dir.File("anim.webp");
    Must("img2webp -loop 2 -lossless -d 90 " + ShellQuote(dir.File("a.png")) + " " + ShellQuote(dir.File("b.png")) +
         " -d 120 " + ShellQuote(dir.File("c.png")) + " -o " + ShellQuote(path));
    Image image;
    ASSERT_TRUE(LoadAll(path, image)) << image.LastError();
    const auto frames = FramesOf(image);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(image.LoopCount(), 2);
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        EXPECT_TRUE(SameVisible(ToRgba(*frames[size_t(n)]), DecodeWithPillow(path, n)));
        EXPECT_EQ(frames[size_t(n)]->FrameDelayMs(), n < 2 ? 90 : 120);
    }
}

TEST(AnimationFrames, TiffPagesReadAndWrittenWhole) {
    TempDir dir;
    const std::string path = dir.File("pages.tif");
    Must("/usr/bin/convert -size 20x10 xc:red -size 16x12 xc:lime -size 8x8 xc:blue -depth 8 " + ShellQuote(path));
    Image image;
    ASSERT_TRUE(LoadAll(path, image)) << image.LastError();
    ASSERT_EQ(image.MoreFrames().size(), 2u);
    EXPECT_EQ(image.FrameCount(), 3);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(image.Encode(bytes, imaging::kFormatTiff)) << image.LastError();
    WriteBytes(dir.File("ours.tif"), bytes);
    EXPECT_EQ(testsupport::Run("/usr/bin/identify -format '%wx%h %[pixel:p{0,0}],' " + ShellQuote(dir.File("ours.tif"))).output,
              "20x10 srgb(255,0,0),16x12 srgb(0,255,0),8x8 srgb(0,0,255),");
    // A page asked for alone is that page.
    Image second;
    second.SetFrameIndex(1);
    ASSERT_TRUE(second.Load(path));
    EXPECT_EQ(second.Width(), 16);
    EXPECT_TRUE(second.MoreFrames().empty());
}

TEST(AnimationFrames, ADamagedAnimationKeepsTheFramesBeforeTheDamageAndSaysSo) {
    TempDir dir;
    std::string frames;
    for (int n = 0; n < 6; ++n) frames += " -size 40x30 plasma:";
    Must("/usr/bin/convert -delay 5 -seed 3" + frames + " " + ShellQuote(dir.File("whole.gif")));
    auto bytes = ReadBytes(dir.File("whole.gif"));
    bytes.resize(bytes.size() * 2 / 3);
    WriteBytes(dir.File("cut.gif"), bytes);
    Image image;
    ASSERT_TRUE(LoadAll(dir.File("cut.gif"), image)) << image.LastError();
    EXPECT_FALSE(image.DecodedWhole());
    EXPECT_NE(image.Warning().find("the frames after it are left out"), std::string::npos) << image.Warning();
    EXPECT_GE(image.MoreFrames().size(), 2u);
    EXPECT_LT(image.MoreFrames().size(), 5u);
    // The frames read are the ones ImageMagick shows of the whole file.
    const auto reference = Coalesced(dir, dir.File("whole.gif"));
    ASSERT_EQ(reference.size(), 6u);
    for (size_t n = 0; n + 1 < image.MoreFrames().size(); ++n)
        EXPECT_TRUE(SameVisible(ToRgba(*image.MoreFrames()[n]), reference[n + 1])) << "frame " << n + 1;
}

namespace {

/// avifdec's account of a sequence: each frame's duration in milliseconds, as "d0 d1 ...".
std::string AvifDurations(const std::string& path) {
    return Run("avifdec --info " + ShellQuote(path) +
               " | sed -n 's/.*Decoded frame.*(\\([0-9]*\\) timescales)\\] \\[.*/\\1/p' | tr '\\n' ' '")
        .output;
}

} // namespace

TEST(AnimationFrames, AvifSequencesReadAndWrittenFrameByFrame) {
    TempDir dir;
    std::string inputs;
    for (int n = 0; n < 6; ++n) {
        const std::string png = dir.File("f" + std::to_string(n) + ".png");
        Must("/usr/bin/convert -size 32x24 plasma: -seed " + std::to_string(n + 1) + " " + ShellQuote(png));
        inputs += (n == 2 ? " --duration 300 " : " ") + ShellQuote(png);
    }
    const std::string path = dir.File("seq.avif");
    Must("avifenc -s 10 -l --timescale 1000 --duration 150" + inputs + " " + ShellQuote(path));
    ASSERT_EQ(AvifDurations(path), "150 150 300 300 300 300 ");
    Image image;
    ASSERT_TRUE(LoadAll(path, image)) << image.LastError();
    const auto frames = FramesOf(image);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(image.FrameCount(), 6);
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        EXPECT_EQ(frames[size_t(n)]->FrameDelayMs(), n < 2 ? 150 : 300);
        const std::string reference = dir.File("avifdec" + std::to_string(n) + ".png");
        Must("avifdec --index " + std::to_string(n) + " " + ShellQuote(path) + " " + ShellQuote(reference));
        EXPECT_LE(MaxDifference(ToRgba(*frames[size_t(n)]), DecodeWithPillow(reference)), 1);
    }
    // One frame read is the first, with the count said; the still beside the track is libheif's.
    Image one;
    ASSERT_TRUE(one.Load(path)) << one.LastError();
    EXPECT_EQ(one.FrameCount(), 6);
    EXPECT_TRUE(one.MoreFrames().empty());
    // Written back: a sequence of as many frames, each with its duration, close to the source.
    std::vector<uint8_t> bytes;
    image.SetEncodeOptions({.avifQuality = 95});
    ASSERT_TRUE(image.Encode(bytes, imaging::kFormatAvif)) << image.LastError();
    WriteBytes(dir.File("ours.avif"), bytes);
    EXPECT_EQ(AvifDurations(dir.File("ours.avif")), "150 150 300 300 300 300 ");
    for (int n = 0; n < 6; ++n) {
        const std::string decoded = dir.File("back" + std::to_string(n) + ".png");
        Must("avifdec --index " + std::to_string(n) + " " + ShellQuote(dir.File("ours.avif")) + " " + ShellQuote(decoded));
        EXPECT_GT(Psnr(ToRgba(*frames[size_t(n)]), DecodeWithPillow(decoded)), 35.0) << "frame " << n;
    }
}
