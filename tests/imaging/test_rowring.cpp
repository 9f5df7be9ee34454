// SPDX-License-Identifier: GPL-3.0-or-later
// Rows passed from a decoder to an encoder through a ring: the file written is the one the
// whole picture gives, byte for byte, for files made by other tools; a decoder that cannot
// give its rows once and in order, or a file that turns out damaged past its header, breaks
// the ring instead of writing something else.
#include "support/testsupport.h"

#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/rowring.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;
using imaging::Image;
using imaging::RowRing;

namespace {

using Bytes = std::vector<uint8_t>;

/// A picture made by other tools from our photo-like test picture (written as PPM):
/// `command` has %in and %out.
std::string MakeFixture(const TempDir& dir, const std::string& name, const std::string& command, int width,
                        int height) {
    const std::string ppm = dir.File(name + ".ppm"), out = dir.File(name);
    Image photo;
    MakePhoto(photo, width, height);
    EXPECT_TRUE(photo.Save(ppm, imaging::kFormatPnm)) << photo.LastError();
    std::string line = command;
    line.replace(line.find("%in"), 3, ShellQuote(ppm));
    line.replace(line.find("%out"), 4, ShellQuote(out));
    EXPECT_EQ(Run(line + " 2>&1").exitCode, 0) << line;
    return out;
}

struct Streamed {
    bool encoded = false;
    bool complete = false, broken = false;
    Bytes out;
};

/// Decodes `path` on a thread into a ring and encodes from it with `writer`, as a streamed
/// save does; `stopAfter` > 0 makes the consumer leave after that many rows.
Streamed EncodeThroughRing(const std::string& path, const imaging::Codec& writer, const imaging::EncodeParams& params,
                           int stopAfter = 0) {
    Streamed result;
    auto ring = std::make_shared<RowRing>(8);
    Image producer;
    producer.AttachRowSink(ring);
    std::thread decoder([&] { ring->Finish(producer.Load(path), producer); });
    RowRing::Wait wait;
    while ((wait = ring->WaitHeader(50)) == RowRing::Wait::Timeout) {
    }
    if (wait == RowRing::Wait::Header) {
        Image consumer;
        consumer.AttachRingConsumer(ring);
        if (stopAfter > 0) {
            for (int y = 0; y < stopAfter; ++y) consumer.Row(y);
        } else {
            result.encoded = writer.encode(consumer, result.out, params);
        }
        result.complete = ring->Complete();
        result.broken = ring->Broken();
    }
    ring->Abandon();
    decoder.join();
    return result;
}

Bytes EncodeWhole(const std::string& path, const imaging::Codec& writer, const imaging::EncodeParams& params) {
    Image whole;
    EXPECT_TRUE(whole.Load(path)) << whole.LastError();
    Bytes out;
    EXPECT_TRUE(writer.encode(whole, out, params)) << whole.LastError();
    return out;
}

} // namespace

// JPEG (baseline, progressive, 4:2:0, gray) and PNG (RGB, 16-bit) from ImageMagick, into PNG and JPEG: the same file as from the whole picture.
TEST(RowRing, StreamedFileEqualsTheWholePicturesFile) {
    TempDir dir;
    const struct {
        const char* name;
        const char* command;
    } sources[] = {
        {"baseline.jpg", "convert %in -quality 92 %out"},
        {"progressive.jpg", "convert %in -interlace JPEG -sampling-factor 2x2 -quality 85 %out"},
        {"gray.jpg", "convert %in -colorspace Gray %out"},
        {"plain.png", "convert %in %out"},
        {"deep.png", "convert %in -depth 16 %out"},
    };
    imaging::EncodeParams params;
    params.codec.jpegQuality = 88;
    params.exifApp1 = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& source : sources) {
        // An odd size: the last of the ring's rounds is a partial one.
        const std::string path = MakeFixture(dir, source.name, source.command, 301, 203);
        for (const imaging::Codec* writer : {&imaging::kPngCodec, &imaging::kJpegCodec}) {
            SCOPED_TRACE(std::string(source.name) + " to " + writer->name);
            const Streamed streamed = EncodeThroughRing(path, *writer, params);
            ASSERT_TRUE(streamed.encoded);
            EXPECT_TRUE(streamed.complete);
            EXPECT_FALSE(streamed.broken);
            EXPECT_TRUE(streamed.out == EncodeWhole(path, *writer, params));
        }
    }
    // And the PNG as another decoder reads it.
    const std::string png = dir.File("streamed.png");
    {
        const Streamed streamed = EncodeThroughRing(dir.File("progressive.jpg"), imaging::kPngCodec, params);
        std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(streamed.out.data()),
                                                   std::streamsize(streamed.out.size()));
    }
    const RgbaPixels pillow = DecodeWithPillow(dir.File("progressive.jpg"));
    ASSERT_TRUE(pillow.Valid());
    EXPECT_EQ(MaxDifference(DecodeWithPillow(png), pillow), 0);
}

