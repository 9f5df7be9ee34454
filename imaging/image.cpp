// SPDX-License-Identifier: GPL-3.0-or-later
#include "image.h"

#include "codec.h"
#include "fileio.h"
#include "hugepages.h"
#include "limits.h"
#include "rowring.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace imaging {

// Holds one picture with its palette, alpha, metadata and further frames, and takes it from file
// bytes through a codec and back to a file. Load reads the bytes, DecodeReleasing ranks the codecs
// that recognise them and tries them in turn, and the decoder fills the image through Create and
// the metadata setters. Save and SaveEncoded go the other way. With a row sink or a ring attached,
// rows pass through RingRow instead of the pixel buffer; attaching one drops the other.
Image::Image() = default;
Image::~Image() = default;

// Sizes the picture and fills it with zeros. 1, 4 and 8 bit pictures all take one byte per pixel,
// an index into a grey ramp made here. The old picture is dropped only after depth and size have
// passed, so a refusal leaves its pixels as they were.
bool Image::Create(int width, int height, int bpp) {
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 48) return Fail("unsupported bit depth");
    std::string why = CheckImageSize(width, height, bpp == 48 ? 6 : bpp == 24 ? 3 : 1);
    if (!why.empty()) return Fail(why);
    // Warnings of the header a decoder read before sizing its pixels (a damaged profile)
    // belong to this picture still.
    std::string warning = std::move(warning_);
    const bool damaged = damaged_;
    Clear();
    warning_ = std::move(warning);
    damaged_ = damaged;
    width_ = width;
    height_ = height;
    bpp_ = bpp;
    // Widened before multiplying, since the product of two ints could overflow.
    if (int64_t(width) * height > CurrentLimits().maxPixels / 2)
        AddWarning("very large image (" + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels, more than half the limit)");
    try {
        // A producer's rows live in its ring.
        if (!sink_) {
            const size_t bytes = size_t(width) * size_t(height) * size_t(bpp == 48 ? 6 : bpp == 24 ? 3 : 1);
            // Reserving first lets the huge page advice reach memory that assign has not yet
            // touched.
            ReserveAdvised(pixels_, bytes);
            pixels_.assign(bytes, 0);
        }
    } catch (const std::bad_alloc&) {
        Clear();
        return Fail("out of memory");
    }
    if (bpp <= 8) {
        int n = 1 << bpp;
        palette_.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            // Spreads the entries over 0 to 255: with 16 of them, entry 5 becomes 5 * 255 / 15 =
            // 85.
            uint8_t v = uint8_t(n == 1 ? 0 : i * 255 / (n - 1));
            palette_[size_t(i)] = Rgba{v, v, v, 255};
        }
    }
    return true;
}

// Drops pixels, palette, alpha, frames, size and warnings, but keeps the format id, resolution,
// metadata, last error and any attached sink or ring; Create relies on this. shrink_to_fit asks
// for the memory back, which clear alone would keep.
void Image::Clear() {
    width_ = height_ = bpp_ = 0;
    warning_.clear();
    damaged_ = false;
    moreFrames_.clear();
    pixels_.clear();
    pixels_.shrink_to_fit();
    palette_.clear();
    alpha_.clear();
    alpha_.shrink_to_fit();
}

// Copies the further frames recursively. A frame that fails is turned into bad_alloc, so that a
// single handler empties this image instead of leaving a half-made copy.
bool Image::CopyFrom(const Image& other) {
    if (this == &other) return true;
    try {
        pixels_ = other.pixels_;
        alpha_ = other.alpha_;
        moreFrames_.clear();
        for (const auto& frame : other.moreFrames_) {
            auto copy = std::make_unique<Image>();
            if (!copy->CopyFrom(*frame)) throw std::bad_alloc();
            moreFrames_.push_back(std::move(copy));
        }
    } catch (const std::bad_alloc&) {
        Clear();
        return Fail("out of memory");
    }
    palette_ = other.palette_;
    width_ = other.width_;
    height_ = other.height_;
    bpp_ = other.bpp_;
    CopyDescription(other);
    return true;
}

