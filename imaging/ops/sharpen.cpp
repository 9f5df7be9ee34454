// SPDX-License-Identifier: GPL-3.0-or-later
// The unsharp mask (tone.h): a separable Gaussian blur made row by row, the horizontal pass of
// the rows a vertical tap needs kept in a small ring, so that the blur never holds a second
// picture of floats; the result goes to a new image, which replaces the old one at the end.
#include "imaging/limits.h"
#include "imaging/ops/tone.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <thread>
#include <vector>

namespace imaging::ops {
namespace {

/// Pictures from this many pixels are split between the threads the caller allows.
constexpr int64_t kThreadedPixels = 1 << 18;

/// The Gaussian's weights over each pixel's whole width (its integral from -0.5 to +0.5 about
/// each tap), normalised: for a small sigma the point samples of the curve would weigh the
/// centre too much. Radius 3.5 sigma, at least 1: what lies beyond weighs less than a level.
std::vector<float> Kernel(double sigma) {
    const int radius = std::max(1, int(std::ceil(3.5 * sigma)));
    std::vector<double> w(size_t(2 * radius + 1));
    const double scale = 1.0 / (sigma * std::sqrt(2.0));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        w[size_t(i + radius)] = std::erf((i + 0.5) * scale) - std::erf((i - 0.5) * scale);
        sum += w[size_t(i + radius)];
    }
    std::vector<float> k(w.size());
    for (size_t i = 0; i < w.size(); ++i)
        k[i] = float(w[i] / sum);
    return k;
}

/// The samples are uint8_t, or uint16_t for a deep picture, whose levels the mask keeps.
template <typename Sample> struct Mask {
    const uint8_t* src;
    size_t stride; // in bytes
    Sample* dst;
    int width, height, channels;
    std::vector<float> kernel;
    float amount, threshold; // threshold in levels of twice the difference
    float top;               // the highest level
};

/// Makes the output rows [y0, y1) with its own ring of horizontally blurred rows. `rowDone`
/// is called after each row and returns false to stop.
template <typename Sample, typename Done>
bool MaskBand(const Mask<Sample>& m, int y0, int y1, std::vector<float>& ring, Done rowDone) {
    const int r = int(m.kernel.size() / 2);
    const int taps = 2 * r + 1;
    const size_t rowFloats = size_t(m.width) * size_t(m.channels);
    const int w = m.width, ch = m.channels;
    const float* k = m.kernel.data();
    // Row k of the picture (clamped to it: the edges repeat) blurred across, into its slot.
    auto blurAcross = [&](int row) {
        const Sample* s = reinterpret_cast<const Sample*>(m.src + size_t(std::clamp(row, 0, m.height - 1)) * m.stride);
        float* out = ring.data() + size_t(((row % taps) + taps) % taps) * rowFloats;
        for (int x = 0; x < w; ++x) {
            float acc[3] = {0, 0, 0};
            if (x >= r && x + r < w) {
                const Sample* p = s + size_t(x - r) * size_t(ch);
                for (int j = 0; j < taps; ++j, p += ch)
                    for (int c = 0; c < ch; ++c)
                        acc[c] += k[j] * p[c];
            } else {
                for (int j = -r; j <= r; ++j) {
                    const Sample* p = s + size_t(std::clamp(x + j, 0, w - 1)) * size_t(ch);
                    for (int c = 0; c < ch; ++c)
                        acc[c] += k[j + r] * p[c];
                }
            }
            for (int c = 0; c < ch; ++c)
                out[size_t(x) * size_t(ch) + size_t(c)] = acc[c];
        }
    };
    for (int row = y0 - r; row < y0 + r; ++row)
        blurAcross(row);
    std::vector<float> acc(rowFloats);
    for (int y = y0; y < y1; ++y) {
        blurAcross(y + r);
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int j = -r; j <= r; ++j) {
            const float* in = ring.data() + size_t((((y + j) % taps) + taps) % taps) * rowFloats;
            const float weight = k[j + r];
            for (size_t i = 0; i < rowFloats; ++i)
                acc[i] += weight * in[i];
        }
        const Sample* s = reinterpret_cast<const Sample*>(m.src + size_t(y) * m.stride);
        Sample* d = m.dst + size_t(y) * rowFloats;
        for (size_t i = 0; i < rowFloats; ++i) {
            const float diff = float(s[i]) - acc[i];
            if (std::fabs(2.0f * diff) < m.threshold) {
                d[i] = s[i];
                continue;
            }
            const float v = float(s[i]) + m.amount * diff;
            d[i] = Sample(v <= 0 ? 0 : v >= m.top ? int(m.top) : int(v + 0.5f));
        }
        if (!rowDone(y)) return false;
    }
    return true;
}

