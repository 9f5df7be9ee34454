// SPDX-License-Identifier: GPL-3.0-or-later
// HEIF and AVIF files whose boxes libheif 1.15 cannot act on: a mirrored picture of more than
// 8 bits (libheif mirrors 8-bit pictures only), and pictures of kinds it does not read
// (uncompressed items, pyramids of layers), which must say so rather than report a missing
// item. Fixtures are avifenc's and heif-enc's files; the deep files are judged by their 8-bit
// twins, which libheif transforms itself (avifdec writes pictures as stored, untransformed).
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

void Must(const std::string& command) {
    CommandResult r = testsupport::Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

} // namespace

// Mirroring, alone and with quarter turns and clean-aperture crops in the order the file lists
// them, at 10 and 12 bits: the same picture, size and orientation as the 8-bit twin (within two
// levels, the coding's own difference).
TEST(HeifBoxes, DeepMirroredPicturesReadLikeTheirEightBitTwins) {
    TempDir dir;
    const std::string source = dir.File("source.png");
    Must("/usr/bin/convert -size 40x24 gradient:red-blue -fill white -draw 'rectangle 2,2 12,8' "
         "-fill black -draw 'rectangle 30,15 36,20' -depth 16 " + ShellQuote(source));
    const char* transforms[] = {
        "--imir 0",
        "--imir 1",
        "--irot 1 --imir 0",
        "--imir 0 --crop 4,2,30,16",
        "--crop 5,3,27,15 --irot 1 --imir 1",
        "--irot 2 --imir 1 --crop 1,1,31,21",
    };
    for (const char* t : transforms) {
        SCOPED_TRACE(t);
        Image twin;
        const std::string eight = dir.File("eight.avif");
        Must(std::string("avifenc --min 0 --max 0 -d 8 ") + t + " " + ShellQuote(source) + " " +
             ShellQuote(eight) + " >/dev/null");
        ASSERT_TRUE(twin.Load(eight)) << twin.LastError();
        for (int depth : {10, 12}) {
            SCOPED_TRACE(depth);
            const std::string deep = dir.File("deep.avif");
            Must("avifenc --min 0 --max 0 -d " + std::to_string(depth) + " " + t + " " +
                 ShellQuote(source) + " " + ShellQuote(deep) + " >/dev/null");
            Image image;
            ASSERT_TRUE(image.Load(deep)) << image.LastError();
            EXPECT_EQ(image.Width(), twin.Width());
            EXPECT_EQ(image.Height(), twin.Height());
            EXPECT_LE(MaxDifference(ToRgba(image), ToRgba(twin)), 2);
            Image header;
            header.SetHeaderOnly(true);
            ASSERT_TRUE(header.Load(deep)) << header.LastError();
            EXPECT_EQ(header.Width(), twin.Width());
        }
    }
}

namespace {

size_t Find(const Bytes& b, const char* type, size_t from = 0) {
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (std::equal(type, type + 4, b.begin() + long(i))) return i;
    return std::string::npos;
}

void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

} // namespace

// A file whose picture is of a kind libheif 1.15 does not read says which part of the format
// that is: an uncompressed item, a pyramid of layers (the primary "item" is then an entity
// group). A file libheif refuses for another reason keeps libheif's words.
TEST(HeifBoxes, FeaturesLibheifLacksAreNamed) {
    TempDir dir;
    const std::string png = dir.File("source.png"), heic = dir.File("source.heic");
    Must("/usr/bin/convert -size 40x24 gradient:red-blue " + ShellQuote(png));
    Must("heif-enc -q 90 " + ShellQuote(png) + " -o " + ShellQuote(heic) + " >/dev/null");
    const Bytes sound = ReadBytes(heic);
    const size_t pitm = Find(sound, "pitm");
    ASSERT_NE(pitm, std::string::npos);
    ASSERT_EQ(sound[pitm + 4], 0) << "a version 0 pitm with a 16-bit item id";
    const uint32_t primary = uint32_t(sound[pitm + 8] << 8 | sound[pitm + 9]);
    // The primary item's entry: its item type follows its id and protection index.
    size_t infe = Find(sound, "infe");
    while (infe != std::string::npos && uint32_t(sound[infe + 8] << 8 | sound[infe + 9]) != primary)
        infe = Find(sound, "infe", infe + 4);
    ASSERT_NE(infe, std::string::npos);

    Bytes unci = sound;
    std::copy_n("unci", 4, unci.begin() + long(infe + 12));

    // A 'pymd' entity group of id 100 holding the primary item, named by pitm.
    Bytes pyramid = sound;
    pyramid[pitm + 8] = 0, pyramid[pitm + 9] = 100;
    const size_t meta = Find(pyramid, "meta") - 4;
    Bytes group = {0, 0, 0, 0, 'p', 'y', 'm', 'd', 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 1, 0, 0, 0, 0};
    Put32(group, 0, uint32_t(group.size()));
    group[23] = uint8_t(primary);
    Bytes grpl = {0, 0, 0, 0, 'g', 'r', 'p', 'l'};
    grpl.insert(grpl.end(), group.begin(), group.end());
    Put32(grpl, 0, uint32_t(grpl.size()));
    const uint32_t metaSize = uint32_t(pyramid[meta] << 24 | pyramid[meta + 1] << 16 | pyramid[meta + 2] << 8 | pyramid[meta + 3]);
    pyramid.insert(pyramid.begin() + long(meta + metaSize), grpl.begin(), grpl.end());
    Put32(pyramid, meta, metaSize + uint32_t(grpl.size()));

    Bytes missing = sound; // a primary item id that names nothing at all
    missing[pitm + 9] = 77;

    const std::string lead = "HEIF: the file uses a HEIF feature this version of libheif (";
    struct Case {
        const char* name;
        const Bytes& file;
        std::string part; ///< the message's end; a feature libheif lacks, or libheif's words
        bool lacking;
    };
    const Case cases[] = {
        {"uncompressed item", unci, ") does not read: uncompressed pictures ('unci' items)", true},
        {"pyramid", pyramid, ") does not read: pyramids of picture layers ('pymd' groups)", true},
        {"primary item missing", missing, "references a non-existing image", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool headerOnly : {false, true}) {
            Image image;
            image.SetHeaderOnly(headerOnly);
            EXPECT_FALSE(image.Decode(c.file));
            const std::string& m = image.LastError();
            EXPECT_EQ(m.rfind(lead, 0) == 0, c.lacking) << m;
            ASSERT_GE(m.size(), c.part.size()) << m;
            EXPECT_EQ(m.substr(m.size() - c.part.size()), c.part) << m;
        }
    }
    Image fine;
    ASSERT_TRUE(fine.Decode(sound)) << fine.LastError();
}