// Takes over what is known about the picture, not the picture: size, depth, palette, pixels and
// warning text stay this image's own.
void Image::CopyDescription(const Image& other) {
    if (this == &other) return;
    formatId_ = other.formatId_;
    codec_ = other.codec_;
    frameCount_ = other.frameCount_;
    frameIndex_ = other.frameIndex_;
    frameDelayMs_ = other.frameDelayMs_;
    loopCount_ = other.loopCount_;
    sourceBits_ = other.sourceBits_;
    sourceCmyk_ = other.sourceCmyk_;
    damaged_ = other.damaged_;
    xDpi_ = other.xDpi_;
    yDpi_ = other.yDpi_;
    orientation_ = other.orientation_;
    icc_ = other.icc_;
    exif_ = other.exif_;
    xmp_ = other.xmp_;
    iptc_ = other.iptc_;
}

// Moves pixels, alpha, palette, size and depth only; this image keeps its own format, metadata and
// frames. The other image is cleared last, because its size is still read after its buffers have
// gone.
void Image::Transfer(Image& other) {
    if (this == &other) return;
    pixels_ = std::move(other.pixels_);
    alpha_ = std::move(other.alpha_);
    palette_ = std::move(other.palette_);
    width_ = other.width_;
    height_ = other.height_;
    bpp_ = other.bpp_;
    other.Clear();
}

bool Image::IsGrayScale() const {
    if (bpp_ > 8 || palette_.empty()) return false;
    size_t n = palette_.size();
    // Grey entries are not enough: they must also form the even ramp that Create makes, so that an
    // index stands for its brightness. Of 16 entries, number 5 must be 85; a reversed ramp fails.
    for (size_t i = 0; i < n; ++i) {
        const Rgba& c = palette_[i];
        if (c.r != c.g || c.g != c.b) return false;
        if (n > 1 && c.r != uint8_t(i * 255 / (n - 1))) return false;
    }
    return true;
}

bool Image::ReportRow(int row, int rows) const {
    // False tells the caller to stop: the sink refused the row or, for a consumer, the ring is
    // broken.
    if (sink_ ? !sink_->Produced(row) : ring_ && ring_->Broken()) return false;
    if (rowHook_ && (row % rowInterval_ == 0 || row == rows - 1)) rowHook_(row, rows);
    return !Aborted();
}

void Image::AddWarning(const std::string& text) {
    if (text.empty()) return;
    // Compares whole entries between the "; " separators, so repeats are dropped but a text that
    // is merely part of another is kept. With "ab; cd", "cd" is found at 4 and "d" is added.
    for (size_t at = 0; at <= warning_.size();) {
        size_t end = warning_.find("; ", at);
        if (end == std::string::npos) end = warning_.size();
        if (warning_.compare(at, end - at, text) == 0) return;
        at = end + 2;
    }
    if (!warning_.empty()) warning_ += "; ";
    warning_ += text;
}

void Image::AddDamage(const std::string& text) {
    if (text.empty()) return;
    AddWarning(text);
    damaged_ = true;
}

void Image::SetExif(std::span<const uint8_t> block) {
    exif_.clear();
    // Stored without the JPEG prefix, so callers may pass the block with or without it.
    if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) block = block.subspan(6);
    if (block.empty()) return;
    // A TIFF header takes 8 bytes: byte order, the number 42 in that order, and the offset of the
    // first directory.
    const bool tiff = block.size() >= 8 && ((block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0) ||
                                            (block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42));
    if (!tiff) {
        AddDamage("the EXIF data is damaged and was dropped");
        return;
    }
    // It must fit one JPEG APP1 segment with its "Exif\0\0" to be carried anywhere.
    if (block.size() + 6 > CurrentLimits().maxExifSize) {
        AddDamage("the EXIF data is larger than the limit and was dropped");
        return;
    }
    exif_.assign(block.begin(), block.end());
}

