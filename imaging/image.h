// SPDX-License-Identifier: GPL-3.0-or-later
// The image object of the imaging kit: pixels, palette, alpha, codec settings and the
// pixel operations the batch jobs use. Plain C++, no Qt.
#pragma once

#include "codecoptions.h"
#include "fileio.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace imaging {

class RowRing;
class RowSink;
struct Codec;
struct EncodeParams;

/// A colour as the rest of the program stores it: 0x00BBGGRR (red in the low byte).
using ColorRef = uint32_t;

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

inline Rgba FromColorRef(ColorRef c) {
    return Rgba{uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF), 255};
}
inline ColorRef ToColorRef(Rgba c) { return ColorRef(c.r) | (ColorRef(c.g) << 8) | (ColorRef(c.b) << 16); }

/// Format ids in the kit's numbering. -1 is "not recognised", 0 "detect from content". Each
/// id has one row in the format table (codec.h).
enum ImageFormatId : int {
    kFormatUnknown = -1,
    kFormatDetect = 0,
    kFormatBmp = 1,
    kFormatGif = 2,
    kFormatJpeg = 3,
    kFormatPng = 4,
    kFormatIco = 5,
    kFormatTiff = 6,
    kFormatTga = 7,
    kFormatPcx = 8,
    kFormatWbmp = 9,
    kFormatWmf = 10,
    kFormatJp2 = 11,
    kFormatJpc = 12,
    kFormatPgx = 13,
    kFormatPnm = 14,
    kFormatRas = 15,
    kFormatPsd = 16,
    kFormatPcd = 17,
    kFormatWebp = 18,
    kFormatHeif = 19,
    kFormatAvif = 20,
    kFormatJxl = 21,
    kFormatRaw = 22,
};
constexpr int kMaxFormatId = 22;

/// Row-progress hook: (row index, row count). Called from whatever thread runs the operation.
using RowHook = std::function<void(int row, int rows)>;

/// Resampling methods by their codes.
enum ResampleMethod : int {
    kResampleNearest = 1,
    kResampleBilinear = 2,
    kResampleBSpline = 3,
    kResampleCubicHard = 4,  // cubic convolution, a = -1
    kResampleCubicSoft = 5,  // cubic convolution, a = -0.5
    kResampleLanczos = 6,    // radius 6
    kResampleHermite = 8,
    kResampleLanczos3 = 9,   // radius 3: the command line's choice, the kernel other tools use
};

/// The source rows a shrink from srcHeight to dstHeight rows with `method` keeps at once when
/// its rows come from a decoder one by one (Image::LoadShrunk); 0 when such a shrink cannot be
/// made that way (an enlargement, nearest neighbour).
int ResampleWindowRows(int srcHeight, int dstHeight, int method);

/// A resampling choice as the format page and the command line offer it.
struct ResampleChoice {
    ResampleMethod method;
    const char* cliName;
    const char* label; ///< the format page's text
};
/// Every choice. The first kPageResampleChoices are the format page's list, whose index is
/// the stored "algorithm" (two of them are the same method); the rest only the command line
/// offers.
inline constexpr ResampleChoice kResampleChoices[] = {
    {kResampleNearest, "nearest", "Nearest Neighbour"},
    {kResampleBilinear, "bilinear", "Bilinear (pixel corner)"},
    {kResampleBilinear, "bilinear2", "Bilinear 2 (pixel center)"},
    {kResampleCubicHard, "bicubic", "Bicubic (hard)"},
    {kResampleCubicSoft, "bicubic2", "Bicubic 2 (soft)"},
    {kResampleBSpline, "bspline", "BSpline (blur)"},
    {kResampleLanczos, "lanczos", "Lanczos (sharp)"},
    {kResampleHermite, "hermite", "Hermite"},
    {kResampleLanczos3, "lanczos3", nullptr},
};
inline constexpr int kPageResampleChoices = 8;
/// The page's choice when the stored one is outside the list: "Bilinear 2".
inline constexpr int kDefaultResampleChoice = 2;

/// Font record for text drawing; mirrors the platform logical font the settings store.
struct FontSpec {
    int height = 0; ///< pixels: negative = character height, positive = cell height, 0 default
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::string faceName; ///< family name looked up through fontconfig; empty = default sans

    bool operator==(const FontSpec&) const = default;
};

