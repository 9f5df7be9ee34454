// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG XL codec over libjxl: reads the first frame of a code stream or container, upright as
// its header says (the orientation is applied once, by libjxl), with alpha, its colour profile
// and the container's EXIF and XMP boxes, or only its 1/8 picture for a large shrink; writes
// lossy (quality as a Butteraugli distance) or lossless files at an effort of 1-9, with the
// profile and EXIF and XMP boxes, or keeps a JPEG's own code losslessly when asked.
#include "../codec.h"
#include "../limits.h"
#include "rgbrows.h"

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace imaging {

namespace {

constexpr uint8_t kContainerSignature[12] = {0,   0,   0,    0x0C, 'J',  'X',
                                             'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

bool Sniff(ByteSpan d) {
    if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0x0A) return true;
    return d.size() >= 12 && std::memcmp(d.data(), kContainerSignature, 12) == 0;
}

struct DecoderDeleter {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct EncoderDeleter {
    void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
struct RunnerDeleter {
    void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

/// Big-endian 32 bits.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

/// The content of the container's first box of `type` (for "brob", a Brotli-compressed box:
/// of the first whose inner type is `inner`), or an empty span. A bare code stream has no boxes.
ByteSpan FindBox(ByteSpan d, const char* type, const char* inner = nullptr) {
    if (d.size() < 12 || std::memcmp(d.data(), kContainerSignature, 12) != 0) return {};
    size_t at = 12;
    for (int boxes = 0; boxes < 1000 && at + 8 <= d.size(); ++boxes) {
        uint64_t size = Be32(d.data() + at);
        size_t header = 8;
        if (size == 1) {
            if (at + 16 > d.size()) return {};
            size = (uint64_t(Be32(d.data() + at + 8)) << 32) | Be32(d.data() + at + 12);
            header = 16;
        } else if (size == 0) {
            size = d.size() - at; // to the end of the file
        }
        if (size < header || size > d.size() - at) return {};
        const ByteSpan content = d.subspan(at + header, size_t(size) - header);
        if (std::memcmp(d.data() + at + 4, type, 4) == 0 &&
            (!inner || (content.size() >= 4 && std::memcmp(content.data(), inner, 4) == 0)))
            return content;
        at += size_t(size);
    }
    return {};
}

/// The TIFF structure of an "Exif" box's content, which starts with the offset of the TIFF
/// header; empty when the offset points outside.
ByteSpan ExifInBox(ByteSpan content) {
    if (content.size() < 4) return {};
    const uint32_t offset = Be32(content.data());
    if (offset > content.size() - 4) return {};
    return content.subspan(4 + offset);
}

/// The content of a Brotli-compressed box of `type` (libjxl writes an "Exif" one when it keeps
/// a JPEG's own code, and so does cjxl given a JPEG), decompressed by libjxl: at most one byte
/// beyond `limit`, so that a larger box is refused as too large, never unpacked whole. Empty
/// when it cannot be had.
std::vector<uint8_t> DecompressedBox(ByteSpan d, const char* type, size_t limit) {
    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), d.data(), d.size()) != JXL_DEC_SUCCESS)
        return {};
    JxlDecoderCloseInput(decoder.get());
    const size_t cap = limit + 1;
    std::vector<uint8_t> box;
    bool inBox = false;
    auto finish = [&] {
        box.resize(box.size() - std::min(box.size(), JxlDecoderReleaseBoxBuffer(decoder.get())));
        return box;
    };
    for (int events = 0; events < 10000; ++events) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BOX) {
            if (inBox) return finish();
            JxlBoxType found;
            if (JxlDecoderGetBoxType(decoder.get(), found, JXL_TRUE) != JXL_DEC_SUCCESS) return {};
            if (std::memcmp(found, type, 4) != 0) continue;
            box.resize(std::min<size_t>(4096, cap));
            if (JxlDecoderSetBoxBuffer(decoder.get(), box.data(), box.size()) != JXL_DEC_SUCCESS) return {};
            inBox = true;
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT && inBox) {
            const size_t used = box.size() - std::min(box.size(), JxlDecoderReleaseBoxBuffer(decoder.get()));
            if (box.size() >= cap) return box; // beyond the limit: refused by its size
            box.resize(std::min(box.size() * 2, cap));
            if (JxlDecoderSetBoxBuffer(decoder.get(), box.data() + used, box.size() - used) != JXL_DEC_SUCCESS)
                return {};
        } else if (status == JXL_DEC_SUCCESS && inBox) {
            return finish();
        } else {
            return {};
        }
    }
    return {};
}

