// GIF codec. Reading goes through giflib record by record, so a frame deep in an animation is
// reached by skipping the compressed data of the frames before it, and the frame count costs
// no decompression. Writing is our own: giflib's encoder offers only plain LZW, and the
// program also writes uncompressed and run-length GIFs, which are LZW streams shaped so that
// every decoder reads them.
#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace imaging {

namespace {

// ---------------------------------------------------------------------------------------
// Reading

struct MemorySource {
    ByteSpan data;
    size_t pos = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
    auto* src = static_cast<MemorySource*>(gif->UserData);
    if (length <= 0) return 0;
    size_t left = src->pos < src->data.size() ? src->data.size() - src->pos : 0;
    size_t n = std::min(left, size_t(length));
    if (n) std::memcpy(buffer, src->data.data() + src->pos, n);
    src->pos += n;
    return int(n);
}

/// Owns the giflib handle so every return path closes it.
class GifReader {
  public:
    explicit GifReader(ByteSpan data) : source_{data, 0} {
        gif_ = DGifOpen(&source_, ReadFromMemory, &openError_);
    }
    ~GifReader() {
        if (gif_) {
            int err = 0;
            DGifCloseFile(gif_, &err);
        }
    }
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    GifFileType* Get() const { return gif_; }
    std::string OpenError() const { return Message(openError_); }
    std::string LastError() const { return Message(gif_ ? gif_->Error : 0); }

  private:
    static std::string Message(int code) {
        // Running out of bytes is by far the most common cause; say so plainly.
        if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON)
            return "truncated file";
        const char* text = GifErrorString(code);
        return text ? std::string("bad GIF data: ") + text : std::string("bad GIF data");
    }
    MemorySource source_;
    GifFileType* gif_ = nullptr;
    int openError_ = 0;
};

/// Depth that holds a colour table of `count` entries: the writers pack by it, so a
/// two-colour GIF comes back as a 1-bit image and a 16-colour one as 4 bits.
int BppForColors(int count) {
    if (count <= 2) return 1;
    if (count <= 16) return 4;
    return 8;
}

/// Skips the remaining compressed blocks of the current image.
bool SkipImageData(GifFileType* gif) {
    GifByteType* block = nullptr;
    do {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    } while (block != nullptr);
    return true;
}

/// Skips a whole image's compressed data without decompressing it.
bool SkipImage(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    if (block == nullptr) return true;
    return SkipImageData(gif);
}

/// The row of the frame that the n-th decoded line belongs to.
int InterlacedRow(int line, int height) {
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        int rows =
            kStart[pass] < height ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (line < rows) return kStart[pass] + line * kStep[pass];
        line -= rows;
    }
    return -1;
}

std::vector<Rgba> PaletteFrom(const ColorMapObject* map) {
    std::vector<Rgba> palette;
    if (map && map->Colors && map->ColorCount > 0) {
        int n = std::min(map->ColorCount, 256);
        palette.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            palette.push_back(
                Rgba{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255});
    } else {
        // No colour table at all: a gray ramp keeps the indices visible and in range.
        palette.resize(256);
        for (int i = 0; i < 256; ++i)
            palette[size_t(i)] = Rgba{uint8_t(i), uint8_t(i), uint8_t(i), 255};
    }
    return palette;
}

bool Sniff(ByteSpan data) {
    return data.size() >= 6 && std::memcmp(data.data(), "GIF8", 4) == 0 &&
           (data[4] == '7' || data[4] == '9') && data[5] == 'a';
}