void Image::SetXmp(std::span<const uint8_t> packet) {
    xmp_.clear();
    // Some writers end the packet with its NULs; the XML itself is what travels.
    while (!packet.empty() && packet.back() == 0) packet = packet.first(packet.size() - 1);
    if (packet.empty()) return;
    if (packet.size() > CurrentLimits().maxXmpSize) {
        AddWarning("the XMP data is larger than the limit and was dropped");
        return;
    }
    // A packet is XML: it starts with a tag, after a byte-order mark or blanks at most.
    size_t at = packet.size() >= 3 && packet[0] == 0xEF && packet[1] == 0xBB && packet[2] == 0xBF ? 3 : 0;
    while (at < packet.size() && (packet[at] == ' ' || packet[at] == '\t' || packet[at] == '\r' || packet[at] == '\n'))
        ++at;
    if (at == packet.size() || packet[at] != '<') {
        AddWarning("the XMP data is damaged and was dropped");
        return;
    }
    xmp_.assign(packet.begin(), packet.end());
}

void Image::SetIptc(std::span<const uint8_t> datasets) {
    iptc_.clear();
    if (datasets.empty()) return;
    if (datasets.size() > CurrentLimits().maxIptcSize) {
        AddWarning("the IPTC data is larger than the limit and was dropped");
        return;
    }
    // Every dataset starts with the tag marker 0x1C.
    if (datasets[0] != 0x1C) {
        AddWarning("the IPTC data is damaged and was dropped");
        return;
    }
    iptc_.assign(datasets.begin(), datasets.end());
}

void Image::AttachRowSink(std::shared_ptr<RowSink> sink) {
    ring_.reset();
    sink_ = std::move(sink);
}

// Makes this image a consumer: it takes size, palette and metadata from the ring's header while
// its pixel buffer stays empty. Clear must come before the copying, or it would wipe the size,
// palette and warnings. The ring must not be null.
void Image::AttachRingConsumer(std::shared_ptr<RowRing> ring) {
    Clear();
    sink_.reset();
    ring_ = std::move(ring);
    const RowRingHeader& h = ring_->Header();
    width_ = h.width;
    height_ = h.height;
    bpp_ = h.bpp;
    palette_ = h.palette;
    xDpi_ = h.xDpi;
    yDpi_ = h.yDpi;
    orientation_ = h.orientation;
    formatId_ = h.formatId;
    icc_ = h.icc;
    exif_ = h.exif;
    xmp_ = h.xmp;
    iptc_ = h.iptc;
    warning_ = h.warning;
    sourceBits_ = h.sourceBits;
    sourceCmyk_ = h.sourceCmyk;
    damaged_ = h.damaged;
}

void Image::DetachRing() {
    // A consumer's size describes rows that leave with the ring; a producer that only had a sink
    // keeps its own.
    if (ring_) Clear();
    ring_.reset();
    sink_.reset();
}

uint8_t* Image::RingRow(int rowFromTop) {
    if (sink_) return sink_->ProducerRow(rowFromTop, *this);
    return const_cast<uint8_t*>(ring_->ConsumerRow(rowFromTop));
}

const uint8_t* Image::RingRow(int rowFromTop) const {
    // Only the consumer reads; a producer's decoder writes through the non-const Row().
    return sink_ ? const_cast<Image*>(this)->RingRow(rowFromTop) : ring_->ConsumerRow(rowFromTop);
}

bool Image::Fail(std::string message) const {
    lastError_ = std::move(message);
    return false;
}

bool Image::Load(const std::string& path, int formatHint) {
    std::string error;
    if (headerOnly_) {
        // A header read does not pay for the picture's bytes (a 16 MB photo's header is read
        // before it is decoded scaled, or row by row).
        FileBytes start;
        if (!start.OpenStart(path, kHeaderStartBytes, error)) {
            Clear();
            return Fail(error);
        }
        // The start already holds the entire file, so this result is final, failure included.
        if (start.Whole()) return DecodeReleasing(start.Bytes(), formatHint, {});
        startOnly_ = true;
        const bool read = DecodeReleasing(start.Bytes(), formatHint, {});
        startOnly_ = false;
        // A failure may only mean that the header goes on past these bytes, so the whole file is
        // tried next.
        if (read) return true;
    }
    FileBytes file;
    if (!file.Open(path, error)) {
        Clear();
        return Fail(error);
    }
    // Lets the decoder give up the file's bytes as soon as it needs them no more, while it may
    // still be working.
    return DecodeReleasing(file.Bytes(), formatHint, [&file] { file.Release(); });
}