/// Keeps the container's EXIF block and XMP packet, each stored plain or Brotli-compressed.
void TakeMetadata(ByteSpan data, Image& image) {
    if (const ByteSpan plain = FindBox(data, "Exif"); !plain.empty()) {
        image.SetExif(ExifInBox(plain));
    } else if (!FindBox(data, "brob", "Exif").empty()) {
        const std::vector<uint8_t> content = DecompressedBox(data, "Exif", CurrentLimits().maxExifSize + 4);
        image.SetExif(ExifInBox(content));
    }
    if (const ByteSpan plain = FindBox(data, "xml "); !plain.empty()) {
        image.SetXmp(plain);
    } else if (!FindBox(data, "brob", "xml ").empty()) {
        image.SetXmp(DecompressedBox(data, "xml ", CurrentLimits().maxXmpSize));
    }
}

/// Bytes a pixel that libjxl holds while it decodes a frame. libjxl 0.7 takes those buffers
/// from its own allocator (a JxlMemoryManager sees only the decoder object), so they cannot be
/// counted as they are made: the budget is checked once, from the header, with what its
/// decoder was measured to hold. A lossless or plain lossy picture is decoded group by group
/// (some 7 bytes a pixel, 1 more a channel); a lossy (XYB) one with alpha or other extra
/// channels is held whole as float planes: some 40 bytes a pixel with one extra channel, and
/// 14 more for each further one.
uint64_t LibjxlBytesPerPixel(const JxlBasicInfo& info) {
    const uint64_t extra = info.num_extra_channels;
    if (extra > 0 && !info.uses_original_profile) return 40 + 16 * (extra - 1);
    return 12 + 4 * extra;
}

/// True when the picture's colour encoding is plain sRGB (no profile needs keeping).
bool IsSrgb(const JxlDecoder* decoder) {
    JxlColorEncoding color;
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           &color) != JXL_DEC_SUCCESS)
        return false;
    return color.color_space == JXL_COLOR_SPACE_RGB && color.white_point == JXL_WHITE_POINT_D65 &&
           color.primaries == JXL_PRIMARIES_SRGB &&
           color.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

/// The profile of the pixels as libjxl hands them out, unless they are sRGB.
void ReadProfile(const JxlDecoder* decoder, Image& image) {
    if (IsSrgb(decoder)) return;
    size_t size = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0)
        return;
    if (size > CurrentLimits().maxIccProfile) {
        image.AddDamage("the colour profile is larger than the limit and was dropped");
        return;
    }
    std::vector<uint8_t> profile(size);
    if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                       profile.data(), size) == JXL_DEC_SUCCESS)
        image.SetIccProfile(std::move(profile));
}

