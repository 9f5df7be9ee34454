// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the PNM, PGX, Sun raster, Photoshop and PhotoCD codecs: files made by other tools
// and by hand-written generators read the same as Pillow, ImageMagick or OpenJPEG read them;
// what we write reads back identically in our reader and theirs; damaged and hostile files
// fail cleanly with a message.
#include "codec_damage.h"
#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/limits.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace imaging;
using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;

// The length comes from the string object, so no terminating zero gets into the file.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

void Append(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}
void Append(Bytes& b, const Bytes& s) {
    b.insert(b.end(), s.begin(), s.end());
}
// Keeps the low 16 bits only; anything above them is dropped.
void Be16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
}
void Be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// Calls the codec directly, without format detection, so an error comes from the codec under test.
// A row hook or an abort flag set beforehand has to outlive the Clear():
// ReportsRowsAndStopsWhenAborted depends on it.
bool DecodeAs(const Codec& codec, const Bytes& bytes, Image& image, bool headerOnly = false) {
    image.Clear();
    DecodeParams params;
    params.headerOnly = headerOnly;
    return codec.decode(ByteSpan(bytes.data(), bytes.size()), image, params);
}

/// Restores the process-wide limits when a test has lowered them.
struct LimitsGuard {
    // The copy is taken on construction, so the guard has to be declared before the limits are
    // changed. The destructor also runs when an ASSERT leaves the test early.
    Limits saved = CurrentLimits();
    ~LimitsGuard() { CurrentLimits() = saved; }
};

void ExpectSamePixels(const RgbaPixels& ours, const RgbaPixels& theirs, const std::string& what) {
    // A failing ASSERT here leaves only this helper; the calling test goes on. The sizes are
    // checked first so that the pixel count is taken over pictures of the same shape.
    ASSERT_TRUE(theirs.Valid()) << what << ": the other decoder failed";
    ASSERT_EQ(ours.width, theirs.width) << what;
    ASSERT_EQ(ours.height, theirs.height) << what;
    EXPECT_EQ(CountDifferentPixels(ours, theirs), 0u) << what;
}

/// Pixels of an image as raw RGB for ImageMagick's "rgb:" input.
Bytes RawRgb(const Image& image) {
    // For 24-bit images only: three bytes per pixel, already in the order R, G, B, top row first.
    // Taking Width() * 3 bytes drops the padding of each row.
    Bytes out;
    for (int r = 0; r < image.Height(); ++r)
        out.insert(out.end(), image.Row(r), image.Row(r) + image.Width() * 3);
    return out;
}

/// Makes a file with ImageMagick from a synthetic photo: `convert -size WxH rgb:src ARGS out`.
Bytes MagickFixture(const TempDir& dir, const std::string& args, const std::string& name,
                    int w = 37, int h = 23, bool withAlpha = false) {
    // The default size is odd in both directions, so formats that pad their rows have to do so
    // here.
    Image photo;
    MakePhoto(photo, w, h);
    Bytes raw = RawRgb(photo);
    std::string format = "rgb";
    if (withAlpha) {
        Bytes rgba;
        // `i` steps through the colour bytes and `p` through the pixels. The alpha values rise by
        // 7 per pixel and wrap at 256, so both transparent and opaque pixels occur.
        for (size_t i = 0, p = 0; i < raw.size(); i += 3, ++p)
            rgba.insert(rgba.end(), {raw[i], raw[i + 1], raw[i + 2], uint8_t((p * 7) % 256)});
        raw = rgba;
        format = "rgba";
    }
    // The raw input has no header, so the size, the depth and the "rgb:" or "rgba:" prefix on the
    // command line are all ImageMagick knows about it.
    std::string src = dir.File(name + ".src");
    WriteBytes(src, raw);
    std::string out = dir.File(name);
    CommandResult r =
        Run("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 " + format +
            ":" + ShellQuote(src) + " " + args + " " + ShellQuote(out) + " 2>&1");
    // EXPECT and not ASSERT, because gtest's ASSERT macros can only be used in functions returning
    // void. After a failure the caller still receives whatever is in the output file, so callers
    // check its size before they look into it.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return ReadBytes(out);
}

/// Gray-ramp images of the depths the writers must accept.
void MakeGray(Image& image, int w, int h, int bpp) {
    // One byte per pixel at every depth, holding a palette index below 1 << bpp. No palette is set
    // here, so the gray ramp is the one Create() provides. At one bit both factors are odd and the
    // pattern is a checkerboard.
    image.Create(w, h, bpp);
    const int n = 1 << bpp;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            image.Row(r)[x] = uint8_t((x * 7 + r * 13) % n);
}

// ---------------------------------------------------------------------------------------
// PNM

struct PnmFixture {
    const char* args;
    const char* name;
    const char* magic;
    int bpp;
};

TEST(PnmCodec, ReadsEveryKindLikePillow) {
    // The file extension selects bitmap, gray or colour, and `-compress none` selects the text
    // form of each.
    const PnmFixture cases[] = {
        {"-compress none", "plain.pbm", "P1", 1},
        {"-colorspace gray -compress none", "plain.pgm", "P2", 8},
        {"-compress none", "plain.ppm", "P3", 24},
        {"", "raw.pbm", "P4", 1},
        {"-colorspace gray", "raw.pgm", "P5", 8},
        {"", "raw.ppm", "P6", 24},
    };
    TempDir dir;
    for (const auto& c : cases) {
        Bytes file = MagickFixture(dir, c.args, c.name);
        ASSERT_GE(file.size(), 2u);
        // Checks the fixture before the codec: should ImageMagick write another kind than
        // intended, the test stops here and does not credit the wrong case.
        ASSERT_EQ(std::string(file.begin(), file.begin() + 2), c.magic) << c.name;
        Image image;
        ASSERT_TRUE(DecodeAs(kPnmCodec, file, image)) << c.name << ": " << image.LastError();
        EXPECT_EQ(image.Bpp(), c.bpp) << c.name;
        if (c.bpp < 24) {
            EXPECT_TRUE(image.IsGrayScale()) << c.name;
        }
        ExpectSamePixels(ToRgba(image), DecodeWithPillow(dir.File(c.name)), c.name);
    }
}

/// A PNM file with the given samples; plain kinds write them as text, raw kinds as one or two
/// big-endian bytes. `gap` goes between the header fields (comments go there).
Bytes MakePnm(int kind, int w, int h, int maxval, const std::vector<int>& samples,
              const std::string& gap = "\n") {
    Bytes b =
        Text("P" + std::to_string(kind) + gap + std::to_string(w) + gap + std::to_string(h) + gap);
    // Bitmaps have no maxval field, so their header ends after the height. The last character of
    // the gap then becomes the single line break after which the data starts.
    if (kind != 1 && kind != 4)
        Append(b, std::to_string(maxval) + "\n");
    else
        b.back() = '\n';
    // For kind 4 a sample is a packed byte of eight pixels and not one pixel, so the caller passes
    // (w + 7) / 8 values per row. The other kinds take one value per channel.
    for (int s : samples) {
        if (kind <= 3)
            Append(b, std::to_string(s) + " ");
        else if (maxval > 255)
            Be16(b, uint32_t(s));
        else
            b.push_back(uint8_t(s));
    }
    return b;
}

TEST(PnmCodec, ScalesAnyMaxvalToEightBits) {
    struct Case {
        int kind, maxval;
        std::string gap;
    };
    // Both sides of the one-byte limit are covered: 1000 and 65535 need two bytes per raw sample.
    // The gaps put tabs, blank lines and comments, one of them empty, between the header fields.
    const Case cases[] = {
        {5, 15, "\n"},       {2, 15, " # a comment between fields\n"},
        {5, 100, "\n"},      {6, 1000, "\t"},
        {5, 65535, "\n#\n"}, {3, 7, "  # x\n\n"},
        {5, 1, "\n"},
    };
    TempDir dir;
    const int w = 9, h = 5;
    for (const auto& c : cases) {
        // Kinds 3 and 6 are the colour ones with three samples per pixel; the others have one.
        const int spp = (c.kind == 3 || c.kind == 6) ? 3 : 1;
        std::vector<int> samples;
        for (int i = 0; i < w * h * spp; ++i)
            samples.push_back(int((int64_t(i) * 7919) % (c.maxval + 1)));
        Bytes file = MakePnm(c.kind, w, h, c.maxval, samples, c.gap);
        const std::string what =
            "P" + std::to_string(c.kind) + " maxval " + std::to_string(c.maxval);
        Image image;
        ASSERT_TRUE(DecodeAs(kPnmCodec, file, image)) << what << ": " << image.LastError();
        RgbaPixels ours = ToRgba(image);
        for (int i = 0; i < w * h; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                // A gray picture has one sample per pixel, which all three channels must show.
                int v = samples[size_t(i * spp + (spp == 3 ? ch : 0))];
                // Scaling rounds to the nearest level: sample 50 of maxval 100 is 127.5 and
                // becomes 128, where cutting off would give 127.
                int expected = int(std::lround(v * 255.0 / c.maxval));
                ASSERT_EQ(ours.data[size_t(i) * 4 + ch], expected) << what << " sample " << i;
            }
        // ImageMagick rounds through 16 bits, so allow it one level.
        std::string path = dir.File("maxval.pnm");
        WriteBytes(path, file);
        RgbaPixels theirs = DecodeWithImageMagick(path);
        ASSERT_TRUE(theirs.Valid()) << what;
        EXPECT_LE(MaxDifference(ours, theirs, false), 1) << what;
    }
}