/// Measured extent of a laid-out text block.
struct TextExtent {
    int width = 0;
    int height = 0;
    int externalLeading = 0;
};

enum class TextAlign { Left, Right };

/// An image of 1, 4 or 8 bits per pixel with a palette, or 24 bits per pixel (RGB), with an
/// optional 8-bit alpha plane; or a deep one, 48 bits per pixel (RGB of 16-bit samples, in the
/// machine's byte order) with an optional 16-bit alpha plane, for the sources that hold more
/// than 8 bits a channel when a load asks to keep them (SetKeepDepth). Rows are held top row
/// first in memory; the public pixel accessors count y from the bottom row, as the rest of the
/// program expects.
///
/// Operations with a deep path (Resample, Rotate, RemapPixels, Expand, Blend, DrawTextBlock,
/// ConvertToSrgb) keep a deep image deep; the depth changes (IncreaseBpp24, DecreaseBpp8,
/// ConvertToGray) and the quantiser take its 8-bit reduction (ReduceTo8).
///
/// Palette images hold one palette index per byte whatever their depth; the depth says how
/// many palette entries are allowed (2, 16 or 256) and how the writers pack the pixels.
/// Failures return false and leave a message in LastError(); nothing is thrown.
class Image {
public:
    Image();
    virtual ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // ---- creation and copying ----
    /// Allocate a w x h image of the depth (1, 4, 8, 24 or 48). Palette images get a gray ramp.
    /// Fails (false) on a depth other than those or sizes beyond the kit's limits. Keeps the
    /// warnings so far (those of a header read before the pixels are made).
    bool Create(int width, int height, int bpp);
    /// Drop the pixels, palette, alpha and the frames after the first; keeps the settings
    /// (quality, options, hooks) and what the file said of its pixels (orientation, colour
    /// profile).
    void Clear();
    /// Copy pixels, palette, alpha, the frames after the first and the descriptive fields of
    /// another image.
    bool CopyFrom(const Image& other);
    /// Copy the descriptive fields of another image (format, settings, resolution, what its
    /// file said), not its pixels, palette, alpha or frames.
    void CopyDescription(const Image& other);
    /// Take over the pixels, palette and alpha of another image, which is left empty.
    void Transfer(Image& other);
    bool IsValid() const { return width_ > 0 && height_ > 0 && (!pixels_.empty() || ring_ || sink_); }

    // ---- descriptive fields ----
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Bpp() const { return bpp_; }
    bool IsPaletted() const { return bpp_ <= 8; }
    /// 16 bits a channel (48 bits a pixel).
    bool IsDeep() const { return bpp_ == 48; }
    /// Makes a deep image one of 24 bits (each sample's high byte, as the readers reduce 16-bit
    /// files), its alpha plane 8-bit; others stay as they are.
    bool ReduceTo8();
    /// A load keeps 16-bit samples where the file has them (DecodeParams::keepDepth), instead of
    /// reducing them to 8 bits as it does by default.
    bool KeepDepth() const { return keepDepth_; }
    void SetKeepDepth(bool on) { keepDepth_ = on; }
    /// True for an 8-bit (or smaller) image whose palette is a straight gray ramp.
    bool IsGrayScale() const;
    ImageFormatId FormatId() const { return formatId_; }
    void SetFormatId(ImageFormatId id) { formatId_ = id; }
    /// The writers' options a save uses.
    const CodecOptions& EncodeOptions() const { return codec_; }
    void SetEncodeOptions(const CodecOptions& options) { codec_ = options; }
    int JpegQuality() const { return codec_.jpegQuality; }
    void SetJpegQuality(int q) { codec_.jpegQuality = q; }
    /// Reduced decoding where the format offers it: JPEG at 1/2, 1/4, 1/8 when the factor is
    /// at least 2, 4, 8; camera RAW at half size from 2.
    int JpegScale() const { return jpegScale_; }
    void SetJpegScale(int f) { jpegScale_ = f; }
    /// The decode is a quick look at reduced size (DecodeParams::preview).
    bool PreviewDecode() const { return previewDecode_; }
    void SetPreviewDecode(bool on) { previewDecode_ = on; }
    /// The frames of an animation, or the pages of a document, the file holds (0 or 1: one).
    int FrameCount() const { return frameCount_; }
    void SetFrameCount(int n) { frameCount_ = n; }
    int FrameIndex() const { return frameIndex_; }
    void SetFrameIndex(int i) { frameIndex_ = i; }
    /// Frame delay in hundredths of a second (GIF's unit), from FrameDelayMs().
    int FrameDelay() const { return frameDelayMs_ / 10; }
    void SetFrameDelay(int d) { frameDelayMs_ = d * 10; }
    /// Frame delay in milliseconds (WebP's and AVIF's unit), kept exactly.
    int FrameDelayMs() const { return frameDelayMs_; }
    void SetFrameDelayMs(int ms) { frameDelayMs_ = ms; }
    /// Resolution in dots per inch; 0 or less reads back as 96.
    int XDpi() const { return xDpi_ > 0 ? xDpi_ : 96; }
    int YDpi() const { return yDpi_ > 0 ? yDpi_ : 96; }
    void SetXDpi(int d) { xDpi_ = d; }
    void SetYDpi(int d) { yDpi_ = d; }
    /// Load reads only the header (width, height, bpp), no pixels.
    bool HeaderOnly() const { return headerOnly_; }
    void SetHeaderOnly(bool on) { headerOnly_ = on; }

