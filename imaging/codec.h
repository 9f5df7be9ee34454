// The table of file formats: one row per codec, each declared in its own file under codecs/.
// The image object, the engine and the command line ask this table and never switch on
// extensions or magic bytes themselves.
#pragma once

#include "image.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace imaging {

using ByteSpan = std::span<const uint8_t>;

/// What the caller wants from a decode.
struct DecodeParams {
    bool headerOnly = false; ///< only width, height and bpp; no pixels
    int jpegScale = 0;       ///< reduction factor (JPEG honours 2, 4, 8)
    int frameIndex = 0;      ///< frame of a multi-frame file
};

/// What an encoder reads besides the image.
struct EncodeParams {
    int jpegQuality = 90;
    int option = 0; ///< the image's codec option for this format
    /// JPEG only: an APP1 "Exif" payload (starting with "Exif\0\0") written while encoding.
    std::vector<uint8_t> exifApp1;
};

/// How strongly a sniffer's match identifies the format.
enum class Magic {
    Strong, ///< distinctive magic bytes: content wins over a file-name hint
    Weak,   ///< plausible only (TGA, WBMP, PCX): tried after the strong ones
};

struct Codec {
    int id;                  ///< format id
    const char* name;        ///< short upper-case name, e.g. "BMP"
    Magic magic;
    /// True when the bytes look like this format. Must be cheap and never read past the span.
    bool (*sniff)(ByteSpan data);
    /// Decode into `image` (which is cleared first by the caller). On failure returns false
    /// after image.Fail(message). Must honour params.headerOnly, check limits before any
    /// allocation, and call image.ReportRow for its row loop where it has one.
    bool (*decode)(ByteSpan data, Image& image, const DecodeParams& params);
    /// Encode into `out`; null for read-only formats. On failure returns false after
    /// image.Fail(message) and leaves `out` in any state.
    bool (*encode)(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params);
};

/// Every codec, strong magic first, weak last: the order of content detection.
std::span<const Codec* const> AllCodecs();
/// The codec that reads or writes a format id, or null. JP2 and JPC share one codec
/// implementation but have separate rows.
const Codec* CodecForId(int id);

// Rows, each defined in codecs/<name>.cpp.
extern const Codec kBmpCodec;
extern const Codec kGifCodec;
extern const Codec kJpegCodec;
extern const Codec kPngCodec;
extern const Codec kIcoCodec;
extern const Codec kTiffCodec;
extern const Codec kTgaCodec;
extern const Codec kPcxCodec;
extern const Codec kWbmpCodec;
extern const Codec kWmfCodec;
extern const Codec kJp2Codec;
extern const Codec kJpcCodec;
extern const Codec kPgxCodec;
extern const Codec kPnmCodec;
extern const Codec kRasCodec;
extern const Codec kPsdCodec;
extern const Codec kPcdCodec;

} // namespace imaging
