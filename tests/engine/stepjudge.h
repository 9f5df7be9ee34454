// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of the chained steps share: pictures made by ImageMagick, ImageMagick's own
// results of many operations on one source in one run, lumenstack-batch with its settings in a
// folder of the test's, and comparisons that know that a fully transparent pixel has no colour.
#pragma once

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace stepjudge {

/// ImageMagick by its full path: a `convert` earlier on the path would be a stand-in.
inline const std::string kMagick = "/usr/bin/convert";

/// Makes a picture with ImageMagick: `args` are its options and inputs (a -size and a
/// pattern), `path` the file written.
inline void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run(kMagick + " " + args + " " + testsupport::ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << args << "\n" << r.output;
}

/// One operation for ImageMagick: its options, and the PNG it writes.
struct MagickJob {
    std::string options;
    std::string output;
};

/// ImageMagick's results of every job on `source`, in one run: each job works on a copy of
/// the source, with the gravity reset (a setting would otherwise carry over from the job
/// before), and is written at 8 bits a channel.
inline void MagickResults(const std::string& source, const std::vector<MagickJob>& jobs) {
    std::string args = testsupport::ShellQuote(source);
    for (const MagickJob& job : jobs)
        args += " \\( +clone +gravity " + job.options + " -depth 8 -write " +
                testsupport::ShellQuote("png:" + job.output) + " +delete \\)";
    auto r = testsupport::Run(kMagick + " " + args + " null: 2>&1");
    ASSERT_EQ(r.exitCode, 0) << args << "\n" << r.output;
}

/// lumenstack-batch with its settings (and presets) under `home`, standard error merged.
inline testsupport::CommandResult Batch(const std::string& home, const std::string& args) {
    return testsupport::Run(
        "env HOME=" + testsupport::ShellQuote(home) + " XDG_CONFIG_HOME=" + testsupport::ShellQuote(home + "/config") +
        " " + testsupport::ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " " + args + " </dev/null 2>&1");
}

/// The pixels with the colour of fully transparent ones cleared: nobody sees it, and tools
/// differ in what they keep there.
inline testsupport::RgbaPixels Visible(testsupport::RgbaPixels px) {
    for (size_t i = 0; i + 3 < px.data.size(); i += 4)
        if (px.data[i + 3] == 0) px.data[i] = px.data[i + 1] = px.data[i + 2] = 0;
    return px;
}

/// The colours as they show over black (each channel times its alpha), alpha then opaque:
/// what a viewer shows of a picture with transparency.
inline testsupport::RgbaPixels Shown(testsupport::RgbaPixels px) {
    for (size_t i = 0; i + 3 < px.data.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            px.data[i + c] = uint8_t((px.data[i + c] * px.data[i + 3] + 127) / 255);
        px.data[i + 3] = 255;
    }
    return px;
}

/// The alpha of each pixel as a gray colour, so that Psnr compares transparency.
inline testsupport::RgbaPixels AlphaAsGray(testsupport::RgbaPixels px) {
    for (size_t i = 0; i + 3 < px.data.size(); i += 4)
        px.data[i] = px.data[i + 1] = px.data[i + 2] = px.data[i + 3];
    return px;
}

/// The w x h rectangle at (x, y) of the pixels (it must lie within them).
inline testsupport::RgbaPixels Cut(const testsupport::RgbaPixels& px, int x, int y, int w, int h) {
    testsupport::RgbaPixels out;
    out.width = w;
    out.height = h;
    out.mode = px.mode;
    for (int row = y; row < y + h; ++row) {
        const auto from = px.data.begin() + (ptrdiff_t(row) * px.width + x) * 4;
        out.data.insert(out.data.end(), from, from + ptrdiff_t(w) * 4);
    }
    return out;
}

} // namespace stepjudge
