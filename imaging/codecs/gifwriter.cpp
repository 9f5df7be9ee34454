// SPDX-License-Identifier: GPL-3.0-or-later
// Writing GIF is our own: giflib's encoder offers only plain LZW, and the program also writes
// uncompressed and run-length GIFs, which are LZW streams shaped so that every decoder reads
// them.
#include "gif.h"

#include "../bytereader.h"
#include "../codec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

namespace {

constexpr int kMaxCodes = 4096; // twelve-bit codes at most

/// Packs codes of varying width, least significant bit first, into 255-byte sub-blocks,
/// and mirrors the decoder's own bookkeeping so the code width always agrees with it.
class CodeWriter {
  public:
    CodeWriter(std::vector<uint8_t>& out, int minCodeSize)
        : out_(out), minCodeSize_(minCodeSize), clearCode_(1 << minCodeSize),
          endCode_(clearCode_ + 1) {
        ResetWidth();
    }

    int Width() const { return width_; }
    int ClearCode() const { return clearCode_; }
    int FirstFree() const { return endCode_ + 1; }
    /// The decoder's count: first free code plus the codes it has read since the last clear.
    /// Its code width grows once this passes 2^width.
    int Running() const { return running_; }

    void Clear() {
        Put(clearCode_);
        ResetWidth();
    }
    void Data(int code) {
        Put(code);
        if (running_ < kMaxCodes + 1 && ++running_ > (1 << width_) && width_ < 12) ++width_;
    }
    void Finish() {
        Put(endCode_);
        if (bitCount_ > 0) block_.push_back(uint8_t(bits_ & 0xFF));
        bits_ = 0;
        bitCount_ = 0;
        Flush();
        out_.push_back(0); // block terminator
    }

  private:
    void ResetWidth() {
        width_ = minCodeSize_ + 1;
        running_ = endCode_ + 1;
    }
    void Put(int code) {
        bits_ |= uint32_t(code) << bitCount_;
        bitCount_ += width_;
        while (bitCount_ >= 8) {
            block_.push_back(uint8_t(bits_ & 0xFF));
            bits_ >>= 8;
            bitCount_ -= 8;
            if (block_.size() == 255) Flush();
        }
    }
    void Flush() {
        if (block_.empty()) return;
        out_.push_back(uint8_t(block_.size()));
        out_.insert(out_.end(), block_.begin(), block_.end());
        block_.clear();
    }

    std::vector<uint8_t>& out_;
    std::vector<uint8_t> block_;
    const int minCodeSize_;
    const int clearCode_;
    const int endCode_;
    int width_ = 0;
    int running_ = 0;
    uint32_t bits_ = 0;
    int bitCount_ = 0;
};

/// Pixel source walking the image rows top to bottom, clamping indices to the table. With
/// `clearIndex` set, pixels whose alpha is below half take that (transparent) index.
class PixelStream {
  public:
    PixelStream(const Image& image, int tableSize, int clearIndex)
        : image_(image), tableSize_(tableSize), clearIndex_(clearIndex) {}
    bool Next(uint8_t& value) {
        if (y_ >= image_.Height()) return false;
        uint8_t v = image_.Row(y_)[x_];
        value = v < tableSize_ ? v : 0;
        if (clearIndex_ >= 0 && image_.AlphaRow(y_)[x_] < 128) value = uint8_t(clearIndex_);
        if (++x_ == image_.Width()) {
            x_ = 0;
            ++y_;
        }
        return true;
    }
    /// Row index for progress reporting.
    int Row() const { return y_; }

  private:
    const Image& image_;
    int tableSize_;
    int clearIndex_;
    int x_ = 0;
    int y_ = 0;
};

/// Open-addressed table of (prefix code, byte) -> code for the LZW writer.
class StringTable {
  public:
    StringTable() { Reset(); }
    void Reset() { std::fill(keys_.begin(), keys_.end(), -1); }
    int Find(int prefix, uint8_t c) const {
        int32_t key = (prefix << 8) | c;
        for (size_t i = Hash(key);; i = (i + 1) & kMask) {
            if (keys_[i] == key) return codes_[i];
            if (keys_[i] < 0) return -1;
        }
    }
    void Add(int prefix, uint8_t c, int code) {
        int32_t key = (prefix << 8) | c;
        size_t i = Hash(key);
        while (keys_[i] >= 0)
            i = (i + 1) & kMask;
        keys_[i] = key;
        codes_[i] = uint16_t(code);
    }