    // ---- files of several pictures: an animation's frames, a document's pages ----
    /// A load decodes every frame of an animation (DecodeParams::allFrames), not FrameIndex()
    /// only.
    bool AllFrames() const { return allFrames_; }
    void SetAllFrames(bool on) { allFrames_ = on; }
    /// A load decodes every page of a document (DecodeParams::allPages), not FrameIndex() only.
    bool AllPages() const { return allPages_; }
    void SetAllPages(bool on) { allPages_ = on; }
    /// The frames or pages after the first, when the file was read with AllFrames(): each a
    /// whole picture of its own (an animation's frames composed as the format says, so that each
    /// can be worked on alone) with its own delay; the image itself is the first. Empty for a
    /// file of one picture, or a read of one. Fewer than FrameCount() - 1 when a damaged frame
    /// or page ended the read (its warning says so: DecodedWhole() is false). Owned by the image: Clear() drops them, CopyFrom()
    /// copies them, the pixel operations and Transfer() leave them alone.
    std::vector<std::unique_ptr<Image>>& MoreFrames() { return moreFrames_; }
    const std::vector<std::unique_ptr<Image>>& MoreFrames() const { return moreFrames_; }
    /// How often an animation plays: 0 for ever (GIF's and WebP's meaning).
    int LoopCount() const { return loopCount_; }
    void SetLoopCount(int n) { loopCount_ = n < 0 ? 0 : n; }

    // ---- what the file held that a conversion may lose ----
    /// Bits a channel of the file's samples: 8 for most files, 16 for a 16-bit PNG or TIFF, 10 or
    /// 12 for such an AVIF, whatever depth the pixels are held at.
    int SourceBits() const { return sourceBits_; }
    void SetSourceBits(int bits) { sourceBits_ = bits; }
    /// The file stored its colours as CMYK (or YCCK), which were made RGB as they were read.
    bool SourceCmyk() const { return sourceCmyk_; }
    void SetSourceCmyk(bool on) { sourceCmyk_ = on; }
    /// False once a reader went past damaged or missing data (a file cut short, corrupt data it
    /// decoded around, metadata it had to drop): the picture may not be all the file held.
    bool DecodedWhole() const { return !damaged_; }
    /// AddWarning for a note of damaged or missing data; DecodedWhole() is false after it.
    void AddDamage(const std::string& text);

