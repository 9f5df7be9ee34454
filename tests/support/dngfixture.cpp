// SPDX-License-Identifier: GPL-3.0-or-later
#include "dngfixture.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace testsupport {

// Builds small DNG files tag by tag through libtiff, and supplies the sRGB curve for predicting
// what a reader should make of their colours. WriteDng can put an RGB preview in the first
// directory, then writes the sensor directory, whose rows it computes from four flat quadrants
// multiplied by the white balance. The order of calls matters: libtiff appends directories as they
// are finished and wants the layout tags before the first row. Failures after the file is opened
// close the handle before returning.
int SrgbByte(double v) {
    v = std::clamp(v, 0.0, 1.0);
    // The curve is linear near black and a power above it: 0.2 gives about 0.4845, which rounds to
    // 124 of 255.
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return int(std::lround(s * 255));
}

bool WriteDng(const std::string& path, const DngRecipe& recipe, std::string& error) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        error = "libtiff cannot create " + path;
        return false;
    }
    constexpr uint32_t kWhite = 65535;
    static const uint8_t kVersion[4] = {1, 4, 0, 0};
    if (recipe.withPreview) {
        const int w = recipe.width / 2, h = recipe.height / 2;
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
        TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(recipe.orientation));
        TIFFSetField(tif, TIFFTAG_MAKE, recipe.make.c_str());
        TIFFSetField(tif, TIFFTAG_MODEL, recipe.model.c_str());
        TIFFSetField(tif, TIFFTAG_DNGVERSION, kVersion);
        TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kVersion);
        uint64_t subIfd = 0; // libtiff fills in where the next directory lands
        // Declaring one sub-directory makes libtiff hang the next directory it writes under this
        // one instead of chaining it, so this must be set before TIFFWriteDirectory.
        TIFFSetField(tif, TIFFTAG_SUBIFD, uint16_t(1), &subIfd);
        std::vector<uint8_t> row(size_t(w) * 3);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = recipe.previewColour[size_t(c)];
        for (int y = 0; y < h; ++y) TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        // This finishes the preview and starts an empty directory; no tag carries over, which is
        // why make, model, orientation and versions are set again below.
        if (!TIFFWriteDirectory(tif)) {
            TIFFClose(tif);
            error = "libtiff cannot write the preview's directory";
            return false;
        }
    }
    const int samples = recipe.cfa ? 1 : 3;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(recipe.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(recipe.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, recipe.cfa ? 32803 : 34892); // CFA, LinearRaw
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(recipe.height));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(recipe.orientation));
    TIFFSetField(tif, TIFFTAG_MAKE, recipe.make.c_str());
    TIFFSetField(tif, TIFFTAG_MODEL, recipe.model.c_str());
    TIFFSetField(tif, TIFFTAG_DNGVERSION, kVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kVersion);
    const std::string unique = recipe.make + " " + recipe.model;
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, unique.c_str());
    if (recipe.cfa) {
        static const uint16_t kDim[2] = {2, 2};
        static const uint8_t kRggb[4] = {0, 1, 1, 2};
        TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, kDim);
        TIFFSetField(tif, TIFFTAG_CFAPATTERN, uint16_t(4), kRggb);
    }
    // XYZ (D65) to linear sRGB: the camera sees in sRGB's primaries.
    static const float kMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                     0.0415f, 0.0557f,  -0.2040f, 1.0570f};
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, uint16_t(9), kMatrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21)); // D65
    const float neutral[3] = {float(recipe.neutral[0]), float(recipe.neutral[1]), float(recipe.neutral[2])};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, uint16_t(3), neutral);
    const uint32_t white = kWhite;
    // The white level must equal the factor the samples are scaled by below, or a reader would see
    // every patch too dark or too bright.
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, uint16_t(1), &white);

    std::vector<uint16_t> row(size_t(recipe.width) * samples);
    for (int y = 0; y < recipe.height; ++y) {
        for (int x = 0; x < recipe.width; ++x) {
            // With the default 64 x 48 size, pixel (40, 10) falls in quadrant 1 and pixel (10, 30)
            // in quadrant 2.
            const int quadrant = (y >= recipe.height / 2 ? 2 : 0) + (x >= recipe.width / 2 ? 1 : 0);
            // What the sensor records: the scene's linear colour times the as-shot neutral.
            auto recorded = [&](int c) {
                // A white patch with the default neutral records red as 0.5 * 65535, rounded to
                // 32768, and green as 65535. The clamp keeps larger products from wrapping in 16
                // bits.
                return uint16_t(std::lround(std::clamp(recipe.quadrants[quadrant].linear[c] * recipe.neutral[c], 0.0, 1.0) *
                                            kWhite));
            };
            if (recipe.cfa) {
                // Even rows alternate red and green, odd rows green and blue. This has to stay in
                // step with kRggb, which tells the reader the same layout.
                const int colour = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
                row[size_t(x)] = recorded(colour);
            } else {
                for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = recorded(c);
            }
        }
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) {
            TIFFClose(tif);
            error = "libtiff cannot write a row";
            return false;
        }
    }
    // Closing also writes the sensor directory, so it needs no TIFFWriteDirectory of its own.
    TIFFClose(tif);
    return true;
}

} // namespace testsupport