/// Makes every row in `bands` bands, one a ring: the others on threads of their own, which
/// stop when the image is cancelled; this thread makes the first and reports the progress of
/// all, so the hook is only called here. False when cancelled.
template <typename Sample>
bool MaskAll(Image& image, const Mask<Sample>& mask, std::vector<std::vector<float>>& rings, int bands) {
    const int h = mask.height;
    auto bandStart = [&](int b) { return int(int64_t(h) * b / bands); };
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int b = 1; b < bands; ++b)
        workers.emplace_back([&, b] {
            MaskBand(mask, bandStart(b), bandStart(b + 1), rings[size_t(b)],
                     [&](int) { return !stop.load(std::memory_order_relaxed) && !image.Aborted(); });
        });
    bool done = MaskBand(mask, 0, bandStart(1), rings[0], [&](int y) { return image.ReportRow(y, h); });
    if (!done) stop = true;
    for (std::thread& t : workers)
        t.join();
    for (int y = bandStart(1); done && y < h; ++y)
        done = image.ReportRow(y, h);
    return done;
}

} // namespace

bool Unsharp(Image& image, double sigma, double amount, double threshold, int threads) {
    if (!image.IsValid()) return image.Fail("no image to sharpen");
    if (!std::isfinite(sigma) || sigma <= 0 || !std::isfinite(amount) || amount < 0 || !std::isfinite(threshold) ||
        threshold < 0 || threshold > 1)
        return image.Fail("the unsharp mask needs a sigma above 0, an amount of 0 or more and a threshold of 0 to 1");
    const bool gray = IsLevelRamp(image);
    const int channels = gray ? 1 : 3;
    const std::vector<float> kernel = Kernel(sigma);
    const int taps = int(kernel.size());
    const int w = image.Width(), h = image.Height();
    const int64_t pixels = int64_t(w) * h;
    const int bands = std::clamp(pixels >= kThreadedPixels ? threads : 1, 1, std::max(1, h / 16));
    const uint64_t ringBytes = uint64_t(taps) * uint64_t(w) * uint64_t(channels) * sizeof(float) * uint64_t(bands);
    if (std::string why = CheckAllocation(ringBytes); !why.empty()) return image.Fail(why);
    if (std::string why = CheckImageSize(w, h, channels * (image.IsDeep() ? 2 : 1)); !why.empty())
        return image.Fail(why);
    if (!gray && image.IsPaletted() && !image.IncreaseBpp24()) return false;

    Image out;
    const bool deep = image.IsDeep();
    if (!out.Create(w, h, deep ? 48 : gray ? 8 : 24)) return image.Fail(out.LastError());
    std::vector<std::vector<float>> rings;
    try {
        for (int b = 0; b < bands; ++b)
            rings.emplace_back(size_t(taps) * size_t(w) * size_t(channels));
    } catch (const std::bad_alloc&) {
        return image.Fail("out of memory");
    }
    // A deep picture is sharpened at its own depth: the same mask, its threshold a fraction of
    // the 16-bit range.
    bool done = deep ? MaskAll(image, Mask<uint16_t>{image.Pixels().data(), image.Stride(), out.Row16(0), w, h,
                                                     channels, kernel, float(amount), float(threshold * 65535.0),
                                                     65535.0f},
                               rings, bands)
                     : MaskAll(image, Mask<uint8_t>{image.Pixels().data(), image.Stride(), out.Pixels().data(), w, h,
                                                    channels, kernel, float(amount), float(threshold * 255.0),
                                                    255.0f},
                               rings, bands);
    if (!done) return image.Fail("cancelled"); // the image stays as it was

    out.Alpha() = std::move(image.Alpha());
    image.Transfer(out);
    return true;
}

} // namespace imaging::ops