    // ---- what the file says of its pixels ----
    /// The EXIF orientation of the pixels as stored (1-8; 1 is upright), as the file gives it.
    int Orientation() const { return orientation_; }
    void SetOrientation(int orientation) { orientation_ = orientation >= 1 && orientation <= 8 ? orientation : 1; }
    /// Turns the pixels upright as Orientation() says (a flip, a half or quarter turn, or a
    /// transpose), the alpha plane and the resolution with them (after a header-only read, the
    /// size); Orientation() is then 1.
    bool ApplyOrientation();
    /// Moves the pixels and alpha as orientation `orientation` (1-8) says is upright, giving
    /// the image its new size; resolution and Orientation() stay. The exact quarter and half
    /// turns of Rotate are orientations 6, 3 and 8. False (image unchanged) on no memory or
    /// cancel.
    bool RemapPixels(int orientation);
    /// The colour profile (ICC) the pixels are in; empty means sRGB.
    const std::vector<uint8_t>& IccProfile() const { return icc_; }
    /// Keeps a profile read from a file. One beyond the limits, or one Little CMS cannot read,
    /// is dropped with a warning (the image is kept).
    void SetIccProfile(std::vector<uint8_t> profile);
    /// Converts the pixels (or the palette) from their profile to sRGB and drops the
    /// profile; without one nothing changes. False when the conversion fails.
    bool ConvertToSrgb();
    /// The EXIF block a reader found outside a JPEG APP1 segment (WebP, HEIF, AVIF, JPEG XL):
    /// the TIFF structure, starting with "II" or "MM"; empty when there is none. A save that
    /// carries EXIF over takes it from here when the source is not a JPEG.
    const std::vector<uint8_t>& Exif() const { return exif_; }
    /// Keeps an EXIF block read from a file (a leading "Exif\0\0" is dropped). One beyond the
    /// EXIF limit, or without a TIFF header, is dropped with a warning; the image is kept.
    void SetExif(std::span<const uint8_t> block);
    /// The XMP packet and the IPTC-IIM datasets a reader found (PNG, WebP, HEIF, AVIF, JPEG
    /// XL); empty when there are none. A save carries them over from here, as the EXIF.
    const std::vector<uint8_t>& Xmp() const { return xmp_; }
    const std::vector<uint8_t>& Iptc() const { return iptc_; }
    /// Keep a packet or datasets read from a file; beyond their limit, or not what they should
    /// be (XML, datasets), they are dropped with a warning and the image is kept.
    void SetXmp(std::span<const uint8_t> packet);
    void SetIptc(std::span<const uint8_t> datasets);

    // ---- progress and cancelling ----
    void SetRowHook(RowHook hook) { rowHook_ = std::move(hook); }
    const RowHook& GetRowHook() const { return rowHook_; }
    int RowInterval() const { return rowInterval_; }
    void SetRowInterval(int n) { rowInterval_ = n > 0 ? n : 1; }
    void SetAbort(bool on) { abort_.store(on, std::memory_order_relaxed); }
    bool Aborted() const { return abort_.load(std::memory_order_relaxed); }
    /// Called by every row loop: reports the row when it is a multiple of the interval or the
    /// last one, and returns false when the abort flag is set (the loop must then stop).
    bool ReportRow(int row, int rows) const;

    // ---- errors ----
    const std::string& LastError() const { return lastError_; }
    /// What the last load noticed without failing, for the user: an image of more than half
    /// the pixel limit (a file that large may well be a decompression bomb), or a damaged
    /// file that a codec decoded as far as it could. Several notes are joined by "; ". Empty
    /// after a clean or a failed load.
    const std::string& Warning() const { return warning_; }
    /// Adds a note to Warning(); the same text is kept once. Create() and Clear() start a
    /// fresh list, so a codec adds its notes after it has created the image.
    void AddWarning(const std::string& text);
    /// Stores the message and returns false, for `return Fail("...")`.
    bool Fail(std::string message) const;

    // ---- file coding ----
    /// Load a file. A hint of a format id is tried first (unless the content clearly names another
    /// format), then the format is detected from the content.
    bool Load(const std::string& path, int formatHint = kFormatDetect);
    /// Decode from memory, with the same rules as Load.
    bool Decode(std::span<const uint8_t> data, int formatHint = kFormatDetect);
    /// Decode, where a reader may free the data once it has taken all it needs (DecodeParams).
    bool DecodeReleasing(std::span<const uint8_t> data, int formatHint, const std::function<void()>& release);
    /// Save in the format id with the image's codec options. The file is
    /// written safely (SafeWrite, under `rules`): a failed save leaves nothing under the target's
    /// name and never harms an existing file there. `outcome`, when given, tells a refusal by
    /// the rules from a failure, and carries the notice of a file written.
    bool Save(const std::string& path, int formatId, const WriteRules& rules = {},
              WriteOutcome* outcome = nullptr) const;
    /// Encode into memory.
    bool Encode(std::vector<uint8_t>& out, int formatId) const;
    /// Encodes with `codec` and `params` into `path`, written as safely as Save writes. A ring
    /// consumer's file goes to disk as it is encoded, for a writer that reads its rows once,
    /// so that neither its picture nor its file is ever held whole.
    bool SaveEncoded(const std::string& path, const Codec& codec, EncodeParams params,
                     const WriteRules& rules = {}, WriteOutcome* outcome = nullptr) const;

