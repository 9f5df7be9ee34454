// Reading GIF through giflib, record by record, so a frame deep in an animation is reached by
// skipping the compressed data of the frames before it, and the frame count costs no
// decompression.
#include "gif.h"

#include "../codec.h"
#include "../limits.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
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

} // namespace

// The requested frame is drawn over a canvas of the logical screen size. Frames are not
// composed on top of one another: each frame is shown as if the previous one had been
// restored to the background, which is exact for animations of whole frames and keeps any
// frame reachable without decoding the ones before it. Outside the frame the canvas takes
// the frame's transparent index when it has one, else the background index (when it names a
// colour of the frame's table), else index 0.
bool DecodeGif(ByteSpan data, Image& image, const DecodeParams& params) {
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

} // namespace imaging
