// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG-2000 codec (read only) over OpenJPEG: JP2 files and bare J2K/JPC code streams share
// one reader and have a row each in the format table. The library reads from the file's
// bytes in memory; its messages are collected so a failure says what went wrong.
#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace imaging {

namespace {

const uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                   0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
const uint8_t kJpcSignature[4] = {0xFF, 0x4F, 0xFF, 0x51}; // SOC followed by SIZ

bool IsJp2(ByteSpan data) {
    return data.size() >= sizeof kJp2Signature &&
           std::memcmp(data.data(), kJp2Signature, sizeof kJp2Signature) == 0;
}
bool IsJpc(ByteSpan data) {
    return data.size() >= sizeof kJpcSignature &&
           std::memcmp(data.data(), kJpcSignature, sizeof kJpcSignature) == 0;
}

// ---- the memory stream OpenJPEG reads from ----

struct MemoryStream {
    ByteSpan data;
    size_t pos = 0;
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (s->pos >= s->data.size()) return OPJ_SIZE_T(-1); // end of stream
    size_t count = std::min<size_t>(n, s->data.size() - s->pos);
    std::memcpy(buffer, s->data.data() + s->pos, count);
    s->pos += count;
    return count;
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0) {
        OPJ_OFF_T back = std::min<OPJ_OFF_T>(-n, OPJ_OFF_T(s->pos));
        s->pos -= size_t(back);
        return -back;
    }
    size_t left = s->data.size() - std::min(s->pos, s->data.size());
    if (uint64_t(n) > left) {
        // Skipping past the end: the stream is short; further reads report the end.
        s->pos = s->data.size();
        return -1;
    }
    s->pos += size_t(n);
    return n;
}

OPJ_BOOL StreamSeek(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    if (n < 0 || uint64_t(n) > s->data.size()) return OPJ_FALSE;
    s->pos = size_t(n);
    return OPJ_TRUE;
}

void KeepError(const char* msg, void* client) {
    auto* text = static_cast<std::string*>(client);
    if (!text->empty() || !msg) return; // the first error is the cause; later ones follow from it
    *text = msg;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
        text->pop_back();
}
void IgnoreMessage(const char*, void*) {}

/// Owns the OpenJPEG objects so every return path frees them.
struct OpjSession {
    MemoryStream source;
    std::string error;
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;

    ~OpjSession() {
        if (image) opj_image_destroy(image);
        if (codec) opj_destroy_codec(codec);
        if (stream) opj_stream_destroy(stream);
    }
    std::string Why(const char* fallback) const {
        if (error.empty()) return fallback;
        return std::string(fallback) + ": " + error;
    }
};

/// Maps one sample of a component of `prec` bits (signed or not) to 0-255.
inline uint8_t ToByte(int32_t v, uint32_t prec, bool sgnd) {
    int64_t value = v;
    if (sgnd) value += int64_t(1) << (prec - 1);
    const int64_t maxValue = (int64_t(1) << prec) - 1;
    value = std::clamp<int64_t>(value, 0, maxValue);
    if (prec == 8) return uint8_t(value);
    return uint8_t((value * 255 + maxValue / 2) / maxValue);
}

/// True when the code stream ends with its end-of-codestream marker. OpenJPEG decodes a cut
/// stream to a blurred or partly grey picture without failing; a file cut short is reported
/// as truncated instead. Inside coded data 0xFF is never followed by a byte above 0x8F, so
/// FF D9 near the end is the marker itself (a few bytes of padding after it are allowed).
bool EndsWithEoc(ByteSpan stream) {
    const size_t tail = std::min<size_t>(stream.size(), 64);
    for (size_t i = stream.size() - tail; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xD9) return true;
    return false;
}

/// The contents of the contiguous code stream box of a JP2 file, or an empty span when the
/// box is missing or runs past the end of the file.
ByteSpan Jp2CodeStream(ByteSpan data) {
    size_t pos = 0;
    while (data.size() - pos >= 8) {
        auto be32 = [&](size_t at) {
            return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) |
                   (uint32_t(data[at + 2]) << 8) | uint32_t(data[at + 3]);
        };
        uint64_t length = be32(pos);
        const bool isCodeStream = std::memcmp(data.data() + pos + 4, "jp2c", 4) == 0;
        size_t headerSize = 8;
        if (length == 1) {
            if (data.size() - pos < 16) return {};
            length = (uint64_t(be32(pos + 8)) << 32) | be32(pos + 12);
            headerSize = 16;
        } else if (length == 0) {
            length = data.size() - pos; // the last box runs to the end of the file
        }
        if (length < headerSize || length > data.size() - pos) return {};
        if (isCodeStream) return data.subspan(pos + headerSize, size_t(length) - headerSize);
        pos += size_t(length);
    }
    return {};
}

