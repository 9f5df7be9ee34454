// SPDX-License-Identifier: GPL-3.0-or-later
// WebP codec over libwebp: reads lossy, lossless and alpha files (an animation gives the frame
// asked for, drawn on its canvas, like GIF), optionally at 1/2, 1/4 or 1/8 size through the
// library's scaled decode; writes lossy (quality 0-100) or lossless files with alpha kept.
// The colour profile, EXIF and XMP travel in the container's ICCP, EXIF and XMP chunks
// (libwebpmux).
#include "../codec.h"
#include "../exiforientation.h"
#include "../limits.h"
#include "rgbrows.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace imaging {

namespace {

// The format's own bound on a side (14 bits).
constexpr int kMaxWebpSide = WEBP_MAX_DIMENSION;

// The length test comes first because the second compare reads up to byte 11. Bytes 4 to 7, the
// RIFF size field, are not looked at, so a file whose length disagrees with them is still
// recognised here and left to the demuxer to judge.
bool Sniff(ByteSpan d) {
    return d.size() >= 12 && std::memcmp(d.data(), "RIFF", 4) == 0 &&
           std::memcmp(d.data() + 8, "WEBP", 4) == 0;
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
// Frees the decoder but not the pixels it wrote: DecodeStill hands it external memory, which stays
// with the image or the RGBA vector.
struct IdecDeleter {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

/// The ICCP, EXIF and XMP chunks: the profile, the EXIF block (whose Orientation says how the
/// pixels lie, as in a JPEG) and the XMP packet.
void ReadMetadata(WebPDemuxer* demux, Image& image) {
    // One iterator serves the three lookups in turn. It needs a release after a successful lookup,
    // before it is used again. Its bytes point into the file data the demuxer was opened on, so
    // that data must still be alive here.
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        image.SetIccProfile(
            std::vector<uint8_t>(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        const ByteSpan block(chunk.chunk.bytes, chunk.chunk.size);
        image.SetExif(block);
        image.SetOrientation(ExifOrientation(block));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    // Chunk names are four characters long, so the trailing space in the name is part of it;
    // without it the chunk would not be found.
    if (WebPDemuxGetChunk(demux, "XMP ", 1, &chunk)) {
        image.SetXmp(ByteSpan(chunk.chunk.bytes, chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

/// Splits RGBA rows into the image's RGB pixels and alpha plane.
void SplitRgba(const uint8_t* rgba, size_t stride, Image& image) {
    // Expects an image already created at 24 bits with its alpha plane, and a buffer of at least
    // Height() rows of `stride` bytes. Pixel x = 2 takes source bytes 8 to 11: the first three go
    // to dst[6..8], the fourth to alpha[2].
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* src = rgba + size_t(y) * stride;
        uint8_t* dst = image.Row(y);
        uint8_t* alpha = image.AlphaRow(y);
        for (int x = 0; x < image.Width(); ++x, src += 4) {
            dst[3 * x] = src[0];
            dst[3 * x + 1] = src[1];
            dst[3 * x + 2] = src[2];
            alpha[x] = src[3];
        }
    }
}

/// The reduced size of a side for a scale factor of 2, 4 or 8 (rounded up, as JPEG does).
int ScaledSide(int side, int factor) {
    // A side of 101 at factor 8 gives (101 + 7) / 8 = 13, and a side of 1 gives 1, so a positive
    // side never shrinks to zero.
    return (side + factor - 1) / factor;
}

/// A still picture's bitstream (the VP8/VP8L chunk, with its ALPH chunk), decoded
/// incrementally so that the rows are reported as they come and a cancel stops the decode.
bool DecodeStill(ByteSpan frame, Image& image, const DecodeParams& params) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return image.Fail("libwebp version mismatch");
    // Parses just the bitstream header, so the size and the alpha flag are known before any pixel
    // memory is claimed.
    if (WebPGetFeatures(frame.data(), frame.size(), &config.input) != VP8_STATUS_OK)
        return image.Fail("damaged WebP bitstream");
    int width = config.input.width, height = config.input.height;
    // Rounds the request down to a supported factor: 5 becomes 4, 3 becomes 2, and 1, 0 or a
    // negative value means full size.
    const int factor = params.jpegScale >= 8   ? 8
                       : params.jpegScale >= 4 ? 4
                       : params.jpegScale >= 2 ? 2
                                               : 1;
    // The reduced size replaces width and height from here on, so the limit checks, the buffers
    // and the row reports all speak of output rows, not of the rows in the bitstream.
    if (factor > 1) {
        width = ScaledSide(width, factor);
        height = ScaledSide(height, factor);
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    const bool alpha = config.input.has_alpha != 0;
    std::string why = CheckImageSize(width, height, alpha ? 4 : 3);
    if (!why.empty()) return image.Fail(why);
    // With alpha, libwebp writes RGBA rows into a buffer of ours that is split afterwards.
    std::vector<uint8_t> rgba;
    if (alpha) {
        // The sides are widened to 64 bits before multiplying, so the product cannot wrap in int
        // and slip under the limit.
        why = CheckMemory(uint64_t(width) * uint64_t(height) * 4);
        if (!why.empty()) return image.Fail(why);
    }
    if (!image.Create(width, height, 24)) return false;
    try {
        if (alpha) rgba.resize(size_t(width) * size_t(height) * 4);
    } catch (const std::bad_alloc&) {
        return image.Fail("out of memory");
    }
    // Makes libwebp write straight into the buffer given below instead of allocating its own. The
    // stride and size must describe that buffer exactly, since the library checks the output
    // against them.
    config.output.is_external_memory = 1;
    if (alpha) {
        config.output.colorspace = MODE_RGBA;
        config.output.u.RGBA.rgba = rgba.data();
        config.output.u.RGBA.stride = width * 4;
        config.output.u.RGBA.size = rgba.size();
    } else {
        // Without alpha the decoder writes directly into the image's own rows, padding included in
        // the stride, so no second buffer or copy is needed.
        config.output.colorspace = MODE_RGB;
        config.output.u.RGBA.rgba = image.Pixels().data();
        config.output.u.RGBA.stride = int(image.Stride());
        config.output.u.RGBA.size = image.Pixels().size();
    }
    // Starts with no input; the data arrives through WebPIAppend. The decoder keeps using `config`
    // and the output buffer, and being declared after them it is destroyed before them.
    std::unique_ptr<WebPIDecoder, IdecDeleter> idec(WebPIDecode(nullptr, 0, &config));
    if (!idec) return image.Fail("cannot start the WebP decoder");
    // Fed a slice at a time: each slice's finished rows are reported before the next.
    constexpr size_t kSlice = 4096;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    int reported = 0;
    // Runs while the decoder asks for more and bytes remain. A frame of 10000 bytes is fed as
    // 4096, 4096 and 1808; the min keeps the last slice inside the frame.
    for (size_t at = 0; at < frame.size() && status == VP8_STATUS_SUSPENDED; at += kSlice) {
        status = WebPIAppend(idec.get(), frame.data() + at, std::min(kSlice, frame.size() - at));
        if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) break;
        // Stays 0 while no row is ready yet, in which case the loop below reports nothing for this
        // slice.
        int lastY = 0;
        WebPIDecGetRGB(idec.get(), &lastY, nullptr, nullptr, nullptr);
        // `reported` lives across slices, so a row is announced once: if lastY goes from 16 to 40,
        // this pass reports rows 16 to 39.
        for (; reported < std::min(lastY, height); ++reported)
            if (!image.ReportRow(reported, height)) return image.Fail("cancelled");
    }
    // Still suspended after the last slice means that the bitstream wanted more bytes than the
    // frame holds.
    if (status == VP8_STATUS_SUSPENDED || status == VP8_STATUS_NOT_ENOUGH_DATA)
        return image.Fail("truncated file");
    if (status == VP8_STATUS_OUT_OF_MEMORY) return image.Fail("out of memory");
    if (status != VP8_STATUS_OK) return image.Fail("damaged WebP data");
    // Reports whatever rows the slices have not announced, so that a successful decode has
    // reported the full height.
    for (; reported < height; ++reported)
        if (!image.ReportRow(reported, height)) return image.Fail("cancelled");
    if (alpha) {
        // The alpha plane must exist before SplitRgba asks for its rows, and its creation is
        // checked through HasAlpha().
        image.AlphaCreate();
        if (!image.HasAlpha()) return image.Fail("out of memory");
        SplitRgba(rgba.data(), size_t(width) * 4, image);
    }
    return true;
}

using AnimDecoder = std::unique_ptr<WebPAnimDecoder, AnimDeleter>;

/// An animation's decoder, giving RGBA canvases on the caller's thread, and its canvas and loop
/// count in `info`; none, with the reason on `image`, for a damaged file.
AnimDecoder OpenAnimation(ByteSpan data, WebPAnimInfo& info, Image& image) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        image.Fail("libwebp version mismatch");
        return nullptr;
    }
    // RGBA with four bytes a pixel is the layout that SplitRgba expects from both callers.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    // A view, not a copy: the decoder reads from `data` as it goes, so the bytes must outlive the
    // returned decoder.
    const WebPData whole{data.data(), data.size()};
    AnimDecoder decoder(WebPAnimDecoderNew(&whole, &options));
    // `info` is filled by this call, so callers may read it only when they get a decoder back.
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) {
        image.Fail("damaged WebP animation");
        return nullptr;
    }
    return decoder;
}

/// Frame `index` of an animation, drawn on the canvas as the frames before it leave it.
bool DecodeAnimationFrame(ByteSpan data, int index, Image& image) {
    WebPAnimInfo info;
    // The reason for a failure has already been put on the image, hence the plain false below.
    const AnimDecoder decoder = OpenAnimation(data, info, image);
    if (!decoder) return false;
    const int width = int(info.canvas_width), height = int(info.canvas_height);
    if (!image.Create(width, height, 24)) return false;
    image.AlphaCreate();
    if (!image.HasAlpha()) return image.Fail("out of memory");
    uint8_t* canvas = nullptr;
    int timestamp = 0, previous = 0;
    // A frame may cover just part of the canvas and build on what came before, so there is no
    // jumping to `index`: the frames before it are decoded too, and the cost grows with the index.
    for (int i = 0; i <= index; ++i) {
        if (image.Aborted()) return image.Fail("cancelled");
        // The decoder gives the time at which a frame ends, counted from the start of the
        // animation. With end times of 100 and 250 ms, frame 1 lasts 250 - 100 = 150 ms.
        previous = timestamp;
        if (!WebPAnimDecoderHasMoreFrames(decoder.get()) ||
            !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
            return image.Fail(i == 0 ? "damaged WebP animation" : "no such frame");
    }
    image.SetFrameDelayMs(std::max(0, timestamp - previous));
    for (int y = 0; y < height; ++y)
        if (!image.ReportRow(y, height)) return image.Fail("cancelled");
    // `canvas` belongs to the decoder and holds good until its next frame or its deletion, so the
    // pixels are copied while `decoder` is still alive.
    SplitRgba(canvas, size_t(width) * 4, image);
    return true;
}

/// Every frame of an animation, each the canvas as the frames up to it leave it, with its delay
/// and the loop count.
bool DecodeAnimation(ByteSpan data, int frames, Image& image) {
    WebPAnimInfo info;
    const AnimDecoder decoder = OpenAnimation(data, info, image);
    if (!decoder) return false;
    const int width = int(info.canvas_width), height = int(info.canvas_height);
    int timestamp = 0;
    for (int i = 0; i < frames; ++i) {
        if (image.Aborted()) return image.Fail("cancelled");
        uint8_t* canvas = nullptr;
        const int previous = timestamp;
        // Damage in the first frame leaves nothing to show and fails the decode. Later damage
        // keeps the frames already made and adds a note: with i = 3 of 10, three frames are kept
        // and the note names frame 4.
        if (!WebPAnimDecoderHasMoreFrames(decoder.get()) || !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
            if (i == 0) return image.Fail("damaged WebP animation");
            image.AddDamage("the WebP animation is damaged at frame " + std::to_string(i + 1) + " of " +
                            std::to_string(frames) + ": the frames after it are left out");
            break;
        }
        // Asked again for each frame, because each one adds three colour bytes and one alpha byte
        // a pixel to what is already held.
        const std::string why = CheckMemory(uint64_t(width) * uint64_t(height) * 4);
        if (!why.empty()) return image.Fail(why);
        std::unique_ptr<Image> made;
        // The first frame is decoded into the caller's image itself; the others get an image of
        // their own, which is moved into MoreFrames() once complete.
        Image* frame = &image;
        if (i > 0) {
            made = std::make_unique<Image>();
            frame = made.get();
        }
        // The failure happened on the frame's own image, so its message is carried over to the one
        // the caller looks at.
        if (!frame->Create(width, height, 24)) return image.Fail(frame->LastError());
        frame->AlphaCreate();
        if (!frame->HasAlpha()) return image.Fail("out of memory");
        SplitRgba(canvas, size_t(width) * 4, *frame);
        // A frame that turns out fully opaque drops its alpha plane, so it ends up as a plain
        // 24-bit picture.
        const std::vector<uint8_t>& alpha = frame->Alpha();
        if (std::all_of(alpha.begin(), alpha.end(), [](uint8_t a) { return a == 255; })) frame->AlphaDelete();
        frame->SetFrameDelayMs(std::max(0, timestamp - previous));
        if (made) image.MoreFrames().push_back(std::move(made));
    }
    // In WebP a loop count of 0 means that the animation repeats without end.
    image.SetLoopCount(int(info.loop_count));
    return true;
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    if (!Sniff(data)) return image.Fail("not a WebP file");
    const WebPData whole{data.data(), data.size()};
    // The demuxer refuses incomplete files and keeps pointers into `data` instead of copying it.
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&whole));
    if (!demux)
        return image.Fail(data.size() < 30 ? "truncated file" : "truncated or damaged WebP file");
    const int width = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int height = int(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    const bool animated = (WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
    const int frames = int(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    if (frames < 1) return image.Fail("no image in the file");
    // Before anything the size of the canvas is allocated: a tiny file may declare a huge one.
    std::string why = CheckImageSize(width, height, 4);
    if (!why.empty()) return image.Fail(why);
    // The limit counts as at least 1, so a picture always has one frame: 500 frames give 100 under
    // a limit of 100, and 1 under a limit of 0.
    const int counted = std::min(frames, std::max(1, CurrentLimits().maxFrames));
    // The header path gives the canvas size without any reduction and still reads the metadata,
    // but decodes no pixels.
    if (params.headerOnly) {
        image.SetHeader(width, height, 24);
        image.SetFrameCount(counted);
        ReadMetadata(demux.get(), image);
        return true;
    }
    // An animation with a single counted frame takes the one-frame path below, even when all
    // frames were asked for.
    if (animated && params.allFrames && counted > 1) {
        why = CheckMemory(uint64_t(width) * uint64_t(height) * 8);
        if (!why.empty()) return image.Fail(why);
        if (!DecodeAnimation(data, counted, image)) return false;
        image.SetFrameCount(counted);
        ReadMetadata(demux.get(), image);
        return true;
    }
    // With a count of 1, index 0 is the sole valid one, so asking a still picture for a later
    // frame fails here.
    if (params.frameIndex < 0 || params.frameIndex >= counted) return image.Fail("no such frame");
    if (animated) {
        // libwebp keeps a canvas and the previous frame's copy of RGBA pixels.
        why = CheckMemory(uint64_t(width) * uint64_t(height) * 8);
        if (!why.empty()) return image.Fail(why);
        if (!DecodeAnimationFrame(data, params.frameIndex, image)) return false;
    } else {
        WebPIterator frame;
        // The demuxer numbers frames from 1, unlike frameIndex, which starts at 0.
        if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return image.Fail("damaged WebP file");
        // The span points into the file data, not into the iterator, so it stays good after the
        // release on the next line.
        const ByteSpan bits(frame.fragment.bytes, frame.fragment.size);
        WebPDemuxReleaseIterator(&frame);
        if (!DecodeStill(bits, image, params)) return false;
    }
    image.SetFrameCount(counted);
    image.SetFrameIndex(params.frameIndex);
    // Comes after the pixels, so a failed decode returns before any metadata is set.
    ReadMetadata(demux.get(), image);
    return true;
}

// ---- encoding ----

int ProgressHook(int, const WebPPicture* picture) {
    // Returning 0 makes libwebp stop with its user-abort error, which EncodeError turns into
    // "cancelled". `user_data` must therefore hold the Image being saved.
    return static_cast<const Image*>(picture->user_data)->Aborted() ? 0 : 1;
}

// Returns string literals, so the caller has nothing to free. Codes without a case of their own
// share the general message.
const char* EncodeError(WebPEncodingError code) {
    switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "the picture is too large for WebP (16383 pixels a side at most)";
    case VP8_ENC_ERROR_USER_ABORT:
        return "cancelled";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
        return "the picture is too large for lossy WebP at this quality";
    default:
        return "cannot encode WebP";
    }
}

// Set up only after WebPPictureInit has succeeded, since freeing an uninitialised picture would
// act on garbage pointers. Declared after the picture, it runs before the picture goes out of
// scope.
struct PictureGuard {
    WebPPicture* picture;
    ~PictureGuard() { WebPPictureFree(picture); }
};
// The encoded bytes live in the writer until this runs, so they have to be copied or assembled
// before the function returns.
struct WriterGuard {
    WebPMemoryWriter* writer;
    ~WriterGuard() { WebPMemoryWriterClear(writer); }
};
struct MuxDeleter {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

/// Adds the ICCP and EXIF chunks to a bare bitstream file.
bool AddMetadata(const EncodeParams& params, const WebPData& bare, std::vector<uint8_t>& out,
                 std::string& why) {
    // The 1 tells the mux to copy the data, here and in the chunk calls below, so the mux does not
    // depend on the lifetime of the local WebPData views.
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&bare, 1));
    // The comma expression sets the reason and returns false in one statement; the same form is
    // used for the other failures here.
    if (!mux) return why = "cannot add the metadata to the WebP file", false;
    if (!params.iccProfile.empty()) {
        const WebPData icc{params.iccProfile.data(), params.iccProfile.size()};
        if (WebPMuxSetChunk(mux.get(), "ICCP", &icc, 1) != WEBP_MUX_OK)
            return why = "cannot add the colour profile to the WebP file", false;
    }
    // The EXIF chunk holds the TIFF structure itself, without the APP1 segment's signature.
    ByteSpan exif(params.exifApp1.data(), params.exifApp1.size());
    // The four letters and two zero bytes make six: a 106-byte block with the signature is stored
    // as 100 bytes. A block without it is stored whole, and one holding nothing else adds no
    // chunk.
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    if (!exif.empty()) {
        const WebPData block{exif.data(), exif.size()};
        if (WebPMuxSetChunk(mux.get(), "EXIF", &block, 1) != WEBP_MUX_OK)
            return why = "cannot add the EXIF data to the WebP file", false;
    }
    if (!params.xmp.empty()) {
        const WebPData packet{params.xmp.data(), params.xmp.size()};
        if (WebPMuxSetChunk(mux.get(), "XMP ", &packet, 1) != WEBP_MUX_OK)
            return why = "cannot add the XMP data to the WebP file", false;
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        return why = "cannot add the metadata to the WebP file", false;
    // The exception is caught here because `assembled` has no guard: it must reach WebPDataClear
    // even when the copy fails.
    try {
        out.assign(assembled.bytes, assembled.bytes + assembled.size);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    }
    WebPDataClear(&assembled);
    // Success is read from `why`, so the caller has to pass it in empty.
    return why.empty();
}

struct AnimEncoderDeleter {
    void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

/// Fills `picture` (initialised) with a picture's pixels, as ARGB; false on no memory.
bool ImportPicture(const Image& image, WebPPicture& picture) {
    // Declared outside the try so that it is still alive when `rows` is read by the import below.
    std::vector<uint8_t> buffer;
    size_t stride = 0;
    const uint8_t* rows = nullptr;
    try {
        rows = PackRgbRows(image, buffer, stride);
    } catch (const std::bad_alloc&) {
        return false;
    }
    picture.width = image.Width();
    picture.height = image.Height();
    // Must be set before the import, which picks the storage from it: ARGB here, YUV otherwise.
    picture.use_argb = 1;
    return image.HasAlpha() ? WebPPictureImportRGBA(&picture, rows, int(stride))
                            : WebPPictureImportRGB(&picture, rows, int(stride));
}

/// An animation: the image and the frames after it, each a whole canvas (libwebp finds what
/// changed from one to the next), with their delays and the loop count.
bool EncodeAnimation(const Image& image, const WebPConfig& config, std::vector<uint8_t>& out,
                     const EncodeParams& params) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) return image.Fail("libwebp version mismatch");
    options.anim_params.loop_count = image.LoopCount();
    options.anim_params.bgcolor = 0; // a transparent canvas
    std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> encoder(
        WebPAnimEncoderNew(image.Width(), image.Height(), &options));
    if (!encoder) return image.Fail("out of memory");
    // Borrowed pointers with the image itself first; the frames stay owned by MoreFrames().
    std::vector<const Image*> frames{&image};
    for (const auto& frame : image.MoreFrames()) frames.push_back(frame.get());
    // The start time of the next frame, as the encoder wants starts and not durations. Delays of
    // 100, 50 and 70 ms give starts of 0, 100 and 150, and the closing call gets 220. A negative
    // delay counts as 0.
    int timestamp = 0;
    for (const Image* frame : frames) {
        if (frame->Width() != image.Width() || frame->Height() != image.Height())
            return image.Fail("an animation's frames must all have the first one's size");
        if (image.Aborted()) return image.Fail("cancelled");
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) return image.Fail("libwebp version mismatch");
        // The picture and its guard belong to one pass of the loop, so a frame's pixels are freed
        // before the next frame is imported.
        PictureGuard guard{&picture};
        if (!ImportPicture(*frame, picture)) return image.Fail("out of memory");
        picture.progress_hook = ProgressHook;
        picture.user_data = const_cast<Image*>(&image); // read only, by ProgressHook
        // The picture's own error code names the cause when there is one; the encoder can also
        // fail without setting it, hence the general message.
        if (!WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config))
            return image.Fail(picture.error_code != VP8_ENC_OK ? EncodeError(picture.error_code)
                                                               : "cannot encode the WebP animation");
        timestamp += std::max(frame->FrameDelayMs(), 0);
    }
    // The last frame's delay is the time from its start to this end.
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr))
        return image.Fail("cannot encode the WebP animation");
    WebPData assembled;
    WebPDataInit(&assembled);
    if (!WebPAnimEncoderAssemble(encoder.get(), &assembled)) return image.Fail("cannot encode the WebP animation");
    std::string why;
    if (params.iccProfile.empty() && params.exifApp1.empty()) {
        try {
            out.assign(assembled.bytes, assembled.bytes + assembled.size);
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        }
    } else {
        AddMetadata(params, assembled, out, why);
    }
    WebPDataClear(&assembled);
    return why.empty() || image.Fail(why);
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params) {
    // Checked before any pixels are packed, with the same message libwebp's own size error would
    // get.
    if (image.Width() > kMaxWebpSide || image.Height() > kMaxWebpSide)
        return image.Fail(EncodeError(VP8_ENC_ERROR_BAD_DIMENSION));
    const bool lossless = params.codec.webpLossless != 0;
    WebPConfig config;
    if (!WebPConfigInit(&config)) return image.Fail("libwebp version mismatch");
    config.lossless = lossless ? 1 : 0;
    // In lossless mode libwebp takes this number as the effort spent on compression, not as
    // picture quality, so the user's setting is left out of it. For lossy files a setting of 130
    // is cut to 100.
    config.quality = lossless ? 75.0f : float(std::clamp(params.codec.webpQuality, 0, 100));
    // Lossless keeps the colour under fully transparent pixels too: every pixel comes back.
    config.exact = lossless ? 1 : 0;
    // The sharper RGB to YUV conversion keeps colour edges, which 4:2:0 chroma blurs most
    // (about 2 dB on photos at high quality, for a little time).
    config.use_sharp_yuv = lossless ? 0 : 1;
    if (!WebPValidateConfig(&config)) return image.Fail("bad WebP settings");
    // Leaves after the settings are complete and validated, because the animation path applies the
    // same ones to each frame.
    if (!image.MoreFrames().empty()) return EncodeAnimation(image, config, out, params);

    std::vector<uint8_t> buffer;
    size_t stride = 0;
    const uint8_t* rows = nullptr;
    try {
        rows = PackRgbRows(image, buffer, stride);
    } catch (const std::bad_alloc&) {
        return image.Fail("out of memory");
    }
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return image.Fail("libwebp version mismatch");
    PictureGuard pictureGuard{&picture};
    picture.width = image.Width();
    picture.height = image.Height();
    // The pixels go in as ARGB so that lossless gets exact colours, and so that a lossy encode
    // does the YUV conversion itself. An import straight to YUV would bypass use_sharp_yuv.
    picture.use_argb = 1;
    const int imported = image.HasAlpha() ? WebPPictureImportRGBA(&picture, rows, int(stride))
                                          : WebPPictureImportRGB(&picture, rows, int(stride));
    if (!imported) return image.Fail("out of memory");
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    WriterGuard writerGuard{&writer};
    // The encoder hands its output to this function piece by piece, and `custom_ptr` tells it
    // which writer to append to.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    picture.progress_hook = ProgressHook;
    picture.user_data = const_cast<Image*>(&image); // read only, by ProgressHook
    if (!WebPEncode(&config, &picture)) return image.Fail(EncodeError(picture.error_code));

    // With nothing to attach, the encoder's output is already a complete file and needs no pass
    // through the mux.
    if (params.iccProfile.empty() && params.exifApp1.empty() && params.xmp.empty()) {
        try {
            out.assign(writer.mem, writer.mem + writer.size);
        } catch (const std::bad_alloc&) {
            return image.Fail("out of memory");
        }
        return true;
    }
    std::string why;
    // A view of the writer's memory, valid because the writer's guard runs only when this function
    // returns.
    const WebPData bare{writer.mem, writer.size};
    if (!AddMetadata(params, bare, out, why)) return image.Fail(why);
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"WebP Files(*.webp)", nullptr}};
// The values 0 and 1 are what webpLossless holds; Encode takes any non-zero value as lossless.
constexpr CodecChoice kModes[] = {{0, "lossy", "Default: Lossy", 1138, 5055},
                                  {1, "lossless", "Lossless", 1139, 5056}};
