// SPDX-License-Identifier: GPL-3.0-or-later
// A JPEG source whose EXIF block is damaged or too large to travel: the EXIF is dropped, the
// picture is still written, and nothing reads past the block.
#include "engine/exifcarry.h"
#include "fuzz/exifentry.h"
#include "engine/pathimage.h"
#include "imaging/limits.h"
#include "support/testsupport.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

using Bytes = std::vector<uint8_t>;

void Le16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

/// "Exif\0\0" and a little-endian TIFF header whose first directory is at `ifdOffset`.
Bytes ExifHead(uint32_t ifdOffset = 8) {
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    Le32(b, ifdOffset);
    return b;
}

/// One directory entry.
void Entry(Bytes& b, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Le16(b, tag);
    Le16(b, type);
    Le32(b, count);
    Le32(b, value);
}

/// The JPEG with `payload` as an APP1 segment right after SOI.
Bytes WithApp1(const Bytes& jpeg, const Bytes& payload) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    const size_t length = payload.size() + 2;
    out.push_back(uint8_t(length >> 8));
    out.push_back(uint8_t(length));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

struct Case {
    const char* what;
    Bytes payload;
};

std::vector<Case> DamagedPayloads() {
    std::vector<Case> cases;
    cases.push_back({"header only", {'E', 'x', 'i', 'f', 0, 0}});
    cases.push_back({"byte order cut", {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}});
    cases.push_back({"bad byte order", {'E', 'x', 'i', 'f', 0, 0, 'X', 'Y', 42, 0, 8, 0, 0, 0, 0, 0}});
    {
        Bytes b = ExifHead(0xFFFFFF00u);
        Le32(b, 0);
        cases.push_back({"directory offset past the end", b});
    }
    {
        Bytes b = ExifHead();
        Le16(b, 0xFFFF); // 65535 entries, none present
        cases.push_back({"entry count past the end", b});
    }
    {
        Bytes b = ExifHead();
        Le16(b, 1);
        Entry(b, 0x010F, 2, 0x7FFFFFFF, 8); // Make: two billion characters
        Le32(b, 0);
        cases.push_back({"value count past the end", b});
    }
    {
        Bytes b = ExifHead();
        Le16(b, 1);
        Entry(b, 0x010F, 2, 20, 0xFFFFFFF0u);
        Le32(b, 0);
        cases.push_back({"value offset past the end", b});
    }
    {
        Bytes b = ExifHead();
        Le16(b, 1);
        Entry(b, 0x010F, 77, 4, 0); // unknown type
        Le32(b, 8);                 // next directory: itself
        cases.push_back({"directory chained to itself", b});
    }
    {
        Bytes b = ExifHead();
        Le16(b, 2);
        Entry(b, 0x010F, 2, 4, 'a' | 'b' << 8 | 'c' << 16);
        Entry(b, 0x8769, 4, 1, 0x7FFFFFF0u); // EXIF sub-directory far outside
        Le32(b, 0);
        cases.push_back({"EXIF sub-directory past the end", b});
    }
    {
        Bytes b = ExifHead();
        Le16(b, 1);
        Entry(b, 0x8769, 4, 1, 8); // EXIF sub-directory: the first directory again
        Le32(b, 0);
        cases.push_back({"EXIF sub-directory looping back", b});
    }
    {
        Bytes b = ExifHead();
        b.resize(b.size() + 300, 0xFF);
        cases.push_back({"directory of 0xFF bytes", b});
    }
    return cases;
}

} // namespace