TEST(PnmCodec, ReadsPackedPlainBitmapsAndComments) {
    Image image;
    // The digits of a plain bitmap need no blanks between them: the first row is written as 0110.
    // The second is interrupted by a comment directly after its first digit.
    ASSERT_TRUE(DecodeAs(kPnmCodec, Text("P1\n# c\n4 2\n0110\n1#x\n 0 0 1"), image))
        << image.LastError();
    ASSERT_EQ(image.Bpp(), 1);
    const int expected[2][4] = {{0, 1, 1, 0}, {1, 0, 0, 1}}; // 1 is black
    // The file starts with the top row while GetPixelColor() counts from the bottom, hence 1 - r.
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image.GetPixelColor(x, 1 - r).r, expected[r][x] ? 0 : 255) << r << "," << x;
}

TEST(PnmCodec, ClampsSamplesAboveMaxval) {
    // The same three samples in raw and in text form. Scaled without a limit, 200 would become
    // 3400, of which a byte keeps 72: a dark pixel in place of a white one.
    for (const std::string& head : {std::string("P5\n3 1\n15\n"), std::string("P2\n3 1\n15\n")}) {
        Bytes file = Text(head);
        if (head[1] == '5')
            file.insert(file.end(), {7, 15, 200});
        else
            Append(file, "7 15 200\n");
        Image image;
        ASSERT_TRUE(DecodeAs(kPnmCodec, file, image)) << image.LastError();
        EXPECT_EQ(image.Row(0)[0], 119) << head; // 7 * 255 / 15
        EXPECT_EQ(image.Row(0)[1], 255) << head;
        EXPECT_EQ(image.Row(0)[2], 255) << head;
    }
}

/// Images of every kind a gray-or-colour writer takes, with what they should become.
struct WritableCase {
    const char* name;
    std::function<void(Image&)> make;
};

// The names are more than labels: several tests compare them to choose the expected file kind and
// depth, or to leave out the colour photo. Renaming one means changing those comparisons too.
std::vector<WritableCase> WritableImages() {
    return {
        {"photo-24", [](Image& i) { MakePhoto(i, 37, 23); }},
        {"gray-8", [](Image& i) { MakeGray(i, 33, 17, 8); }},
        {"gray-4", [](Image& i) { MakeGray(i, 19, 6, 4); }},
        {"bw-1", [](Image& i) { MakeGray(i, 21, 9, 1); }},
        {"wb-1", // white first: still black and white
         [](Image& i) {
             MakeGray(i, 21, 9, 1);
             // Index 0 is white here, so a writer that copies indices instead of looking at the
             // palette produces a negative.
             i.SetPalette({Rgba{255, 255, 255, 255}, Rgba{0, 0, 0, 255}});
         }},
        {"gray-levels-8", // gray entries out of ramp order
         [](Image& i) {
             MakeGray(i, 15, 11, 8);
             // Index k shows as 255 - k. The image is gray, yet its indices are not its gray
             // levels, so a writer has to translate each one through the palette.
             std::vector<Rgba> pal(256);
             for (int k = 0; k < 256; ++k)
                 pal[size_t(k)] = Rgba{uint8_t(255 - k), uint8_t(255 - k), uint8_t(255 - k), 255};
             i.SetPalette(pal);
         }},
    };
}

void MakeColourPalette(Image& image) {
    MakeGray(image, 10, 10, 8);
    std::vector<Rgba> pal(256);
    // Red and green add up to 255, an odd sum, so they are never equal and no entry is gray.
    for (int k = 0; k < 256; ++k)
        pal[size_t(k)] = Rgba{uint8_t(k), uint8_t(255 - k), 40, 255};
    image.SetPalette(pal);
}

/// Writes every writable kind with the codec and checks our reader, Pillow and ImageMagick
/// all give back the same pixels. `readable` says which independent decoders know the format.
void CheckLosslessWrites(
    const Codec& codec, const std::string& ext, bool pillow, bool magick,
    const std::function<void(const std::string&, const Bytes&, const Image&)>& extra = {}) {
    // The source's colours are the reference for every decoder, so an error shared by our writer
    // and our reader still shows in the comparison with the other programs.
    TempDir dir;
    for (const auto& c : WritableImages()) {
        Image source;
        c.make(source);
        Bytes out;
        // An encoder reports its error through the image it was given, which is why the message is
        // read from `source`.
        ASSERT_TRUE(codec.encode(source, out, EncodeParams{}))
            << c.name << ": " << source.LastError();
        Image back;
        ASSERT_TRUE(DecodeAs(codec, out, back)) << c.name << ": " << back.LastError();
        RgbaPixels expected = ToRgba(source);
        ExpectSamePixels(ToRgba(back), expected, std::string(c.name) + " ours");
        std::string path = dir.File(std::string(c.name) + "." + ext);
        WriteBytes(path, out);
        if (pillow)
            ExpectSamePixels(DecodeWithPillow(path), expected, std::string(c.name) + " Pillow");
        if (magick)
            ExpectSamePixels(DecodeWithImageMagick(path), expected,
                             std::string(c.name) + " ImageMagick");
        // Format-specific checks run last, with the encoded bytes and our own decode of them.
        if (extra) extra(c.name, out, back);
    }
}

TEST(PnmCodec, WritesColourGrayAndBilevelLosslessly) {
    CheckLosslessWrites(
        kPnmCodec, "pnm", true, true,
        [](const std::string& name, const Bytes& out, const Image& back) {
            // PNM has no 4-bit form: the 4-bit image is written as P5 and returns as 8-bit gray.
            // Two-level images become P4 whichever of their two entries is white.
            const std::string magic(out.begin(), out.begin() + 2);
            const bool bilevel = name == "bw-1" || name == "wb-1";
            EXPECT_EQ(magic, name == "photo-24" ? "P6" : bilevel ? "P4" : "P5") << name;
            EXPECT_EQ(back.Bpp(), name == "photo-24" ? 24 : bilevel ? 1 : 8) << name;
        });
}

TEST(GrayOrColourWriters, RefuseColourPalettesWithAMessage) {
    Image colour;
    MakeColourPalette(colour);
    Image photo;
    MakePhoto(photo, 8, 8);
    // Only the palette image is tried on all three. PNM and Sun raster do take 24-bit colour,
    // whereas PGX has a single channel and has to refuse the photo below as well.
    for (const Codec* codec : {&kPnmCodec, &kRasCodec, &kPgxCodec}) {
        Bytes out;
        EXPECT_FALSE(codec->encode(colour, out, EncodeParams{})) << codec->name;
        EXPECT_NE(colour.LastError().find("grayscale"), std::string::npos)
            << codec->name << ": " << colour.LastError();
    }
    Bytes out;
    EXPECT_FALSE(kPgxCodec.encode(photo, out, EncodeParams{}));
    EXPECT_NE(photo.LastError().find("grayscale"), std::string::npos) << photo.LastError();
    // Through the image's own save: nothing is left under the target's name.
    TempDir dir;
    // The refusal must also hold on the way through Save(), with no empty or partial file left
    // behind.
    EXPECT_FALSE(colour.Save(dir.File("colour.ras"), kFormatRas));
    EXPECT_FALSE(std::filesystem::exists(dir.File("colour.ras")));
}

/// Whether a bad file must be refused before the pixels are allocated: the header alone, or
/// the header against the file's size, shows it cannot be read. Damage found only while
/// reading the rows is refused after.
enum Allocation { kAllocatesNothing, kMayAllocate };

// A complete input file with the error it must cause. The message is matched as a substring, so
// the wording of the codecs' errors cannot change freely.
struct BadCase {
    const char* name;
    Bytes bytes;
    const char* message; ///< part of the expected error text
    Allocation allocation;
};

void ExpectFailures(const Codec& codec, const std::vector<BadCase>& cases) {
    for (const auto& c : cases) {
        // A new image for each case: pixels left over from an earlier one would spoil the check
        // for an empty buffer.
        Image image;
        EXPECT_FALSE(DecodeAs(codec, c.bytes, image)) << c.name;
        EXPECT_NE(image.LastError().find(c.message), std::string::npos)
            << c.name << ": got \"" << image.LastError() << "\"";
        // A failing decode keeps what it allocated, so an empty buffer shows the guard came first.
        if (c.allocation == kAllocatesNothing) {
            EXPECT_TRUE(image.Pixels().empty()) << c.name << ": allocated before refusing";
        }
    }
}

TEST(PnmCodec, RejectsBadHeaders) {
    // The zeros are followed by a 1, so the number's value is small, yet it is refused like the
    // nines: the digits themselves are limited, not only the result.
    const std::string nines(3000, '9'), zeros(3000, '0');
    Bytes pixels(64, 7);
    // Puts 64 bytes behind the header, enough for the small pictures, so that these are refused
    // for the header field named in the case.
    auto withData = [&](const std::string& head) {
        Bytes b = Text(head);
        Append(b, pixels);
        return b;
    };
    // 4294967297 is 2^32 + 1 and would pass as width 1 if it wrapped at 32 bits. The 20000 x 8000
    // picture would need 480,000,000 bytes and has 64. The last P3 case needs 2 * 2 * 3 = 12
    // samples and has 11, which shows only once the text is read, so allocating first is allowed
    // there.
    ExpectFailures(
        kPnmCodec,
        {
            {"empty", {}, "truncated", kAllocatesNothing},
            {"one byte", Text("P"), "truncated", kAllocatesNothing},
            {"header cut", Text("P6\n4 4"), "truncated", kAllocatesNothing},
            {"zero width", withData("P5\n0 3\n255\n"), "zero", kAllocatesNothing},
            {"zero height", withData("P4\n8 0\n"), "zero", kAllocatesNothing},
            {"thousands of digits", withData("P5\n" + nines + " 1\n255\n"), "too large", kAllocatesNothing},
            {"thousands of zeros", withData("P5\n" + zeros + "1 1\n255\n"), "too large", kAllocatesNothing},
            {"overflowing width", withData("P5\n4294967297 1\n255\n"), "too large", kAllocatesNothing},
            {"maxval 0", withData("P5\n2 2\n0\n"), "maxval", kAllocatesNothing},
            {"maxval 65536", withData("P5\n2 2\n65536\n"), "maxval", kAllocatesNothing},
            {"letter in header", withData("P5\n4 x\n255\n"), "bad header", kAllocatesNothing},
            {"sides over the limit", withData("P6\n100000 100000\n255\n"), "too large", kAllocatesNothing},
            {"big image, tiny file", withData("P6\n20000 8000\n255\n"), "truncated", kAllocatesNothing},
            {"plain sample not a number", Text("P2\n2 1\n255\n1 x"), "bad sample", kMayAllocate},
            {"plain bit not 0 or 1", Text("P1\n2 1\n02"), "bad sample", kMayAllocate},
            {"plain samples missing", Text("P3\n2 2\n255\n1 2 3 4 5 6 7 8 9 10 11"), "truncated", kMayAllocate},
        });
}