/// Where the code stream starts: at 0 for a bare stream, inside the jp2c box of a JP2 file
/// (whose stated length may run past a cut file's end). npos when not found.
size_t CodeStreamStart(ByteSpan data, bool jp2) {
    if (!jp2) return 0;
    size_t pos = 0;
    while (data.size() - pos >= 8) {
        ByteReader r(data.subspan(pos));
        uint64_t length = r.U32BE();
        const uint32_t type = r.U32BE();
        size_t headerSize = 8;
        if (length == 1) {
            length = (uint64_t(r.U32BE()) << 32) | r.U32BE();
            headerSize = 16;
            if (r.Failed()) return std::string::npos;
        }
        if (type == 0x6A703263) return pos + headerSize; // "jp2c"
        if (length == 0 || length < headerSize || length > data.size() - pos)
            return std::string::npos;
        pos += size_t(length);
    }
    return std::string::npos;
}

/// Checks the image and tile size (SIZ) marker before OpenJPEG reads the header: the library
/// sets up every tile's coding parameters while reading it, so a tiny file asking for tens of
/// thousands of tiles would cost hundreds of megabytes before any limit could be applied.
/// A marker that cannot be read is left to OpenJPEG to report.
std::string CheckSiz(ByteSpan data, bool jp2) {
    const size_t start = CodeStreamStart(data, jp2);
    if (start == std::string::npos) return {};
    ByteReader r(data.subspan(std::min(start, data.size())));
    if (r.U16BE() != 0xFF4F || r.U16BE() != 0xFF51) return {};
    r.Skip(4); // Lsiz, Rsiz
    const uint64_t xsiz = r.U32BE(), ysiz = r.U32BE();
    r.Skip(8); // image offset
    const uint64_t xt = r.U32BE(), yt = r.U32BE(), xto = r.U32BE(), yto = r.U32BE();
    const uint32_t comps = r.U16BE();
    if (r.Failed()) return {};
    if (comps == 0 || comps > 4)
        return "unsupported JPEG-2000 image: " + std::to_string(comps) + " components";
    if (xt == 0 || yt == 0 || xto > xsiz || yto > ysiz) return {};
    const uint64_t tiles = ((xsiz - xto + xt - 1) / xt) * ((ysiz - yto + yt - 1) / yt);
    // About 8 KB of coding parameters a tile plus 2 KB a tile component, measured.
    if (!CheckAllocation(tiles * (8192 + 2048 * uint64_t(comps))).empty())
        return "JPEG-2000 image has too many tiles";
    return {};
}

