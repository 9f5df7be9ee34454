// The AVIF row: read through libheif with the HEIF files (heif.cpp), written through libavif
// (AV1 in 4:4:4, 8 bits; the quality sets a constant quantizer, alpha is coded losslessly), with
// the colour profile, the EXIF block and the XMP packet in the file.
#include "heif.h"
#include "rgbrows.h"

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
struct EncoderDeleter {
    void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};
struct RwDataGuard {
    avifRWData data = AVIF_DATA_EMPTY;
    ~RwDataGuard() { avifRWDataFree(&data); }
};

/// Quality 0-100 as AV1's quantizer, 63 (worst) to 0 (best).
int Quantizer(int quality) {
    quality = std::clamp(quality, 0, 100);
    return int(std::lround((100 - quality) * double(AVIF_QUANTIZER_WORST_QUALITY) / 100.0));
}

std::string Reason(avifResult result, const avifEncoder* encoder) {
    std::string text = std::string("cannot encode AVIF: ") + avifResultToString(result);
    if (encoder && encoder->diag.error[0]) text += std::string(" (") + encoder->diag.error + ")";
    return text;
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params) {
    const bool alpha = image.HasAlpha();
    std::unique_ptr<avifImage, AvifImageDeleter> picture(avifImageCreate(
        uint32_t(image.Width()), uint32_t(image.Height()), 8, AVIF_PIXEL_FORMAT_YUV444));
    if (!picture) return image.Fail("out of memory");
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
            const_cast<uint8_t*>(PackRgbRows(image, buffer, stride)); // read only, by libavif
    } catch (const std::bad_alloc&) {
        return image.Fail("out of memory");
    }
    rgb.rowBytes = uint32_t(stride);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = 8;
    avifResult result = avifImageRGBToYUV(picture.get(), &rgb);
    if (result != AVIF_RESULT_OK) return image.Fail(Reason(result, nullptr));
    if (image.Aborted()) return image.Fail("cancelled");

    std::unique_ptr<avifEncoder, EncoderDeleter> encoder(avifEncoderCreate());
    if (!encoder) return image.Fail("out of memory");
    encoder->maxThreads = 2;
    encoder->speed = std::clamp(params.codec.avifSpeed, AVIF_SPEED_SLOWEST, AVIF_SPEED_FASTEST);
    encoder->minQuantizer = encoder->maxQuantizer = Quantizer(params.codec.avifQuality);
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    RwDataGuard output;
    result = avifEncoderWrite(encoder.get(), picture.get(), &output.data);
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
                          .decode = DecodeHeif,
                          .encode = Encode,
                          .extensions = "avif",
                          .writes = kWritesRgb,
                          .holdsIcc = true,
                          .metadata = kHoldsExifBlock | kHoldsXmp,
                          .exifRouteResolution = true,
                          .filters = kFilters,
                          .outputRow = 13,
                          .outputName = "AVIF Image (*.avif)",
                          .optionsCaption = "AVIF Options",
                          .optionsCaptionKey = 5052,
                          .settings = kSettings,
                          .qualityField = &CodecOptions::avifQuality};

} // namespace imaging
