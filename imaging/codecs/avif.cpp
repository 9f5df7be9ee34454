// SPDX-License-Identifier: GPL-3.0-or-later
// The AVIF row: stills read through libheif with the HEIF files (heif.cpp), sequences (an
// animation's frames, each with its duration) through libavif, which reads their track; written
// through libavif (AV1 in 4:4:4, 8 bits; the quality sets a constant quantizer, alpha is coded
// losslessly), a still or a sequence, with the colour profile, the EXIF block and the XMP packet
// in the file.
#include "heif.h"
#include "rgbrows.h"

#include "../limits.h"

#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace imaging {

namespace {

struct AvifImageDeleter {
    void operator()(avifImage* i) const { avifImageDestroy(i); }
};
struct DecoderDeleter {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
struct EncoderDeleter {
    void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};
// Starts empty, so the free in the destructor is harmless when the encoder fails before it has
// allocated anything.
struct RwDataGuard {
    avifRWData data = AVIF_DATA_EMPTY;
    ~RwDataGuard() { avifRWDataFree(&data); }
};

/// Quality 0-100 as AV1's quantizer, 63 (worst) to 0 (best).
int Quantizer(int quality) {
    // Quality 60 gives 40 * 63 / 100 = 25.2, so quantizer 25; 100 gives 0 and 0 gives 63. The
    // clamp keeps an out-of-range setting inside the quantizer's range.
    quality = std::clamp(quality, 0, 100);
    return int(std::lround((100 - quality) * double(AVIF_QUANTIZER_WORST_QUALITY) / 100.0));
}

// The encoder is null when the colour conversion fails, since none exists yet; otherwise its own
// diagnostic text, if it left one, is added to the result's name.
std::string Reason(avifResult result, const avifEncoder* encoder) {
    std::string text = std::string("cannot encode AVIF: ") + avifResultToString(result);
    if (encoder && encoder->diag.error[0]) text += std::string(" (") + encoder->diag.error + ")";
    return text;
}

// ---- sequences ----

/// Whether the file's type box names the sequence brand "avis" (its major brand or one it is
/// compatible with): only then is there a track of frames to read.
bool HasSequenceBrand(ByteSpan data) {
    if (data.size() < 16 || std::memcmp(data.data() + 4, "ftyp", 4) != 0) return false;
    const size_t size = std::min<size_t>(data.size(), (size_t(data[0]) << 24) | (size_t(data[1]) << 16) |
                                                          (size_t(data[2]) << 8) | data[3]);
    for (size_t at = 8; at + 4 <= size; at += 4)
        if (at != 12 && std::memcmp(data.data() + at, "avis", 4) == 0) return true; // 12: the minor version
    return false;
}

std::string DecodeReason(avifResult result, const avifDecoder* decoder) {
    std::string text = std::string("cannot decode the AVIF sequence: ") + avifResultToString(result);
    if (decoder && decoder->diag.error[0]) text += std::string(" (") + decoder->diag.error + ")";
    return text;
}

/// A sequence's frames through libavif: the first `wanted` (all of them with params.allFrames),
/// the one asked for otherwise, each converted to RGB with its duration. Its frame count set.
bool DecodeSequence(ByteSpan data, Image& image, const DecodeParams& params) {
    std::unique_ptr<avifDecoder, DecoderDeleter> decoder(avifDecoderCreate());
    if (!decoder) return image.Fail("out of memory");
    const Limits& limits = CurrentLimits();
    decoder->maxThreads = 2;
    decoder->imageSizeLimit = uint32_t(std::min<int64_t>(limits.maxPixels, UINT32_MAX));
    decoder->imageCountLimit = uint32_t(std::max(limits.maxFrames, 1));
    decoder->requestedSource = AVIF_DECODER_SOURCE_TRACKS;
    avifResult result = avifDecoderSetIOMemory(decoder.get(), data.data(), data.size());
    if (result == AVIF_RESULT_OK) result = avifDecoderParse(decoder.get());
    if (result != AVIF_RESULT_OK) return image.Fail(DecodeReason(result, decoder.get()));
    const int count = std::min(decoder->imageCount, std::max(limits.maxFrames, 1));
    const int width = int(decoder->image->width), height = int(decoder->image->height);
    const bool alpha = decoder->alphaPresent != 0;
    std::string why = CheckImageSize(width, height, alpha ? 4 : 3);
    if (!why.empty()) return image.Fail(why);
    image.SetFrameCount(count);
    image.SetSourceBits(std::max(8, int(decoder->image->depth)));
    if (params.headerOnly) {
        image.SetHeader(width, height, 24);
        return true;
    }
    const int first = params.allFrames ? 0 : params.frameIndex;
    const int last = params.allFrames ? count - 1 : params.frameIndex;
    if (first < 0 || first >= count) return image.Fail("no such frame");
    for (int n = 0; n <= last; ++n) {
        if (image.Aborted()) return image.Fail("cancelled");
        result = avifDecoderNextImage(decoder.get());
        if (result != AVIF_RESULT_OK) {
            if (n <= first) return image.Fail(DecodeReason(result, decoder.get()));
            image.AddDamage("the AVIF sequence is damaged at frame " + std::to_string(n + 1) + " of " +
                            std::to_string(count) + ": the frames after it are left out");
            break;
        }
        if (n < first) continue;
        const avifImage* decoded = decoder->image;
        if (int(decoded->width) != width || int(decoded->height) != height)
            return image.Fail("the AVIF sequence's frames differ in size");
        why = CheckMemory(uint64_t(width) * uint64_t(height) * 8);
        if (!why.empty()) return image.Fail(why);
        std::unique_ptr<Image> made;
        Image* frame = &image;
        if (n > first) {
            made = std::make_unique<Image>();
            frame = made.get();
        }
        if (!frame->Create(width, height, 24)) return image.Fail(frame->LastError());
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, decoded);
        rgb.format = AVIF_RGB_FORMAT_RGBA;
        rgb.depth = 8;
        std::vector<uint8_t> rows;
        try {
            rows.resize(size_t(width) * size_t(height) * 4);
        } catch (const std::bad_alloc&) {
            return image.Fail("out of memory");
        }
        rgb.pixels = rows.data();
        rgb.rowBytes = uint32_t(width) * 4;
        result = avifImageYUVToRGB(decoded, &rgb);
        if (result != AVIF_RESULT_OK) return image.Fail(DecodeReason(result, decoder.get()));
        if (alpha) {
            frame->AlphaCreate();
            if (!frame->HasAlpha()) return image.Fail("out of memory");
        }
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = rows.data() + size_t(y) * size_t(width) * 4;
            uint8_t* d = frame->Row(y);
            uint8_t* a = alpha ? frame->AlphaRow(y) : nullptr;
            for (int x = 0; x < width; ++x, s += 4) {
                d[3 * x] = s[0], d[3 * x + 1] = s[1], d[3 * x + 2] = s[2];
                if (a) a[x] = s[3];
            }
            if (n == first && !image.ReportRow(y, height)) return image.Fail("cancelled");
        }
        frame->SetFrameDelayMs(int(std::lround(decoder->imageTiming.duration * 1000.0)));
        if (made) image.MoreFrames().push_back(std::move(made));
    }
    if (decoder->image->icc.size > 0)
        image.SetIccProfile(std::vector<uint8_t>(decoder->image->icc.data, decoder->image->icc.data + decoder->image->icc.size));
    if (decoder->image->exif.size > 0) image.SetExif({decoder->image->exif.data, decoder->image->exif.size});
    // libavif of this version reads no repetition count: a sequence plays for ever, as players
    // play it.
    image.SetLoopCount(0);
    image.SetFrameIndex(first);
    return true;
}

