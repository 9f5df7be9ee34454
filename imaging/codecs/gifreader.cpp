// SPDX-License-Identifier: GPL-3.0-or-later
// Reading GIF through giflib, record by record, so a frame deep in an animation is reached by
// skipping the compressed data of the frames before it, and the frame count costs no
// decompression.
#include "gif.h"
#include "giflzw.h"

#include "../codec.h"
#include "../limits.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

namespace imaging {

namespace {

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

/// Skips a whole image's compressed data without decompressing it.
bool SkipImage(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block != nullptr)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    return true;
}

/// A picture's image data: its LZW code size and its sub-blocks joined.
struct ImageData {
    int codeSize = 0;
    std::vector<uint8_t> bytes;
    bool cut = false; ///< the file ends inside it (only whole sub-blocks are kept, as Pillow
                      ///< keeps them)
};

/// Reads the image data of the picture whose descriptor giflib has just read. False (with
/// giflib's error) when it is damaged other than by the end of the file.
bool ReadImageData(GifFileType* gif, ImageData& data) {
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &data.codeSize, &block) == GIF_ERROR) {
        data.cut = gif->Error == D_GIF_ERR_READ_FAILED;
        return data.cut;
    }
    while (block != nullptr) {
        data.bytes.insert(data.bytes.end(), block + 1, block + 1 + block[0]);
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
            data.cut = gif->Error == D_GIF_ERR_READ_FAILED;
            return data.cut;
        }
    }
    return true;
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

} // namespace

namespace {

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; ///< [x0, x1) x [y0, y1), on the screen
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
    bool Overlaps(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

/// The frame being put together from its picture blocks.
class FrameCanvas {
  public:
    FrameCanvas(Image& image, int screenW, int screenH) : image_(image), w_(screenW), h_(screenH) {}

    /// The first block: the canvas takes its colours (and transparent entry) and is filled
    /// with the transparent entry, else the background entry when the block's table is the
    /// screen's, else entry 0.
    bool Start(std::vector<Rgba> palette, int transparent, int background) {
        if (!image_.Create(w_, h_, BppForColors(int(palette.size())))) return false;
        if (transparent >= 0) palette[size_t(transparent)].a = 0;
        palette_ = palette;
        image_.SetPalette(palette);
        transparentFill_ = transparent >= 0;
        const int fill = transparent >= 0 ? transparent : background;
        std::fill(image_.Pixels().begin(), image_.Pixels().end(), uint8_t(fill));
        return true;
    }

    /// Draws a block's row of indices at screen row y from column `left`, clipped. The first
    /// block writes every index; later ones leave their transparent pixels out and, when their
    /// colours are not the canvas's, turn the canvas into true colour.
    bool Draw(int y, int left, const uint8_t* indices, int count, const std::vector<Rgba>& palette,
              int transparent, bool first) {
        if (y < 0 || y >= h_) return true;
        const int x0 = std::max(0, left), x1 = std::min(w_, left + count);
        if (x0 >= x1) return true;
        const int colors = int(palette.size());
        if (!first && !trueColour_ && !SameColours(palette) && !ToTrueColour()) return false;
        uint8_t* row = image_.Row(y);
        uint8_t* alpha = image_.HasAlpha() ? image_.AlphaRow(y) : nullptr;
        for (int x = x0; x < x1; ++x) {
            const int v = indices[x - left];
            if (!first && v == transparent) continue;
            const int index = v < colors ? v : 0; // indices past the table map to entry 0
            if (trueColour_) {
                const Rgba c = palette[size_t(index)];
                row[3 * x] = c.r, row[3 * x + 1] = c.g, row[3 * x + 2] = c.b;
                alpha[x] = 255;
            } else {
                row[x] = uint8_t(index);
                if (alpha) alpha[x] = 255;
            }
        }
        return true;
    }

    /// After the last block: the screen outside every block is transparent, as the viewers
    /// show a frame that does not cover the screen, when the canvas's own fill is not already.
    bool Finish(const std::vector<Rect>& drawn) {
        if (trueColour_) {
            const std::vector<uint8_t>& a = image_.Alpha();
            if (std::all_of(a.begin(), a.end(), [](uint8_t v) { return v == 255; })) image_.AlphaDelete();
        }
        for (const Rect& r : drawn)
            if (r.x0 == 0 && r.y0 == 0 && r.x1 == w_ && r.y1 == h_) return true;
        if (transparentFill_ && !trueColour_) return true;
        std::string why = CheckMemory(uint64_t(w_) * uint64_t(h_) * (image_.HasAlpha() ? 1 : 2));
        if (!why.empty()) return image_.Fail(why);
        std::vector<uint8_t> covered(size_t(w_) * size_t(h_), 0);
        for (const Rect& r : drawn)
            for (int y = r.y0; y < r.y1; ++y)
                std::fill_n(covered.begin() + long(size_t(y) * size_t(w_) + size_t(r.x0)), r.x1 - r.x0, uint8_t(1));
        if (std::find(covered.begin(), covered.end(), uint8_t(0)) == covered.end()) return true;
        if (!image_.HasAlpha()) {
            image_.AlphaCreate();
            if (!image_.HasAlpha()) return image_.Fail("out of memory");
        }
        std::vector<uint8_t>& alpha = image_.Alpha();
        for (size_t i = 0; i < covered.size(); ++i)
            if (!covered[i]) alpha[i] = 0;
        return true;
    }

  private:
    bool SameColours(const std::vector<Rgba>& palette) const {
        if (palette.size() > palette_.size()) return false;
        for (size_t i = 0; i < palette.size(); ++i)
            if (palette[i].r != palette_[i].r || palette[i].g != palette_[i].g || palette[i].b != palette_[i].b)
                return false;
        return true;
    }

    // A later block brings colours of its own: the canvas becomes RGB with alpha (the
    // transparent entry's pixels transparent, the rest opaque so far).
    bool ToTrueColour() {
        std::string why = CheckMemory(uint64_t(w_) * uint64_t(h_) * 4);
        if (!why.empty()) return image_.Fail(why);
        std::vector<uint8_t> alpha(size_t(w_) * size_t(h_));
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const uint8_t i = image_.Row(y)[x];
                alpha[size_t(y) * size_t(w_) + size_t(x)] = i < palette_.size() ? palette_[i].a : 255;
            }
        if (!image_.IncreaseBpp24()) return false;
        image_.Alpha() = std::move(alpha);
        trueColour_ = true;
        return true;
    }

    Image& image_;
    const int w_, h_;
    std::vector<Rgba> palette_;
    bool transparentFill_ = false;
    bool trueColour_ = false;
};

} // namespace

