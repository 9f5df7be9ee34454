// SPDX-License-Identifier: GPL-3.0-or-later
// The table of file formats: one row per codec, each declared in its own file under codecs/.
// A row says everything the program knows of its format: id, names, extensions, the
// open-file dialog's entries, its place among the output formats and its writer's options.
// The image object, the engine, the dialogs and the command line ask this table and never
// switch on extensions or magic bytes themselves.
#pragma once

#include "codecoptions.h"
#include "image.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

using ByteSpan = std::span<const uint8_t>;

/// What the caller wants from a decode.
struct DecodeParams {
    bool headerOnly = false; ///< only width, height and bpp; no pixels
    int jpegScale = 0;       ///< reduction factor 2, 4 or 8, for the rows that shrink on load
    int frameIndex = 0;      ///< frame of a multi-frame file
    /// Every frame of an animation (allFrames) or every page of a document (allPages), into the
    /// image and its MoreFrames(), where the reader's row reads such files (Codec::sequence);
    /// frameIndex is then not read. Other readers read their one picture.
    bool allFrames = false;
    bool allPages = false;
    /// 16-bit samples are kept (a 48-bit image, Image::IsDeep) by the readers that read them
    /// (Codec::readsDeep); otherwise they are reduced to 8 bits.
    bool keepDepth = false;
    /// A quick look (the main window's preview): a reduced decode may take a picture the file
    /// embeds for that purpose, such as a camera RAW's JPEG preview.
    bool preview = false;
    /// Set when the data is the file's bytes and nothing else needs them: a reader that has
    /// taken all it needs before it makes its pixels (a progressive JPEG, read whole into its
    /// coefficients) may call it, and the data is gone after it (no other reader is tried).
    std::function<void()> inputDone;
};

/// What an encoder reads besides the image.
struct EncodeParams {
    CodecOptions codec; ///< each encoder reads the fields its row declares
    /// An APP1 "Exif" payload (starting with "Exif\0\0") written while encoding, by the
    /// writers whose rows say they hold EXIF; each stores it as its format says.
    std::vector<uint8_t> exifApp1;
    /// The colour profile to embed, for the writers whose rows say they hold one; empty: none.
    std::vector<uint8_t> iccProfile;
    /// An XMP packet (UTF-8 XML) and IPTC-IIM datasets, for the writers whose rows say they
    /// hold them (Codec::metadata); each stores them as its format says. Empty: none.
    std::vector<uint8_t> xmp;
    std::vector<uint8_t> iptc;
    /// Where the file goes as it is made, piece by piece, instead of into `out` (which is then
    /// left empty), for the writers that read their rows once (Codec::readsRowsOnce). A false
    /// return stops the encode.
    std::function<bool(const uint8_t* data, size_t size)> sink;
};

/// A writer that can store a JPEG file's own code losslessly (JPEG XL) instead of its pixels.
/// `jpeg` is the whole file, its metadata as the new file should carry it; on failure returns
/// false with the reason (a JPEG kind the format cannot hold), and the caller encodes the
/// pixels instead.
using RecompressJpegFn = bool (*)(ByteSpan jpeg, std::vector<uint8_t>& out, const CodecOptions& options,
                                  std::string& error);

/// A writer's own file turned or flipped without decoding (a JPEG's coded blocks moved), as
/// EXIF orientation `orientation` (2 to 8) says a picture stored that way is made upright;
/// every marker of the file stays. False with the reason when the file cannot be turned so
/// (sides that are not whole blocks): the caller then decodes and encodes it.
using TurnLosslessFn = bool (*)(ByteSpan file, int orientation, std::vector<uint8_t>& out, std::string& why);

/// The kinds of metadata a writer stores (Codec::metadata): a save carries what the row holds
/// and tells what it cannot, and the help says what each format holds.
enum MetadataKinds : unsigned {
    kHoldsExif = 1,          ///< EXIF tags (EncodeParams::exifApp1)
    kHoldsExifThumbnail = 2, ///< the EXIF thumbnail, the block's second directory
    kHoldsMakerNotes = 4,    ///< the maker's notes, whose offsets only a whole EXIF block keeps
    kHoldsXmp = 8,           ///< an XMP packet (EncodeParams::xmp)
    kHoldsIptc = 16,         ///< IPTC-IIM datasets (EncodeParams::iptc)
    /// EXIF as a block of its own: the tags, the thumbnail and the maker's notes.
    kHoldsExifBlock = kHoldsExif | kHoldsExifThumbnail | kHoldsMakerNotes,
};