  private:
    static constexpr size_t kSize = 1 << 13; // twice the codes: short probe chains
    static constexpr size_t kMask = kSize - 1;
    static size_t Hash(int32_t key) { return (size_t(key) * 2654435761u >> 7) & kMask; }
    std::array<int32_t, kSize> keys_;
    std::array<uint16_t, kSize> codes_{};
};

/// Classic LZW: the longest known string is sent, then extended by one byte. A full table
/// (4096 codes) is answered with a clear code, which starts a fresh table.
bool WriteLzw(const Image& image, PixelStream& pixels, CodeWriter& w) {
    StringTable table;
    int next = w.FirstFree();
    w.Clear();
    uint8_t c = 0;
    if (!pixels.Next(c)) return true;
    int prefix = c;
    int lastRow = -1;
    while (pixels.Next(c)) {
        int code = table.Find(prefix, c);
        if (code >= 0) {
            prefix = code;
            continue;
        }
        w.Data(prefix);
        if (next < kMaxCodes) {
            table.Add(prefix, c, next++);
        } else {
            w.Clear();
            table.Reset();
            next = w.FirstFree();
        }
        prefix = c;
        if (pixels.Row() != lastRow) {
            lastRow = pixels.Row();
            if (!image.ReportRow(std::min(lastRow, image.Height() - 1), image.Height()))
                return false;
        }
    }
    w.Data(prefix);
    return true;
}

/// Every pixel is sent as its own code. A clear code comes before the decoder's code width
/// would grow, so all codes keep the minimum width: no compression, yet a valid LZW stream.
bool WriteUncompressed(const Image& image, PixelStream& pixels, CodeWriter& w) {
    const int limit = 1 << w.Width();
    w.Clear();
    uint8_t c = 0;
    int lastRow = -1;
    while (pixels.Next(c)) {
        if (w.Running() + 1 > limit) w.Clear();
        w.Data(c);
        if (pixels.Row() != lastRow) {
            lastRow = pixels.Row();
            if (!image.ReportRow(std::min(lastRow, image.Height() - 1), image.Height()))
                return false;
        }
    }
    return true;
}

/// Runs of one index are sent as a literal followed by codes for ever longer repeats of it:
/// each such code is the one the decoder is about to define, which it reads as "the previous
/// string plus its first pixel" (so 1, 2, 3, ... pixels). What is left of a run shorter than
/// the next step is sent as the code already made for that length. Clear codes keep every
/// code at the minimum width, so the stream is plain LZW that any decoder reads.
bool WriteRunLength(const Image& image, PixelStream& pixels, CodeWriter& w) {
    const int limit = 1 << w.Width();
    int nextFree = w.FirstFree(); // the decoder's next definition
    bool first = true;            // the first code after a clear defines nothing
    auto clear = [&] {
        w.Clear();
        nextFree = w.FirstFree();
        first = true;
    };
    auto emit = [&](int code) {
        if (!first) ++nextFree;
        first = false;
        w.Data(code);
    };
    auto room = [&] { return w.Running() + 1 <= limit; };

    clear();
    uint8_t c = 0;
    bool have = pixels.Next(c);
    int lastRow = -1;
    while (have) {
        const uint8_t value = c;
        long run = 1;
        while ((have = pixels.Next(c)) && c == value)
            ++run;

        while (run > 0) {
            if (!room()) clear();
            emit(value); // the run starts with a literal
            --run;
            int chainStart = -1; // code of the two-pixel repeat in this chain
            int length = 2;
            while (run >= length && room()) {
                if (chainStart < 0) chainStart = nextFree;
                emit(nextFree); // defines value repeated `length` times
                run -= length;
                ++length;
            }
            if (run > 0 && run < length && room()) {
                if (run >= 2)
                    emit(chainStart + int(run) - 2); // made earlier in this chain
                else
                    emit(value);
                run = 0;
            }
            // Otherwise the table room ran out: the loop clears and starts a new chain.
        }
        if (pixels.Row() != lastRow) {
            lastRow = pixels.Row();
            if (!image.ReportRow(std::min(lastRow, image.Height() - 1), image.Height()))
                return false;
        }
    }
    return true;
}


/// A picture's colour table as GIF stores it: as many entries as its depth allows, so that a
/// 1-, 4- or 8-bit image reads back at its own depth (entries past the palette are black), and
/// the entry its transparent pixels take.
struct ColourTable {
    int bits = 8;
    int size = 256;
    std::vector<Rgba> palette;
    int transparent = -1; ///< the transparent entry, or -1
    int clearIndex = -1;  ///< the entry pixels below half opacity take, or -1
};

ColourTable TableOf(const Image& image) {
    ColourTable t;
    t.bits = image.Bpp() <= 1 ? 1 : image.Bpp() <= 4 ? 4 : 8;
    t.size = 1 << t.bits;
    t.palette = image.Palette();
    if (t.palette.size() > size_t(t.size)) t.palette.resize(size_t(t.size));
    for (size_t i = 0; i < t.palette.size() && t.transparent < 0; ++i)
        if (t.palette[i].a == 0) t.transparent = int(i);
    // An alpha plane can only survive as GIF's one transparent index: pixels below half
    // opacity take the palette's transparent entry, or else an index no pixel uses.
    if (image.HasAlpha()) {
        bool anyClear = false;
        std::array<bool, 256> used{};
        for (int y = 0; y < image.Height(); ++y) {
            const uint8_t* row = image.Row(y);
            const uint8_t* alpha = image.AlphaRow(y);
            for (int x = 0; x < image.Width(); ++x) {
                if (alpha[x] < 128)
                    anyClear = true;
                else
                    used[row[x] < t.size ? row[x] : 0] = true;
            }
        }
        if (anyClear && t.transparent < 0) {
            for (int i = t.size - 1; i >= 0 && t.transparent < 0; --i)
                if (!used[size_t(i)]) t.transparent = i;
        }
        if (anyClear && t.transparent >= 0) t.clearIndex = t.transparent;
    }
    if (t.transparent >= t.size) t.transparent = -1;
    return t;
}

void PutTable(std::vector<uint8_t>& out, const ColourTable& t) {
    for (int i = 0; i < t.size; ++i) {
        Rgba p = i < int(t.palette.size()) ? t.palette[size_t(i)] : Rgba{0, 0, 0, 255};
        out.push_back(p.r);
        out.push_back(p.g);
        out.push_back(p.b);
    }
}

bool SameColours(const ColourTable& a, const ColourTable& b) {
    if (a.size != b.size || a.palette.size() != b.palette.size()) return false;
    for (size_t i = 0; i < a.palette.size(); ++i)
        if (a.palette[i].r != b.palette[i].r || a.palette[i].g != b.palette[i].g || a.palette[i].b != b.palette[i].b)
            return false;
    return true;
}

void PutControl(std::vector<uint8_t>& out, int disposal, int delay, int transparent) {
    PutU8(out, 0x21);
    PutU8(out, 0xF9);
    PutU8(out, 0x04);
    PutU8(out, uint32_t(disposal << 2) | (transparent >= 0 ? 0x01u : 0x00u));
    PutU16LE(out, uint32_t(delay));
    PutU8(out, transparent >= 0 ? uint32_t(transparent) : 0u);
    PutU8(out, 0);
}

/// A picture block: its descriptor (with its own colour table when `local` is set) and its LZW
/// stream as params.codec.gifCompression asks.
bool PutPicture(const Image& image, const ColourTable& t, const ColourTable* local, std::vector<uint8_t>& out,
                const EncodeParams& params) {
    const int minCodeSize = std::max(2, t.bits);
    PutU8(out, 0x2C);
    PutU16LE(out, 0);
    PutU16LE(out, 0);
    PutU16LE(out, uint32_t(image.Width()));
    PutU16LE(out, uint32_t(image.Height()));
    PutU8(out, local ? 0x80u | uint32_t(local->bits - 1) : 0u); // not interlaced
    if (local) PutTable(out, *local);
    PutU8(out, uint32_t(minCodeSize));

    PixelStream pixels(image, t.size, t.clearIndex);
    CodeWriter writer(out, minCodeSize);
    bool ok = false;
    switch (params.codec.gifCompression) {
    case 0:
        ok = WriteLzw(image, pixels, writer);
        break;
    case 1:
        ok = WriteUncompressed(image, pixels, writer);
        break;
    default:
        ok = WriteRunLength(image, pixels, writer);
        break;
    }
    if (!ok) return image.Fail("cancelled");
    writer.Finish();
    return true;
}

} // namespace

