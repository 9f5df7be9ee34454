// SPDX-License-Identifier: GPL-3.0-or-later
// PNM codec (portable bitmap, graymap and pixmap, plain and raw). Reads P1-P6 with any
// maxval up to 65535, scaled to 8 bits; writes P6 from true colour, P5 from gray palettes and
// P4 from black-and-white 1-bit images.
#include "../codec.h"
#include "../limits.h"
#include "textheader.h"

#include <string>

namespace imaging {

namespace {

using textheader::NumberStatus;

// Decoding runs in stages: the magic is checked, the header is parsed into this struct, the size
// and the file's length are tested against it, and only then are pixels allocated and filled row
// by row. Plain and raw kinds share the checks and differ in how samples are fetched. Deep output
// has its own loop and returns before the 8-bit one. Encoding chooses the kind from the image's
// depth and palette, then appends a text header and the rows to the output. Outside code reaches
// all this through the codec table at the end.
struct PnmHeader {
    int kind = 0; ///< 1-6, from "P1".."P6"
    int64_t width = 0;
    int64_t height = 0;
    // Keeps this default for kinds 1 and 4, whose headers carry no maxval, so the range check in
    // ParseHeader passes for them too.
    int64_t maxval = 1;
    size_t dataPos = 0;
};

// The third byte must end the magic, so text such as "P10" or "P6x" is not taken for a PNM file.
bool Sniff(ByteSpan d) {
    return d.size() >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' &&
           (textheader::IsSpace(d[2]) || d[2] == '#');
}

/// Parses the header; on failure returns the message.
std::string ParseHeader(ByteSpan d, PnmHeader& h) {
    // Sniff also rejects short input, but testing the size first gives it its own message.
    if (d.size() < 3) return "truncated file";
    if (!Sniff(d)) return "not a PNM file";
    h.kind = d[1] - '0';
    size_t pos = 2;
    const bool bilevel = h.kind == 1 || h.kind == 4;
    int64_t* fields[3] = {&h.width, &h.height, &h.maxval};
    // Bilevel headers hold only width and height. Reading a third number there would consume pixel
    // data.
    const int count = bilevel ? 2 : 3;
    for (int i = 0; i < count; ++i) {
        textheader::SkipSpace(d, pos, true);
        NumberStatus s = textheader::ReadNumber(d, pos, *fields[i]);
        if (s != NumberStatus::Ok) return textheader::NumberError(s);
        // A number must be followed by white space or a comment, so "10x20" fails at the "x"
        // instead of being read as a width of 10.
        if (!textheader::IsSpace(d[pos]) && d[pos] != '#') return "bad header";
    }
    if (h.width <= 0 || h.height <= 0) return "bad header: zero width or height";
    if (h.maxval < 1 || h.maxval > 65535) return "bad header: maxval outside 1-65535";
    // Raw data starts after exactly one white-space byte; plain data is read as tokens.
    h.dataPos = pos + 1;
    return {};
}

int SamplesPerPixel(int kind) {
    return (kind == 3 || kind == 6) ? 3 : 1;
}

/// Reads one plain-format sample (P2/P3), clamping values above maxval.
bool PlainSample(ByteSpan d, size_t& pos, int64_t maxval, int64_t& value, std::string& error) {
    textheader::SkipSpace(d, pos, true);
    if (pos >= d.size()) return error = "truncated file", false;
    if (d[pos] < '0' || d[pos] > '9') return error = "bad sample value", false;
    value = 0;
    int digits = 0;
    while (pos < d.size() && d[pos] >= '0' && d[pos] <= '9') {
        // Ten digits, leading zeros included, stay far below the int64_t limit, so the
        // multiplication cannot overflow however long the digit run is.
        if (++digits > 10) return error = "bad sample value", false;
        value = value * 10 + (d[pos++] - '0');
    }
    if (value > maxval) value = maxval;
    return true;
}

bool Decode(ByteSpan d, Image& image, const DecodeParams& params) {
    PnmHeader h;
    std::string why = ParseHeader(d, h);
    if (!why.empty()) return image.Fail(why);
    // Samples of more than 8 bits are kept as 16-bit ones when asked (a gray one in all three).
    const bool deep = params.keepDepth && h.maxval > 255 && h.kind != 1 && h.kind != 4;
    const int bpp = deep ? 48 : (h.kind == 1 || h.kind == 4) ? 1 : (SamplesPerPixel(h.kind) == 3 ? 24 : 8);
    // Must come before the casts to int below, since the header values are 64-bit.
    why = CheckImageSize(h.width, h.height, bpp / 8);
    if (!why.empty()) return image.Fail(why);
    const int w = int(h.width), rows = int(h.height);

    // Refuse files too short for their pixels before allocating for them.
    const uint64_t samples = uint64_t(w) * uint64_t(rows) * uint64_t(SamplesPerPixel(h.kind));
    const size_t rest = h.dataPos <= d.size() ? d.size() - h.dataPos : 0;
    const int sampleBytes = h.maxval > 255 ? 2 : 1;
    // Stays 0 for plain kinds, whose rows have no fixed length. A row 10 pixels wide takes 2 bytes
    // in P4, and 60 in P6 with two-byte samples.
    uint64_t rowBytes = 0;
    if (h.kind == 4)
        rowBytes = (uint64_t(w) + 7) / 8;
    else if (h.kind >= 5)
        rowBytes = uint64_t(w) * SamplesPerPixel(h.kind) * sampleBytes;
    if (h.kind >= 4) {
        // The raw loops below index the data without bounds checks and rely on this test.
        if (rowBytes * uint64_t(rows) > rest) return image.Fail("truncated file");
    } else {
        // Plain data needs at least one character a pixel (P1) or a digit and a separator
        // a sample (P2, P3).
        uint64_t least = h.kind == 1 ? samples : samples * 2 - 1;
        // This is only a lower bound: 8 samples in P2 need at least 15 bytes, 8 digits and 7
        // separators. Longer numbers or comments can still run the data out, so the plain readers
        // check for the end again.
        if (least > rest) return image.Fail("truncated file");
    }

    // Done before the header-only return, so a caller that skips the pixels still learns the
    // source depth.
    if (h.kind != 1 && h.kind != 4) image.SetSourceBits(h.maxval > 255 ? 16 : 8);
    if (params.headerOnly) {
        image.SetHeader(w, rows, bpp);
        return true;
    }
    if (!image.Create(w, rows, bpp)) return false;

    const textheader::SampleScaler scale(h.maxval, bpp == 1 ? 0 : samples);

    size_t pos = h.dataPos;
    std::string error;
    const size_t rowSamples = size_t(w) * SamplesPerPixel(h.kind);
    // A sample over maxval as a 16-bit level, rounded.
    auto level16 = [&h](int64_t v) { return uint16_t(((v > h.maxval ? h.maxval : v) * 65535 + h.maxval / 2) / h.maxval); };
    for (int r = 0; r < rows && deep; ++r) {
        uint16_t* out = image.Row16(r);
        const size_t spp = SamplesPerPixel(h.kind);
        for (size_t i = 0; i < rowSamples; ++i) {
            int64_t v = 0;
            if (h.kind <= 3) {
                if (!PlainSample(d, pos, h.maxval, v, error)) return image.Fail(error);
            } else {
                // Deep output implies a maxval above 255, so raw samples here are always two
                // bytes, high byte first: 0x01 0x02 is 258.
                v = (int64_t(d[pos]) << 8) | d[pos + 1];
                pos += 2;
            }
            if (spp == 3) out[i] = level16(v);
            else out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = level16(v);
        }
        if (!image.ReportRow(r, rows)) return image.Fail("cancelled");
    }
    if (deep) return true;
    for (int r = 0; r < rows; ++r) {
        uint8_t* out = image.Row(r);
        switch (h.kind) {
        case 1:
            for (int x = 0; x < w; ++x) {
                // P1 digits may touch, as in "101", so one character is taken per pixel.
                // PlainSample would read that as a single number.
                textheader::SkipSpace(d, pos, true);
                if (pos >= d.size()) return image.Fail("truncated file");
                uint8_t c = d[pos++];
                if (c != '0' && c != '1') return image.Fail("bad sample value");
                // 1 is black, which is entry 0 of the black-and-white ramp.
                out[x] = c == '1' ? 0 : 1;
            }
            break;
        case 2:
        case 3:
            for (size_t i = 0; i < rowSamples; ++i) {
                int64_t v = 0;
                if (!PlainSample(d, pos, h.maxval, v, error)) return image.Fail(error);
                out[i] = scale(v);
            }
            break;
        case 4: {
            const uint8_t* in = d.data() + pos;
            // The leftmost pixel is the top bit: x = 10 reads byte 1 with mask 0x20. Set bits are
            // black and become index 0. Each row starts on a fresh byte, so padding bits are
            // skipped with rowBytes.
            for (int x = 0; x < w; ++x)
                out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 0 : 1;
            pos += size_t(rowBytes);
            break;
        }
        default: {
            const uint8_t* in = d.data() + pos;
            for (size_t i = 0; i < rowSamples; ++i) {
                int64_t v = sampleBytes == 2 ? (int64_t(in[2 * i]) << 8) | in[2 * i + 1] : in[i];
                out[i] = scale(v > h.maxval ? h.maxval : v);
            }
            pos += size_t(rowBytes);
            break;
        }
        }
        if (!image.ReportRow(r, rows)) return image.Fail("cancelled");
    }
    return true;
}

// Appends to out without clearing it. Pass false for maxval with P4, where a third number would be
// read as pixel data.
void PutHeader(std::vector<uint8_t>& out, const char* magic, const Image& image, bool maxval) {
    std::string head = std::string(magic) + "\n" + std::to_string(image.Width()) + " " +
                       std::to_string(image.Height()) + "\n" + (maxval ? "255\n" : "");
    out.insert(out.end(), head.begin(), head.end());
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams&) {
    const int w = image.Width(), rows = image.Height();
    if (image.Bpp() == 48) {
        // 16-bit samples, big-endian: P5 when every pixel is gray, P6 otherwise.
        bool gray = true;
        // Both loops stop at the first pixel whose three samples differ, so a single coloured
        // pixel is enough to select P6.
        for (int r = 0; r < rows && gray; ++r) {
            const uint16_t* p = image.Row16(r);
            for (int x = 0; x < w && gray; ++x, p += 3) gray = p[0] == p[1] && p[1] == p[2];
        }
        const std::string head = std::string(gray ? "P5" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(rows) +
                                 "\n65535\n";
        out.insert(out.end(), head.begin(), head.end());
        for (int r = 0; r < rows; ++r) {
            const uint16_t* p = image.Row16(r);
            for (int x = 0; x < w; ++x, p += 3)
                for (int c = 0; c < (gray ? 1 : 3); ++c) out.push_back(uint8_t(p[c] >> 8)), out.push_back(uint8_t(p[c]));
        }
        return true;
    }
    if (image.Bpp() == 24) {
        PutHeader(out, "P6", image, true);
        for (int r = 0; r < rows; ++r)
            out.insert(out.end(), image.Row(r), image.Row(r) + size_t(w) * 3);
        return true;
    }
    // Everything that is neither 48 nor 24 bits deep is treated as palette indices from here on,
    // and colour palettes are refused before anything is written.
    if (!textheader::HasGrayPalette(image))
        return image.Fail("PNM can only be written from true-colour or grayscale images");
    if (textheader::IsBlackAndWhite(image)) {
        // A bilevel picture stays one bit deep: P4 marks black with 1.
        const uint8_t blackIndex = image.Palette()[0].r == 0 ? 0 : 1;
        // The palette may hold black in either entry, so pixels are compared with blackIndex
        // instead of assuming that 0 is black.
        PutHeader(out, "P4", image, false);
        const size_t rowBytes = (size_t(w) + 7) / 8;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* in = image.Row(r);
            size_t start = out.size();
            // The new bytes start at zero, so only black pixels need setting and the padding bits
            // stay clear. A row 10 pixels wide takes 2 bytes, the last 6 bits unused.
            out.resize(start + rowBytes, 0);
            for (int x = 0; x < w; ++x) {
                // Indices beyond the palette read as entry 0, as everywhere else.
                uint8_t idx = in[x] > 1 ? 0 : in[x];
                if (idx == blackIndex) out[start + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
            }
        }
        return true;
    }
    // Pixels are palette indices, not brightness, so each is looked up here before writing. This
    // keeps palettes that are reversed or unordered correct.
    const auto levels = textheader::GrayLevels(image);
    PutHeader(out, "P5", image, true);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* in = image.Row(r);
        for (int x = 0; x < w; ++x)
            out.push_back(levels[in[x]]);
    }
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"PNM File(*.pnm)", nullptr}};
} // namespace

// The functions above have internal linkage, so this table is what exposes them. Designated
// initializers must follow the order in which Codec declares its members.
const Codec kPnmCodec = {.id = kFormatPnm, .name = "PNM", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = Encode, .extensions = "pnm ppm pgm pbm", .writes = kWritesGray | kWritesRgb,
                         .deepBits = 16, .readsDeep = true, .filters = kFilters, .outputRow = 10, .outputName = "PNM File(*.pnm)"};

} // namespace imaging
