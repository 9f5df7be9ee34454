// SPDX-License-Identifier: GPL-3.0-or-later
// PGX codec: the one-component raw format of the JPEG 2000 reference software.
// "PG ML +8 W H\n" then the samples; ML is big-endian, LM little-endian, '-' marks signed
// samples. Reads depths 1-16 scaled to 8-bit gray; writes 8-bit unsigned from gray images.
#include "../codec.h"
#include "../limits.h"
#include "textheader.h"

#include <string>

namespace imaging {

namespace {

using textheader::NumberStatus;

// Converts between single-component PGX samples and 8-bit gray images. ParseHeader runs Sniff for
// the signature, then fills this struct with the byte order, sign, dimensions and the position of
// the first sample. Decode checks those against the size limits and the bytes present before it
// allocates, then shifts, clamps and scales each sample. Encode needs a gray palette and writes
// the level behind each index after a fixed 8-bit header.
struct PgxHeader {
    bool bigEndian = true;
    bool isSigned = false;
    int64_t depth = 0;
    int64_t width = 0;
    int64_t height = 0;
    size_t dataPos = 0;
};

bool IsBlank(uint8_t c) {
    return c == ' ' || c == '\t';
}

bool Sniff(ByteSpan d) {
    if (d.size() < 6 || d[0] != 'P' || d[1] != 'G') return false;
    size_t pos = 2;
    // At least one blank must separate PG from the byte order, though more are accepted.
    if (!IsBlank(d[pos])) return false;
    while (pos < d.size() && IsBlank(d[pos]))
        ++pos;
    if (pos + 2 > d.size()) return false;
    return (d[pos] == 'M' && d[pos + 1] == 'L') || (d[pos] == 'L' && d[pos + 1] == 'M');
}

std::string ParseHeader(ByteSpan d, PgxHeader& h) {
    if (d.size() < 6) return "truncated file";
    if (!Sniff(d)) return "not a PGX file";
    size_t pos = 2;
    // No bounds test is needed: Sniff has already found ML or LM after these blanks.
    while (IsBlank(d[pos]))
        ++pos;
    h.bigEndian = d[pos] == 'M';
    pos += 2;
    // Blanks and signs may be mixed or absent, so "+8", "+ 8" and "8" all give an unsigned depth
    // of 8. The loop stops at the first digit, which leaves nothing to skip for the first field.
    while (pos < d.size() && (IsBlank(d[pos]) || d[pos] == '+' || d[pos] == '-')) {
        if (d[pos] == '-') h.isSigned = true;
        ++pos;
    }
    int64_t* fields[3] = {&h.depth, &h.width, &h.height};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos < d.size() && !IsBlank(d[pos])) return "bad header";
            while (pos < d.size() && IsBlank(d[pos]))
                ++pos;
        }
        NumberStatus s = textheader::ReadNumber(d, pos, *fields[i]);
        if (s != NumberStatus::Ok) return textheader::NumberError(s);
    }
    // The samples start after the single byte that ends the header line.
    if (!textheader::IsSpace(d[pos])) return "bad header";
    // Only one byte is skipped, since a first sample of 0x0A or 0x20 would otherwise be swallowed
    // as white space.
    h.dataPos = pos + 1;
    // This range keeps the shifts in Decode valid and guarantees that a sample fits in two bytes.
    if (h.depth < 1 || h.depth > 16) return "unsupported PGX depth (1-16 bits are read)";
    if (h.width <= 0 || h.height <= 0) return "bad header: zero width or height";
    return {};
}

bool Decode(ByteSpan d, Image& image, const DecodeParams& params) {
    PgxHeader h;
    std::string why = ParseHeader(d, h);
    if (!why.empty()) return image.Fail(why);
    // The 64-bit values are checked before they are narrowed to int below.
    why = CheckImageSize(h.width, h.height, 1);
    if (!why.empty()) return image.Fail(why);
    const int w = int(h.width), rows = int(h.height);
    const int sampleBytes = h.depth > 8 ? 2 : 1;
    const size_t rowBytes = size_t(w) * sampleBytes;
    const size_t rest = h.dataPos <= d.size() ? d.size() - h.dataPos : 0;
    // Runs ahead of the header-only return as well, so a cut file fails in both modes. Surplus
    // bytes after the samples are ignored.
    if (uint64_t(rowBytes) * uint64_t(rows) > rest) return image.Fail("truncated file");
    image.SetSourceBits(int(h.depth));
    if (params.headerOnly) {
        image.SetHeader(w, rows, 8);
        return true;
    }
    if (!image.Create(w, rows, 8)) return false;

    const int64_t maxValue = (int64_t(1) << h.depth) - 1;
    // Moves the signed range up to start at zero: at depth 12 the offset is 2048 and maxValue
    // 4095, so -2048 becomes 0 and 2047 becomes 4095.
    const int64_t offset = h.isSigned ? (int64_t(1) << (h.depth - 1)) : 0;
    const textheader::SampleScaler scale(maxValue, uint64_t(w) * uint64_t(rows));

    const uint8_t* in = d.data() + h.dataPos;
    for (int r = 0; r < rows; ++r) {
        uint8_t* out = image.Row(r);
        for (int x = 0; x < w; ++x, in += sampleBytes) {
            int64_t v;
            if (sampleBytes == 1) {
                // The cast through int8_t extends the sign: byte 0x80 is -128 in a signed file and
                // 128 in an unsigned one.
                v = h.isSigned ? int64_t(int8_t(in[0])) : int64_t(in[0]);
            } else {
                // Bytes 01 02 give 258 in an ML file and 513 in an LM file.
                uint16_t u =
                    h.bigEndian ? uint16_t((in[0] << 8) | in[1]) : uint16_t((in[1] << 8) | in[0]);
                v = h.isSigned ? int64_t(int16_t(u)) : int64_t(u);
            }
            // Signed samples are centred on mid-gray; anything outside the depth is clamped.
            v += offset;
            // A sample's bytes can hold more than the depth allows: 5000 in an unsigned 12-bit
            // file becomes 4095, so the scaler receives only 0 to maxValue.
            if (v < 0) v = 0;
            if (v > maxValue) v = maxValue;
            out[x] = scale(v);
        }
        if (!image.ReportRow(r, rows)) return image.Fail("cancelled");
    }
    return true;
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams&) {
    if (!textheader::HasGrayPalette(image))
        return image.Fail("PGX can only be written from grayscale images");
    const int w = image.Width(), rows = image.Height();
    std::string head = "PG ML +8 " + std::to_string(w) + " " + std::to_string(rows) + "\n";
    out.assign(head.begin(), head.end());
    // Pixels are palette indices, so they go through this table; writing them directly would be
    // wrong for a gray palette that is not in ascending order.
    const auto levels = textheader::GrayLevels(image);
    out.reserve(out.size() + size_t(w) * size_t(rows));
    for (int r = 0; r < rows; ++r) {
        const uint8_t* in = image.Row(r);
        for (int x = 0; x < w; ++x)
            out.push_back(levels[in[x]]);
    }
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"PGX File(*.pgx)", nullptr}};
} // namespace

const Codec kPgxCodec = {.id = kFormatPgx, .name = "PGX", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = Encode, .extensions = "pgx", .writes = kWritesGray, .filters = kFilters,
                         .outputRow = 11, .outputName = "PGX File(*.pgx)"};

} // namespace imaging