TEST(BadInputExif, DamagedExifIsDroppedAndThePictureWritten) {
    testsupport::TempDir dir;
    ASSERT_EQ(testsupport::Run("convert -size 96x64 gradient:orange-navy -quality 90 " +
                               ShellQuote(dir.File("plain.jpg")))
                  .exitCode,
              0);
    const Bytes plain = testsupport::ReadBytes(dir.File("plain.jpg"));
    ASSERT_GT(plain.size(), 100u);
    for (const Case& c : DamagedPayloads()) {
        SCOPED_TRACE(c.what);
        const Bytes source = WithApp1(plain, c.payload);
        // The reader answers without reading past the block: a refusal with a reason, or a
        // payload that fits one segment.
        Bytes payload;
        std::string error;
        if (BuildExifPayload(source, 72, 72, false, payload, error)) {
            EXPECT_LE(payload.size(), imaging::CurrentLimits().maxExifSize);
        } else {
            EXPECT_FALSE(error.empty());
        }

        const std::string src = dir.File("damaged.jpg"), out = dir.File("out.jpg");
        testsupport::WriteBytes(src, source);
        fs::remove(out);
        CPathImage image;
        ASSERT_TRUE(image.Load(src)) << image.LastError();
        ASSERT_TRUE(image.SaveAs(out)) << image.LastError();
        EXPECT_EQ(testsupport::ReadBytes(src), source) << "the source changed";
        testsupport::RgbaPixels written = testsupport::DecodeWithPillow(out);
        EXPECT_EQ(written.width, 96);
        EXPECT_EQ(written.height, 64);
        // Whatever EXIF the new file carries is well formed for exiftool.
        auto check = testsupport::Run("exiftool -q -q -validate -warning -a " + ShellQuote(out) + " 2>&1");
        EXPECT_EQ(check.output.find("Error"), std::string::npos) << check.output;
    }
}

/// Sizes of the APP1 "Exif" segments of a JPEG file (payload bytes), up to the first scan.
std::vector<size_t> ExifSegments(const Bytes& jpeg) {
    std::vector<size_t> sizes;
    for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
        const size_t length = (size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
        if (jpeg[at + 1] == 0xE1 && at + 10 <= jpeg.size() && std::equal(jpeg.begin() + long(at) + 4,
                                                                         jpeg.begin() + long(at) + 8,
                                                                         std::begin("Exif")))
            sizes.push_back(length - 2);
        at += 2 + length;
    }
    return sizes;
}

TEST(BadInputExif, ExifTooLargeForOneSegmentIsDroppedAndThePictureKept) {
    testsupport::TempDir dir;
    ASSERT_EQ(testsupport::Run("convert -size 80x60 gradient:red-blue -quality 90 " + ShellQuote(dir.File("plain.jpg")))
                  .exitCode,
              0);
    const Bytes plain = testsupport::ReadBytes(dir.File("plain.jpg"));
    {
        // A source segment that is itself legal (just under 64 KB) but leaves no room for the
        // resolution tags the carry-over adds: what travels still fits one segment.
        Bytes payload = ExifHead();
        const uint32_t textLength = 65480;
        Le16(payload, 1);
        Entry(payload, 0x010E, 2, textLength, uint32_t(8 + 2 + 12 + 4)); // ImageDescription
        Le32(payload, 0);
        payload.resize(payload.size() + textLength, 'x');
        payload.back() = 0;
        ASSERT_LE(payload.size() + 2, 0xFFFFu);
        const Bytes source = WithApp1(plain, payload);
        const std::string src = dir.File("big.jpg"), out = dir.File("out.jpg");
        testsupport::WriteBytes(src, source);
        auto description = testsupport::Run("exiftool -s3 -n -ImageDescription " + ShellQuote(src) + " | wc -c");
        ASSERT_EQ(description.output, std::to_string(textLength) + "\n") << "exiftool reads the source's tag";
        CPathImage image;
        ASSERT_TRUE(image.Load(src)) << image.LastError();
        ASSERT_TRUE(image.SaveAs(out)) << image.LastError();
        EXPECT_EQ(testsupport::DecodeWithPillow(out).width, 80);
        const std::vector<size_t> segments = ExifSegments(testsupport::ReadBytes(out));
        ASSERT_LE(segments.size(), 1u);
        if (!segments.empty()) EXPECT_LE(segments[0], imaging::CurrentLimits().maxExifSize);
        EXPECT_EQ(testsupport::ReadBytes(src), source);
    }
    {
        // Above the limit the EXIF is dropped whole and the picture written without it.
        const std::string src = dir.File("tagged.jpg"), out = dir.File("out2.jpg");
        testsupport::WriteBytes(src, plain);
        auto tag = testsupport::Run("exiftool -q -overwrite_original -Make=Lumencam -Model='LX 100' -Artist=" +
                                    ShellQuote(std::string(300, 'a')) + " " + ShellQuote(src));
        ASSERT_EQ(tag.exitCode, 0) << tag.output;
        const Bytes source = testsupport::ReadBytes(src);
        const imaging::Limits saved = imaging::CurrentLimits();
        imaging::CurrentLimits().maxExifSize = 200;
        Bytes built;
        std::string error;
        const bool builtOk = BuildExifPayload(source, 300, 300, false, built, error);
        CPathImage image;
        const bool loaded = image.Load(src);
        const bool savedOk = loaded && image.SaveAs(out);
        imaging::CurrentLimits() = saved;
        EXPECT_FALSE(builtOk);
        EXPECT_NE(error.find("too large"), std::string::npos) << error;
        ASSERT_TRUE(savedOk) << image.LastError();
        EXPECT_EQ(testsupport::DecodeWithPillow(out).width, 80);
        EXPECT_TRUE(ExifSegments(testsupport::ReadBytes(out)).empty());
        EXPECT_EQ(testsupport::Run("exiftool -s3 -Make " + ShellQuote(out)).output, "");
        EXPECT_EQ(testsupport::ReadBytes(src), source);
    }
}