/// The picture libjxl rendered into `rgb` (`channels` bytes a pixel, width x height), taken
/// into `image` at 1/`factor` of each side (rounded up): each pixel the mean of its block, of
/// the pixels there are at the right and bottom edges. With factor 1 the rows are copied.
bool TakeRendered(const std::vector<uint8_t>& rgb, int channels, int width, int height, int factor,
                  Image& image) {
    const int w = (width + factor - 1) / factor, h = (height + factor - 1) / factor;
    if (!image.Create(w, h, 24)) return false;
    if (channels == 4) {
        image.AlphaCreate();
        if (!image.HasAlpha()) return image.Fail("out of memory");
    }
    if (factor == 1) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = rgb.data() + size_t(y) * size_t(width) * size_t(channels);
            uint8_t* dst = image.Row(y);
            if (channels == 3) {
                std::memcpy(dst, src, size_t(width) * 3);
            } else {
                uint8_t* a = image.AlphaRow(y);
                for (int x = 0; x < width; ++x, src += 4) {
                    std::memcpy(dst + 3 * x, src, 3);
                    a[x] = src[3];
                }
            }
            if (!image.ReportRow(y, h)) return image.Fail("cancelled");
        }
        return true;
    }
    std::vector<uint32_t> sums(size_t(w) * size_t(channels));
    for (int y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int top = y * factor, rows = std::min(factor, height - top);
        for (int r = 0; r < rows; ++r) {
            const uint8_t* src = rgb.data() + size_t(top + r) * size_t(width) * size_t(channels);
            uint32_t* sum = sums.data();
            for (int x = 0; x < width; x += factor, sum += channels) {
                const int n = std::min(factor, width - x) * channels;
                for (int k = 0; k < n; k += channels)
                    for (int c = 0; c < channels; ++c) sum[c] += src[k + c];
                src += n;
            }
        }
        uint8_t* dst = image.Row(y);
        uint8_t* a = channels == 4 ? image.AlphaRow(y) : nullptr;
        for (int x = 0; x < w; ++x) {
            const uint32_t count = uint32_t(rows) * uint32_t(std::min(factor, width - x * factor));
            const uint32_t* sum = sums.data() + size_t(x) * size_t(channels);
            for (int c = 0; c < 3; ++c) dst[3 * x + c] = uint8_t((sum[c] + count / 2) / count);
            if (a) a[x] = uint8_t((sum[3] + count / 2) / count);
        }
        if (!image.ReportRow(y, h)) return image.Fail("cancelled");
    }
    return true;
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    if (!Sniff(data)) return image.Fail("not a JPEG XL file");
    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder) return image.Fail("out of memory");
    std::unique_ptr<void, RunnerDeleter> runner;
    int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING;
    // A shrink of 8 or more takes the frame's 1/8 picture (its DC, which a lossy file codes
    // first) and skips the rest of the code, as a JPEG decoder's 1/8 scale does. A file
    // without one (lossless) is decoded whole.
    const bool wantsDc = !params.headerOnly && params.jpegScale >= 8;
    if (!params.headerOnly) {
        runner.reset(JxlThreadParallelRunnerCreate(
            nullptr, std::min<size_t>(JxlThreadParallelRunnerDefaultNumWorkerThreads(), 4)));
        if (runner)
            JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get());
        events |= JXL_DEC_FULL_IMAGE;
        if (wantsDc) events |= JXL_DEC_FRAME_PROGRESSION;
    }
    if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS ||
        (wantsDc && JxlDecoderSetProgressiveDetail(decoder.get(), kDC) != JXL_DEC_SUCCESS) ||
        JxlDecoderSetInput(decoder.get(), data.data(), data.size()) != JXL_DEC_SUCCESS)
        return image.Fail("cannot start the JPEG XL decoder");
    JxlDecoderCloseInput(decoder.get());
    if (params.frameIndex != 0) return image.Fail("no such frame");

    JxlBasicInfo info{};
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    // What libjxl renders: straight into the picture when it is taken whole without alpha,
    // else into these rows (RGBA, or the full-size picture a 1/8 one is taken from).
    std::vector<uint8_t> rendered;
    std::vector<uint8_t> profile;
    int width = 0, height = 0;
    bool alpha = false, direct = false;
    int factor = 1;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_ERROR) return image.Fail("damaged JPEG XL data");
        if (status == JXL_DEC_NEED_MORE_INPUT) return image.Fail("truncated file");
        if (status == JXL_DEC_SUCCESS) break; // header-only reads end after the colour encoding
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                return image.Fail("damaged JPEG XL header");
            // The stored size; orientations 5-8 swap the sides of what libjxl hands out.
            const bool swaps = info.orientation >= JXL_ORIENT_TRANSPOSE;
            width = int(std::min<uint32_t>(swaps ? info.ysize : info.xsize, INT32_MAX));
            height = int(std::min<uint32_t>(swaps ? info.xsize : info.ysize, INT32_MAX));
            alpha = info.alpha_bits > 0;
            image.SetSourceBits(info.exponent_bits_per_sample > 0 ? 32 : int(std::max(8u, info.bits_per_sample)));
            direct = !alpha && !wantsDc;
            // Checked before libjxl allocates anything of the picture's size.
            const std::string why = CheckImageSize(width, height, alpha ? 4 : 3);
            if (!why.empty()) return image.Fail(why);
            if (!params.headerOnly) {
                // Our picture (and its RGBA rows, split afterwards) beside libjxl's buffers;
                // at most 178,956,970 pixels of at most 65,560 bytes here: no overflow.
                const uint64_t perPixel = (direct ? 3 : alpha ? 3 + 1 + 4 : 3 + 3) + LibjxlBytesPerPixel(info);
                const std::string memory = CheckMemory(uint64_t(width) * uint64_t(height) * perPixel);
                if (!memory.empty()) return image.Fail(memory);
            }
            format.num_channels = alpha ? 4 : 3;
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            if (params.headerOnly) {
                image.SetHeader(width, height, 24);
                ReadProfile(decoder.get(), image);
                TakeMetadata(data, image);
                return true;
            }
            if (direct) {
                if (!image.Create(width, height, 24)) return false;
                ReadProfile(decoder.get(), image);
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS)
                return image.Fail("damaged JPEG XL data");
            void* target = nullptr;
            if (!direct) {
                if (size != size_t(width) * size_t(height) * format.num_channels)
                    return image.Fail("damaged JPEG XL data");
                try {
                    rendered.resize(size);
                } catch (const std::bad_alloc&) {
                    return image.Fail("out of memory");
                }
                target = rendered.data();
            } else {
                if (!image.IsValid() || size != image.Pixels().size())
                    return image.Fail("damaged JPEG XL data");
                target = image.Pixels().data();
            }
            if (JxlDecoderSetImageOutBuffer(decoder.get(), &format, target, size) !=
                JXL_DEC_SUCCESS)
                return image.Fail("damaged JPEG XL data");
        } else if (status == JXL_DEC_FRAME_PROGRESSION) {
            // The 1/8 picture is there: libjxl draws it at full size, upsampled.
            if (JxlDecoderGetIntendedDownsamplingRatio(decoder.get()) >= 8 &&
                JxlDecoderFlushImage(decoder.get()) == JXL_DEC_SUCCESS) {
                factor = 8;
                break;
            }
        } else if (status == JXL_DEC_FULL_IMAGE) {
            break; // the first frame is all we take
        }
    }
    if (!direct) {
        if (rendered.size() != size_t(width) * size_t(height) * format.num_channels)
            return image.Fail("no image in the file");
        if (!TakeRendered(rendered, int(format.num_channels), width, height, factor, image)) return false;
        ReadProfile(decoder.get(), image);
    } else {
        if (!image.IsValid()) return image.Fail("no image in the file");
        for (int y = 0; y < height; ++y)
            if (!image.ReportRow(y, height)) return image.Fail("cancelled");
    }
    // libjxl has applied the header's orientation; the EXIF block's is not applied again.
    TakeMetadata(data, image);
    return true;
}

