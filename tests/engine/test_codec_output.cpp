// SPDX-License-Identifier: GPL-3.0-or-later
// The writers' options as a batch passes them on: each choice of the command line must show in
// the file written, as other readers (exiftool, ImageMagick, Pillow) see it.
#include "support/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

using testsupport::Batch;
using testsupport::ShellQuote;

namespace {

void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// Converts `source` into its own folder `out` with the options; the written file's path, or
/// empty (with a failure) when the batch failed.
std::string Write(const std::string& source, const std::string& out, const std::string& ext, const std::string& options) {
    auto r = Batch("convert -q --if-exists overwrite -f " + ext + " " + options + " -o " + ShellQuote(out) + " " +
                   ShellQuote(source));
    EXPECT_EQ(r.exitCode, 0) << options << "\n" << r.output;
    const std::string written = out + "/" + fs::path(source).stem().string() + "." + ext;
    EXPECT_TRUE(fs::exists(written)) << options << "\n" << r.output;
    return r.exitCode == 0 ? written : std::string();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// One exiftool run over all files: for each, its value of `tag` ("-" where it has none).
std::vector<std::string> ExifTool(const std::string& tag, const std::vector<std::string>& files) {
    std::string command = "exiftool -T -" + tag;
    for (const std::string& f : files) command += " " + ShellQuote(f);
    return Lines(testsupport::Run(command + " 2>&1").output);
}

} // namespace

// A table of (option, what a reader finds in the file): JPEG quality and mode, PNG interlace,
// and each TIFF compression on a colour and on a black-and-white picture (where the CCITT
// codings apply; on colour they fall back to LZW). Lossless choices keep every pixel.
TEST(CodecOptionsOutput, EachChoiceShowsInTheWrittenFile) {
    testsupport::TempDir dir;
    const std::string photo = dir.File("photo.png"), ink = dir.File("ink.pbm");
    Make("rose: -resize 200%", "PNG24:" + photo);
    Make("-size 96x64 pattern:checkerboard -monochrome", ink);

    struct Case {
        const char* source; ///< "photo" or "ink"
        const char* ext;
        const char* options;
        const char* tag;      ///< exiftool's tag, or "Quality" for ImageMagick's JPEG quality estimate
        const char* expected;
        bool lossless;
    };
    const Case cases[] = {
        {"photo", "jpg", "", "Quality", "70", false},
        {"photo", "jpg", "--quality 35", "Quality", "35", false},
        {"photo", "jpg", "--quality 95", "Quality", "95", false},
        {"photo", "jpg", "", "EncodingProcess", "Baseline DCT, Huffman coding", false},
        {"photo", "jpg", "--jpeg baseline", "EncodingProcess", "Baseline DCT, Huffman coding", false},
        {"photo", "jpg", "--jpeg progressive", "EncodingProcess", "Progressive DCT, Huffman coding", false},
        {"photo", "jpg", "--jpeg progressive --quality 40", "Quality", "40", false},
        {"photo", "png", "", "Interlace", "Noninterlaced", true},
        {"photo", "png", "--png-interlace", "Interlace", "Adam7 Interlace", true},
        {"photo", "tif", "", "Compression", "LZW", true},
        {"photo", "tif", "--tiff none", "Compression", "Uncompressed", true},
        {"photo", "tif", "--tiff packbits", "Compression", "PackBits", true},
        {"photo", "tif", "--tiff lzw", "Compression", "LZW", true},
        {"photo", "tif", "--tiff jpeg", "Compression", "JPEG", false},
        {"photo", "tif", "--tiff fax", "Compression", "LZW", true},
        {"photo", "tif", "--tiff rle", "Compression", "LZW", true},
        {"ink", "tif", "", "Compression", "T6/Group 4 Fax", true},
        {"ink", "tif", "--tiff fax", "Compression", "T6/Group 4 Fax", true},
        {"ink", "tif", "--tiff rle", "Compression", "CCITT 1D", true},
        {"ink", "tif", "--tiff none", "Compression", "Uncompressed", true},
        {"ink", "tif", "--tiff packbits", "Compression", "PackBits", true},
    };
    std::vector<std::string> written;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        written.push_back(Write(std::string(c.source) == "ink" ? ink : photo, dir.File("out" + std::to_string(i)), c.ext,
                                c.options));
    }
    ASSERT_FALSE(HasFailure());

    // One reader run a tag.
    std::vector<std::string> found(std::size(cases));
    for (const char* tag : {"Quality", "EncodingProcess", "Interlace", "Compression"}) {
        std::vector<size_t> rows;
        std::vector<std::string> files;
        for (size_t i = 0; i < std::size(cases); ++i)
            if (std::string(cases[i].tag) == tag) {
                rows.push_back(i);
                files.push_back(written[i]);
            }
        std::vector<std::string> values;
        if (std::string(tag) == "Quality") {
            std::string command = "identify -format '%Q\\n'";
            for (const std::string& f : files) command += " " + ShellQuote(f);
            values = Lines(testsupport::Run(command + " 2>&1").output);
        } else {
            values = ExifTool(tag, files);
        }
        ASSERT_EQ(values.size(), rows.size()) << tag;
        for (size_t k = 0; k < rows.size(); ++k) found[rows[k]] = values[k];
    }