// The requested frame is drawn over a canvas of the logical screen size. Frames are not
// composed on top of one another: each frame is shown as if the previous one had been
// restored to the background, which is exact for animations of whole frames and keeps any
// frame reachable without decoding the ones before it. A frame is a picture block with its
// graphic control (timing, transparency), and the blocks after it that have none and draw only
// where the frame has not drawn yet: without a control there is no pause between them, so they
// complete one picture (a picture split in parts or tiles), while a block that draws over the
// frame is a frame of its own (an animation whose writer stored no timing). Outside its
// blocks the screen is transparent.
namespace {

bool DecodeGifFrame(ByteSpan data, Image& image, const DecodeParams& params) {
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
    int frames = 0, blocks = 0;
    std::vector<Rect> drawn;  // the blocks of the frame counted last
    std::vector<Rect> target; // the requested frame's blocks
    bool started = false;     // the requested frame's canvas exists
    bool finished = false;    // ... and no block can join it any more
    int targetWidth = 0, targetHeight = 0; // the requested frame's first block, for messages
    bool targetHasArea = false;            // one of its blocks has pixels (on the screen or not)
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    bool haveGcb = false;
    FrameCanvas canvas(image, screenW, screenH);
    std::vector<uint8_t> line;

    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            // A damaged tail after the frame we wanted still leaves a good picture.
            if (started) break;
            return image.Fail(reader.LastError());
        }
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
                if (started) break;
                return image.Fail(reader.LastError());
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                haveGcb = DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK;
            }
            bool extDamaged = false;
            while (ext != nullptr && !extDamaged)
                extDamaged = DGifGetExtensionNext(gif, &ext) == GIF_ERROR;
            if (extDamaged) {
                if (started) break;
                return image.Fail(reader.LastError());
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            if (started) break;
            return image.Fail("bad GIF data: unknown record");
        }

        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            if (started) break;
            return image.Fail(reader.LastError());
        }
        const GifImageDesc& desc = gif->Image;
        ++blocks;
        const Rect rect{std::max(0, desc.Left), std::max(0, desc.Top),
                        std::min(screenW, desc.Left + std::max(desc.Width, 0)),
                        std::min(screenH, desc.Top + std::max(desc.Height, 0))};
        bool startsFrame = frames == 0 || haveGcb;
        for (size_t i = 0; i < drawn.size() && !startsFrame; ++i)
            startsFrame = !rect.Empty() && rect.Overlaps(drawn[i]);
        if (startsFrame) {
            if (started) finished = true;
            if (frames >= maxFrames) break;
            ++frames;
            drawn.clear();
        }
        if (!rect.Empty()) drawn.push_back(rect);
        const bool wanted = frames - 1 == params.frameIndex && !finished;
        if (!wanted) {
            if (!SkipImage(gif)) {
                if (started) {
                    if (startsFrame) --frames; // the damaged frame is not counted
                    break;
                }
                return image.Fail(reader.LastError());
            }
        } else {
            const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
            std::vector<Rgba> palette = PaletteFrom(map);
            const int colors = int(palette.size());
            const int transparent =
                haveGcb && gcb.TransparentColor >= 0 && gcb.TransparentColor < colors ? gcb.TransparentColor : -1;
            const bool first = !started;
            if (!rect.Empty()) target.push_back(rect);
            targetHasArea = targetHasArea || (desc.Width > 0 && desc.Height > 0);
            if (first) {
                if (haveGcb) image.SetFrameDelay(gcb.DelayTime);
                const int background =
                    !desc.ColorMap && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < colors ? gif->SBackGroundColor
                                                                                                    : 0;
                if (!canvas.Start(palette, transparent, background)) return false;
                started = true;
                targetWidth = desc.Width, targetHeight = desc.Height;
            }
            ImageData picture;
            if (!ReadImageData(gif, picture)) return image.Fail(reader.LastError());
            const int fw = desc.Width, fh = desc.Height;
            if (fw > 0 && fh > 0) {
                if (picture.codeSize < 2 || picture.codeSize > 11)
                    return image.Fail("bad GIF data: LZW code size " + std::to_string(picture.codeSize));
                line.assign(size_t(fw), 0);
                GifLzw lzw(picture.bytes, picture.codeSize);
                int n = 0;
                for (; n < fh; ++n) {
                    const size_t got = lzw.Read(line.data(), size_t(fw));
                    if (got < size_t(fw) && lzw.Ended() == GifLzw::End::BadCode)
                        return image.Fail("bad GIF data: image defect in computed code");
                    const bool whole = got == size_t(fw);
                    // A file cut inside the picture shows what was decoded as viewers do;
                    // cut before its first line it has nothing to show.
                    if (!whole && picture.cut && n == 0 && first) return image.Fail("truncated file");
                    const int fy = desc.Interlace ? InterlacedRow(n, fh) : n;
                    // Pixels the data never reaches keep the canvas.
                    if (got > 0 && !canvas.Draw(desc.Top + fy, desc.Left, line.data(), int(got), palette, transparent, first))
                        return false;
                    if (!whole) break;
                    if (!image.ReportRow(n, fh)) return image.Fail("cancelled");
                }
                if (n < fh) {
                    image.AddDamage(picture.cut ? "GIF data cut short in line " + std::to_string(n + 1) + " of " +
                                                       std::to_string(fh) + ": the rest shows the background"
                                                 : "GIF image data ends in line " + std::to_string(n + 1) + " of " +
                                                       std::to_string(fh) + ": the rest shows the background");
                } else if (picture.cut) {
                    image.AddDamage("GIF data cut short after the picture's last line: the picture is whole");
                }
            }
            if (picture.cut) break;
        }
        haveGcb = false;
        gcb = GraphicsControlBlock{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    }

    if (!started) {
        if (blocks == 0) return image.Fail("the GIF file holds no picture, only its header");
        return image.Fail("no such frame");
    }
    // Blocks of no pixels at all make no picture (a block off the screen makes a transparent
    // one, clipped away as viewers clip it).
    if (!targetHasArea)
        return image.Fail("the GIF picture is empty: its image is " + std::to_string(targetWidth) + " x " +
                          std::to_string(targetHeight) + " pixels");
    if (!canvas.Finish(target)) return false;
    image.SetFrameCount(frames);
    return true;
}