// The requested frame is drawn over a canvas of the logical screen size. Frames are not
// composed on top of one another: each frame is shown as if the previous one had been
// restored to the background, which is exact for animations of whole frames and keeps any
// frame reachable without decoding the ones before it. Outside the frame the canvas takes
// the frame's transparent index when it has one, else the background index (when it names a
// colour of the frame's table), else index 0.
bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    if (data.size() < 13) return image.Fail("truncated file");
    GifReader reader(data);
    GifFileType* gif = reader.Get();
    if (!gif) return image.Fail(reader.OpenError());

    const int screenW = gif->SWidth, screenH = gif->SHeight;
    if (screenW <= 0 || screenH <= 0) return image.Fail("bad header: zero screen size");
    if (params.headerOnly) {
        image.SetHeader(screenW, screenH,
                        gif->SColorMap ? BppForColors(gif->SColorMap->ColorCount) : 8);
        return true;
    }
    std::string why = CheckImageSize(screenW, screenH, 1);
    if (!why.empty()) return image.Fail(why);
    if (params.frameIndex < 0) return image.Fail("no such frame");

    const int maxFrames = std::max(1, CurrentLimits().maxFrames);
    int frames = 0;
    bool decoded = false;
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    bool haveGcb = false;
    std::vector<GifPixelType> line;

    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            // A damaged tail after the frame we wanted still leaves a good picture.
            if (decoded) break;
            return image.Fail(reader.LastError());
        }
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
                if (decoded) break;
                return image.Fail(reader.LastError());
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                haveGcb = DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK;
            }
            while (ext != nullptr) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    if (decoded) break;
                    return image.Fail(reader.LastError());
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            if (decoded) break;
            return image.Fail("bad GIF data: unknown record");
        }

        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            if (decoded) break;
            return image.Fail(reader.LastError());
        }
        const int index = frames++;
        if (index != params.frameIndex) {
            if (!SkipImage(gif)) {
                if (decoded) {
                    --frames; // the damaged frame is not counted
                    break;
                }
                return image.Fail(reader.LastError());
            }
        } else {
            const GifImageDesc& desc = gif->Image;
            const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
            std::vector<Rgba> palette = PaletteFrom(map);
            const int colors = int(palette.size());
            if (!image.Create(screenW, screenH, BppForColors(colors))) return false;

            int transparent = -1;
            if (haveGcb) {
                image.SetFrameDelay(gcb.DelayTime);
                if (gcb.TransparentColor >= 0 && gcb.TransparentColor < colors) {
                    transparent = gcb.TransparentColor;
                    palette[size_t(transparent)].a = 0;
                }
            }
            image.SetPalette(palette);

            int fill = 0;
            if (transparent >= 0)
                fill = transparent;
            else if (!desc.ColorMap && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < colors)
                fill = gif->SBackGroundColor;
            std::fill(image.Pixels().begin(), image.Pixels().end(), uint8_t(fill));

            const int fw = desc.Width, fh = desc.Height;
            if (fw > 0 && fh > 0) {
                line.assign(size_t(fw), 0);
                // Only the part of the frame that lies on the screen is kept (clipped).
                const int x0 = std::max(0, desc.Left), x1 = std::min(screenW, desc.Left + fw);
                bool stoppedEarly = false;
                bool cutShort = false;
                for (int n = 0; n < fh; ++n) {
                    // Pixels the data never reaches keep the canvas colour.
                    std::fill(line.begin(), line.end(), GifPixelType(fill));
                    if (DGifGetLine(gif, line.data(), fw) == GIF_ERROR) {
                        // A file cut inside the picture shows what was decoded (the line
                        // in hand too, as far as the data went), as viewers do. giflib reads
                        // whole sub-blocks, so a cut drops the rest of its sub-block. Damaged
                        // codes (an end code before the last pixel among them), and a cut
                        // before the first line, still fail.
                        if (n == 0 || gif->Error != D_GIF_ERR_READ_FAILED)
                            return image.Fail(reader.LastError());
                        cutShort = true;
                    }
                    const int fy = desc.Interlace ? InterlacedRow(n, fh) : n;
                    const int y = desc.Top + fy;
                    if (y >= 0 && y < screenH && x0 < x1) {
                        uint8_t* row = image.Row(y);
                        for (int x = x0; x < x1; ++x) {
                            GifPixelType v = line[size_t(x - desc.Left)];
                            row[x] = v < colors ? v : 0; // indices past the table map to 0
                        }
                    }
                    if (cutShort) {
                        image.AddWarning("GIF data cut short in line " + std::to_string(n + 1) +
                                         " of " + std::to_string(fh) +
                                         ": the rest shows the background");
                        break;
                    }
                    if (!image.ReportRow(n, fh)) return image.Fail("cancelled");
                    // Rows below the screen of a plain frame need not be decompressed.
                    if (!desc.Interlace && y >= screenH - 1 && n + 1 < fh) {
                        stoppedEarly = true;
                        break;
                    }
                }
                if (cutShort || (stoppedEarly && !SkipImageData(gif))) {
                    decoded = true;
                    break;
                }
            } else if (!SkipImage(gif)) {
                return image.Fail(reader.LastError());
            }
            decoded = true;
        }
        haveGcb = false;
        gcb = GraphicsControlBlock{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        if (frames >= maxFrames) break;
    }

    if (!decoded) {
        if (frames == 0) return image.Fail("no image in the file");
        return image.Fail("no such frame");
    }
    image.SetFrameCount(frames);
    return true;
}

