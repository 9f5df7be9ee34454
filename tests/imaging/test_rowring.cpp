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