/// How strongly a sniffer's match identifies the format.
enum class Magic {
    Strong, ///< distinctive magic bytes: content wins over a file-name hint
    Weak,   ///< plausible only (TGA, WBMP, PCX): tried after the strong ones
};

/// One value of a writer's setting, as the option dialog and the command line offer it.
struct CodecChoice {
    int value;           ///< the setting's value
    const char* cliName; ///< the command line's word for it
    const char* label;   ///< the option dialog's built-in text
    int ctrlId;          ///< the dialog's control for it
    int langKey;         ///< its text in the language file (section 5000)
};

/// One setting of a writer: a field of CodecOptions, stored under a key of the store's
/// "Image Options" group and offered on the command line.
struct CodecSetting {
    int CodecOptions::*field;
    const char* storeKey;
    const char* cliOption;  ///< e.g. "--tiff"; one option may set the same kind of setting of
                            ///< several formats (every lossy format's "--quality")
    const char* cliHelp;    ///< what the option's value means, for the help text
    int minValue = 0;       ///< a number's range, when there are no choices
    int maxValue = 0;
    std::span<const CodecChoice> choices = {};
    /// Choices that are bits of the value: the highest set one is the choice shown.
    bool choiceBits = false;
    /// Non-zero: the command line's option is a flag that sets this value.
    int cliFlagValue = 0;
    /// A number's slider in the option dialog: its label's built-in text and language key
    /// (section 5000); null for a number the dialog shows its own way (JPEG's quality).
    const char* label = nullptr;
    int labelKey = 0;
    /// An on/off setting: the option dialog shows a check box with the label, control `ctrlId`.
    bool checkBox = false;
    int ctrlId = 0;
    /// What the manual says of the option for this format beyond its help, range and default
    /// (plain text); null for nothing more.
    const char* cliManual = nullptr;
};

/// The kinds of image a writer takes (a bit set); the save step converts the others first.
enum WriteKinds : unsigned {
    kWritesPalette = 1, ///< 1, 4 or 8 bits with a palette of colours
    kWritesGray = 2,    ///< 8 bits with a gray ramp
    kWritesRgb = 4,     ///< 24 bits
    kWritesAll = 7,
};

/// What a format's files hold beyond one picture.
enum class Sequence {
    None,   ///< one picture (or alternatives of one, as an icon's sizes)
    Frames, ///< an animation: frames with their delays, and a loop count
    Pages,  ///< a document: pages
};

/// An entry of the open-file dialogs' filter list.
struct FileFilter {
    const char* description;
    const char* extensions; ///< space-separated; null for all of the row's extensions
};

struct Codec {
    ImageFormatId id;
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