// ---- encoding ----

/// Quality 0-100 as a Butteraugli distance, the scale cjxl uses: 90 is 1.0 (visually
/// lossless), 100 is 0.1, below 30 the distance grows quickly.
float DistanceFor(int quality) {
    quality = std::clamp(quality, 0, 100);
    const double distance = quality >= 30 ? 0.1 + (100 - quality) * 0.09
                                          : 6.4 + std::pow(2.5, (30 - quality) / 5.0) / 6.25;
    return float(std::min(distance, 25.0));
}

/// libjxl 0.7's encoders are not independent of each other: with two at work in two threads,
/// ThreadSanitizer sees one read memory the other allocated. One encodes at a time (each on
/// several threads of its own); decoders run side by side.
std::mutex& EncoderLock() {
    static std::mutex lock;
    return lock;
}

/// Runs the encoder to its end, into `out`; empty on success, else the reason. `image`, when
/// given, is asked for a cancel between the encoder's rounds.
std::string TakeOutput(JxlEncoder* encoder, std::vector<uint8_t>& out, const Image* image) {
    try {
        out.resize(64 * 1024);
        uint8_t* next = out.data();
        size_t avail = out.size();
        for (;;) {
            if (image && image->Aborted()) return "cancelled";
            const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &avail);
            if (status == JXL_ENC_SUCCESS) break;
            if (status != JXL_ENC_NEED_MORE_OUTPUT) return "cannot encode JPEG XL";
            const size_t used = size_t(next - out.data());
            out.resize(out.size() * 2);
            next = out.data() + used;
            avail = out.size() - used;
        }
        out.resize(size_t(next - out.data()));
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    return {};
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params) {
    std::lock_guard<std::mutex> one(EncoderLock());
    const bool alpha = image.HasAlpha();
    const bool lossless = params.codec.jxlLossless != 0;
    std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(JxlEncoderCreate(nullptr));
    if (!encoder) return image.Fail("out of memory");
    std::unique_ptr<void, RunnerDeleter> runner(JxlThreadParallelRunnerCreate(
        nullptr, std::min<size_t>(JxlThreadParallelRunnerDefaultNumWorkerThreads(), 4)));
    if (runner) JxlEncoderSetParallelRunner(encoder.get(), JxlThreadParallelRunner, runner.get());

    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(image.Width());
    info.ysize = uint32_t(image.Height());
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.alpha_bits = alpha ? 8 : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    // Lossless keeps the samples in their own colour space; lossy codes them in XYB.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS)
        return image.Fail("the picture is too large for JPEG XL");
    if (alpha) {
        JxlExtraChannelInfo channel;
        JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &channel);
        channel.bits_per_sample = 8;
        if (JxlEncoderSetExtraChannelInfo(encoder.get(), 0, &channel) != JXL_ENC_SUCCESS)
            return image.Fail("cannot encode JPEG XL alpha");
    }
    if (!params.iccProfile.empty()) {
        if (JxlEncoderSetICCProfile(encoder.get(), params.iccProfile.data(),
                                    params.iccProfile.size()) != JXL_ENC_SUCCESS)
            return image.Fail("the colour profile cannot be stored in JPEG XL");
    } else {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        if (JxlEncoderSetColorEncoding(encoder.get(), &srgb) != JXL_ENC_SUCCESS)
            return image.Fail("cannot encode JPEG XL");
    }
    // The EXIF box: the offset of the TIFF header (0), then the TIFF structure.
    ByteSpan exif(params.exifApp1.data(), params.exifApp1.size());
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    if (!exif.empty() || !params.xmp.empty()) {
        if (JxlEncoderUseContainer(encoder.get(), JXL_TRUE) != JXL_ENC_SUCCESS ||
            JxlEncoderUseBoxes(encoder.get()) != JXL_ENC_SUCCESS)
            return image.Fail("cannot add the metadata to the JPEG XL file");
        if (!exif.empty()) {
            std::vector<uint8_t> box(4, 0);
            box.insert(box.end(), exif.begin(), exif.end());
            if (JxlEncoderAddBox(encoder.get(), "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
                return image.Fail("cannot add the EXIF data to the JPEG XL file");
        }
        // The XMP packet in an "xml " box.
        if (!params.xmp.empty() &&
            JxlEncoderAddBox(encoder.get(), "xml ", params.xmp.data(), params.xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
            return image.Fail("cannot add the XMP data to the JPEG XL file");
        JxlEncoderCloseBoxes(encoder.get());
    }

    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (!settings) return image.Fail("out of memory");
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT,
                                     std::clamp(params.codec.jxlEffort, 1, 9));
    if (lossless) {
        JxlEncoderSetFrameDistance(settings, 0.0f);
        if (JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS)
            return image.Fail("cannot encode lossless JPEG XL");
    } else if (JxlEncoderSetFrameDistance(settings, DistanceFor(params.codec.jxlQuality)) !=
               JXL_ENC_SUCCESS) {
        return image.Fail("bad JPEG XL quality");
    }

    std::vector<uint8_t> buffer;
    size_t stride = 0;
    const uint8_t* rows = nullptr;
    try {
        rows = PackRgbRows(image, buffer, stride);
    } catch (const std::bad_alloc&) {
        return image.Fail("out of memory");
    }
    const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(settings, &format, rows, stride * size_t(image.Height())) !=
        JXL_ENC_SUCCESS)
        return image.Fail("cannot encode JPEG XL");
    JxlEncoderCloseInput(encoder.get());

    const std::string why = TakeOutput(encoder.get(), out, &image);
    return why.empty() || image.Fail(why);
}

/// A JPEG's own code kept losslessly: libjxl stores its DCT coefficients, and with them what
/// it needs to give the JPEG back byte for byte (djxl does); its EXIF and XMP segments become
/// the container's boxes as well, for readers of JPEG XL.
bool RecompressJpeg(ByteSpan jpeg, std::vector<uint8_t>& out, const CodecOptions& options, std::string& error) {
    std::lock_guard<std::mutex> one(EncoderLock());
    std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(JxlEncoderCreate(nullptr));
    if (!encoder) {
        error = "out of memory";
        return false;
    }
    std::unique_ptr<void, RunnerDeleter> runner(JxlThreadParallelRunnerCreate(
        nullptr, std::min<size_t>(JxlThreadParallelRunnerDefaultNumWorkerThreads(), 4)));
    if (runner) JxlEncoderSetParallelRunner(encoder.get(), JxlThreadParallelRunner, runner.get());
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (!settings || JxlEncoderUseContainer(encoder.get(), JXL_TRUE) != JXL_ENC_SUCCESS ||
        JxlEncoderStoreJPEGMetadata(encoder.get(), JXL_TRUE) != JXL_ENC_SUCCESS) {
        error = "cannot start the JPEG XL encoder";
        return false;
    }
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, std::clamp(options.jxlEffort, 1, 9));
    // libjxl takes baseline and progressive Huffman-coded JPEGs in YCbCr or gray; it refuses
    // the rest (CMYK, arithmetic coding), whose pixels are then encoded instead.
    if (JxlEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) != JXL_ENC_SUCCESS) {
        error = "JPEG XL cannot keep this kind of JPEG as it is";
        return false;
    }
    JxlEncoderCloseInput(encoder.get());
    error = TakeOutput(encoder.get(), out, nullptr);
    return error.empty();
}

