// SPDX-License-Identifier: GPL-3.0-or-later
// The independent decoders the tests judge by: a picture they cannot give (a missing file, a
// Python without Pillow, ImageMagick refusing) fails the test that reads it with the reason,
// and never crashes it or passes as two equal empty pictures.
#include "support/testsupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

TEST(IndependentDecoders, NoPictureFailsTheReadingTestWithTheReason) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir.File("garbage.png"), {1, 2, 3, 4});
    const struct {
        const char* decoder;
        testsupport::RgbaPixels px;
    } answers[] = {
        {"Pillow", testsupport::DecodeWithPillow(dir.File("missing.png"))},
        {"Pillow", testsupport::DecodeWithPillow(dir.File("garbage.png"))},
        {"ImageMagick", testsupport::DecodeWithImageMagick(dir.File("garbage.png"))},
    };
    imaging::Image image;
    testsupport::MakePhoto(image, 4, 3);
    const testsupport::RgbaPixels real = testsupport::ToRgba(image);
    for (const auto& a : answers) {
        SCOPED_TRACE(a.decoder);
        const testsupport::RgbaPixels& none = a.px;
        EXPECT_FALSE(none.Valid());
        EXPECT_NE(none.Why().find(a.decoder), std::string::npos) << none.Why();
        // A byte of it, and a loop over the bytes the test expected: one failure, no crash.
        EXPECT_NONFATAL_FAILURE((void)none.data[7], "gave no picture");
        testsupport::RgbaPixels copy = none;
        EXPECT_NONFATAL_FAILURE(
            {
                int sum = 0;
                for (size_t i = 0; i < 4 * 3 * 4; ++i) sum += copy.data[i];
                EXPECT_EQ(sum, 0);
            },
            "of a picture of 0 bytes");
        // Compared, it is never equal, not even to another empty answer.
        EXPECT_NONFATAL_FAILURE(EXPECT_EQ(testsupport::MaxDifference(none, none), 256), "comparing with no picture");
        EXPECT_NONFATAL_FAILURE(EXPECT_EQ(testsupport::Psnr(real, none), 0.0), "comparing with no picture");
        EXPECT_NONFATAL_FAILURE(EXPECT_GE(testsupport::CountDifferentPixels(none, none), 1u), "comparing with no picture");
    }
    // A picture that is there reads as ever.
    ASSERT_TRUE(image.Save(dir.File("real.png"), imaging::kFormatPng)) << image.LastError();
    const testsupport::RgbaPixels read = testsupport::DecodeWithPillow(dir.File("real.png"));
    ASSERT_TRUE(read.Valid()) << read.Why();
    EXPECT_EQ(read.Why(), "");
    EXPECT_EQ(testsupport::MaxDifference(read, real), 0);
    EXPECT_EQ(read.data[0], real.data[0]);
}