bool Image::Decode(std::span<const uint8_t> data, int formatHint) { return DecodeReleasing(data, formatHint, {}); }

// Builds an ordered list of the codecs whose sniff accepts the data, then decodes with one after
// another until one succeeds. The former picture is gone from the first line on, whatever the
// result. An empty release means that the bytes stay readable throughout.
bool Image::DecodeReleasing(std::span<const uint8_t> data, int formatHint, const std::function<void()>& release) {
    Clear();
    lastError_.clear();
    if (data.empty()) return Fail("empty file");

    // Strong magic decides over the hint; the hint only orders the candidates that fit.
    std::vector<const Codec*> order;
    const Codec* hinted = formatHint >= 1 ? CodecForId(formatHint) : nullptr;
    // A hinted codec that does not recognise the data is left out altogether, since the loop below
    // skips it.
    if (hinted && hinted->sniff(data)) order.push_back(hinted);
    for (Magic pass : {Magic::Strong, Magic::Weak}) {
        for (const Codec* c : AllCodecs()) {
            if (c->magic != pass || c == hinted) continue;
            if (c->sniff(data)) order.push_back(c);
        }
    }
    if (hinted && !order.empty() && order.front() == hinted && hinted->magic == Magic::Weak) {
        // A weak hint that sniffs fine still yields to a strong match elsewhere.
        auto strong = std::find_if(order.begin() + 1, order.end(),
                                   [](const Codec* c) { return c->magic == Magic::Strong; });
        // Moves the strong match to the front and keeps the rest in order: weak hint, strong A,
        // weak B becomes A, hint, B.
        if (strong != order.end()) std::rotate(order.begin(), strong, strong + 1);
    }
    // A reader for a particular kind of another format's files goes before that format's.
    for (size_t i = 1; i < order.size(); ++i) {
        if (!order[i]->narrows) continue;
        auto general = std::find(order.begin(), order.begin() + std::ptrdiff_t(i), order[i]->narrows);
        // Moves the narrower reader to just before the general one: G, X, N becomes N, G, X.
        if (general != order.begin() + std::ptrdiff_t(i)) std::rotate(general, order.begin() + std::ptrdiff_t(i), order.begin() + std::ptrdiff_t(i) + 1);
    }
    if (order.empty()) return Fail("unknown or unsupported file format");
    if (startOnly_) {
        // Only a reader whose header is all at the start can tell the header from these bytes.
        order.resize(1);
        if (!order.front()->headerAtStart) return Fail("the header may lie past the start of the file");
    }
    if (sink_) {
        // Rows go on as they are decoded: no second reader may start over.
        order.resize(1);
        if (!order.front()->streamsRows) return Fail("this format is not decoded row by row");
    }

    DecodeParams params;
    params.headerOnly = headerOnly_;
    params.jpegScale = jpegScale_;
    params.preview = previewDecode_;
    params.frameIndex = frameIndex_;
    params.allFrames = allFrames_ && !headerOnly_;
    params.allPages = allPages_ && !headerOnly_;
    params.keepDepth = keepDepth_;
    bool released = false;
    if (release)
        params.inputDone = [&released, &release] {
            // Once set, no other codec may run, because the data may no longer be readable.
            released = true;
            release();
        };
    std::string firstError;
    // Put back when no candidate succeeds; the metadata reset in the loop is not.
    const ImageFormatId formerId = formatId_;
    for (const Codec* c : order) {
        Clear();
        // The format is known while its reader decodes: a ring's consumer takes it with the
        // first row (where its metadata lies depends on it).
        formatId_ = c->id;
        // What a file says of its pixels is set by the decoder that reads it (Create keeps it).
        orientation_ = 1;
        icc_.clear();
        exif_.clear();
        xmp_.clear();
        iptc_.clear();
        frameCount_ = 0;
        frameDelayMs_ = 0;
        loopCount_ = 0;
        sourceBits_ = 8;
        sourceCmyk_ = false;
        lastError_.clear();
        // Known from the decoder's start: rows passed on as they come carry it in their header.
        formatId_ = c->id;
        if (c->decode(data, *this, params)) {
            lastError_.clear();
            return true;
        }
        if (firstError.empty())
            firstError = std::string(c->name) + ": " + (lastError_.empty() ? "cannot decode" : lastError_);
        if (Aborted() || released) break;
    }
    formatId_ = formerId;
    Clear();
    return Fail(firstError);
}