    // ---- pixels ----
    /// Colour at (x, y) with y counted from the bottom row. Out of range gives black.
    Rgba GetPixelColor(int x, int y) const;
    /// Set colour at (x, y), y from the bottom; palette images take the nearest entry.
    void SetPixelColor(int x, int y, Rgba c);
    uint8_t GetPixelIndex(int x, int y) const;
    void SetPixelIndex(int x, int y, uint8_t index);

    /// Raw access, top row first. 24-bit rows hold R,G,B bytes, 48-bit rows R,G,B 16-bit samples
    /// (Row16); palette rows one index a byte.
    uint8_t* Row(int rowFromTop) {
        return ring_ || sink_ ? RingRow(rowFromTop) : pixels_.data() + size_t(rowFromTop) * Stride();
    }
    const uint8_t* Row(int rowFromTop) const {
        return ring_ || sink_ ? RingRow(rowFromTop) : pixels_.data() + size_t(rowFromTop) * Stride();
    }
    size_t Stride() const { return size_t(width_) * size_t(BytesPerPixel()); }
    int BytesPerPixel() const { return bpp_ == 48 ? 6 : bpp_ == 24 ? 3 : 1; }
    uint16_t* Row16(int rowFromTop) { return reinterpret_cast<uint16_t*>(Row(rowFromTop)); }
    const uint16_t* Row16(int rowFromTop) const { return reinterpret_cast<const uint16_t*>(Row(rowFromTop)); }
    std::vector<uint8_t>& Pixels() { return pixels_; }
    const std::vector<uint8_t>& Pixels() const { return pixels_; }

    const std::vector<Rgba>& Palette() const { return palette_; }
    std::vector<Rgba>& Palette() { return palette_; }
    void SetPalette(std::vector<Rgba> palette) { palette_ = std::move(palette); }
    /// Index of the palette entry nearest to the colour (Euclidean in RGB).
    uint8_t NearestIndex(Rgba c) const;
    /// First palette entry with alpha 0, or -1.
    int TransparentIndex() const;

    bool HasAlpha() const { return !alpha_.empty(); }
    /// Allocate an alpha plane, fully opaque (of 16-bit samples for a deep image).
    void AlphaCreate();
    void AlphaDelete() { alpha_.clear(); alpha_.shrink_to_fit(); }
    uint8_t* AlphaRow(int rowFromTop) { return alpha_.data() + size_t(rowFromTop) * AlphaStride(); }
    const uint8_t* AlphaRow(int rowFromTop) const { return alpha_.data() + size_t(rowFromTop) * AlphaStride(); }
    uint16_t* AlphaRow16(int rowFromTop) { return reinterpret_cast<uint16_t*>(AlphaRow(rowFromTop)); }
    const uint16_t* AlphaRow16(int rowFromTop) const {
        return reinterpret_cast<const uint16_t*>(AlphaRow(rowFromTop));
    }
    size_t AlphaStride() const { return size_t(width_) * (bpp_ == 48 ? 2 : 1); }
    std::vector<uint8_t>& Alpha() { return alpha_; }
    const std::vector<uint8_t>& Alpha() const { return alpha_; }