// ---------------------------------------------------------------------------------------
// PGX

/// A PGX file: header words as given, then samples of 1 or 2 bytes in the stated order.
Bytes MakePgx(const std::string& order, const std::string& sign, int depth, int w, int h,
              const std::vector<int>& samples) {
    // `sign` stands directly before the depth: an empty one gives "8", and "- " gives "- 16" with
    // a blank between them. Both are spellings the reader has to accept.
    Bytes b = Text("PG " + order + " " + sign + std::to_string(depth) + " " + std::to_string(w) +
                   " " + std::to_string(h) + "\n");
    for (int s : samples) {
        // The conversion keeps the two's complement bits: -1 becomes 0xFFFF and -2048 becomes
        // 0xF800. Signed samples narrower than their container are therefore stored sign-extended;
        // up to 8 bits only the low byte is written.
        const uint16_t u = uint16_t(s);
        if (depth <= 8)
            b.push_back(uint8_t(u));
        else if (order == "ML")
            Be16(b, u);
        else
            b.push_back(uint8_t(u)), b.push_back(uint8_t(u >> 8));
    }
    return b;
}

/// Runs a PGX file through OpenJPEG (compress losslessly, decompress to PGM) and returns the
/// samples and maxval of the PGM, or false.
bool OpenJpegSamples(const TempDir& dir, const Bytes& pgx, std::vector<int>& samples, int& maxval) {
    std::string in = dir.File("in.pgx"), j2k = dir.File("x.j2k"), pgm = dir.File("x.pgm");
    WriteBytes(in, pgx);
    // `-n 1` asks for a single resolution, that is no wavelet splitting, which suits pictures of
    // only a few pixels on a side.
    if (Run("opj_compress -n 1 -i " + ShellQuote(in) + " -o " + ShellQuote(j2k) +
            " >/dev/null 2>&1")
            .exitCode != 0)
        return false;
    if (Run("opj_decompress -i " + ShellQuote(j2k) + " -o " + ShellQuote(pgm) + " >/dev/null 2>&1")
            .exitCode != 0)
        return false;
    Bytes file = ReadBytes(pgm);
    // Parse the simple P5 header OpenJPEG writes (one comment line).
    std::string text(file.begin(), file.end());
    std::istringstream s(text);
    std::string magic, comment;
    int w = 0, h = 0;
    s >> magic;
    s >> std::ws;
    if (s.peek() == '#') std::getline(s, comment);
    s >> w >> h >> maxval;
    // Consumes the one whitespace character after maxval, so that the stream position is the
    // offset of the first sample.
    s.get();
    size_t pos = size_t(s.tellg());
    samples.clear();
    const int bytes = maxval > 255 ? 2 : 1;
    for (int i = 0; i < w * h; ++i, pos += size_t(bytes)) {
        // A short file gives false, not a shorter list, so a caller that gets true has w * h
        // samples.
        if (pos + size_t(bytes) > file.size()) return false;
        // PGM stores two-byte samples with the high byte first, whatever byte order the PGX file
        // had.
        samples.push_back(bytes == 2 ? (file[pos] << 8) | file[pos + 1] : file[pos]);
    }
    return magic == "P5";
}

TEST(PgxCodec, ReadsDepthsOrdersAndSigns) {
    struct Case {
        std::string order, sign;
        int depth;
    };
    // At 8 bits or fewer a sample is one byte, so the byte order must make no difference there.
    // Depth 3 leaves the upper bits of each byte unused.
    const Case cases[] = {{"ML", "+", 8},  {"LM", "", 8},   {"ML", "+", 12},
                          {"LM", "+", 12}, {"ML", "+", 16}, {"ML", "+", 3},
                          {"ML", "-", 8},  {"LM", "-", 12}, {"ML", "- ", 16}};
    TempDir dir;
    const int w = 11, h = 7;
    for (const auto& c : cases) {
        const bool isSigned = c.sign.find('-') != std::string::npos;
        // At 12 bits signed, maxValue is 4095 and offset 2048: the samples are generated from 0 to
        // 4095 and moved down to -2048 to 2047.
        const int maxValue = (1 << c.depth) - 1, offset = isSigned ? 1 << (c.depth - 1) : 0;
        std::vector<int> samples;
        for (int i = 0; i < w * h; ++i)
            samples.push_back(int((int64_t(i) * 40503) % (maxValue + 1)) - offset);
        Bytes file = MakePgx(c.order, c.sign, c.depth, w, h, samples);
        const std::string what = c.order + " '" + c.sign + "' " + std::to_string(c.depth);
        Image image;
        ASSERT_TRUE(DecodeAs(kPgxCodec, file, image)) << what << ": " << image.LastError();
        ASSERT_TRUE(image.IsGrayScale()) << what;
        if (isSigned) {
            // OpenJPEG reads signed depths one bit narrower than the header says, so the check
            // is an identity: signed samples show as the unsigned ones lifted by half the range.
            std::vector<int> lifted;
            for (int v : samples) lifted.push_back(v + offset);
            Image twin;
            ASSERT_TRUE(DecodeAs(kPgxCodec, MakePgx(c.order, "+", c.depth, w, h, lifted), twin)) << what;
            EXPECT_EQ(image.Pixels(), twin.Pixels()) << what;
            // Guards against a comparison that proves nothing: two pictures that are both flat
            // would be equal as well.
            EXPECT_NE(image.Row(0)[0], image.Row(h - 1)[w - 1]) << what;
            continue;
        }
        for (int i = 0; i < w * h; ++i) {
            // The full range of the depth maps onto 0 to 255: at 16 bits the sample 40503 is 157.6
            // and shows as 158.
            int expected = int(std::lround(samples[size_t(i)] * 255.0 / maxValue));
            ASSERT_EQ(image.Row(i / w)[i % w], expected) << what << " sample " << i;
        }
        // OpenJPEG's own PGX reader agrees on the samples.
        {
            std::vector<int> theirs;
            int maxval = 0;
            ASSERT_TRUE(OpenJpegSamples(dir, file, theirs, maxval)) << what;
            // Below 8 bits OpenJPEG shifts the samples up into a 255 maxval.
            const int shift = c.depth < 8 ? 8 - c.depth : 0;
            ASSERT_EQ(maxval, c.depth < 8 ? 255 : maxValue) << what;
            ASSERT_EQ(theirs.size(), samples.size()) << what;
            // Shifting back compares only the bits the PGX file had; at depth 3 the shift is 5,
            // and whatever OpenJPEG puts into the five low bits does not count.
            for (size_t i = 0; i < theirs.size(); ++i)
                ASSERT_EQ(theirs[i] >> shift, samples[i]) << what << " sample " << i;
        }
    }
}

TEST(PgxCodec, WritesGrayThatOpenJpegReads) {
    TempDir dir;
    for (const auto& c : WritableImages()) {
        if (std::string(c.name) == "photo-24") continue;
        Image source;
        c.make(source);
        Bytes out;
        ASSERT_TRUE(kPgxCodec.encode(source, out, EncodeParams{}))
            << c.name << ": " << source.LastError();
        // Every gray source is written as unsigned 8-bit samples, high byte first, even those of 1
        // and 4 bits. The header is compared character by character.
        const std::string head = "PG ML +8 " + std::to_string(source.Width()) + " " +
                                 std::to_string(source.Height()) + "\n";
        ASSERT_EQ(std::string(out.begin(), out.begin() + long(head.size())), head) << c.name;
        Image back;
        ASSERT_TRUE(DecodeAs(kPgxCodec, out, back)) << c.name << ": " << back.LastError();
        ExpectSamePixels(ToRgba(back), ToRgba(source), std::string(c.name) + " ours");
        std::vector<int> theirs;
        int maxval = 0;
        ASSERT_TRUE(OpenJpegSamples(dir, out, theirs, maxval)) << c.name;
        EXPECT_EQ(maxval, 255);
        RgbaPixels expected = ToRgba(source);
        ASSERT_EQ(theirs.size() * 4, expected.data.size()) << c.name;
        // A gray pixel has three equal channels, so the red byte at i * 4 stands for all of them.
        for (size_t i = 0; i < theirs.size(); ++i)
            ASSERT_EQ(theirs[i], expected.data[i * 4]) << c.name << " " << i;
    }
}