/// "NETSCAPE2.0" (or its twin "ANIMEXTS1.0"): the application extension that says how often an
/// animation repeats.
bool IsLoopExtension(const GifByteType* ext) {
    return ext && ext[0] == 11 &&
           (std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(ext + 1, "ANIMEXTS1.0", 11) == 0);
}

/// An animation composed frame by frame on an RGBA screen, as viewers show it: each frame drawn
/// over what the one before it left, after that one's disposal (none, restore to the
/// transparent background, restore to what was there before it).
class Composer {
  public:
    Composer(int w, int h) : w_(w), h_(h) {}

    bool Start() {
        const std::string why = CheckMemory(uint64_t(w_) * uint64_t(h_) * 8);
        if (!why.empty()) return Failed(why);
        try {
            screen_.assign(size_t(w_) * size_t(h_) * 4, 0);
        } catch (const std::bad_alloc&) {
            return Failed("out of memory");
        }
        return true;
    }

    /// A new frame begins: the one before is disposed of as it asked.
    bool BeginFrame(int disposal) {
        if (lastDisposal_ == DISPOSE_BACKGROUND) {
            for (const Rect& r : lastRects_)
                for (int y = r.y0; y < r.y1; ++y)
                    std::fill_n(screen_.begin() + long((size_t(y) * size_t(w_) + size_t(r.x0)) * 4), (r.x1 - r.x0) * 4,
                                uint8_t(0));
        } else if (lastDisposal_ == DISPOSE_PREVIOUS && !saved_.empty()) {
            screen_ = saved_;
        }
        saved_.clear();
        if (disposal == DISPOSE_PREVIOUS) {
            try {
                saved_ = screen_;
            } catch (const std::bad_alloc&) {
                return Failed("out of memory");
            }
        }
        lastDisposal_ = disposal;
        lastRects_.clear();
        return true;
    }