    const testsupport::RgbaPixels photoPixels = testsupport::DecodeWithPillow(photo);
    const testsupport::RgbaPixels inkPixels = testsupport::DecodeWithPillow(ink);
    ASSERT_TRUE(photoPixels.Valid() && inkPixels.Valid());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string what = std::string(c.ext) + " " + c.options;
        EXPECT_EQ(found[i], c.expected) << what;
        // The option changes the coding, not the picture.
        const testsupport::RgbaPixels& source = std::string(c.source) == "ink" ? inkPixels : photoPixels;
        const testsupport::RgbaPixels back = testsupport::DecodeWithPillow(written[i]);
        ASSERT_TRUE(back.Valid()) << what;
        if (c.lossless)
            EXPECT_EQ(testsupport::MaxDifference(source, back, false), 0) << what;
        else
            EXPECT_GT(testsupport::Psnr(source, back), 25.0) << what;
    }
}

// What no tag names: an optimised JPEG has the same pixels in fewer bytes, and the quality of
// JPEG inside TIFF follows --quality.
TEST(CodecOptionsOutput, OptimisedJpegAndTiffJpegQualityChangeTheSize) {
    testsupport::TempDir dir;
    const std::string photo = dir.File("photo.png");
    Make("rose: -resize 300%", "PNG24:" + photo);
    const std::string baseline = Write(photo, dir.File("baseline"), "jpg", "--quality 80");
    const std::string optimised = Write(photo, dir.File("optimised"), "jpg", "--quality 80 --jpeg optimized");
    const std::string tiffLow = Write(photo, dir.File("tifflow"), "tif", "--tiff jpeg --quality 10");
    const std::string tiffHigh = Write(photo, dir.File("tiffhigh"), "tif", "--tiff jpeg --quality 95");
    ASSERT_FALSE(HasFailure());

    EXPECT_LT(fs::file_size(optimised), fs::file_size(baseline));
    const auto a = testsupport::DecodeWithPillow(baseline), b = testsupport::DecodeWithPillow(optimised);
    ASSERT_TRUE(a.Valid() && b.Valid());
    EXPECT_EQ(testsupport::MaxDifference(a, b), 0); // optimising the Huffman tables loses nothing
    EXPECT_EQ(ExifTool("EncodingProcess", {optimised}), std::vector<std::string>{"Baseline DCT, Huffman coding"});

    EXPECT_EQ(ExifTool("Compression", {tiffLow, tiffHigh}), (std::vector<std::string>{"JPEG", "JPEG"}));
    EXPECT_LT(fs::file_size(tiffLow) * 2, fs::file_size(tiffHigh));
    const auto source = testsupport::DecodeWithPillow(photo);
    EXPECT_GT(testsupport::Psnr(source, testsupport::DecodeWithPillow(tiffHigh)),
              testsupport::Psnr(source, testsupport::DecodeWithPillow(tiffLow)) + 3);
}

// GIF's three codings are all LZW streams to a reader, so they show in the size only: "none"
// sends a code for every pixel, run-length codes shrink long runs, LZW shrinks them as well.
// All three hold the same picture.
TEST(CodecOptionsOutput, GifCodingsKeepThePictureAndDifferInSize) {
    testsupport::TempDir dir;
    const std::string rows = dir.File("rows.png");
    // Every row one colour: runs of 256 pixels.
    Make("-size 256x128 gradient:red-blue", "PNG24:" + rows);
    const std::string lzw = Write(rows, dir.File("lzw"), "gif", "--gif lzw");
    const std::string none = Write(rows, dir.File("none"), "gif", "--gif none");
    const std::string rle = Write(rows, dir.File("rle"), "gif", "--gif rle");
    const std::string plain = Write(rows, dir.File("default"), "gif", "");
    ASSERT_FALSE(HasFailure());

    const auto fromLzw = testsupport::DecodeWithPillow(lzw);
    ASSERT_TRUE(fromLzw.Valid());
    EXPECT_EQ(fromLzw.width, 256);
    for (const std::string& other : {none, rle, plain}) {
        const auto px = testsupport::DecodeWithPillow(other);
        ASSERT_TRUE(px.Valid()) << other;
        EXPECT_EQ(testsupport::MaxDifference(fromLzw, px), 0) << other;
    }
    const uintmax_t pixels = 256 * 128;
    // A code per pixel is at least 3 bits whatever the palette.
    EXPECT_GE(fs::file_size(none) * 8, pixels * 3);
    EXPECT_GT(fs::file_size(none), 4 * fs::file_size(rle));
    EXPECT_GT(fs::file_size(none), 4 * fs::file_size(lzw));
    EXPECT_EQ(testsupport::ReadBytes(plain), testsupport::ReadBytes(lzw)); // LZW is the default
}