bool Sniff2(ByteSpan data) {
    return IsJp2(data);
}
bool SniffC(ByteSpan data) {
    return IsJpc(data);
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    const bool jp2 = IsJp2(data);
    if (!jp2 && !IsJpc(data))
        return image.Fail(data.size() < 12 ? "truncated file" : "not a JPEG-2000 file");

    std::string why = CheckSiz(data, jp2);
    if (!why.empty()) return image.Fail(why);

    OpjSession s;
    s.source.data = data;
    s.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    s.codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!s.stream || !s.codec) return image.Fail("out of memory");
    opj_stream_set_user_data(s.stream, &s.source, nullptr);
    opj_stream_set_user_data_length(s.stream, data.size());
    opj_stream_set_read_function(s.stream, StreamRead);
    opj_stream_set_skip_function(s.stream, StreamSkip);
    opj_stream_set_seek_function(s.stream, StreamSeek);
    opj_set_error_handler(s.codec, KeepError, &s.error);
    opj_set_warning_handler(s.codec, IgnoreMessage, nullptr);
    opj_set_info_handler(s.codec, IgnoreMessage, nullptr);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(s.codec, &parameters))
        return image.Fail(s.Why("cannot set up the decoder"));
    if (!opj_read_header(s.stream, s.codec, &s.image) || !s.image)
        return image.Fail(s.Why(data.size() < 64 ? "truncated file" : "bad header"));

    const opj_image_t* header = s.image;
    if (header->x1 <= header->x0 || header->y1 <= header->y0)
        return image.Fail("bad header: empty image area");
    const int64_t width = int64_t(header->x1) - header->x0;
    const int64_t height = int64_t(header->y1) - header->y0;
    const uint32_t comps = header->numcomps;
    if (comps == 0 || !header->comps) return image.Fail("bad header: no components");
    if (comps > 4)
        return image.Fail("unsupported JPEG-2000 image: " + std::to_string(comps) + " components");
    if (header->color_space == OPJ_CLRSPC_CMYK || header->color_space == OPJ_CLRSPC_EYCC)
        return image.Fail("unsupported JPEG-2000 colour space");

    // The components are used as planes of one picture, so they must agree in sampling,
    // size and precision; anything else is refused before the pixels are touched.
    const opj_image_comp_t& first = header->comps[0];
    for (uint32_t i = 0; i < comps; ++i) {
        const opj_image_comp_t& c = header->comps[i];
        if (c.dx != first.dx || c.dy != first.dy || c.prec != first.prec || c.sgnd != first.sgnd)
            return image.Fail(
                "unsupported JPEG-2000 image: components differ in sampling or precision");
        if (c.prec < 1 || c.prec > 31) return image.Fail("unsupported JPEG-2000 precision");
    }
    if (first.dx != 1 || first.dy != 1)
        return image.Fail("unsupported JPEG-2000 image: subsampled components");

    const bool headerColor = comps >= 3;
    if (width > INT32_MAX || height > INT32_MAX)
        return image.Fail("image too large: side above the limit");
    if (params.headerOnly) {
        image.SetHeader(int(width), int(height), headerColor ? 24 : 8);
        return true;
    }
    why = CheckImageSize(width, height, headerColor ? 3 : 1);
    if (why.empty()) why = CheckAllocation(uint64_t(width) * uint64_t(height) * sizeof(OPJ_INT32));
    // The library holds every component as 32-bit samples, and our pixels come beside them.
    if (why.empty())
        why = CheckMemory(uint64_t(width) * uint64_t(height) * (sizeof(OPJ_INT32) * comps + (headerColor ? 4 : 2)));
    if (!why.empty()) return image.Fail(why);

    if (!EndsWithEoc(jp2 ? Jp2CodeStream(data) : data)) return image.Fail("truncated file");
    if (!opj_decode(s.codec, s.stream, s.image) || !opj_end_decompress(s.codec, s.stream))
        return image.Fail(s.Why("cannot decode the JPEG-2000 data"));

    // A palette box can turn one component into three while decoding: check again.
    const opj_image_t* img = s.image;
    const uint32_t planes = img->numcomps;
    if (planes == 0 || planes > 4 || !img->comps)
        return image.Fail("unsupported JPEG-2000 image: component count");
    const uint32_t w = img->comps[0].w, h = img->comps[0].h;
    const uint32_t prec = img->comps[0].prec;
    const bool sgnd = img->comps[0].sgnd != 0;
    for (uint32_t i = 0; i < planes; ++i) {
        const opj_image_comp_t& c = img->comps[i];
        if (!c.data || c.w != w || c.h != h || c.prec != prec || (c.sgnd != 0) != sgnd)
            return image.Fail(
                "unsupported JPEG-2000 image: components differ in size or precision");
    }
    if (prec < 1 || prec > 31) return image.Fail("unsupported JPEG-2000 precision");
    if (w == 0 || h == 0 || w > uint32_t(width) || h > uint32_t(height))
        return image.Fail("bad JPEG-2000 data: unexpected decoded size");
    const bool color = planes >= 3;
    const bool alpha = planes == 2 || planes == 4;
    if (!image.Create(int(w), int(h), color ? 24 : 8)) return false;
    if (alpha) image.AlphaCreate();

    const bool ycc = color && img->color_space == OPJ_CLRSPC_SYCC;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = image.Row(int(y));
        const size_t base = size_t(y) * w;
        if (color) {
            const OPJ_INT32* r = img->comps[0].data + base;
            const OPJ_INT32* g = img->comps[1].data + base;
            const OPJ_INT32* b = img->comps[2].data + base;
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t c0 = ToByte(r[x], prec, sgnd), c1 = ToByte(g[x], prec, sgnd),
                        c2 = ToByte(b[x], prec, sgnd);
                if (ycc) {
                    // Full-range YCbCr as the JP2 colour box defines it.
                    const double yy = c0, cb = c1 - 128.0, cr = c2 - 128.0;
                    auto clamp8 = [](double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); };
                    c0 = clamp8(yy + 1.402 * cr);
                    c1 = clamp8(yy - 0.344136 * cb - 0.714136 * cr);
                    c2 = clamp8(yy + 1.772 * cb);
                }
                row[x * 3 + 0] = c0;
                row[x * 3 + 1] = c1;
                row[x * 3 + 2] = c2;
            }
        } else {
            const OPJ_INT32* v = img->comps[0].data + base;
            for (uint32_t x = 0; x < w; ++x)
                row[x] = ToByte(v[x], prec, sgnd);
        }
        if (alpha) {
            const OPJ_INT32* a = img->comps[planes - 1].data + base;
            uint8_t* out = image.AlphaRow(int(y));
            for (uint32_t x = 0; x < w; ++x)
                out[x] = ToByte(a[x], prec, sgnd);
        }
        if (!image.ReportRow(int(y), int(h))) return image.Fail("cancelled");
    }
    return true;
}

} // namespace

const Codec kJp2Codec = {.id = kFormatJp2, .name = "JP2", .magic = Magic::Strong, .sniff = Sniff2,
                         .decode = Decode, .encode = nullptr, .extensions = "jp2 jpx"};
const Codec kJpcCodec = {.id = kFormatJpc, .name = "JPC", .magic = Magic::Strong, .sniff = SniffC,
                         .decode = Decode, .encode = nullptr, .extensions = "j2k jpc j2c"};

} // namespace imaging