/// A still through libheif, as the HEIF files are read; a sequence's frames through libavif.
/// A sequence's still (the first frame, which libavif writes beside the track) is libheif's
/// to read when one frame is asked for.
bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    if (!HasSequenceBrand(data)) return DecodeHeif(data, image, params);
    Image probe;
    DecodeParams header = params;
    header.headerOnly = true;
    const bool sequence = DecodeSequence(data, probe, header) && probe.FrameCount() > 1;
    if (sequence && (params.allFrames || params.frameIndex > 0)) return DecodeSequence(data, image, params);
    if (DecodeHeif(data, image, params)) {
        if (sequence) image.SetFrameCount(probe.FrameCount());
        return true;
    }
    // A sequence without a still of its own.
    if (!sequence) return false;
    const std::string stillError = image.LastError();
    return DecodeSequence(data, image, params) || image.Fail(stillError);
}

/// An AV1 picture of `image`'s pixels with the colour description and the metadata (on the
/// first of a sequence only); null with the image's failure set.
std::unique_ptr<avifImage, AvifImageDeleter> MakePicture(const Image& image, const Image& pixels,
                                                          const EncodeParams& params) {
    const bool alpha = pixels.HasAlpha();
    std::unique_ptr<avifImage, AvifImageDeleter> picture(avifImageCreate(
        uint32_t(pixels.Width()), uint32_t(pixels.Height()), 8, AVIF_PIXEL_FORMAT_YUV444));
    if (!picture) return image.Fail("out of memory"), nullptr;
    picture->yuvRange = AVIF_RANGE_FULL;
    picture->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    if (params.iccProfile.empty()) {
        // No profile: the pixels are sRGB, and the file says so.
        picture->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
        picture->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    } else {
        avifImageSetProfileICC(picture.get(), params.iccProfile.data(), params.iccProfile.size());
    }
    // The EXIF item holds the TIFF structure; libavif finds its header itself.
    ByteSpan exif(params.exifApp1.data(), params.exifApp1.size());
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    if (!exif.empty()) avifImageSetMetadataExif(picture.get(), exif.data(), exif.size());
    // The XMP packet as an item of its own ("mime", application/rdf+xml).
    if (!params.xmp.empty()) avifImageSetMetadataXMP(picture.get(), params.xmp.data(), params.xmp.size());

    std::vector<uint8_t> buffer;
    size_t stride = 0;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, picture.get());
    try {
        rgb.pixels =
            const_cast<uint8_t*>(PackRgbRows(pixels, buffer, stride)); // read only, by libavif
    } catch (const std::bad_alloc&) {
        return image.Fail("out of memory"), nullptr;
    }
    rgb.rowBytes = uint32_t(stride);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = 8;
    avifResult result = avifImageRGBToYUV(picture.get(), &rgb);
    if (result != AVIF_RESULT_OK) return image.Fail(Reason(result, nullptr)), nullptr;
    return picture;
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params) {
    std::unique_ptr<avifImage, AvifImageDeleter> picture = MakePicture(image, image, params);
    if (!picture) return false;
    if (image.Aborted()) return image.Fail("cancelled");

    std::unique_ptr<avifEncoder, EncoderDeleter> encoder(avifEncoderCreate());
    if (!encoder) return image.Fail("out of memory");
    encoder->maxThreads = 2;
    encoder->speed = std::clamp(params.codec.avifSpeed, AVIF_SPEED_SLOWEST, AVIF_SPEED_FASTEST);
    encoder->minQuantizer = encoder->maxQuantizer = Quantizer(params.codec.avifQuality);
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    RwDataGuard output;
    avifResult result = AVIF_RESULT_OK;
    if (image.MoreFrames().empty()) {
        result = avifEncoderWrite(encoder.get(), picture.get(), &output.data);
    } else {
        // A sequence: each frame with its duration, in milliseconds.
        encoder->timescale = 1000;
        std::vector<const Image*> frames{&image};
        for (const auto& f : image.MoreFrames()) frames.push_back(f.get());
        EncodeParams bare; // the metadata travels with the first frame
        bare.codec = params.codec;
        for (size_t n = 0; n < frames.size() && result == AVIF_RESULT_OK; ++n) {
            if (frames[n]->Width() != image.Width() || frames[n]->Height() != image.Height())
                return image.Fail("an animation's frames must all have the first one's size");
            if (image.Aborted()) return image.Fail("cancelled");
            std::unique_ptr<avifImage, AvifImageDeleter> frame;
            if (n > 0 && !(frame = MakePicture(image, *frames[n], bare))) return false;
            result = avifEncoderAddImage(encoder.get(), n == 0 ? picture.get() : frame.get(),
                                         uint64_t(std::max(frames[n]->FrameDelayMs(), 1)), AVIF_ADD_IMAGE_FLAG_NONE);
        }
        if (result == AVIF_RESULT_OK) result = avifEncoderFinish(encoder.get(), &output.data);
    }
    if (result != AVIF_RESULT_OK) return image.Fail(Reason(result, encoder.get()));
    if (image.Aborted()) return image.Fail("cancelled");
    try {
        out.assign(output.data.data, output.data.data + output.data.size);
    } catch (const std::bad_alloc&) {
        return image.Fail("out of memory");
    }
    return true;
}