    void AddRect(const Rect& r) { lastRects_.push_back(r); }

    /// A row of a block's indices at screen row y from column `left`, clipped; the transparent
    /// index leaves the screen as it is.
    void Draw(int y, int left, const uint8_t* indices, int count, const std::vector<Rgba>& palette, int transparent) {
        if (y < 0 || y >= h_) return;
        const int x0 = std::max(0, left), x1 = std::min(w_, left + count);
        uint8_t* row = screen_.data() + size_t(y) * size_t(w_) * 4;
        for (int x = x0; x < x1; ++x) {
            const int v = indices[x - left];
            if (v == transparent) continue;
            const Rgba c = palette[size_t(v < int(palette.size()) ? v : 0)];
            uint8_t* p = row + size_t(x) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    }

    /// The screen as a picture in true colour, with an alpha plane where it is not opaque
    /// everywhere: each frame can then be worked on (marked, resized) as a picture of its own,
    /// whatever colour tables its parts came from.
    bool Snapshot(Image& frame) {
        if (!frame.Create(w_, h_, 24)) return Failed(frame.LastError());
        frame.AlphaCreate();
        if (!frame.HasAlpha()) return Failed("out of memory");
        bool clear = false;
        const size_t pixels = size_t(w_) * size_t(h_);
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* p = screen_.data() + i * 4;
            frame.Pixels()[3 * i] = p[0], frame.Pixels()[3 * i + 1] = p[1], frame.Pixels()[3 * i + 2] = p[2];
            frame.Alpha()[i] = p[3];
            clear = clear || p[3] == 0;
        }
        if (!clear) frame.AlphaDelete();
        return true;
    }

    const std::string& Error() const { return error_; }

  private:
    bool Failed(std::string why) {
        error_ = std::move(why);
        return false;
    }
    const int w_, h_;
    std::vector<uint8_t> screen_, saved_;
    std::vector<Rect> lastRects_;
    int lastDisposal_ = DISPOSAL_UNSPECIFIED;
    std::string error_;
};


