// SPDX-License-Identifier: GPL-3.0-or-later
// PNG files whose chunks stand where the format does not put them, or claim more bytes than
// the file holds: a transparent colour written before a suggested palette, and a chunk header
// announcing a gigabyte in a file of a few dozen bytes. Fixtures are files from Pillow and
// ImageMagick with their chunks moved by the test (each chunk keeps its own CRC).
#include "codec_damage.h"
#include "support/testsupport.h"

#include "imaging/codec.h"
#include "imaging/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;

namespace {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    std::string type;
    Bytes whole; ///< length, type, data and CRC, as stored
};

std::vector<Chunk> SplitChunks(const Bytes& file) {
    std::vector<Chunk> chunks;
    for (size_t pos = 8; pos + 12 <= file.size();) {
        const size_t length = (size_t(file[pos]) << 24) | (size_t(file[pos + 1]) << 16) |
                              (size_t(file[pos + 2]) << 8) | file[pos + 3];
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        c.whole.assign(file.begin() + long(pos), file.begin() + long(pos + 12 + length));
        chunks.push_back(c);
        pos += 12 + length;
    }
    return chunks;
}

Bytes JoinChunks(const std::vector<Chunk>& chunks) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& c : chunks)
        file.insert(file.end(), c.whole.begin(), c.whole.end());
    return file;
}

// A chunk with its CRC, as a writer would store it.
Chunk MakeChunk(const std::string& type, const Bytes& data) {
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    Chunk chunk{type, {}};
    Bytes& w = chunk.whole;
    for (int s = 24; s >= 0; s -= 8)
        w.push_back(uint8_t(data.size() >> s));
    w.insert(w.end(), type.begin(), type.end());
    w.insert(w.end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 4; i < w.size(); ++i)
        crc = table[(crc ^ w[i]) & 0xFF] ^ (crc >> 8);
    crc ^= 0xFFFFFFFFu;
    for (int s = 24; s >= 0; s -= 8)
        w.push_back(uint8_t(crc >> s));
    return chunk;
}

// The file with a PLTE chunk (a suggestion, for an RGB file; the palette itself, for a palette
// file, taken out of its place) put right after its tRNS chunk.
Bytes PaletteAfterTransparency(const Bytes& file, const Bytes& suggestion) {
    std::vector<Chunk> chunks = SplitChunks(file), out;
    Chunk palette = MakeChunk("PLTE", suggestion);
    for (const Chunk& c : chunks)
        if (c.type == "PLTE") palette = c;
    for (const Chunk& c : chunks) {
        if (c.type == "PLTE") continue;
        out.push_back(c);
        if (c.type == "tRNS") out.push_back(palette);
    }
    return JoinChunks(out);
}

size_t Position(const Bytes& file, const std::string& type) {
    std::vector<Chunk> chunks = SplitChunks(file);
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type) return i;
    return chunks.size();
}

} // namespace