    /// Lower-case extensions, space-separated; an output file gets the first.
    const char* extensions;
    /// What the writer takes (WriteKinds).
    unsigned writes = kWritesAll;
    /// Whether the writer keeps a colour profile; pictures in another profile are converted
    /// to sRGB for the others.
    bool holdsIcc = false;
    /// What of a picture's metadata the writer stores (MetadataKinds): a save carries the
    /// source's camera data, XMP and IPTC into these formats, and says what they cannot hold.
    unsigned metadata = 0;
    /// The largest XMP packet the writer stores (one JPEG segment's); 0: any the limits allow.
    size_t maxXmp = 0;
    /// The reader keeps no metadata: the engine reads the file's own (a JPEG's segments before
    /// its first scan, a TIFF's or camera RAW's directories through Exiv2).
    bool metadataFromFile = false;
    /// A JPEG or camera RAW source's save gives these files an EXIF block with the resolution
    /// even when the source has no EXIF (the EXIF route they always took); the formats that
    /// say their resolution themselves (PNG, TIFF) get EXIF only when there is some.
    bool exifRouteResolution = false;
    /// Whether the writer keeps transparency (an alpha plane, or GIF's transparent entry);
    /// the others make every pixel opaque.
    bool holdsAlpha = false;
    /// What the format's files hold beyond one picture, as its reader reads them.
    Sequence sequence = Sequence::None;
    /// The writer writes every frame or page of an image (Image::MoreFrames()) of this row's
    /// sequence kind; otherwise only the first.
    bool writesSequence = false;
    /// The most bits a channel the writer keeps (8; 16 for PNG, TIFF, PNM and JPEG XL, 12 for
    /// AVIF): a deep image is reduced to 8 bits for a writer of 8.
    int deepBits = 8;
    /// The reader keeps 16-bit samples when asked (DecodeParams::keepDepth).
    bool readsDeep = false;
    /// The open-file dialogs' entries for this format (none: only in "all image files").
    std::span<const FileFilter> filters = {};
    /// Place in the format page's list, which is also the number the store keeps; -1 when
    /// the format is not offered for output. Places never change meaning: new formats take
    /// new numbers after the last.
    int outputRow = -1;
    const char* outputName = nullptr; ///< the format page's text
    /// The writer's option dialog: its caption and language key, and the settings it edits.
    const char* optionsCaption = nullptr;
    int optionsCaptionKey = 0;
    std::span<const CodecSetting> settings = {};
    /// Reduced decoding (DecodeParams::jpegScale): the largest factor the reader honours (JPEG
    /// 8, for 1/2, 1/4, 1/8), 1 for none. `reduceClean` says the reduced picture is as sharp as
    /// a resampled one (a RAW's half size takes each 2x2 block of photosites whole), so a 2x
    /// shrink may use it; otherwise it is a block filter that wants a further 2x of resampling.
    int reduceMax = 1;
    /// The lossy writer's quality (0-100), which a size target searches; null for a writer
    /// without one. `losslessField`, when set and non-zero, makes the quality irrelevant.
    int CodecOptions::*qualityField = nullptr;
    int CodecOptions::*losslessField = nullptr;
    bool reduceClean = false;
    /// Keeping a JPEG source's code (RecompressJpegFn), when the setting `recompressField` is
    /// non-zero and the batch has left the source's pixels exactly as they were decoded.
    RecompressJpegFn recompressJpeg = nullptr;
    int CodecOptions::*recompressField = nullptr;
    /// Turns and flips of the format's own files without decoding them; null where there are none.
    TurnLosslessFn turnLossless = nullptr;
    /// The reader writes each row of a full-size picture once, in order, calling ReportRow
    /// after it (a ring producer can decode with it: image.h).
    bool streamsRows = false;
    /// The writer reads each row once, in order, with these options (a ring consumer can be
    /// encoded with it); null when it cannot.
    bool (*readsRowsOnce)(const CodecOptions& options) = nullptr;
    /// The reader's header read (DecodeParams::headerOnly) needs only bytes from the file's
    /// start up to the header's end, and fails, never guesses, when they stop before it: a
    /// header read may then be given the file's first bytes only.
    bool headerAtStart = false;
    /// A more particular kind of another row's files (camera RAW inside TIFF's structure):
    /// when both recognise a file this row is tried first, whatever the file name says.
    const Codec* narrows = nullptr;
};

/// Every codec, strong magic first, weak last: the order of content detection.
std::span<const Codec* const> AllCodecs();
/// Every codec in the order the program presents them (the filter list's order).
std::span<const Codec* const> FormatRows();
/// The codec that reads or writes a format id, or null. JP2 and JPC share one codec
/// implementation but have separate rows.
const Codec* CodecForId(int id);
/// The codec whose row lists this extension (lower case, without the dot), or null.
const Codec* CodecForExtension(std::string_view extension);

/// JPEG's turns without decoding (codecs/jpegturn.cpp).
bool TurnJpegLosslessly(ByteSpan jpeg, int orientation, std::vector<uint8_t>& out, std::string& why);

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
extern const Codec kWebpCodec;
extern const Codec kHeifCodec;
extern const Codec kAvifCodec;
extern const Codec kJxlCodec;
extern const Codec kRawCodec;

} // namespace imaging
