// SPDX-License-Identifier: GPL-3.0-or-later
// Header reads and the camera data a save carries take a large JPEG's first bytes only, and the
// whole file where its header lies further in.
#include "engine/pathimage.h"
#include "imaging/formattable.h"
#include "support/testsupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

using testsupport::ShellQuote;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// `jpeg` with APP15 segments of filler put right after its start marker, `fill` bytes in all
/// (at least 4, as a segment has a header), so that what followed starts that much later.
std::vector<uint8_t> WithFiller(const std::vector<uint8_t>& jpeg, size_t fill) {
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    while (fill > 0) {
        const size_t segment = std::min<size_t>(fill, 60000);
        const size_t length = segment - 2;
        out.insert(out.end(), {0xFF, 0xEF, uint8_t(length >> 8), uint8_t(length & 0xFF)});
        out.insert(out.end(), segment - 4, uint8_t(0x5A));
        fill -= segment;
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

} // namespace

TEST(HeaderStart, LargeJpegsGiveTheirHeaderAndCameraDataWhereverTheyLie) {
    testsupport::TempDir dir;
    // A camera photo of about 1.5 MB: noise at quality 100, turned by its EXIF, with a model.
    const std::string base = dir.File("base.jpg");
    auto made = testsupport::Run("convert -size 1200x900 xc: +noise Random -quality 100 " + ShellQuote(base) +
                                 " && exiftool -q -overwrite_original -n -Orientation=6 -Model=HeaderStartCam " +
                                 ShellQuote(base) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::vector<uint8_t> jpeg = ReadAll(base);
    ASSERT_GT(jpeg.size(), size_t(1) << 20);

    // Where the EXIF segment starts: near the file's start, across the end of what a header
    // read takes first (256 KB), and well past it.
    const struct {
        const char* name;
        size_t exifAt;
    } cases[] = {{"early", 2}, {"across", (256u << 10) - 100}, {"late", 400u << 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".jpg");
        {
            const auto bytes = c.exifAt > 2 ? WithFiller(jpeg, c.exifAt - 2) : jpeg;
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        std::streamsize(bytes.size()));
        }
        // exiftool finds the tags there: the file is sound.
        auto seen = testsupport::Run("exiftool -s3 -n -Orientation -Model " + ShellQuote(path));
        ASSERT_EQ(seen.output, "6\nHeaderStartCam\n");

        CPathImage header;
        header.SetHeaderOnly(true);
        ASSERT_TRUE(header.Load(path)) << header.LastError();
        EXPECT_EQ(header.Width(), 1200);
        EXPECT_EQ(header.Height(), 900);
        EXPECT_EQ(header.Orientation(), 6);

        // A resize decodes scaled by the header's size and orientation, and carries the camera
        // data from the source's start.
        const std::string out = dir.File(std::string("out-") + c.name);
        auto run = testsupport::Batch("resize -q -f jpg --width 300 -o " + ShellQuote(out) + " " + ShellQuote(path));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::string written = out + "/" + c.name + ".jpg";
        auto tags = testsupport::Run("exiftool -s3 -n -Model -Orientation -ImageWidth -ImageHeight " + ShellQuote(written));
        EXPECT_EQ(tags.output, "HeaderStartCam\n1\n300\n400\n");
    }
}