constexpr FileFilter kFilters[] = {{"AVIF Files(*.avif)", nullptr}};
constexpr CodecSetting kSettings[] = {
    {.field = &CodecOptions::avifQuality,
     .storeKey = "avif quality",
     .cliOption = "--quality",
     .cliHelp = "JPEG, WebP, AVIF and JPEG XL quality",
     .minValue = 0,
     .maxValue = 100,
     .label = "Quality (lossy)",
     .labelKey = 5054},
    {.field = &CodecOptions::avifSpeed,
     .storeKey = "avif speed",
     .cliOption = "--speed",
     .cliHelp = "AVIF encoder speed, slowest (smallest files) to fastest,",
     .minValue = 0,
     .maxValue = 10,
     .label = "Speed (0 slowest, 10 fastest)",
     .labelKey = 5057}};

} // namespace

const Codec kAvifCodec = {.id = kFormatAvif,
                          .name = "AVIF",
                          .magic = Magic::Strong,
                          .sniff = SniffAvif,
                          .decode = Decode,
                          .encode = Encode,
                          .extensions = "avif",
                          .writes = kWritesRgb,
                          .holdsIcc = true,
                          .metadata = kHoldsExifBlock | kHoldsXmp,
                          .exifRouteResolution = true,
                          .holdsAlpha = true,
                          .sequence = Sequence::Frames,
                          .writesSequence = true,
                          .filters = kFilters,
                          .outputRow = 13,
                          .outputName = "AVIF Image (*.avif)",
                          .optionsCaption = "AVIF Options",
                          .optionsCaptionKey = 5052,
                          .settings = kSettings,
                          .qualityField = &CodecOptions::avifQuality};

} // namespace imaging
