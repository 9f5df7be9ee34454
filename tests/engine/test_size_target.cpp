// SPDX-License-Identifier: GPL-3.0-or-later
// A file-size target: the output is the highest quality up to the chosen one whose file fits,
// judged by ImageMagick's reading of the JPEG quality and by encoding one step higher; a
// target out of reach writes the smallest file and says so.
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

int JpegQuality(const std::string& path) {
    auto r = testsupport::Run("identify -format %Q " + ShellQuote(path));
    return std::atoi(r.output.c_str());
}

} // namespace

TEST(SizeTarget, TheHighestQualityThatFitsAndTheUnreachableTargetReported) {
    testsupport::TempDir dir;
    // A photograph's detail: fractal plasma with fine noise, 2000 x 1500.
    const std::string photo = dir.File("photo.png");
    auto made = testsupport::Run("convert -seed 7 -size 2000x1500 plasma:fractal -attenuate 0.3 +noise Gaussian " +
                                 ShellQuote(photo) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    for (const int kb : {100, 300, 1000}) {
        const std::string out = dir.File("out" + std::to_string(kb));
        auto r = testsupport::Batch("convert -q -f jpg --quality 95 --max-size " + std::to_string(kb) + "k -o " +
                                    ShellQuote(out) + " " + ShellQuote(photo));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, "") << "the target was reached: nothing to say";
        const std::string written = out + "/photo.jpg";
        EXPECT_LE(fs::file_size(written), uint64_t(kb) * 1024) << kb;
        const int quality = JpegQuality(written);
        ASSERT_GT(quality, 0) << kb;
        ASSERT_LT(quality, 95) << kb << " KB is less than the photo takes at the chosen quality";
        // One step higher no longer fits: the quality is the best there is.
        const std::string higher = dir.File("higher" + std::to_string(kb));
        auto h = testsupport::Batch("convert -q -f jpg --quality " + std::to_string(quality + 1) + " -o " +
                                    ShellQuote(higher) + " " + ShellQuote(photo));
        ASSERT_EQ(h.exitCode, 0) << h.output;
        EXPECT_GT(fs::file_size(higher + "/photo.jpg"), uint64_t(kb) * 1024) << kb << " KB at quality " << quality;
    }
    // A target the photo reaches at the chosen quality keeps that quality.
    auto roomy = testsupport::Batch("convert -q -f jpg --quality 60 --max-size 100m -o " + ShellQuote(dir.File("roomy")) +
                                    " " + ShellQuote(photo));
    ASSERT_EQ(roomy.exitCode, 0) << roomy.output;
    EXPECT_EQ(JpegQuality(dir.File("roomy/photo.jpg")), 60);
    // WebP takes the same search.
    auto webp = testsupport::Batch("convert -q -f webp --max-size 150k -o " + ShellQuote(dir.File("webp")) + " " +
                                   ShellQuote(photo));
    ASSERT_EQ(webp.exitCode, 0) << webp.output;
    EXPECT_LE(fs::file_size(dir.File("webp/photo.webp")), 150u * 1024);
    EXPECT_TRUE(testsupport::DecodeWithPillow(dir.File("webp/photo.webp")).Valid());
    // Out of reach: the smallest file is written, and the run says why it is larger.
    auto tiny = testsupport::Batch("convert -q -f jpg --max-size 2k -o " + ShellQuote(dir.File("tiny")) + " " +
                                   ShellQuote(photo));
    EXPECT_EQ(tiny.exitCode, 0) << tiny.output;
    EXPECT_NE(tiny.output.find("even the lowest quality gives"), std::string::npos) << tiny.output;
    EXPECT_NE(tiny.output.find("more than the 2 KB asked for"), std::string::npos) << tiny.output;
    EXPECT_GT(fs::file_size(dir.File("tiny/photo.jpg")), 2u * 1024);
    EXPECT_LE(JpegQuality(dir.File("tiny/photo.jpg")), 1) << "the lowest quality";
    for (const char* wrong : {"0", "12q", "2000m", ""}) {
        auto bad = testsupport::Batch("convert -q -f jpg --max-size '" + std::string(wrong) + "' -o " +
                                      ShellQuote(dir.File("never")) + " " + ShellQuote(photo));
        EXPECT_EQ(bad.exitCode, 2) << wrong << ": " << bad.output;
    }
}