TEST(PgxCodec, RejectsBadHeaders) {
    const std::string nines(3000, '9');
    Bytes pixels(64, 1);
    auto withData = [&](const std::string& head) {
        Bytes b = Text(head);
        Append(b, pixels);
        return b;
    };
    // Every case must be refused without allocating, since the header fixes the data size: 4 x 4
    // samples of 12 bits take two bytes each, 32 in all, and ten are there. At 16 bits, 20000 x
    // 8000 would need 320,000,000 bytes.
    ExpectFailures(kPgxCodec,
                   {
                       {"empty", {}, "truncated", kAllocatesNothing},
                       {"one byte", Text("P"), "truncated", kAllocatesNothing},
                       {"depth 0", withData("PG ML +0 4 4\n"), "depth", kAllocatesNothing},
                       {"depth 17", withData("PG ML +17 4 4\n"), "depth", kAllocatesNothing},
                       {"thousands of digits", withData("PG ML +8 " + nines + " 4\n"), "too large", kAllocatesNothing},
                       {"overflowing height", withData("PG ML +8 4 99999999999\n"), "too large", kAllocatesNothing},
                       {"zero width", withData("PG ML +8 0 4\n"), "zero", kAllocatesNothing},
                       {"not a byte order", withData("PG XY +8 4 4\n"), "not a PGX", kAllocatesNothing},
                       {"header cut", Text("PG ML +8 4"), "truncated", kAllocatesNothing},
                       {"samples cut", Text("PG LM +12 4 4\n0123456789"), "truncated", kAllocatesNothing},
                       {"big image, tiny file", withData("PG ML +16 20000 8000\n"), "truncated", kAllocatesNothing},
                   });
}

// ---------------------------------------------------------------------------------------
// Sun raster

/// Byte-encoded run-length data as Sun's writers make it: runs of three or more, and every
/// 0x80, escaped.
Bytes SunRle(const Bytes& raw) {
    Bytes out;
    for (size_t i = 0; i < raw.size();) {
        // The count byte holds the length minus one, so a run ends at 256 and a longer stretch is
        // split. A run may also cross from one row into the next, as the data comes in one piece.
        size_t n = 1;
        while (i + n < raw.size() && raw[i + n] == raw[i] && n < 256)
            ++n;
        // An escape takes three bytes, so a pair of equal bytes is cheaper as it is. 0x80 is the
        // escape itself and can never stand alone as a value.
        if (n >= 3 || raw[i] == 0x80) {
            out.insert(out.end(), {0x80, uint8_t(n - 1)});
            // A single 0x80 is written as 0x80 0x00 with no value after it. The bytes 7 7 7 7 0x80
            // 5 become 0x80 3 7, 0x80 0, 5.
            if (n > 1) out.push_back(raw[i]);
            i += n;
            if (n == 1) continue;
        } else {
            out.push_back(raw[i++]);
        }
    }
    return out;
}

/// A Sun raster file with rows of the given (unpadded) bytes; rows are padded to 16 bits.
Bytes MakeRas(int w, int h, int depth, int type, const Bytes& map, const std::vector<Bytes>& rows) {
    Bytes data;
    for (const Bytes& row : rows) {
        Append(data, row);
        if (row.size() % 2) data.push_back(0);
    }
    // Encoding comes after the padding, so the pad bytes are part of the runs and a reader has to
    // expect them in the unpacked data.
    if (type == 2) data = SunRle(data);
    Bytes b;
    // Eight words of 32 bits, high byte first: signature, width, height, depth, data length, type,
    // map type, map length. The tests find the low byte of the depth at offset 15, that of the
    // type at 23, and the data or the map at 32.
    Be32(b, 0x59a66a95), Be32(b, uint32_t(w)), Be32(b, uint32_t(h)), Be32(b, uint32_t(depth));
    Be32(b, uint32_t(data.size())), Be32(b, uint32_t(type)), Be32(b, map.empty() ? 0 : 1),
        Be32(b, uint32_t(map.size()));
    Append(b, map);
    Append(b, data);
    return b;
}

std::vector<Bytes> PatternRows(int w, int h, int bytesPerPixel, int modulo) {
    std::vector<Bytes> rows;
    // Zero bytes per pixel stands for one-bit pixels packed eight to a byte: a width of 13 gives
    // two bytes.
    const int rowBytes = bytesPerPixel > 0 ? w * bytesPerPixel : (w + 7) / 8;
    for (int r = 0; r < h; ++r) {
        Bytes row;
        // `modulo` keeps the values below the length of a colour map, so that each index in the
        // picture has an entry.
        for (int i = 0; i < rowBytes; ++i)
            // long flat stretches make runs; the rest varies, with 0x80 among the values
            row.push_back(
                uint8_t(i < rowBytes / 3 ? (r * 5) % modulo : ((i * 31 + r * 17) % modulo)));
        rows.push_back(row);
    }
    return rows;
}

TEST(RasCodec, ReadsHandMadeFilesLikeOtherDecoders) {
    const int h = 9;
    // Sun's map is stored by plane: 200 reds, then 200 greens, then 200 blues. Each plane follows
    // a different formula, so mixing up two of them changes colours.
    Bytes map;
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < 200; ++i)
            map.push_back(uint8_t(plane == 0 ? i : plane == 1 ? 255 - i : (i * 3) % 256));
    struct Case {
        const char* name;
        int depth, type;
        Bytes map;
        int bytesPerPixel, modulo, bpp;
    };
    // Types 0 and 1 are plain, 2 is run-length coded and 3 is plain with R, G, B order, where the
    // others have B, G, R. The mapped cases use modulo 200 to match the map's 200 entries.
    const Case cases[] = {
        {"1-bit", 1, 1, {}, 0, 256, 1},
        {"1-bit rle", 1, 2, {}, 0, 256, 1},
        {"8-bit gray", 8, 1, {}, 1, 256, 8},
        {"8-bit map", 8, 1, map, 1, 200, 8},
        {"8-bit map rle", 8, 2, map, 1, 200, 8},
        {"8-bit old type", 8, 0, {}, 1, 256, 8},
        {"24-bit bgr", 24, 1, {}, 3, 256, 24},
        {"24-bit rle", 24, 2, {}, 3, 256, 24},
        {"24-bit rgb type", 24, 3, {}, 3, 256, 24},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Odd widths pad every row. Pillow forgets that padding in run-length files and
        // ImageMagick drops the tail of them, so those are compared at an even width only;
        // at odd widths the run-length form must read as the plain form does.
        for (int w : {13, 14}) {
            const bool rle = c.type == 2;
            const std::string what = std::string(c.name) + " width " + std::to_string(w);
            const auto rows = PatternRows(w, h, c.bytesPerPixel, c.modulo);
            Bytes file = MakeRas(w, h, c.depth, c.type, c.map, rows);
            Image image;
            ASSERT_TRUE(DecodeAs(kRasCodec, file, image)) << what << ": " << image.LastError();
            EXPECT_EQ(image.Bpp(), c.bpp) << what;
            std::string path = dir.File("hand.ras");
            WriteBytes(path, file);
            // ImageMagick refuses the old type.
            if (!rle && c.type != 0)
                ExpectSamePixels(ToRgba(image), DecodeWithImageMagick(path), what + " ImageMagick");
            if (!rle || w % 2 == 0)
                ExpectSamePixels(ToRgba(image), DecodeWithPillow(path), what + " Pillow");
            if (rle) {
                // The same rows without compression: our reader must produce the same picture from
                // both, also at the width the other programs get wrong.
                Image plain;
                ASSERT_TRUE(DecodeAs(kRasCodec, MakeRas(w, h, c.depth, 1, c.map, rows), plain));
                ExpectSamePixels(ToRgba(image), ToRgba(plain), what + " plain form");
            }
        }
    }
}