bool DecodeGifAnimation(ByteSpan data, Image& image) {
    GifReader reader(data);
    GifFileType* gif = reader.Get();
    if (!gif) return image.Fail(reader.OpenError());
    const int screenW = gif->SWidth, screenH = gif->SHeight;
    Composer composer(screenW, screenH);
    if (!composer.Start()) return image.Fail(composer.Error());
    const int maxFrames = std::max(1, CurrentLimits().maxFrames);
    // Without the loop extension an animation plays once; its count says how often it repeats.
    int plays = 1;
    std::vector<std::unique_ptr<Image>> frames;
    std::vector<Rect> drawn;
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    bool haveGcb = false;
    int delay = 0;
    bool open = false; // a frame is being drawn
    std::vector<uint8_t> line;
    std::string damage;
    auto finish = [&]() -> bool {
        if (!open) return true;
        const std::string why = CheckMemory(uint64_t(screenW) * uint64_t(screenH) * 4);
        if (!why.empty()) return image.Fail(why);
        auto frame = std::make_unique<Image>();
        if (!composer.Snapshot(*frame)) return image.Fail(composer.Error());
        frame->SetFrameDelay(delay);
        frames.push_back(std::move(frame));
        open = false;
        return true;
    };
    for (;;) {
        if (image.Aborted()) return image.Fail("cancelled");
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            damage = reader.LastError();
            break;
        }
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
                damage = reader.LastError();
                break;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
                haveGcb = DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK;
            const bool loop = code == APPLICATION_EXT_FUNC_CODE && IsLoopExtension(ext);
            bool extDamaged = false;
            while (ext != nullptr && !extDamaged) {
                extDamaged = DGifGetExtensionNext(gif, &ext) == GIF_ERROR;
                if (loop && ext && ext[0] >= 3 && ext[1] == 1) {
                    const int repeats = ext[2] | (ext[3] << 8);
                    plays = repeats == 0 ? 0 : repeats + 1;
                }
            }
            if (extDamaged) {
                damage = reader.LastError();
                break;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            damage = "bad GIF data: unknown record";
            break;
        }
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            damage = reader.LastError();
            break;
        }
        const GifImageDesc& desc = gif->Image;
        const Rect rect{std::max(0, desc.Left), std::max(0, desc.Top),
                        std::min(screenW, desc.Left + std::max(desc.Width, 0)),
                        std::min(screenH, desc.Top + std::max(desc.Height, 0))};
        // A frame as DecodeGif counts them: a block with its own control, or one that draws over
        // the frame so far; other blocks complete the frame they follow.
        bool startsFrame = !open || haveGcb;
        for (size_t i = 0; i < drawn.size() && !startsFrame; ++i) startsFrame = !rect.Empty() && rect.Overlaps(drawn[i]);
        if (startsFrame) {
            if (!finish()) return false;
            if (int(frames.size()) >= maxFrames) break;
            if (!composer.BeginFrame(haveGcb ? gcb.DisposalMode : DISPOSAL_UNSPECIFIED))
                return image.Fail(composer.Error());
            delay = haveGcb ? gcb.DelayTime : 0;
            drawn.clear();
            open = true;
        }
        if (!rect.Empty()) {
            drawn.push_back(rect);
            composer.AddRect(rect);
        }
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        const std::vector<Rgba> palette = PaletteFrom(map);
        const int transparent = haveGcb && gcb.TransparentColor >= 0 && gcb.TransparentColor < int(palette.size())
                                    ? gcb.TransparentColor
                                    : -1;
        ImageData picture;
        if (!ReadImageData(gif, picture)) {
            damage = reader.LastError();
            break;
        }
        const int fw = desc.Width, fh = desc.Height;
        if (fw > 0 && fh > 0) {
            if (picture.codeSize < 2 || picture.codeSize > 11)
                return image.Fail("bad GIF data: LZW code size " + std::to_string(picture.codeSize));
            line.assign(size_t(fw), 0);
            GifLzw lzw(picture.bytes, picture.codeSize);
            int n = 0;
            for (; n < fh; ++n) {
                const size_t got = lzw.Read(line.data(), size_t(fw));
                if (got < size_t(fw) && lzw.Ended() == GifLzw::End::BadCode)
                    return image.Fail("bad GIF data: image defect in computed code");
                const int fy = desc.Interlace ? InterlacedRow(n, fh) : n;
                if (got > 0) composer.Draw(desc.Top + fy, desc.Left, line.data(), int(got), palette, transparent);
                if (got < size_t(fw)) break;
            }
            if (n < fh)
                damage = "GIF data cut short in frame " + std::to_string(frames.size() + 1) + ", line " +
                         std::to_string(n + 1) + " of " + std::to_string(fh);
        }
        haveGcb = false;
        gcb = GraphicsControlBlock{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        if (picture.cut) {
            if (damage.empty()) damage = "GIF data cut short after frame " + std::to_string(frames.size() + 1);
            break;
        }
        if (!damage.empty()) break;
    }
    if (!finish()) return false;
    if (frames.empty()) return image.Fail("the GIF file holds no picture");
    // The first frame is the image; the others follow it.
    const int firstDelay = frames.front()->FrameDelayMs();
    image.Transfer(*frames.front());
    image.SetFrameDelayMs(firstDelay);
    image.MoreFrames().clear();
    for (size_t i = 1; i < frames.size(); ++i) image.MoreFrames().push_back(std::move(frames[i]));
    image.SetLoopCount(plays);
    image.SetFrameCount(int(frames.size()));
    if (!damage.empty()) image.AddDamage(damage + ": the frames after it are left out");
    return true;
}

} // namespace

bool DecodeGif(ByteSpan data, Image& image, const DecodeParams& params) {
    if (!params.allFrames || params.headerOnly) return DecodeGifFrame(data, image, params);
    // The first frame as always (it counts the frames); an animation is then composed whole.
    DecodeParams first = params;
    first.allFrames = false;
    first.frameIndex = 0;
    if (!DecodeGifFrame(data, image, first)) return false;
    const int counted = image.FrameCount();
    if (counted <= 1) return true;
    if (!DecodeGifAnimation(data, image)) return false;
    image.SetFrameCount(std::max(counted, image.FrameCount()));
    return true;
}

} // namespace imaging