// The inputs fuzz_exif starts from (the JPEG seeds) and any it kept (fuzz/crashes/exif) go
// through that target's own call.
TEST(BadInputExif, KeptFuzzInputsReplayThroughTheFuzzTarget) {
    auto inputs = testsupport::KeptFuzzInputs("jpeg");
    const auto kept = testsupport::KeptFuzzInputs("exif");
    inputs.insert(inputs.end(), kept.begin(), kept.end());
    ASSERT_FALSE(inputs.empty());
    for (const auto& path : inputs)
        EXPECT_EQ(fuzzentry::ReplayExif(testsupport::ReadBytes(path.string())), "") << path;
}

// fuzz_exif starts from its own seeds: JPEG files that hold a real EXIF block (as exiftool reads
// it, in both byte orders), which the carry-over parses and passes on, tags and all. Without
// such seeds the fuzzer would first have to invent a TIFF structure to reach the parser.
TEST(BadInputExif, TheExifSeedsHoldARealExifBlock) {
    std::vector<std::string> seeds;
    for (const auto& path : testsupport::KeptFuzzInputs("exif"))
        if (path.string().find("/corpus/") != std::string::npos) seeds.push_back(path.string());
    ASSERT_FALSE(seeds.empty()) << "no seeds in fuzz/corpus/exif";
    std::string command = "exiftool -T -ExifByteOrder -Make";
    for (const std::string& s : seeds) command += " " + ShellQuote(s);
    const std::string told = testsupport::Run(command + " 2>&1").output;
    EXPECT_NE(told.find("Little-endian (Intel, II)\tLumen"), std::string::npos) << told;
    EXPECT_NE(told.find("Big-endian (Motorola, MM)\tLumen"), std::string::npos) << told;

    Bytes bare;
    std::string error;
    ASSERT_TRUE(BuildExifPayload(testsupport::ReadBytes(testsupport::SourceDir() + "/fuzz/corpus/jpeg/base.jpg"), 72, 72,
                                 false, bare, error))
        << error;
    const std::string make = "Lumen";
    for (const std::string& s : seeds) {
        Bytes payload;
        ASSERT_TRUE(BuildExifPayload(testsupport::ReadBytes(s), 72, 72, false, payload, error)) << s << ": " << error;
        EXPECT_GT(payload.size(), bare.size() + 40) << s;
        EXPECT_NE(std::search(payload.begin(), payload.end(), make.begin(), make.end()), payload.end()) << s;
    }
}