constexpr FileFilter kFilters[] = {{"JPEG XL Files(*.jxl)", nullptr}};
constexpr CodecChoice kModes[] = {{0, "lossy", "Default: Lossy", 1138, 5055},
                                  {1, "lossless", "Lossless", 1139, 5056}};
constexpr CodecSetting kSettings[] = {
    {.field = &CodecOptions::jxlQuality,
     .storeKey = "jxl quality",
     .cliOption = "--quality",
     .cliHelp = "JPEG, WebP, AVIF and JPEG XL quality",
     .minValue = 0,
     .maxValue = 100,
     .label = "Quality (lossy)",
     .labelKey = 5054,
     .cliManual = "For JPEG XL, 90 is a Butteraugli distance of 1 and 100 one of 0.1."},
    {.field = &CodecOptions::jxlEffort,
     .storeKey = "jxl effort",
     .cliOption = "--effort",
     .cliHelp = "JPEG XL effort, fastest to slowest (smallest files),",
     .minValue = 1,
     .maxValue = 9,
     .label = "Effort (1 fastest, 9 slowest)",
     .labelKey = 5058},
    {.field = &CodecOptions::jxlLossless,
     .storeKey = "jxl lossless",
     .cliOption = "--lossless",
     .cliHelp = "lossless WebP and JPEG XL",
     .choices = kModes,
     .cliFlagValue = 1,
     .cliManual = "Every pixel, alpha included, comes back as it was."},
    {.field = &CodecOptions::jxlRecompressJpeg,
     .storeKey = "jxl recompress jpeg",
     .cliOption = "--recompress-jpeg",
     .cliHelp = "JPEG XL: store a JPEG source the batch leaves unchanged as its own code, losslessly (djxl gives the JPEG back byte for byte)",
     .minValue = 0,
     .maxValue = 1,
     .cliFlagValue = 1,
     .label = "Keep unchanged JPEG sources losslessly (the JPEG can be rebuilt exactly)",
     .labelKey = 5059,
     .checkBox = true,
     .ctrlId = 1171,
     .cliManual = "The batch leaves a source unchanged when it neither resizes it, nor turns it upright, nor "
                  "converts it to sRGB; the file is then about a fifth smaller than the JPEG. With --metadata other "
                  "than all, the JPEG given back carries only the EXIF that option keeps. A JPEG that JPEG XL "
                  "cannot hold this way (CMYK, arithmetic coding) has its pixels encoded, with a warning."}};

} // namespace

const Codec kJxlCodec = {.id = kFormatJxl,
                         .name = "JXL",
                         .magic = Magic::Strong,
                         .sniff = Sniff,
                         .decode = Decode,
                         .encode = Encode,
                         .extensions = "jxl",
                         .writes = kWritesRgb,
                         .holdsIcc = true,
                         .metadata = kHoldsExifBlock | kHoldsXmp,
                         .exifRouteResolution = true,
                         .holdsAlpha = true,
                         .filters = kFilters,
                         .outputRow = 14,
                         .outputName = "JPEG XL Image (*.jxl)",
                         .optionsCaption = "JPEG XL Options",
                         .optionsCaptionKey = 5053,
                         .settings = kSettings,
                         .reduceMax = 8,
                         .qualityField = &CodecOptions::jxlQuality,
                         .losslessField = &CodecOptions::jxlLossless,
                         .recompressJpeg = RecompressJpeg,
                         .recompressField = &CodecOptions::jxlRecompressJpeg};

} // namespace imaging