TEST(RasCodec, IndicesBeyondAShortMapReadAsEntryZero) {
    // Entry 0 is deliberately not black: a reader that shows missing entries as black would fail
    // on the last two pixels.
    const Bytes map = {10, 200, 20, 210, 30, 220}; // two entries: (10,20,30) and (200,210,220)
    Image image;
    ASSERT_TRUE(DecodeAs(kRasCodec, MakeRas(4, 1, 8, 1, map, {Bytes{0, 1, 2, 255}}), image))
        << image.LastError();
    EXPECT_EQ(image.GetPixelColor(0, 0), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(image.GetPixelColor(1, 0), (Rgba{200, 210, 220, 255}));
    EXPECT_EQ(image.GetPixelColor(2, 0), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(image.GetPixelColor(3, 0), (Rgba{10, 20, 30, 255}));
}

TEST(RasCodec, ReadsThirtyTwoBitPixelsAfterTheirPadByte) {
    // Pillow puts the pad byte last; Sun's layout and ImageMagick put it first. Check the
    // pixels directly: pad, then B, G, R (or R, G, B in the RGB type).
    for (int type : {1, 3}) {
        // The pad values 0xAA and 0xBB occur in no colour, so a reader that is off by one byte
        // shows them. In type 1 the bytes 10, 20, 30 are B, G, R and read as (30, 20, 10).
        Bytes row = {0xAA, 10, 20, 30, 0xBB, 40, 50, 60};
        Bytes file = MakeRas(2, 1, 32, type, {}, {row});
        Image image;
        ASSERT_TRUE(DecodeAs(kRasCodec, file, image)) << image.LastError();
        Rgba a = image.GetPixelColor(0, 0), b = image.GetPixelColor(1, 0);
        if (type == 1) {
            EXPECT_EQ(a, (Rgba{30, 20, 10, 255}));
            EXPECT_EQ(b, (Rgba{60, 50, 40, 255}));
        } else {
            EXPECT_EQ(a, (Rgba{10, 20, 30, 255}));
            EXPECT_EQ(b, (Rgba{40, 50, 60, 255}));
        }
    }
}

TEST(RasCodec, ReadsMagickFiles) {
    struct Case {
        const char* args;
        const char* name;
        bool alpha;
        int depth;
    };
    const Case cases[] = {
        {"", "true.ras", false, 24},
        {"-colors 40 -type palette", "palette.ras", false, 8},
        {"", "alpha.ras", true, 32},
    };
    TempDir dir;
    for (const auto& c : cases) {
        Bytes file = MagickFixture(dir, c.args, c.name, 37, 23, c.alpha);
        ASSERT_GE(file.size(), 16u);
        // Offset 15 is the low byte of the depth word. The check makes sure ImageMagick wrote the
        // layout the case is about.
        ASSERT_EQ(file[15], c.depth) << c.name;
        Image image;
        ASSERT_TRUE(DecodeAs(kRasCodec, file, image)) << c.name << ": " << image.LastError();
        // ImageMagick takes the 32-bit pad byte for alpha; compare colours only.
        EXPECT_EQ(MaxDifference(ToRgba(image), DecodeWithImageMagick(dir.File(c.name)), false), 0)
            << c.name;
    }
}

TEST(RasCodec, WritesColourGrayAndBilevelLosslessly) {
    CheckLosslessWrites(
        kRasCodec, "ras", true, true,
        [](const std::string& name, const Bytes& out, const Image& back) {
            ASSERT_GE(out.size(), 32u);
            const bool bilevel = name == "bw-1" || name == "wb-1";
            // The depth follows the content: 24 bits for colour, 1 for two-level images, 8 for
            // other gray ones, including the 4-bit source.
            EXPECT_EQ(out[15], name == "photo-24" ? 24 : bilevel ? 1 : 8) << name;
            EXPECT_EQ(out[23], 1) << name << ": standard type";
            EXPECT_EQ(back.Bpp(), name == "photo-24" ? 24 : bilevel ? 1 : 8) << name;
        });
}

TEST(RasCodec, RejectsBadFiles) {
    // The data length word stays 0, so a refusal has to rest on the other fields or on the real
    // size of the file. The 2000 filler bytes are plenty for the small pictures.
    auto header = [](int w, int h, int depth, int type, int mapType, int mapLength) {
        Bytes b;
        Be32(b, 0x59a66a95), Be32(b, uint32_t(w)), Be32(b, uint32_t(h)), Be32(b, uint32_t(depth));
        Be32(b, 0), Be32(b, uint32_t(type)), Be32(b, uint32_t(mapType)),
            Be32(b, uint32_t(mapLength));
        b.resize(b.size() + 2000, 0x11);
        return b;
    };
    // A run whose escape is the last byte of the file.
    Bytes escapeCut = header(4, 1, 8, 2, 0, 0);
    // Cuts the file back to the 32-byte header, so that the data consists only of the bytes added
    // next: two pixels and an escape without its count.
    escapeCut.resize(32);
    escapeCut.insert(escapeCut.end(), {1, 2, 0x80});
    const Bytes plain = header(4, 4, 8, 1, 0, 0), mapped = header(4, 4, 8, 1, 1, 768);
    // A run that would spill past the image even though more data follows.
    Bytes longRun = header(4, 2, 8, 2, 0, 0);
    longRun.resize(32);
    // 0x80, 200, 9 is a run of 201 pixels, but a 4 x 2 picture has room for eight.
    longRun.insert(longRun.end(), {0x80, 200, 9, 1, 2, 3, 4, 5, 6, 7, 8});
    // 771 is a multiple of 3 but means 257 entries, one more than an index can reach. The mapped
    // file ends at byte 300 while header and map need 800. Three bytes yield at most 256 pixels,
    // so even a run-length picture of 20000 x 8000 needs about 1.9 MB, and the size of the file
    // alone is enough to refuse it.
    ExpectFailures(
        kRasCodec,
        {
            {"empty", {}, "truncated", kAllocatesNothing},
            {"one byte", Bytes{0x59}, "truncated", kAllocatesNothing},
            {"header cut", Bytes(plain.begin(), plain.begin() + 20), "truncated", kAllocatesNothing},
            {"map not a multiple of 3", header(4, 4, 8, 1, 1, 100), "colour map", kAllocatesNothing},
            {"map over 768", header(4, 4, 8, 1, 1, 771), "colour map", kAllocatesNothing},
            {"depth 7", header(4, 4, 7, 1, 0, 0), "depth", kAllocatesNothing},
            {"depth 16", header(4, 4, 16, 1, 0, 0), "depth", kAllocatesNothing},
            {"tiff type", header(4, 4, 8, 4, 0, 0), "type", kAllocatesNothing},
            {"zero width", header(0, 4, 8, 1, 0, 0), "zero", kAllocatesNothing},
            {"sides over the limit", header(2000000, 2000000, 24, 1, 0, 0), "too large", kAllocatesNothing},
            {"big image, tiny file", header(20000, 8000, 8, 1, 0, 0), "truncated", kAllocatesNothing},
            {"big rle image, tiny file", header(20000, 8000, 8, 2, 0, 0), "truncated", kAllocatesNothing},
            {"rle escape cut", escapeCut, "truncated", kMayAllocate},
            {"rle run past the image", longRun, "past the end", kMayAllocate},
            {"map past the end", Bytes(mapped.begin(), mapped.begin() + 300), "truncated", kAllocatesNothing},
        });
}

// ---------------------------------------------------------------------------------------
// Photoshop

struct PsdSpec {
    // Starting values of an 8-bit RGB file; mode 3 is RGB. `planes` begins empty, and whoever
    // changes the channels, depth or size has to supply planes to match, as PatternPsd() does.
    int channels = 3, depth = 8, mode = 3, w = 5, h = 3;
    bool rle = false;
    // The three variable sections between header and picture, in file order. MakePsd() writes each
    // behind a 32-bit length, so an empty one still takes four bytes.
    Bytes colourData, resources, layers;
    std::vector<Bytes> planes; ///< one per channel: rows of raw bytes
};

/// PackBits as Photoshop writes it: runs of 2+ repeat, the rest literal.
Bytes PackBits(const Bytes& row) {
    Bytes out;
    for (size_t i = 0; i < row.size();) {
        size_t n = 1;
        while (i + n < row.size() && row[i + n] == row[i] && n < 128)
            ++n;
        if (n >= 2) {
            // The count byte is 1 - n as a signed number: two equal bytes give -1 (0xFF), the
            // maximum of 128 gives -127 (0x81). The value -128 is never produced.
            out.push_back(uint8_t(int8_t(1 - int(n))));
            out.push_back(row[i]);
            i += n;
            continue;
        }
        size_t start = i;
        // The literal stops before the next pair of equal bytes, so that the pair becomes a run.
        // At least one byte is taken, because the run check above found the first two to differ. 5
        // 6 6 becomes 0x00 5, 0xFF 6.
        while (i < row.size() && i - start < 128 && !(i + 1 < row.size() && row[i + 1] == row[i]))
            ++i;
        out.push_back(uint8_t(i - start - 1));
        out.insert(out.end(), row.begin() + long(start), row.begin() + long(i));
    }
    return out;
}

// Bytes of one row in one plane: 13 pixels take 2 bytes at one bit, 13 at 8 bits and 26 at 16.
// Rows are not padded any further.
size_t PsdRowBytes(const PsdSpec& s) {
    return s.depth == 1 ? size_t(s.w + 7) / 8 : size_t(s.w) * size_t(s.depth / 8);
}

Bytes MakePsd(const PsdSpec& s) {
    Bytes b = Text("8BPS");
    Be16(b, 1);
    b.resize(b.size() + 6, 0);
    // The height comes before the width. The header is 26 bytes long, with channels at offset 12,
    // height at 14, width at 18, depth at 22 and mode at 24; the hostile files below are patched
    // at these places.
    Be16(b, uint32_t(s.channels)), Be32(b, uint32_t(s.h)), Be32(b, uint32_t(s.w)),
        Be16(b, uint32_t(s.depth));
    Be16(b, uint32_t(s.mode));
    Be32(b, uint32_t(s.colourData.size())), Append(b, s.colourData);
    Be32(b, uint32_t(s.resources.size())), Append(b, s.resources);
    Be32(b, uint32_t(s.layers.size())), Append(b, s.layers);
    Be16(b, s.rle ? 1 : 0);
    const size_t rowBytes = PsdRowBytes(s);
    if (!s.rle) {
        // Without compression the planes follow one another whole: all of red, then all of green,
        // and so on.
        for (const Bytes& p : s.planes)
            Append(b, p);
        return b;
    }
    // The table lists the packed size of every row of every channel and comes before all the data,
    // so the two are collected separately. Rows are packed one by one; no run crosses a row end.
    Bytes table, data;
    for (const Bytes& p : s.planes)
        for (int r = 0; r < s.h; ++r) {
            Bytes packed = PackBits(
                Bytes(p.begin() + long(r * rowBytes), p.begin() + long((r + 1) * rowBytes)));
            Be16(table, uint32_t(packed.size()));
            Append(data, packed);
        }
    Append(b, table);
    Append(b, data);
    return b;
}

PsdSpec PatternPsd(int mode, int depth, int channels, bool rle, int w = 13, int h = 7) {
    PsdSpec s;
    s.mode = mode, s.depth = depth, s.channels = channels, s.rle = rle, s.w = w, s.h = h;
    // The row size is taken from the spec, so width and depth have to be set before this line.
    const size_t rowBytes = PsdRowBytes(s);
    // The first quarter of a row is flat, which gives PackBits a run, and the rest varies with
    // column, row and channel. The flat value also differs by channel, 200, 170, 140 and so on, so
    // swapped planes show.
    for (int c = 0; c < channels; ++c) {
        Bytes plane;
        for (int r = 0; r < h; ++r)
            for (size_t i = 0; i < rowBytes; ++i)
                plane.push_back(uint8_t(i < rowBytes / 4
                                            ? 200 - c * 30
                                            : (i * 37 + size_t(r) * 11 + size_t(c) * 71) % 256));
        s.planes.push_back(plane);
    }
    // An indexed file needs a colour table of 768 bytes, 256 for each of red, green and blue.
    if (mode == 2)
        for (int i = 0; i < 768; ++i)
            s.colourData.push_back(uint8_t((i * 13) % 256));
    return s;
}

/// An image resource block ("8BIM", id, empty name, data padded to even).
Bytes Resource(uint16_t id, const Bytes& data, uint32_t claimedSize = 0xFFFFFFFF) {
    Bytes b = Text("8BIM");
    Be16(b, id);
    // An empty name still takes two bytes: its length of zero and one byte of padding.
    b.insert(b.end(), {0, 0});
    // The default 0xFFFFFFFF means the real size; another value lets a block claim more than it
    // holds. The padding byte of odd data is not counted in the size, so a reader has to skip it
    // on its own.
    Be32(b, claimedSize == 0xFFFFFFFF ? uint32_t(data.size()) : claimedSize);
    Append(b, data);
    if (data.size() % 2) b.push_back(0);
    return b;
}

TEST(PsdCodec, ReadsMagickFilesLikeOtherDecoders) {
    struct Case {
        const char* args;
        const char* name;
        int mode;
        bool alpha;
        int tolerance; ///< CMYK to RGB is rounded differently by each
    };
    const Case cases[] = {
        {"-compress none", "rgb-raw.psd", 3, false, 0},
        {"-compress RLE", "rgb-rle.psd", 3, false, 0},
        {"-colorspace gray", "gray.psd", 1, false, 0},
        {"-colors 50 -type palette", "indexed.psd", 2, false, 0},
        {"-colorspace cmyk", "cmyk.psd", 4, false, 1},
        {"", "rgba.psd", 3, true, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        Bytes file = MagickFixture(dir, c.args, c.name, 61, 37, c.alpha);
        ASSERT_GE(file.size(), 26u);
        // Offset 25 is the low byte of the mode, checked so that each case is sure to exercise the
        // mode it names.
        ASSERT_EQ(file[25], c.mode) << c.name;
        Image image;
        ASSERT_TRUE(DecodeAs(kPsdCodec, file, image)) << c.name << ": " << image.LastError();
        EXPECT_EQ(image.HasAlpha(), c.alpha) << c.name;
        RgbaPixels ours = ToRgba(image), pillow = DecodeWithPillow(dir.File(c.name));
        // Without a tolerance the pixels must be identical; the CMYK case compares colours only
        // and allows one level per channel.
        if (c.tolerance == 0)
            ExpectSamePixels(ours, pillow, c.name);
        else
            EXPECT_LE(MaxDifference(ours, pillow, false), c.tolerance) << c.name;
    }
}

TEST(PsdCodec, ScalesSixteenBitChannels) {
    TempDir dir;
    const int w = 29, h = 11;
    Bytes raw;
    // `i` counts samples and not pixels. They are written high byte first, as `-endian MSB` tells
    // ImageMagick below.
    for (int i = 0; i < w * h * 3; ++i)
        Be16(raw, uint32_t((int64_t(i) * 40503) % 65536));
    WriteBytes(dir.File("src.rgb16"), raw);
    for (const char* compress : {"None", "RLE"}) {
        std::string out = dir.File(std::string("deep-") + compress + ".psd");
        ASSERT_EQ(
            testsupport::Run("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                             " -depth 16 -endian MSB rgb:" + ShellQuote(dir.File("src.rgb16")) +
                             " -compress " + compress + " " + ShellQuote(out))
                .exitCode,
            0);
        Bytes file = ReadBytes(out);
        ASSERT_EQ(file[23], 16) << compress;
        Image image;
        ASSERT_TRUE(DecodeAs(kPsdCodec, file, image)) << image.LastError();
        for (int i = 0; i < w * h * 3; ++i) {
            int v = (raw[size_t(i) * 2] << 8) | raw[size_t(i) * 2 + 1];
            // Rounded scaling and not the high byte alone: the sample 255 gives 0.99 and so 1,
            // where the high byte would be 0.
            ASSERT_EQ(image.Row(i / (w * 3))[i % (w * 3)], std::lround(v * 255.0 / 65535))
                << compress << " " << i;
        }
        EXPECT_LE(MaxDifference(ToRgba(image), DecodeWithImageMagick(out), false), 1) << compress;
    }
}

TEST(PsdCodec, ReadsHandMadeModesLikeOtherDecoders) {
    struct Case {
        const char* name;
        int mode, depth, channels;
        bool rle;
        int bpp;
    };
    // Pillow shows bitmap mode inverted (Photoshop and ImageMagick take 1 for black), so
    // bitmaps are checked with ImageMagick. Pillow also misreads the run-length table when
    // there are channels beyond the mode's, so that case is raw.
    const Case cases[] = {
        {"bitmap raw", 0, 1, 1, false, 1}, {"bitmap rle", 0, 1, 1, true, 1},
        {"gray rle", 1, 8, 1, true, 8},    {"indexed raw", 2, 8, 1, false, 8},
        {"duotone", 8, 8, 1, false, 8},    {"rgb with spare channels", 3, 8, 5, false, 24},
    };
    TempDir dir;
    for (const auto& c : cases) {
        Bytes file = MakePsd(PatternPsd(c.mode, c.depth, c.channels, c.rle));
        Image image;
        ASSERT_TRUE(DecodeAs(kPsdCodec, file, image)) << c.name << ": " << image.LastError();
        EXPECT_EQ(image.Bpp(), c.bpp) << c.name;
        std::string path = dir.File("hand.psd");
        WriteBytes(path, file);
        // Bitmaps are compared with ImageMagick alone, then the loop moves on before the Pillow
        // check that holds for the other modes.
        if (c.mode == 0) {
            ExpectSamePixels(ToRgba(image), DecodeWithImageMagick(path), c.name);
            continue;
        }
        // Extra channels without a layer section saying the first is transparency are saved
        // selections: opaque, as Pillow shows five channels (test_psd_composite.cpp).
        EXPECT_FALSE(image.HasAlpha()) << c.name;
        ExpectSamePixels(ToRgba(image), DecodeWithPillow(path), c.name);
    }
}

TEST(PsdCodec, TakesResolutionAndSkipsResourcesAndLayers) {
    PsdSpec s = PatternPsd(3, 8, 3, true);
    Bytes res;
    // Resolutions are fixed-point numbers with 16 bits after the point, so 300 is stored as 300 <<
    // 16. Each is followed by two unit words. The two directions differ, so swapping them shows.
    Be32(res, 300u << 16), Be16(res, 1), Be16(res, 1), Be32(res, 150u << 16), Be16(res, 1),
        Be16(res, 1);
    // Seven bytes of data are followed by one of padding. A reader that does not skip it starts
    // one byte early at the resolution block and misses its signature.
    s.resources = Resource(0x0404, Bytes(7, 0x55)); // an odd-sized block before it
    Append(s.resources, Resource(0x03ED, res));
    // Filler, not a valid layer list: the section has to be stepped over by its length for the
    // picture to be found.
    s.layers = Bytes(40, 0x33);
    Image image;
    ASSERT_TRUE(DecodeAs(kPsdCodec, MakePsd(s), image)) << image.LastError();
    EXPECT_EQ(image.XDpi(), 300);
    EXPECT_EQ(image.YDpi(), 150);
    // 200 is the flat start of plane 0 in PatternPsd(), so a match means the picture data was
    // found at the right offset.
    EXPECT_EQ(image.Row(0)[0], 200); // first pixel of the red plane
}

TEST(PsdCodec, RejectsHostileFiles) {
    // Every file starts from the same 6 x 4 RGB picture. The change is applied to the spec before
    // MakePsd() runs, so the section lengths stay consistent with the content.
    auto with = [](std::function<void(PsdSpec&)> change, bool rle = false) {
        PsdSpec s = PatternPsd(3, 8, 3, rle, 6, 4);
        change(s);
        return MakePsd(s);
    };
    // Overwrites bytes in place, so the file keeps its length and a changed field no longer agrees
    // with the data. The file is passed by value; `good` and `goodRle` stay intact.
    auto patched = [](Bytes b, size_t at, Bytes bytes) {
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    Bytes good = with([](PsdSpec&) {});
    Bytes goodRle = with([](PsdSpec&) {}, true);
    // This comes to 40. The compression word takes the two bytes before it, at offset 38, and in
    // the run-length file the row table starts here.
    const size_t dataStart = 26 + 4 + 4 + 4 + 2; // no colour data, resources or layers
    // A row that unpacks to more than its width: a literal of 10 bytes in a 6-wide row.
    Bytes expanding = goodRle;
    // The table has 3 channels * 4 rows * 2 bytes = 24 bytes, so this is the first count byte of
    // the first packed row. A count of 10 asks for 11 literal bytes.
    expanding[dataStart + 3 * 4 * 2] = 10;
    Bytes overlong = goodRle; // a row count that runs past the end of the file
    // Raises the high byte of the first row's size, so that this row alone claims more than 32,000
    // bytes.
    overlong[dataStart] = 0x7F;
    // The lengths at offsets 26, 30 and 34 belong to the three sections. 60000 channels of 4 rows
    // need a table of 480,000 bytes. In the big run-length case the width becomes 1,000,000; two
    // packed bytes give at most 128 pixels, so a row needs over 15,000 bytes and its table entry
    // shows that it has far fewer.
    ExpectFailures(
        kPsdCodec,
        {
            {"empty", {}, "truncated", kAllocatesNothing},
            {"one byte", Bytes{'8'}, "truncated", kAllocatesNothing},
            {"header cut", Bytes(good.begin(), good.begin() + 20), "truncated", kAllocatesNothing},
            {"zero channels", patched(good, 12, {0, 0}), "channel", kAllocatesNothing},
            {"60000 channels, their RLE table past the end", patched(goodRle, 12, {0xEA, 0x60}), "RLE row table",
             kAllocatesNothing},
            {"depth 7", patched(good, 22, {0, 7}), "depth", kAllocatesNothing},
            {"depth 32, data for 8", patched(good, 22, {0, 32}), "truncated", kAllocatesNothing},
            {"version 2", patched(good, 4, {0, 2}), "version", kAllocatesNothing},
            {"mode 6", patched(good, 24, {0, 6}), "colour mode", kAllocatesNothing},
            {"bitmap at 8 bits", patched(good, 24, {0, 0}), "depth", kAllocatesNothing},
            {"sides over the limit",
             patched(good, 14, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "too large", kAllocatesNothing},
            {"indexed without its table",
             with([](PsdSpec& s) { s.mode = 2, s.channels = 1, s.planes.resize(1); }),
             "colour table", kAllocatesNothing},
            {"colour data past the end", patched(good, 26, {0x7F, 0, 0, 0}), "colour data", kAllocatesNothing},
            {"resources past the end", patched(good, 30, {0x7F, 0, 0, 0}), "resources", kAllocatesNothing},
            {"resource block past its section",
             with([](PsdSpec& s) { s.resources = Resource(0x03ED, Bytes(16, 0), 5000); }),
             "resource", kAllocatesNothing},
            {"layers past the end", patched(good, 34, {0x7F, 0, 0, 0}), "layer", kAllocatesNothing},
            {"zip compression", patched(good, 38, {0, 2}), "compression", kAllocatesNothing},
            {"rle table past the end", patched(goodRle, 14, {0, 0, 0x10, 0}), "RLE row table", kAllocatesNothing},
            {"rle data past the end", overlong, "RLE data", kAllocatesNothing},
            {"row expanding past its width", expanding, "RLE row", kMayAllocate},
            {"big rle image, tiny file", patched(goodRle, 14, {0, 0, 0, 4, 0x00, 0x0F, 0x42, 0x40}),
             "RLE row", kAllocatesNothing},
            {"raw data cut", Bytes(good.begin(), good.end() - 1), "truncated", kAllocatesNothing},
        });
}

// ---------------------------------------------------------------------------------------
// PhotoCD

constexpr size_t kPcdBase = 0x30000;
// Size of the base picture before any turning. Each chroma plane covers it at half the width and
// half the height, 384 x 256.
constexpr int kPcdW = 768, kPcdH = 512;

/// Luma and chroma of the synthetic base image: luma changes every pixel, chroma every 2 x 2
/// block, so a misplaced plane or a wrong subsampling shows.
int PcdY(int x, int y) {
    return (x * 3 + y * 5) % 256;
}
// Takes block coordinates, half of the pixel coordinates. Its factors and start value differ from
// those of PcdC2(), so exchanging the two planes changes the colours.
int PcdC1(int bx, int by) {
    return (bx * 7 + by * 3 + 60) % 256;
}
int PcdC2(int bx, int by) {
    return (bx * 5 + by * 11 + 90) % 256;
}

Bytes MakePcd(int orientation, const char* signature = "PCD_IPI") {
    // Luma takes one byte per pixel and the two chroma planes a quarter each, hence 3 / 2: 589,824
    // bytes after the base offset and 786,432 in all. Whatever is not filled in below stays zero.
    Bytes b(kPcdBase + size_t(kPcdW) * kPcdH * 3 / 2, 0);
    // Copies exactly seven characters without a length check, so a replacement signature must have
    // at least seven.
    std::copy(signature, signature + 7, b.begin() + 0x800);
    b[0x0E02] = uint8_t(orientation);
    size_t at = kPcdBase;
    // The planes are interleaved by pairs of rows: two rows of luma, one half-width row of the
    // first chroma plane, one of the second. That is 2 * 768 + 2 * 384 = 2304 bytes per pair, for
    // 256 pairs.
    for (int pair = 0; pair < kPcdH / 2; ++pair) {
        for (int sub = 0; sub < 2; ++sub)
            for (int x = 0; x < kPcdW; ++x)
                b[at++] = uint8_t(PcdY(x, pair * 2 + sub));
        for (int bx = 0; bx < kPcdW / 2; ++bx)
            b[at++] = uint8_t(PcdC1(bx, pair));
        for (int bx = 0; bx < kPcdW / 2; ++bx)
            b[at++] = uint8_t(PcdC2(bx, pair));
    }
    return b;
}

TEST(PcdCodec, DecodesTheBaseImageFromYcc) {
    TempDir dir;
    Bytes file = MakePcd(0);
    Image image;
    ASSERT_TRUE(DecodeAs(kPcdCodec, file, image)) << image.LastError();
    ASSERT_EQ(image.Width(), kPcdW);
    ASSERT_EQ(image.Height(), kPcdH);
    ASSERT_EQ(image.Bpp(), 24);
    std::string path = dir.File("base.pcd");
    WriteBytes(path, file);
    // Pillow converts PhotoYCC through its own fixed-point tables: the colours agree within
    // their rounding, pixel for pixel (the chroma is shared by each 2 x 2 block).
    const RgbaPixels pillow = DecodeWithPillow(path);
    ASSERT_TRUE(pillow.Valid());
    EXPECT_LE(MaxDifference(ToRgba(image), pillow, false), 3);
}

TEST(PcdCodec, TurnsUprightAsTheHeaderSays) {
    TempDir dir;
    Image upright;
    // Decoded once without turning; every turned picture is compared with this one, so the colour
    // conversion plays no part here.
    ASSERT_TRUE(DecodeAs(kPcdCodec, MakePcd(0), upright));
    // ImageMagick's colours differ (it maps PhotoYCC's highlights), but its turns are the
    // independent check of which way each orientation goes.
    WriteBytes(dir.File("upright.pcd"), MakePcd(0));
    RgbaPixels magickUpright = DecodeWithImageMagick(dir.File("upright.pcd"), "", "", -1);
    ASSERT_TRUE(magickUpright.Valid());
    for (int orientation : {1, 2, 3}) {
        Bytes file = MakePcd(orientation);
        Image image;
        ASSERT_TRUE(DecodeAs(kPcdCodec, file, image)) << image.LastError();
        // A quarter turn exchanges width and height; orientation 2 is the half turn and keeps
        // them.
        const bool sideways = orientation != 2;
        ASSERT_EQ(image.Width(), sideways ? kPcdH : kPcdW) << orientation;
        ASSERT_EQ(image.Height(), sideways ? kPcdW : kPcdH) << orientation;
        Image header;
        // A header-only read has to report the size after turning, not the one of the stored base
        // picture.
        ASSERT_TRUE(DecodeAs(kPcdCodec, file, header, true));
        EXPECT_EQ(header.Width(), image.Width());
        std::string path = dir.File("turned.pcd");
        WriteBytes(path, file);
        RgbaPixels magick = DecodeWithImageMagick(path, "", "", -1);
        ASSERT_TRUE(magick.Valid());
        const bool magickTurns = orientation != 2; // it leaves half turns alone
        // For a half turn ImageMagick's picture stays as stored, so there is nothing to compare it
        // with and only our own upright decode serves as the reference.
        if (magickTurns) {
            ASSERT_EQ(magick.width, image.Width());
            ASSERT_EQ(magick.height, image.Height());
        }
        // Where source pixel (x, y) of the upright scan lands.
        for (int y = 0; y < kPcdH; y += 7)
            for (int x = 0; x < kPcdW; x += 5) {
                // The top-left source pixel (0, 0) lands at (0, 767) for orientation 1, at (767,
                // 511) for 2 and at (511, 0) for 3. Without a turn the position stays as it is.
                int dx = x, dy = y;
                if (orientation == 1) dx = y, dy = kPcdW - 1 - x;             // counter-clockwise
                if (orientation == 2) dx = kPcdW - 1 - x, dy = kPcdH - 1 - y; // half turn
                if (orientation == 3) dx = kPcdH - 1 - y, dy = x;             // clockwise
                ASSERT_EQ(0, std::memcmp(image.Row(dy) + dx * 3, upright.Row(y) + x * 3, 3))
                    << orientation;
                if (magickTurns) {
                    // The two offsets use different row lengths: the turned picture is 512 pixels
                    // wide, the upright one 768. Three of the four bytes are compared, which
                    // leaves out alpha.
                    const size_t to = (size_t(dy) * size_t(magick.width) + size_t(dx)) * 4;
                    const size_t from = (size_t(y) * kPcdW + size_t(x)) * 4;
                    ASSERT_EQ(0, std::memcmp(&magick.data[to], &magickUpright.data[from], 3))
                        << orientation;
                }
            }
    }
}

TEST(PcdCodec, RejectsShortOrForeignFiles) {
    Bytes good = MakePcd(0);
    // The cut at 0x803 keeps three of the signature's seven bytes. The next cut falls one byte
    // short of the picture and the last one loses a single byte of it, so every boundary is tried.
    ExpectFailures(
        kPcdCodec,
        {
            {"empty", {}, "truncated", kAllocatesNothing},
            {"one byte", Bytes{0}, "truncated", kAllocatesNothing},
            {"before the signature", Bytes(good.begin(), good.begin() + 0x803), "truncated", kAllocatesNothing},
            {"shorter than the base offset", Bytes(good.begin(), good.begin() + kPcdBase - 1),
             "truncated", kAllocatesNothing},
            {"base image cut", Bytes(good.begin(), good.end() - 1), "truncated", kAllocatesNothing},
            {"bad signature", MakePcd(0, "PCD_XYZ"), "not a PhotoCD", kAllocatesNothing},
        });
}

// ---------------------------------------------------------------------------------------
// All five: a small corpus of valid files, damaged in many ways.

struct CorpusFile {
    std::string name;
    const Codec* codec;
    Bytes bytes;
};

// One valid file for each reading path worth damaging: raw and packed, one and two bytes per
// sample, mapped, signed and turned. The tests below loop over all of them, so a file added here
// is covered by each.
std::vector<CorpusFile> Corpus() {
    std::vector<CorpusFile> files;
    std::vector<int> samples;
    // Three samples per pixel for the colour file, up to 1023 so that each takes two bytes. The
    // gray files then reuse the first third of the list.
    for (int i = 0; i < 21 * 13 * 3; ++i)
        samples.push_back((i * 997) % 1024);
    files.push_back({"pnm-p6-16bit", &kPnmCodec, MakePnm(6, 21, 13, 1023, samples)});
    samples.resize(21 * 13);
    // Reduces the samples to one byte for the 8-bit file. The 12-bit PGX file uses the same
    // reduced values, so all of its signed samples are positive.
    for (int& s : samples)
        s %= 256;
    files.push_back({"pnm-p5", &kPnmCodec, MakePnm(5, 21, 13, 255, samples)});
    // A P4 row of 21 pixels packs into three bytes, so 3 * 13 bytes are passed instead of one
    // value per pixel.
    files.push_back({"pnm-p4", &kPnmCodec, MakePnm(4, 21, 13, 1, std::vector<int>(3 * 13, 0x5A))});
    files.push_back({"pgx-12", &kPgxCodec, MakePgx("LM", "-", 12, 21, 13, samples)});
    files.push_back({"ras-24", &kRasCodec, MakeRas(13, 9, 24, 1, {}, PatternRows(13, 9, 3, 256))});
    // 48 map bytes are 16 entries, and the pixel values stay below 16 to fit them.
    files.push_back(
        {"ras-8-rle", &kRasCodec, MakeRas(13, 9, 8, 2, Bytes(48, 9), PatternRows(13, 9, 1, 16))});
    files.push_back({"psd-rgb-raw", &kPsdCodec, MakePsd(PatternPsd(3, 8, 4, false))});
    files.push_back({"psd-gray16-rle", &kPsdCodec, MakePsd(PatternPsd(1, 16, 1, true))});
    files.push_back({"psd-bitmap-rle", &kPsdCodec, MakePsd(PatternPsd(0, 1, 1, true))});
    // Orientation 3 takes the damaged and aborted reads through the turning of the picture as
    // well.
    files.push_back({"pcd", &kPcdCodec, MakePcd(3)});
    return files;
}

TEST(OwnCodecsB, HeaderOnlyReadsAllocateNothing) {
    for (const auto& f : Corpus()) {
        Image full, header;
        ASSERT_TRUE(DecodeAs(*f.codec, f.bytes, full)) << f.name << ": " << full.LastError();
        // The header-only result is checked against a full decode of the same bytes, not against
        // fixed numbers; size and depth must agree while the pixel buffer stays empty.
        ASSERT_TRUE(DecodeAs(*f.codec, f.bytes, header, true))
            << f.name << ": " << header.LastError();
        EXPECT_EQ(header.Width(), full.Width()) << f.name;
        EXPECT_EQ(header.Height(), full.Height()) << f.name;
        EXPECT_EQ(header.Bpp(), full.Bpp()) << f.name;
        EXPECT_TRUE(header.Pixels().empty()) << f.name;
    }
}

TEST(OwnCodecsB, ContentWinsOverAWrongHint) {
    for (const auto& f : Corpus()) {
        Image image;
        // Goes through Image::Decode() with BMP as a hint that is wrong for every file here, so
        // the format has to be recognised by content.
        ASSERT_TRUE(image.Decode(ByteSpan(f.bytes.data(), f.bytes.size()), kFormatBmp))
            << f.name << ": " << image.LastError();
        EXPECT_EQ(image.FormatId(), f.codec->id) << f.name;
    }
}

TEST(OwnCodecsB, ReportsRowsAndStopsWhenAborted) {
    for (const auto& f : Corpus()) {
        Image image;
        std::vector<std::pair<int, int>> calls;
        // Set before DecodeAs(), which clears the image but must leave the hook in place.
        image.SetRowHook([&](int row, int rows) { calls.emplace_back(row, rows); });
        ASSERT_TRUE(DecodeAs(*f.codec, f.bytes, image)) << f.name;
        ASSERT_FALSE(calls.empty()) << f.name;
        // Row numbers start at 0, so the last report is one less than the total. What lies between
        // the first and the last call is left open.
        EXPECT_EQ(calls.back().first, calls.back().second - 1) << f.name;
        EXPECT_EQ(calls.front().first, 0) << f.name;

        Image aborted;
        // The flag is already up when decoding starts, and the codec has to notice it and stop
        // with exactly this message.
        aborted.SetAbort(true);
        EXPECT_FALSE(DecodeAs(*f.codec, f.bytes, aborted)) << f.name;
        EXPECT_EQ(aborted.LastError(), "cancelled") << f.name;
    }
}

TEST(OwnCodecsB, RefusesImagesOverTheLimitsBeforeAllocating) {
    LimitsGuard guard;
    // The smallest picture of the corpus is 13 x 7 = 91 pixels, so 50 is exceeded by each. A new
    // corpus file has to stay above this number.
    CurrentLimits().maxPixels = 50; // below every file of the corpus
    for (const auto& f : Corpus()) {
        // The limit applies to header-only reads too, so a caller who asks only for the size does
        // not get one that a full decode would refuse.
        for (bool headerOnly : {false, true}) {
            Image image;
            EXPECT_FALSE(DecodeAs(*f.codec, f.bytes, image, headerOnly)) << f.name;
            EXPECT_NE(image.LastError().find("too large"), std::string::npos)
                << f.name << ": " << image.LastError();
        }
    }
}

TEST(OwnCodecsB, TruncatedFilesFailWithAMessage) {
    for (const auto& f : Corpus()) {
        // The shared helper is not told the file's name, so the trace adds it to the failure
        // messages.
        SCOPED_TRACE(f.name);
        codectest::ExpectCutCopiesFail(*f.codec, f.bytes);
    }
}

TEST(OwnCodecsB, DamagedFilesNeverCrash) {
    // A fixed start value makes the damage the same in each run, so a failure can be repeated. The
    // arithmetic is unsigned and wraps at 32 bits.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (const auto& f : Corpus()) {
        // Every header byte set to extremes, then bits flipped anywhere.
        const size_t headerBytes = std::min<size_t>(f.bytes.size(), f.codec == &kPcdCodec ? 0 : 64);
        std::vector<Bytes> damaged;
        for (size_t i = 0; i < headerBytes; ++i)
            for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80)}) {
                Bytes b = f.bytes;
                b[i] = v;
                damaged.push_back(std::move(b));
            }
        // All copies of a file are held at once. For the PhotoCD file of 786,432 bytes that is
        // about 118 MB, which matters when raising the count.
        for (int k = 0; k < 150; ++k) {
            Bytes b = f.bytes;
            for (int flips = 0; flips < 3; ++flips) {
                // Spread over the whole PhotoCD file, the flips would nearly all land in pixels.
                // Every second copy therefore aims at 0x800 to 0xEFF, the range with the signature
                // and the orientation byte.
                size_t at =
                    f.codec == &kPcdCodec && k % 2 ? 0x800 + next() % 0x700 : next() % b.size();
                b[at] ^= uint8_t(1u << (next() % 8));
            }
            damaged.push_back(std::move(b));
        }
        // Either outcome is accepted, since many flips change only a pixel value. A success must
        // leave a valid image whose buffer has the size its height and stride call for; a failure
        // must leave a message.
        for (const Bytes& b : damaged) {
            Image image;
            if (DecodeAs(*f.codec, b, image)) {
                EXPECT_TRUE(image.IsValid()) << f.name;
                EXPECT_EQ(image.Pixels().size(), image.Stride() * size_t(image.Height())) << f.name;
            } else {
                EXPECT_FALSE(image.LastError().empty()) << f.name;
            }
        }
    }
}

TEST(OwnCodecsB, SavedFilesLoadBackThroughTheImage) {
    TempDir dir;
    Image photo, gray;
    MakePhoto(photo, 31, 17);
    MakeGray(gray, 31, 17, 8);
    struct Case {
        const Image* image;
        int format;
        const char* name;
    };
    // The photo is not paired with PGX, which takes gray only. The cases hold pointers to the two
    // images above, so those have to outlive the table.
    const Case cases[] = {{&photo, kFormatPnm, "a.pnm"},
                          {&gray, kFormatPnm, "b.pnm"},
                          {&photo, kFormatRas, "c.ras"},
                          {&gray, kFormatRas, "d.ras"},
                          {&gray, kFormatPgx, "e.pgx"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(c.image->Save(dir.File(c.name), c.format))
            << c.name << ": " << c.image->LastError();
        Image back;
        // Here the hint is the right one, and the pixels are compared after the whole way through
        // Save() and Load(), files included.
        ASSERT_TRUE(back.Load(dir.File(c.name), c.format)) << c.name << ": " << back.LastError();
        EXPECT_EQ(back.FormatId(), c.format) << c.name;
        ExpectSamePixels(ToRgba(back), ToRgba(*c.image), c.name);
    }
}

} // namespace