bool EncodeGif(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params) {
    std::vector<const Image*> frames{&image};
    for (const auto& frame : image.MoreFrames()) frames.push_back(frame.get());
    for (const Image* frame : frames) {
        if (!frame->IsPaletted())
            return image.Fail("GIF holds at most 256 colours: reduce the image to 8 bits first");
        if (frame->Width() > image.Width() || frame->Height() > image.Height())
            return image.Fail("an animation's frames must not be larger than its first");
    }
    if (image.Width() > 0xFFFF || image.Height() > 0xFFFF)
        return image.Fail("image too large for GIF");
    if (params.codec.gifCompression < 0 || params.codec.gifCompression > 2) return image.Fail("unknown GIF compression option");

    const ColourTable first = TableOf(image);
    out.clear();
    for (char ch : std::string_view("GIF89a"))
        out.push_back(uint8_t(ch));
    PutU16LE(out, uint32_t(image.Width()));
    PutU16LE(out, uint32_t(image.Height()));
    PutU8(out, 0x80u | uint32_t((first.bits - 1) << 4) | uint32_t(first.bits - 1)); // global table, its size
    PutU8(out, first.transparent >= 0 ? uint32_t(first.transparent) : 0u);           // background
    PutU8(out, 0); // square pixels
    PutTable(out, first);

    if (frames.size() == 1) {
        const int delay = std::clamp(image.FrameDelay(), 0, 0xFFFF);
        if (first.transparent >= 0 || delay > 0) PutControl(out, 0, delay, first.transparent);
        if (!PutPicture(image, first, nullptr, out, params)) return false;
        PutU8(out, 0x3B);
        return true;
    }

    // An animation: how often it plays (once needs no extension; the count is of repeats).
    const int plays = image.LoopCount();
    if (plays != 1) {
        const uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01};
        out.insert(out.end(), std::begin(loop), std::end(loop));
        PutU16LE(out, uint32_t(plays == 0 ? 0 : std::min(plays - 1, 0xFFFF)));
        PutU8(out, 0);
    }
    // Each frame is a whole picture: where any has transparent pixels, every frame is cleared
    // away before the next, so that none shows through another's transparency.
    std::vector<ColourTable> tables;
    bool anyClear = false;
    for (const Image* frame : frames) {
        tables.push_back(frame == &image ? first : TableOf(*frame));
        anyClear = anyClear || tables.back().transparent >= 0;
    }
    const int disposal = anyClear ? 2 : 1;
    for (size_t i = 0; i < frames.size(); ++i) {
        const ColourTable& t = tables[i];
        // Hundredths of a second, rounded: 85 ms is 9.
        const int delay = std::clamp((frames[i]->FrameDelayMs() + 5) / 10, 0, 0xFFFF);
        PutControl(out, disposal, delay, t.transparent);
        const bool local = i > 0 && !SameColours(t, first);
        if (!PutPicture(*frames[i], t, local ? &t : nullptr, out, params)) return image.Fail(frames[i]->LastError());
    }
    PutU8(out, 0x3B);
    return true;
}

} // namespace imaging
