// SPDX-License-Identifier: GPL-3.0-or-later
// Resolution through every writer: the formats that hold one keep the picture's dots per inch
// (read back by ours and by ImageMagick); the others read back as the default 96.
#include "imaging/codec.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

using namespace imaging;

TEST(Resolution, WritersThatHoldOneKeepItAndTheOthersReadAsTheDefault) {
    // BMP and PNG keep pixels per metre: 300 and 150 dpi survive the rounding.
    const std::set<ImageFormatId> holds = {kFormatBmp, kFormatJpeg, kFormatPng, kFormatTiff, kFormatPcx};
    testsupport::TempDir dir;
    std::set<ImageFormatId> kept;
    for (const Codec* codec : AllCodecs()) {
        if (!codec->encode || codec->id == kFormatWmf) continue; // a metafile's unit is its own
        SCOPED_TRACE(codec->name);
        Image photo;
        testsupport::MakePhoto(photo, 16, 8);
        if (!(codec->writes & kWritesRgb)) photo.ConvertToGray();
        if (codec->id == kFormatWbmp) {
            photo.DecreaseBpp8({{0, 0, 0, 255}, {255, 255, 255, 255}});
            photo.Palette().resize(2);
        }
        photo.SetXDpi(300);
        photo.SetYDpi(150);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(photo.Encode(bytes, codec->id)) << photo.LastError();
        Image back;
        ASSERT_TRUE(back.Decode(bytes, codec->id)) << back.LastError();
        if (back.XDpi() == 300 && back.YDpi() == 150) kept.insert(codec->id);
        else EXPECT_EQ(back.XDpi() * 1000 + back.YDpi(), 96 * 1000 + 96) << "neither kept nor the default";
        if (!holds.count(codec->id)) continue;
        const std::string ext = std::string(codec->extensions).substr(0, std::string(codec->extensions).find(' '));
        const std::string path = dir.File("dpi." + ext);
        testsupport::WriteBytes(path, bytes);
        auto r = testsupport::Run("identify -units PixelsPerInch -format '%x %y' " + testsupport::ShellQuote(path));
        double x = 0, y = 0;
        ASSERT_EQ(std::sscanf(r.output.c_str(), "%lf %lf", &x, &y), 2) << r.output;
        EXPECT_NEAR(x, 300, 0.5) << r.output;
        EXPECT_NEAR(y, 150, 0.5) << r.output;
    }
    EXPECT_EQ(kept, holds);
}