EncodeParams Image::OwnEncodeParams(const Codec& codec) const {
    EncodeParams params;
    params.codec = codec_;
    if (codec.holdsIcc) params.iccProfile = icc_;
    return params;
}

bool Image::Encode(std::vector<uint8_t>& out, int formatId) const {
    const Codec* c = CodecForId(formatId);
    if (!c || !c->encode) return Fail("this format cannot be written");
    if (!IsValid()) return Fail("no image to write");
    // Cleared only now, so a refusal above leaves the caller's buffer alone.
    out.clear();
    return c->encode(*this, out, OwnEncodeParams(*c));
}

namespace {

/// Why an encoder failed, for a write's outcome: its message, or a general one.
std::string EncodeFailure(const Image& image) {
    return image.LastError().empty() ? "the picture could not be encoded" : image.LastError();
}

} // namespace

// Writes in one of two ways. A ring consumer whose codec reads its rows once is encoded straight
// into the file, piece by piece through params.sink; otherwise the whole output is built in memory
// and then handed to SafeWrite. A caller's outcome is filled on both paths.
bool Image::SaveEncoded(const std::string& path, const Codec& codec, EncodeParams params,
                        const WriteRules& rules, WriteOutcome* outcome) const {
    WriteOutcome ignored;
    WriteOutcome& out = outcome ? *outcome : ignored;
    out = WriteOutcome{};
    if (!codec.encode) return Fail(out.error = "this format cannot be written");
    if (!IsValid()) return Fail(out.error = "no image to write");
    std::vector<uint8_t> bytes;
    if (ring_ && codec.readsRowsOnce && codec.readsRowsOnce(params.codec)) {
        SafeFileWriter file;
        const std::string opened = file.Open(path, rules);
        out = file.Outcome();
        if (!opened.empty()) return Fail(opened);
        params.sink = [&file](const uint8_t* data, size_t size) { return file.Write(data, size); };
        if (!codec.encode(*this, bytes, params)) {
            out.result = WriteResult::Failed;
            // A file error goes before the encoder's message, since the encoder may have failed
            // only because its sink did.
            out.error = !file.Error().empty() ? file.Error() : EncodeFailure(*this);
            return file.Error().empty() ? false : Fail(file.Error());
        }
        const std::string why = file.Commit();
        out = file.Outcome();
        return why.empty() || Fail(why);
    }
    if (!codec.encode(*this, bytes, params)) {
        out.error = EncodeFailure(*this);
        return false;
    }
    out = SafeWrite(path, bytes, rules);
    return out.error.empty() || Fail(out.error);
}

bool Image::Save(const std::string& path, int formatId, const WriteRules& rules,
                 WriteOutcome* outcome) const {
    const Codec* c = CodecForId(formatId);
    if (!c || !c->encode) {
        if (outcome) *outcome = {WriteResult::Failed, "this format cannot be written", {}};
        return Fail("this format cannot be written");
    }
    return SaveEncoded(path, *c, OwnEncodeParams(*c), rules, outcome);
}