// ---------------------------------------------------------------------------------------
// Writing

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

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params) {
    if (!image.IsPaletted())
        return image.Fail("GIF holds at most 256 colours: reduce the image to 8 bits first");
    if (image.Width() > 0xFFFF || image.Height() > 0xFFFF)
        return image.Fail("image too large for GIF");
    if (params.codec.gifCompression < 0 || params.codec.gifCompression > 2) return image.Fail("unknown GIF compression option");

    // The colour table has as many entries as the depth allows, so a 1-, 4- or 8-bit image
    // reads back at its own depth; entries past the palette are black.
    const int bits = image.Bpp() <= 1 ? 1 : image.Bpp() <= 4 ? 4 : 8;
    const int tableSize = 1 << bits;
    std::vector<Rgba> palette = image.Palette();
    if (palette.size() > size_t(tableSize)) palette.resize(size_t(tableSize));
    const int minCodeSize = std::max(2, bits);
    int transparent = -1;
    for (size_t i = 0; i < palette.size() && transparent < 0; ++i)
        if (palette[i].a == 0) transparent = int(i);

    // An alpha plane can only survive as GIF's one transparent index: pixels below half
    // opacity take the palette's transparent entry, or else an index no pixel uses.
    int clearIndex = -1;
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
                    used[row[x] < tableSize ? row[x] : 0] = true;
            }
        }
        if (anyClear && transparent < 0) {
            for (int i = tableSize - 1; i >= 0 && transparent < 0; --i)
                if (!used[size_t(i)]) transparent = i;
        }
        if (anyClear && transparent >= 0) clearIndex = transparent;
    }

    out.clear();
    for (char ch : std::string_view("GIF89a"))
        out.push_back(uint8_t(ch));
    PutU16LE(out, uint32_t(image.Width()));
    PutU16LE(out, uint32_t(image.Height()));
    PutU8(out, 0x80u | uint32_t((bits - 1) << 4) | uint32_t(bits - 1)); // global table, its size
    PutU8(out,
          transparent >= 0 && transparent < tableSize ? uint32_t(transparent) : 0u); // background
    PutU8(out, 0); // square pixels
    for (int i = 0; i < tableSize; ++i) {
        Rgba p = i < int(palette.size()) ? palette[size_t(i)] : Rgba{0, 0, 0, 255};
        out.push_back(p.r);
        out.push_back(p.g);
        out.push_back(p.b);
    }

    const int delay = std::clamp(image.FrameDelay(), 0, 0xFFFF);
    if ((transparent >= 0 && transparent < tableSize) || delay > 0) {
        const bool hasTransparent = transparent >= 0 && transparent < tableSize;
        PutU8(out, 0x21);
        PutU8(out, 0xF9);
        PutU8(out, 0x04);
        PutU8(out, hasTransparent ? 0x01u : 0x00u);
        PutU16LE(out, uint32_t(delay));
        PutU8(out, hasTransparent ? uint32_t(transparent) : 0u);
        PutU8(out, 0);
    }

    PutU8(out, 0x2C);
    PutU16LE(out, 0);
    PutU16LE(out, 0);
    PutU16LE(out, uint32_t(image.Width()));
    PutU16LE(out, uint32_t(image.Height()));
    PutU8(out, 0); // no local table, not interlaced
    PutU8(out, uint32_t(minCodeSize));

    PixelStream pixels(image, tableSize, clearIndex);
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
    PutU8(out, 0x3B);
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"Graphics Interchange Format(*.gif)", nullptr}};
constexpr CodecChoice kCompressions[] = {
    {0, "lzw", "Default: LZW", 1138, 5021}, {1, "none", "None", 1141, 5022}, {2, "rle", "RLE", 1142, 5023}};
constexpr CodecSetting kSettings[] = {
    {.field = &CodecOptions::gifCompression, .storeKey = "gif", .cliOption = "--gif", .cliHelp = "GIF compression",
     .choices = kCompressions}};
} // namespace

const Codec kGifCodec = {.id = kFormatGif, .name = "GIF", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = Encode, .extensions = "gif", .writes = kWritesPalette | kWritesGray, .filters = kFilters,
                         .outputRow = 2, .outputName = "Graphics Interchange Format(*.gif)",
                         .optionsCaption = "GIF Option", .optionsCaptionKey = 5002, .settings = kSettings};

} // namespace imaging