    // ---- operations ----
    /// Resample to width x height with a method code, on up to `threads` threads (the caller
    /// decides what a picture may use: two bands at most, from a megapixel of output). 0 in a
    /// size fails and leaves the image; the same size changes nothing.
    bool Resample(int width, int height, int method, int threads = 1);
    /// Loads a file shrunk to width x height with a filter as its rows are decoded, never
    /// holding the whole picture: the same pixels as Load, IncreaseBpp24 and Resample, in
    /// true colour. Fails, with the image empty, where the file's rows cannot go that way: a
    /// reader that does not write its rows once and in order (Codec::streamsRows), a picture
    /// with transparency, a height that does not shrink, nearest neighbour. The caller then
    /// loads the file whole.
    bool LoadShrunk(const std::string& path, int formatHint, int width, int height, int method);
    /// Centre the image on a width x height canvas of the colour; odd spare pixel right/bottom.
    bool Expand(int width, int height, Rgba color);
    bool IncreaseBpp24();
    /// An 8-bit gray image of the picture (BT.601 luma); the alpha plane stays.
    bool ConvertToGray();
    /// Lower to 8 bits with the given palette, each pixel taking the nearest colour.
    bool DecreaseBpp8(const std::vector<Rgba>& palette);
    /// Rotate by degrees (positive turns the picture clockwise on screen), bilinear, about the
    /// centre. keepSize keeps the source's size, else the canvas is the bounding box.
    bool Rotate(double degrees, Rgba fill, bool keepSize);
    /// Blend `layer` onto this image with its top-left at (x, y) (counted from the top-left
    /// corner) and a weight 0-255 for the layer.
    void Blend(const Image& layer, int x, int y, int weight);
    /// Draw a text block whose bottom row is row `ya` (from the top); left alignment puts its
    /// first column at xa, right alignment its last column at xa - 1.
    bool DrawTextBlock(const std::string& text, int xa, int ya, const FontSpec& font, Rgba color,
                       TextAlign align);
    /// Measure a text block laid out as DrawTextBlock lays it out.
    static bool MeasureText(const std::string& text, const FontSpec& font, TextExtent& extent);

    // ---- rows passed from a decoder to an encoder (rowring.h) ----
    /// A producer decodes into the sink (a ring, a shrink) instead of whole pixels: Create makes
    /// no pixels, Row() gives the sink's row, ReportRow hands it on, and Decode tries only the
    /// format the content names, when its reader writes its rows once and in order
    /// (Codec::streamsRows).
    void AttachRowSink(std::shared_ptr<RowSink> sink);
    /// A consumer takes the producer's header (size, depth, palette, resolution, profile, EXIF,
    /// notes) and reads its rows through Row(), in order and once. Pixel operations other
    /// than an encoder's row loop must not be used on it.
    void AttachRingConsumer(std::shared_ptr<RowRing> ring);
    /// Drops the ring or the sink; the image is empty after it when it was a consumer.
    void DetachRing();

    // ---- internal setters used by the codecs ----
    /// Set the header fields for a header-only load.
    void SetHeader(int width, int height, int bpp) { width_ = width; height_ = height; bpp_ = bpp; }

protected:
    int width_ = 0;
    int height_ = 0;
    int bpp_ = 0;
    std::vector<uint8_t> pixels_;
    std::vector<Rgba> palette_;
    std::vector<uint8_t> alpha_;

    ImageFormatId formatId_ = kFormatDetect;
    CodecOptions codec_{.jpegQuality = 90};
    int jpegScale_ = 0;
    std::string warning_;
    int frameCount_ = 0;
    int frameIndex_ = 0;
    int frameDelayMs_ = 0;
    bool allFrames_ = false;
    bool allPages_ = false;
    bool keepDepth_ = false;
    int loopCount_ = 0;
    std::vector<std::unique_ptr<Image>> moreFrames_;
    int sourceBits_ = 8;
    bool sourceCmyk_ = false;
    bool damaged_ = false;
    int xDpi_ = 96;
    int yDpi_ = 96;
    bool headerOnly_ = false;
    bool startOnly_ = false; ///< a header read is given the file's first bytes only (Load)
    bool previewDecode_ = false;
    int orientation_ = 1;
    std::vector<uint8_t> icc_;
    std::vector<uint8_t> exif_;
    std::vector<uint8_t> xmp_;
    std::vector<uint8_t> iptc_;

    RowHook rowHook_;
    int rowInterval_ = 10;
    std::shared_ptr<RowRing> ring_; ///< a consumer's
    std::shared_ptr<RowSink> sink_; ///< a producer's
    uint8_t* RingRow(int rowFromTop);
    const uint8_t* RingRow(int rowFromTop) const;
    /// What a save with the image's own settings passes the writer: its options, and its
    /// profile where the format holds one.
    EncodeParams OwnEncodeParams(const Codec& codec) const;
    std::atomic<bool> abort_{false};
    mutable std::string lastError_;
};

/// Octree colour quantiser: reads the image's colours and fills up to `maxColors` palette
/// entries (the palette is resized to maxColors; unused entries stay zero).
bool OctreeQuantize(const Image& image, int maxColors, int colorBits, std::vector<Rgba>& palette);

} // namespace imaging