Rgba Image::GetPixelColor(int x, int y) const {
    if (!IsValid() || x < 0 || y < 0 || x >= width_ || y >= height_) return Rgba{0, 0, 0, 0};
    // y counts from the bottom while rows are stored from the top: in a picture 100 high, y = 0 is
    // row 99.
    int row = height_ - 1 - y;
    Rgba c;
    if (bpp_ == 48) {
        const uint16_t* p = Row16(row) + size_t(x) * 3;
        c = Rgba{uint8_t(p[0] >> 8), uint8_t(p[1] >> 8), uint8_t(p[2] >> 8), 255};
        if (HasAlpha()) c.a = uint8_t(AlphaRow16(row)[x] >> 8);
        return c;
    }
    if (bpp_ == 24) {
        const uint8_t* p = Row(row) + size_t(x) * 3;
        c = Rgba{p[0], p[1], p[2], 255};
    } else {
        uint8_t i = Row(row)[x];
        // An index past the palette reads as opaque black. Otherwise the entry's own alpha counts,
        // unless the alpha channel replaces it below.
        c = i < palette_.size() ? palette_[i] : Rgba{0, 0, 0, 255};
    }
    if (HasAlpha()) c.a = AlphaRow(row)[x];
    return c;
}

void Image::SetPixelColor(int x, int y, Rgba c) {
    if (!IsValid() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    int row = height_ - 1 - y;
    if (bpp_ == 48) {
        uint16_t* p = Row16(row) + size_t(x) * 3;
        // Multiplying by 257 spreads a byte over 16 bits, 255 to 65535 and 0x12 to 0x1212, so
        // GetPixelColor's shift returns the same byte. c.a is not stored at any depth.
        p[0] = uint16_t(c.r * 257), p[1] = uint16_t(c.g * 257), p[2] = uint16_t(c.b * 257);
    } else if (bpp_ == 24) {
        uint8_t* p = Row(row) + size_t(x) * 3;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    } else {
        Row(row)[x] = NearestIndex(c);
    }
}

uint8_t Image::GetPixelIndex(int x, int y) const {
    if (!IsValid() || bpp_ > 8 || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return Row(height_ - 1 - y)[x];
}

void Image::SetPixelIndex(int x, int y, uint8_t index) {
    if (!IsValid() || bpp_ > 8 || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    Row(height_ - 1 - y)[x] = index;
}

// Picks the smallest squared distance in red, green and blue; alpha is ignored. The first of equal
// entries wins, and an empty palette gives 0.
uint8_t Image::NearestIndex(Rgba c) const {
    int best = 0;
    long bestDist = LONG_MAX;
    for (size_t i = 0; i < palette_.size(); ++i) {
        const Rgba& p = palette_[i];
        long dr = long(p.r) - c.r, dg = long(p.g) - c.g, db = long(p.b) - c.b;
        long d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = int(i);
            if (d == 0) break;
        }
    }
    return uint8_t(best);
}

int Image::TransparentIndex() const {
    for (size_t i = 0; i < palette_.size(); ++i)
        if (palette_[i].a == 0) return int(i);
    return -1;
}

void Image::AlphaCreate() {
    if (!IsValid()) return;
    const size_t bytes = AlphaStride() * size_t(height_);
    ReserveAdvised(alpha_, bytes);
    // Bytes of 255 mean opaque at either width: two of them make the 16-bit value 65535.
    alpha_.assign(bytes, 255);
}

bool Image::ReduceTo8() {
    if (bpp_ != 48) return true;
    const size_t samples = size_t(width_) * size_t(height_) * 3;
    // Built beside the old buffers, so running out of memory leaves the 48-bit picture whole.
    std::vector<uint8_t> pixels, alpha;
    try {
        ReserveAdvised(pixels, samples);
        pixels.resize(samples);
        if (HasAlpha()) alpha.resize(size_t(width_) * size_t(height_));
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    const uint16_t* s = reinterpret_cast<const uint16_t*>(pixels_.data());
    for (size_t i = 0; i < samples; ++i) pixels[i] = uint8_t(s[i] >> 8);
    const uint16_t* a = reinterpret_cast<const uint16_t*>(alpha_.data());
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(a[i] >> 8);
    pixels_ = std::move(pixels);
    alpha_ = std::move(alpha);
    // Must change together with the buffers, which now hold one byte per sample.
    bpp_ = 24;
    return true;
}

} // namespace imaging
