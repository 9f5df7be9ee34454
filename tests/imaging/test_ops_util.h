// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the pixel-operation tests: exchanging pictures with ImageMagick through binary
// PPM files, which our own code writes and reads, so these tests do not depend on any codec.
#pragma once

#include "imaging/image.h"
#include "support/testsupport.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace opstest {

/// Writes the image's colours as a binary PPM (alpha dropped).
inline bool WritePpm(const imaging::Image& image, const std::string& path) {
    testsupport::RgbaPixels px = testsupport::ToRgba(image);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << px.width << " " << px.height << "\n255\n";
    for (size_t i = 0; i < px.data.size(); i += 4) out.write(reinterpret_cast<const char*>(&px.data[i]), 3);
    return bool(out);
}

/// Reads a binary 8-bit PPM as written by ImageMagick; invalid result on any other content.
inline testsupport::RgbaPixels ReadPpm(const std::string& path) {
    testsupport::RgbaPixels px;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (!in || magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return px;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    if (!in) return px;
    px.width = w;
    px.height = h;
    px.data.resize(size_t(w) * size_t(h) * 4);
    for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
        px.data[j] = rgb[i], px.data[j + 1] = rgb[i + 1], px.data[j + 2] = rgb[i + 2], px.data[j + 3] = 255;
    }
    return px;
}

/// Runs ImageMagick's convert on an image of ours: `convert in.ppm <args> -depth 8 out.ppm`.
inline testsupport::RgbaPixels Magick(const imaging::Image& image, const std::string& args,
                                      const testsupport::TempDir& dir) {
    std::string in = dir.File("magick-in.ppm"), out = dir.File("magick-out.ppm");
    std::remove(out.c_str());
    if (!WritePpm(image, in)) return {};
    testsupport::Run("convert " + testsupport::ShellQuote(in) + " " + args + " -depth 8 " +
                     testsupport::ShellQuote("ppm:" + out));
    return ReadPpm(out);
}

} // namespace opstest