// What a ring cannot carry breaks it, and the encoder's file must not be used: an interlaced
// PNG (rows come in passes), a baseline JPEG cut short (its damage shows only after the
// first rows), a format whose reader does not give rows in order. A consumer that leaves
// early lets the decoder stop.
TEST(RowRing, WhatTheRowsCannotCarryBreaksTheRing) {
    TempDir dir;
    imaging::EncodeParams params;
    const std::string interlaced = MakeFixture(dir, "interlaced.png", "convert %in -interlace PNG %out", 120, 90);
    Streamed s = EncodeThroughRing(interlaced, imaging::kJpegCodec, params);
    EXPECT_TRUE(s.broken);
    EXPECT_FALSE(s.complete);

    const std::string baseline = MakeFixture(dir, "cut.jpg", "convert %in -quality 90 %out", 400, 300);
    std::ifstream in(baseline, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    bytes.resize(bytes.size() * 2 / 3);
    std::ofstream(baseline, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Image whole;
    ASSERT_TRUE(whole.Load(baseline));
    ASSERT_FALSE(whole.Warning().empty()); // the damage the whole decode reports
    s = EncodeThroughRing(baseline, imaging::kPngCodec, params);
    EXPECT_TRUE(s.broken);
    EXPECT_FALSE(s.complete);

    const std::string tiff = MakeFixture(dir, "photo.tif", "convert %in %out", 60, 40);
    s = EncodeThroughRing(tiff, imaging::kPngCodec, params);
    EXPECT_FALSE(s.encoded);
    EXPECT_FALSE(s.complete);

    // Leaves after 10 of 300 rows: the decoder, waiting on a full ring, stops (the join
    // in EncodeThroughRing returns).
    const std::string big = MakeFixture(dir, "big.jpg", "convert %in %out", 200, 300);
    s = EncodeThroughRing(big, imaging::kPngCodec, params, 10);
    EXPECT_FALSE(s.complete);
}

namespace {

/// What a whole decode and a resample make of `path`: the reference for a shrink as the rows
/// come (8-bit rows widened first, as the shrink gives true colour).
void ShrunkWhole(Image& whole, const std::string& path, int scale, int width, int height, int method) {
    whole.SetJpegScale(scale);
    EXPECT_TRUE(whole.Load(path)) << whole.LastError();
    EXPECT_TRUE(whole.IncreaseBpp24()) << whole.LastError();
    EXPECT_TRUE(whole.Resample(width, height, method)) << whole.LastError();
}

} // namespace

// Files from ImageMagick (JPEG baseline, progressive, 4:4:4, gray, CMYK, one cut short; PNG of 8
// and 16 bits, gray), shrunk as their rows are decoded with several filters, at full and at
// reduced decoding scale: the same pixels and the same notes as the whole picture's resample.
TEST(LoadShrunk, GivesTheWholePicturesResample) {
    TempDir dir;
    const struct {
        const char* name;
        const char* command;
    } sources[] = {
        {"baseline.jpg", "convert %in -quality 92 %out"},
        {"progressive.jpg", "convert %in -interlace JPEG -sampling-factor 2x2 -quality 85 %out"},
        {"full-chroma.jpg", "convert %in -sampling-factor 1x1 -quality 90 %out"},
        {"gray.jpg", "convert %in -colorspace Gray %out"},
        {"cmyk.jpg", "convert %in -colorspace CMYK %out"},
        {"cut.jpg", "convert %in -quality 90 %out"},
        {"plain.png", "convert %in %out"},
        {"deep.png", "convert %in -depth 16 %out"},
        {"gray.png", "convert %in -colorspace Gray -type Grayscale %out"},
    };
    const struct {
        int scale, width, height, method;
    } shrinks[] = {
        {0, 400, 270, imaging::kResampleLanczos3},
        {0, 733, 301, imaging::kResampleBilinear},  // the columns shrink less than the rows
        {2, 250, 190, imaging::kResampleCubicSoft}, // a JPEG decoded at half size first
        {0, 97, 61, imaging::kResampleLanczos},     // steep: many taps a row
    };
    for (const auto& source : sources) {
        // Odd sides: the filters' last taps run into the edges.
        const std::string path = MakeFixture(dir, source.name, source.command, 901, 677);
        if (std::string(source.name) == "cut.jpg") {
            Bytes bytes = ReadBytes(path);
            bytes.resize(bytes.size() * 2 / 3);
            WriteBytes(path, bytes);
        }
        for (const auto& s : shrinks) {
            SCOPED_TRACE(std::string(source.name) + " to " + std::to_string(s.width) + " x " +
                         std::to_string(s.height) + ", scale " + std::to_string(s.scale));
            Image whole;
            ShrunkWhole(whole, path, s.scale, s.width, s.height, s.method);
            Image rows;
            rows.SetJpegScale(s.scale);
            ASSERT_TRUE(rows.LoadShrunk(path, imaging::kFormatDetect, s.width, s.height, s.method))
                << rows.LastError();
            EXPECT_EQ(rows.Width(), s.width);
            EXPECT_EQ(rows.Height(), s.height);
            EXPECT_EQ(rows.Bpp(), 24);
            EXPECT_TRUE(rows.Pixels() == whole.Pixels());
            EXPECT_EQ(rows.Warning(), whole.Warning());
            EXPECT_EQ(rows.FormatId(), whole.FormatId());
            EXPECT_EQ(rows.XDpi(), whole.XDpi());
            EXPECT_TRUE(rows.IccProfile() == whole.IccProfile());
            EXPECT_TRUE(rows.Exif() == whole.Exif());
        }
    }
    // The damaged file's note is the whole decode's, not lost on the way.
    Image cut;
    ASSERT_TRUE(cut.LoadShrunk(dir.File("cut.jpg"), imaging::kFormatDetect, 400, 270, imaging::kResampleLanczos3));
    EXPECT_FALSE(cut.Warning().empty());
    // Another reader of the source, resized by Pillow with its Lanczos filter, sees the same
    // picture: a check of the shrink itself, not only of its likeness to our own resample.
    Image plain;
    ASSERT_TRUE(plain.LoadShrunk(dir.File("plain.png"), imaging::kFormatDetect, 400, 301, imaging::kResampleLanczos3));
    ASSERT_TRUE(plain.Save(dir.File("ours.png"), imaging::kFormatPng));
    const CommandResult pillow = testsupport::Run("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + dir.File("plain.png") +
                                     "').convert('RGB').resize((400, 301), Image.LANCZOS).save('" +
                                     dir.File("pillow.png") + "')\" 2>&1");
    ASSERT_EQ(pillow.exitCode, 0) << pillow.output;
    EXPECT_GT(Psnr(DecodeWithPillow(dir.File("ours.png")), DecodeWithPillow(dir.File("pillow.png"))), 40.0);
}

// What the rows cannot make is refused, the image left empty, and the caller reads the file
// whole: rows in passes (interlaced PNG), transparency, a format whose reader does not give its
// rows in order, a height that does not shrink, nearest neighbour; a Cancel stops the decoder.
TEST(LoadShrunk, RefusesWhatItsRowsCannotMake) {
    TempDir dir;
    const std::string interlaced = MakeFixture(dir, "interlaced.png", "convert %in -interlace PNG %out", 320, 240);
    const std::string alpha = MakeFixture(dir, "alpha.png", "convert %in -alpha set -channel A -evaluate set 60% %out", 320, 240);
    const std::string tiff = MakeFixture(dir, "photo.tif", "convert %in %out", 320, 240);
    const std::string jpeg = MakeFixture(dir, "photo.jpg", "convert %in %out", 320, 240);
    const struct {
        const char* name;
        std::string path;
        int width, height, method;
    } cases[] = {
        {"interlaced", interlaced, 100, 75, imaging::kResampleLanczos3},
        {"alpha", alpha, 100, 75, imaging::kResampleLanczos3},
        {"tiff", tiff, 100, 75, imaging::kResampleLanczos3},
        {"same height", jpeg, 100, 240, imaging::kResampleLanczos3},
        {"taller", jpeg, 640, 480, imaging::kResampleLanczos3},
        {"nearest", jpeg, 100, 75, imaging::kResampleNearest},
        {"missing", dir.File("none.jpg"), 100, 75, imaging::kResampleLanczos3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        EXPECT_FALSE(image.LoadShrunk(c.path, imaging::kFormatDetect, c.width, c.height, c.method));
        EXPECT_FALSE(image.IsValid());
        EXPECT_FALSE(image.LastError().empty());
        // Nothing of the failed shrink stays behind: the whole load that follows works.
        if (c.name != std::string("missing")) EXPECT_TRUE(image.Load(c.path)) << image.LastError();
    }
    Image cancelled;
    cancelled.SetRowHook([&](int row, int) {
        if (row >= 100) cancelled.SetAbort(true);
    });
    EXPECT_FALSE(cancelled.LoadShrunk(jpeg, imaging::kFormatDetect, 100, 75, imaging::kResampleLanczos3));
    EXPECT_TRUE(cancelled.Aborted());
    EXPECT_FALSE(cancelled.IsValid());
}