// The quality range matches the clamp in Encode. The command-line flag stores 1, the lossless
// entry of kModes.
constexpr CodecSetting kSettings[] = {{.field = &CodecOptions::webpQuality,
                                       .storeKey = "webp quality",
                                       .cliOption = "--quality",
                                       .cliHelp = "JPEG, WebP, AVIF and JPEG XL quality",
                                       .minValue = 0,
                                       .maxValue = 100,
                                       .label = "Quality (lossy)",
                                       .labelKey = 5054},
                                      {.field = &CodecOptions::webpLossless,
                                       .storeKey = "webp lossless",
                                       .cliOption = "--lossless",
                                       .cliHelp = "lossless WebP and JPEG XL",
                                       .choices = kModes,
                                       .cliFlagValue = 1}};
} // namespace

// Designated initialisers have to follow the order in which Codec declares its members, so a new
// entry goes at its declared place. The reduceMax of 8 matches the largest factor DecodeStill
// handles; animation frames are decoded at full size.
const Codec kWebpCodec = {.id = kFormatWebp,
                          .name = "WEBP",
                          .magic = Magic::Strong,
                          .sniff = Sniff,
                          .decode = Decode,
                          .encode = Encode,
                          .extensions = "webp",
                          .writes = kWritesRgb,
                          .holdsIcc = true,
                          .metadata = kHoldsExifBlock | kHoldsXmp,
                          .exifRouteResolution = true,
                          .holdsAlpha = true,
                          .sequence = Sequence::Frames,
                          .writesSequence = true,
                          .filters = kFilters,
                          .outputRow = 12,
                          .outputName = "WebP Image (*.webp)",
                          .optionsCaption = "WebP Options",
                          .optionsCaptionKey = 5051,
                          .settings = kSettings,
                          .reduceMax = 8,
                          .qualityField = &CodecOptions::webpQuality,
                          .losslessField = &CodecOptions::webpLossless};

} // namespace imaging