// An RGB file's transparent colour in a tRNS chunk that comes before its suggested palette:
// libpng keeps the colour but will not turn it into alpha; Pillow and ImageMagick both show it
// transparent, and so do we, at 8 and 16 bits, plain and interlaced. In a palette file the
// same order leaves the palette's transparency without a palette to belong to: libpng and
// ImageMagick drop it, Pillow applies it. The format puts tRNS after PLTE and gives a tRNS
// that comes first no meaning, so we keep with libpng and ImageMagick there.
TEST(PngChunks, TransparencyBeforeThePalette) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string make; ///< a command that writes OUT
        bool transparent; ///< some pixels come out transparent
        bool pillowAgrees;
        int tolerance; ///< ImageMagick floors 16-bit levels over 257, we take the high byte
    };
    const std::string pillow = "/usr/bin/python3 -c \"from PIL import Image; "
                               "im = Image.new('RGB', (9, 5)); "
                               "[im.putpixel((x, y), (x * 30, y * 60, 90 if (x + y) % 3 else 7)) "
                               "for x in range(9) for y in range(5)]; ";
    const std::string magick = "/usr/bin/convert -size 9x5 gradient:red-blue -fill '#0080ff' "
                               "-draw 'point 2,2 point 4,1 point 7,3' ";
    const Case cases[] = {
        {"8-bit RGB", pillow + "im.save('OUT', transparency=(90, 0, 7))\"", true, true, 0},
        {"8-bit RGB, interlaced",
         pillow + "im.save('OUT', transparency=(90, 0, 7), interlace=1)\"", true, true, 0},
        {"16-bit RGB", magick + "-depth 16 -transparent '#0080ff' png48:OUT", true, true, 1},
        {"16-bit RGB, interlaced",
         magick + "-depth 16 -interlace PNG -transparent '#0080ff' png48:OUT", true, true, 1},
        {"palette", pillow + "im.convert('P').save('OUT', transparency=0)\"", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string made = dir.File("made.png"), moved = dir.File("moved.png");
        std::string make = c.make;
        make.replace(make.find("OUT"), 3, made);
        CommandResult run = testsupport::Run(make + " 2>&1");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const Bytes sound = ReadBytes(made);
        ASSERT_LT(Position(sound, "tRNS"), Position(sound, "IDAT")) << "the fixture has a tRNS";
        const Bytes file = PaletteAfterTransparency(sound, {255, 0, 0, 0, 255, 0, 0, 0, 255});
        ASSERT_LT(Position(file, "tRNS"), Position(file, "PLTE"));
        WriteBytes(moved, file);

        Image image;
        ASSERT_TRUE(image.Decode(file)) << image.LastError();
        const RgbaPixels ours = ToRgba(image);
        size_t clear = 0;
        for (size_t i = 3; i < ours.data.size(); i += 4)
            clear += ours.data[i] == 0;
        EXPECT_EQ(clear > 0, c.transparent);
        RgbaPixels theirs = DecodeWithImageMagick(moved);
        ASSERT_TRUE(theirs.Valid());
        EXPECT_LE(MaxDifference(ours, theirs), c.tolerance) << "ImageMagick";
        EXPECT_EQ(MaxDifference(ours, DecodeWithPillow(moved)) <= c.tolerance, c.pillowAgrees);
        // The colour file reads as it did with its chunks in the order the format asks for.
        if (c.transparent) {
            Image inOrder;
            ASSERT_TRUE(inOrder.Decode(sound)) << inOrder.LastError();
            EXPECT_EQ(CountDifferentPixels(ToRgba(inOrder), ours), 0u);
        }
    }
}

// A chunk header that claims more bytes than the file has left: the file is cut, and it fails
// as such before anything of the claimed size is reserved (libpng would reserve 1 GiB for the
// palette suggestion, calibration and scale chunks first). The message names the chunk.
TEST(PngChunks, ChunkClaimingMoreThanTheFileHoldsFailsAsCut) {
    Image sound;
    ASSERT_TRUE(sound.Create(16, 16, 24));
    Bytes good;
    ASSERT_TRUE(sound.Encode(good, imaging::kFormatPng));
    const std::vector<Chunk> chunks = SplitChunks(good);
    for (const char* type : {"sPLT", "pCAL", "sCAL", "iCCP", "zTXt", "vpAg"}) {
        SCOPED_TRACE(type);
        // IHDR, then a header claiming 2^30 bytes followed by two bytes only.
        Bytes file = JoinChunks({chunks[0]});
        file.insert(file.end(), {0x40, 0, 0, 0});
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), {'a', 'b'});
        for (bool headerOnly : {false, true}) {
            Image image;
            image.SetHeaderOnly(headerOnly);
            EXPECT_FALSE(image.Decode(file));
            EXPECT_EQ(image.LastError(), std::string("PNG: truncated file: chunk ") + type +
                                             " claims 1073741824 bytes, 2 are left")
                << (headerOnly ? "header only" : "whole");
        }
    }
    // A header read needs no more than the chunks before the pixels.
    Bytes cutInPixels(good.begin(), good.end() - 20);
    Image header;
    header.SetHeaderOnly(true);
    ASSERT_TRUE(header.Decode(cutInPixels)) << header.LastError();
    EXPECT_EQ(header.Width(), 16);
    Image whole;
    EXPECT_FALSE(whole.Decode(cutInPixels));
    EXPECT_NE(whole.LastError().find("truncated file"), std::string::npos) << whole.LastError();
}
