// SPDX-License-Identifier: GPL-3.0-or-later
// Every reader stops when the row hook asks it to: the decode fails as cancelled, whatever
// the format. The files come from our writers where the format has one, from ImageMagick
// where it has none, from a DNG made here for camera RAW.
#include "imaging/codec.h"
#include "imaging/image.h"
#include "support/dngfixture.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace imaging;

namespace {

constexpr int kWidth = 64, kHeight = 240;

/// The photo as a file of the codec's format; empty when it cannot be made here.
std::vector<uint8_t> FileFor(const Codec& codec, const testsupport::TempDir& dir) {
    Image photo;
    testsupport::MakePhoto(photo, kWidth, kHeight);
    std::vector<uint8_t> out;
    if (codec.encode) {
        if (!(codec.writes & kWritesRgb) && (codec.writes & kWritesGray)) {
            photo.ConvertToGray();
        } else if (!(codec.writes & kWritesRgb)) {
            std::vector<Rgba> palette;
            OctreeQuantize(photo, 2, 7, palette);
            photo.DecreaseBpp8(palette);
        }
        if (photo.Encode(out, codec.id)) return out;
        ADD_FAILURE() << codec.name << ": " << photo.LastError();
        return {};
    }
    if (codec.id == kFormatRaw) { // a camera's file, which ImageMagick does not write
        testsupport::DngRecipe recipe;
        recipe.width = kWidth;
        recipe.height = kHeight;
        std::string error;
        if (!testsupport::WriteDng(dir.File("photo.dng"), recipe, error)) return {};
        return testsupport::ReadBytes(dir.File("photo.dng"));
    }
    const std::string ext = std::string(codec.extensions).substr(0, std::string(codec.extensions).find(' '));
    const std::string path = dir.File(std::string("photo.") + ext);
    auto r = testsupport::Run("convert -seed 5 -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                              " plasma:fractal " + testsupport::ShellQuote(path) + " 2>&1");
    if (r.exitCode != 0) return {};
    return testsupport::ReadBytes(path);
}

} // namespace

TEST(CancelDecoding, EveryReaderStopsWhenTheRowHookAsks) {
    testsupport::TempDir dir;
    std::vector<std::string> untried;
    for (const Codec* codec : AllCodecs()) {
        SCOPED_TRACE(codec->name);
        const std::vector<uint8_t> bytes = FileFor(*codec, dir);
        if (bytes.empty()) {
            untried.push_back(codec->name);
            continue;
        }
        {
            Image whole;
            ASSERT_TRUE(whole.Decode(bytes, codec->id)) << whole.LastError();
            if (whole.FormatId() != codec->id) {
                untried.push_back(codec->name); // ImageMagick wrote another format under its name
                continue;
            }
        }
        Image image;
        int lastRow = -1, rows = 0;
        image.SetRowHook([&](int row, int count) {
            lastRow = row;
            rows = count;
            if (row >= count / 4) image.SetAbort(true);
        });
        EXPECT_FALSE(image.Decode(bytes, codec->id));
        EXPECT_NE(image.LastError().find("cancelled"), std::string::npos) << image.LastError();
        EXPECT_GE(lastRow, 0) << "the reader reports its rows";
        EXPECT_LT(lastRow, rows - 1) << "and stops before the last";
    }
    EXPECT_TRUE(untried.empty()) << untried.front();
}

// Every writer stops too when the hook asks it to, late in a picture whose file has grown
// past its first buffer: the encode fails as cancelled and frees what it held once (the JPEG
// writer once freed a buffer libjpeg had already let go).
TEST(CancelDecoding, EveryWriterStopsWhenTheRowHookAsks) {
    Image photo;
    testsupport::MakePhoto(photo, 600, 400);
    for (const Codec* codec : AllCodecs()) {
        if (!codec->encode || !(codec->writes & kWritesRgb)) continue;
        SCOPED_TRACE(codec->name);
        int calls = 0;
        photo.SetAbort(false);
        photo.SetRowHook([&](int row, int) {
            if (row >= 300 && ++calls == 1) photo.SetAbort(true);
        });
        std::vector<uint8_t> out;
        if (!photo.Encode(out, codec->id)) {
            EXPECT_EQ(photo.LastError(), "cancelled");
        } else {
            // A writer that hands its rows to its library in one call has no row loop to stop.
            EXPECT_EQ(calls, 0);
        }
    }
    photo.SetRowHook(nullptr);
    photo.SetAbort(false);
}
