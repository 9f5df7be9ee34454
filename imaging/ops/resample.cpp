// SPDX-License-Identifier: GPL-3.0-or-later
// Resampling (nearest neighbour and separable filters) and expanding the canvas.
//
// The filtered resample is done in two separable passes over precomputed weight tables, one
// output row at a time (see BandFilter for the order of the passes). Samples sit at pixel
// centres, so output pixel x looks at source position (x + 0.5) * scale - 0.5. When
// shrinking, the kernel is widened by the scale, so every source pixel contributes (area
// averaging, no aliasing). At the borders the kernel is cut off and the remaining weights are
// normalised again. Palette images are filtered in RGB and each result takes the nearest
// palette colour; a plain 256-step gray image is filtered on its gray levels directly.
//
// The result is built in new buffers and only replaces the image at the end, so a resample
// stopped by the abort flag returns false and leaves the image exactly as it was.
//
// A file can also be shrunk as its decoder writes its rows (Image::LoadShrunk): each output row
// is made as soon as its last source row is written, and only the source rows some output row
// still needs are kept, so the picture never exists whole. The output is the same, byte for
// byte, as the whole picture's resample.
#include "imaging/hugepages.h"
#include "imaging/image.h"
#include "imaging/limits.h"
#include "imaging/ops/palettematch.h"
#include "imaging/rowring.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace imaging {
namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- kernels: small pure functions of the distance in source pixels ----

double TriangleKernel(double x) {
    x = std::fabs(x);
    return x < 1 ? 1 - x : 0;
}

double BSplineKernel(double x) {
    x = std::fabs(x);
    if (x < 1) return (4 - 6 * x * x + 3 * x * x * x) / 6;
    if (x < 2) {
        double t = 2 - x;
        return t * t * t / 6;
    }
    return 0;
}

double CubicConvolution(double x, double a) {
    x = std::fabs(x);
    if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
    if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    return 0;
}
double CubicHardKernel(double x) { return CubicConvolution(x, -1.0); }
double CubicSoftKernel(double x) { return CubicConvolution(x, -0.5); }

constexpr double kLanczosRadius = 6;
constexpr double kLanczos3Radius = 3;
double Sinc(double x) {
    if (x == 0) return 1;
    double px = kPi * x;
    return std::sin(px) / px;
}
template <int Radius>
double LanczosKernel(double x) {
    x = std::fabs(x);
    return x < Radius ? Sinc(x) * Sinc(x / Radius) : 0;
}

double HermiteKernel(double x) {
    x = std::fabs(x);
    return x < 1 ? (2 * x - 3) * x * x + 1 : 0;
}

struct Kernel {
    double (*fn)(double);
    double support;
};

Kernel KernelFor(int method) {
    switch (method) {
    case kResampleBSpline: return {BSplineKernel, 2};
    case kResampleCubicHard: return {CubicHardKernel, 2};
    case kResampleCubicSoft: return {CubicSoftKernel, 2};
    case kResampleLanczos: return {LanczosKernel<int(kLanczosRadius)>, kLanczosRadius};
    case kResampleLanczos3: return {LanczosKernel<int(kLanczos3Radius)>, kLanczos3Radius};
    case kResampleHermite: return {HermiteKernel, 1};
    default: return {TriangleKernel, 1}; // bilinear, also for unknown codes
    }
}

// ---- weight tables: for every output pixel the first source pixel and its weights ----

struct WeightTable {
    std::vector<int> first;     // first source index per output index
    std::vector<int> count;     // number of taps per output index
    std::vector<size_t> offset; // start of its weights in `weights`
    std::vector<float> weights;
    int maxCount = 0;
};

WeightTable BuildWeights(int srcSize, int dstSize, const Kernel& kernel) {
    WeightTable t;
    double scale = double(srcSize) / dstSize;
    double stretch = std::max(1.0, scale); // widen the kernel when shrinking
    double support = kernel.support * stretch;
    t.first.resize(size_t(dstSize));
    t.count.resize(size_t(dstSize));
    t.offset.resize(size_t(dstSize));
    t.weights.reserve(size_t(dstSize) * size_t(2 * support + 2));
    std::vector<double> w;
    for (int i = 0; i < dstSize; ++i) {
        double centre = (i + 0.5) * scale; // in continuous coordinates (pixel j spans [j, j+1))
        int lo = std::max(0, int(std::floor(centre - support + 0.5)));
        int hi = std::min(srcSize, int(std::floor(centre + support + 0.5)));
        if (hi <= lo) hi = std::min(srcSize, lo + 1), lo = hi - 1;
        w.clear();
        double sum = 0;
        for (int j = lo; j < hi; ++j) {
            double v = kernel.fn((j + 0.5 - centre) / stretch);
            w.push_back(v);
            sum += v;
        }
        // drop exact zeros at both ends so the inner loops do no useless work
        size_t a = 0, b = w.size();
        while (b - a > 1 && w[a] == 0) ++a;
        while (b - a > 1 && w[b - 1] == 0) --b;
        if (sum == 0) { // cannot happen with these kernels; keep the nearest pixel then
            int j = std::clamp(int(centre), lo, hi - 1);
            a = size_t(j - lo), b = a + 1, w[a] = 1, sum = 1;
        }
        t.first[size_t(i)] = lo + int(a);
        t.count[size_t(i)] = int(b - a);
        t.offset[size_t(i)] = t.weights.size();
        for (size_t k = a; k < b; ++k) t.weights.push_back(float(w[k] / sum));
        t.maxCount = std::max(t.maxCount, int(b - a));
    }
    return t;
}

// ---- the pixel layouts a filtered resample reads and writes ----

/// How an image's pixels become float channels and back. Palette images are filtered in RGB
/// (or as their gray level for a plain 256-step gray ramp) and mapped back to the palette.
struct Layout {
    enum Kind { Rgb, Gray, Palette, Rgb16 } kind = Rgb; // Rgb16: a deep image's 16-bit samples
    int channels = 3;  // 3 (RGB), 4 (RGB + alpha), 1 or 2 (gray level [+ alpha])
    bool alphaPlane = false;
    int transparentIndex = -1;
    float palette[256][4] = {};
};

/// The last `rows` source rows of a picture being decoded, row y in slot y % rows.
struct RowWindow {
    uint8_t* storage;
    size_t stride;
    int rows;
    uint8_t* Row(int y) const { return storage + size_t(y % rows) * stride; }
};

struct SourceView {
    const uint8_t* pixels;
    const uint8_t* alpha; // null without an alpha plane
    int width, height;
    size_t stride;
    const RowWindow* window = nullptr; ///< where the rows are instead of `pixels`, when given
};

struct DestView {
    uint8_t* pixels;
    uint8_t* alpha;
    int width, height;
    size_t stride;
};

void LoadRow(const Layout& lay, const SourceView& src, int y, float* out) {
    const uint8_t* p = src.window ? src.window->Row(y) : src.pixels + size_t(y) * src.stride;
    const uint8_t* a = src.alpha ? src.alpha + size_t(y) * size_t(src.width) : nullptr;
    int w = src.width;
    int ch = lay.channels;
    switch (lay.kind) {
    case Layout::Rgb16: {
        const uint16_t* q = reinterpret_cast<const uint16_t*>(p);
        if (ch == 3) {
            for (int i = 0; i < w * 3; ++i) out[i] = q[i];
        } else {
            const uint16_t* qa = reinterpret_cast<const uint16_t*>(src.alpha) + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x) {
                out[4 * x] = q[3 * x];
                out[4 * x + 1] = q[3 * x + 1];
                out[4 * x + 2] = q[3 * x + 2];
                out[4 * x + 3] = qa[x];
            }
        }
        break;
    }
    case Layout::Rgb:
        if (ch == 3) {
            for (int i = 0; i < w * 3; ++i) out[i] = p[i];
        } else {
            for (int x = 0; x < w; ++x) {
                out[4 * x] = p[3 * x];
                out[4 * x + 1] = p[3 * x + 1];
                out[4 * x + 2] = p[3 * x + 2];
                out[4 * x + 3] = a[x];
            }
        }
        break;
    case Layout::Gray:
        if (ch == 1) {
            for (int x = 0; x < w; ++x) out[x] = p[x];
        } else {
            for (int x = 0; x < w; ++x) {
                out[2 * x] = p[x];
                out[2 * x + 1] = a[x];
            }
        }
        break;
    case Layout::Palette:
        if (ch == 3) {
            for (int x = 0; x < w; ++x) {
                const float* c = lay.palette[p[x]];
                out[3 * x] = c[0];
                out[3 * x + 1] = c[1];
                out[3 * x + 2] = c[2];
            }
        } else {
            for (int x = 0; x < w; ++x) {
                const float* c = lay.palette[p[x]];
                out[4 * x] = c[0];
                out[4 * x + 1] = c[1];
                out[4 * x + 2] = c[2];
                out[4 * x + 3] = a ? c[3] * a[x] * (1.0f / 255) : c[3];
            }
        }
        break;
    }
}

inline uint8_t ToByte(float v) {
    int i = int(v + 0.5f);
    return uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
}

inline uint16_t ToWord(float v) {
    int i = int(v + 0.5f);
    return uint16_t(i < 0 ? 0 : i > 65535 ? 65535 : i);
}

void StoreRow(const Layout& lay, const float* in, const DestView& dst, int y, ops::PaletteMatcher* matcher) {
    uint8_t* p = dst.pixels + size_t(y) * dst.stride;
    uint8_t* a = dst.alpha ? dst.alpha + size_t(y) * size_t(dst.width) : nullptr;
    int w = dst.width;
    int ch = lay.channels;
    switch (lay.kind) {
    case Layout::Rgb16: {
        uint16_t* q = reinterpret_cast<uint16_t*>(p);
        if (ch == 3) {
            for (int i = 0; i < w * 3; ++i) q[i] = ToWord(in[i]);
        } else {
            uint16_t* qa = reinterpret_cast<uint16_t*>(dst.alpha) + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x) {
                q[3 * x] = ToWord(in[4 * x]);
                q[3 * x + 1] = ToWord(in[4 * x + 1]);
                q[3 * x + 2] = ToWord(in[4 * x + 2]);
                qa[x] = ToWord(in[4 * x + 3]);
            }
        }
        break;
    }
    case Layout::Rgb:
        if (ch == 3) {
            for (int i = 0; i < w * 3; ++i) p[i] = ToByte(in[i]);
        } else {
            for (int x = 0; x < w; ++x) {
                p[3 * x] = ToByte(in[4 * x]);
                p[3 * x + 1] = ToByte(in[4 * x + 1]);
                p[3 * x + 2] = ToByte(in[4 * x + 2]);
                a[x] = ToByte(in[4 * x + 3]);
            }
        }
        break;
    case Layout::Gray:
        for (int x = 0; x < w; ++x) p[x] = ToByte(in[ch * x]);
        if (ch == 2)
            for (int x = 0; x < w; ++x) a[x] = ToByte(in[2 * x + 1]);
        break;
    case Layout::Palette:
        for (int x = 0; x < w; ++x) {
            const float* c = in + size_t(ch) * x;
            uint8_t alpha = ch == 4 ? ToByte(c[3]) : 255;
            if (a) a[x] = alpha;
            if (lay.transparentIndex >= 0 && alpha < 128)
                p[x] = uint8_t(lay.transparentIndex);
            else
                p[x] = matcher->Nearest(ToByte(c[0]), ToByte(c[1]), ToByte(c[2]));
        }
        break;
    }
}

/// Filters one band of output rows; two bands can run on two threads, as a band shares
/// nothing writable with the other.
///
/// The cheaper pass order is taken, which also keeps memory small: when the height shrinks,
/// each output row first sums its source rows (vertical pass) and then filters that one row
/// horizontally; otherwise each source row is filtered horizontally once into a small ring of
/// rows, and output rows sum the ring rows they need. A source row that several output rows
/// sum is turned into floats once, into a ring of its own, where that ring stays small.
class BandFilter {
public:
    BandFilter(const Layout& lay, const SourceView& src, const DestView& dst, const WeightTable& xt,
               const WeightTable& yt, const std::vector<Rgba>* palette)
        : lay_(lay), src_(src), dst_(dst), xt_(xt), yt_(yt) {
        ch_ = lay.channels;
        verticalFirst_ = VerticalFirst(src.height, dst.height);
        size_t outFloats = size_t(dst.width) * size_t(ch_), inFloats = size_t(src.width) * size_t(ch_);
        if (verticalFirst_) {
            sum_.assign(inFloats, 0.0f);
            if (CachesSourceRows(yt, src.width, ch_)) {
                source_.assign(size_t(yt.maxCount) * inFloats, 0.0f);
                sourceRow_.assign(size_t(yt.maxCount), -1);
            }
        } else {
            ring_.assign(size_t(yt.maxCount) * outFloats, 0.0f);
            ringRow_.assign(size_t(yt.maxCount), -1);
        }
        in_.assign(inFloats, 0.0f);
        acc_.assign(outFloats, 0.0f);
        if (lay.kind == Layout::Palette) matcher_ = std::make_unique<ops::PaletteMatcher>(*palette);
    }

    static bool VerticalFirst(int srcHeight, int dstHeight) { return dstHeight < srcHeight; }

    /// Whether the source rows of a vertical pass are kept as floats: each is summed by about
    /// as many output rows as a tap spans, and turning it into floats every time was a fifth
    /// of a photo's shrink. Not where a steep shrink's taps would take much memory.
    static bool CachesSourceRows(const WeightTable& yt, int srcWidth, int channels) {
        return uint64_t(yt.maxCount) * uint64_t(srcWidth) * uint64_t(channels) * sizeof(float) <= kSourceCacheBytes;
    }

    /// Floats a band needs besides the weight tables.
    static uint64_t WorkFloats(const WeightTable& yt, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                               int channels) {
        const bool vertical = VerticalFirst(srcHeight, dstHeight);
        uint64_t rows = vertical ? 2 : uint64_t(yt.maxCount);
        if (vertical && CachesSourceRows(yt, srcWidth, channels)) rows += uint64_t(yt.maxCount);
        return (rows * uint64_t(vertical ? srcWidth : dstWidth) + uint64_t(srcWidth) + uint64_t(dstWidth)) *
               uint64_t(channels);
    }

    void OutputRow(int y) {
        int first = yt_.first[size_t(y)], n = yt_.count[size_t(y)];
        const float* w = yt_.weights.data() + yt_.offset[size_t(y)];
        if (verticalFirst_) {
            float* sum = sum_.data();
            size_t floats = sum_.size();
            std::fill(sum_.begin(), sum_.end(), 0.0f);
            for (int k = 0; k < n; ++k) {
                const float* r = SourceRow(first + k);
                float wk = w[k];
                for (size_t i = 0; i < floats; ++i) sum[i] += wk * r[i];
            }
            Horizontal(sum, acc_.data());
        } else {
            float* acc = acc_.data();
            size_t floats = acc_.size();
            std::fill(acc_.begin(), acc_.end(), 0.0f);
            for (int k = 0; k < n; ++k) {
                const float* r = FilteredRow(first + k);
                float wk = w[k];
                for (size_t i = 0; i < floats; ++i) acc[i] += wk * r[i];
            }
        }
        StoreRow(lay_, acc_.data(), dst_, y, matcher_.get());
    }

private:
    static constexpr uint64_t kSourceCacheBytes = 16u << 20;

    const float* SourceRow(int sy) {
        if (sourceRow_.empty()) {
            LoadRow(lay_, src_, sy, in_.data());
            return in_.data();
        }
        size_t slot = size_t(sy % yt_.maxCount);
        float* row = source_.data() + slot * in_.size();
        if (sourceRow_[slot] != sy) {
            sourceRow_[slot] = sy;
            LoadRow(lay_, src_, sy, row);
        }
        return row;
    }

    const float* FilteredRow(int sy) {
        size_t slot = size_t(sy % yt_.maxCount);
        float* out = ring_.data() + slot * acc_.size();
        if (ringRow_[slot] == sy) return out;
        ringRow_[slot] = sy;
        LoadRow(lay_, src_, sy, in_.data());
        Horizontal(in_.data(), out);
        return out;
    }

    void Horizontal(const float* in, float* out) const {
        int dw = dst_.width;
        for (int x = 0; x < dw; ++x) {
            const float* w = xt_.weights.data() + xt_.offset[size_t(x)];
            const float* s = in + size_t(xt_.first[size_t(x)]) * ch_;
            int n = xt_.count[size_t(x)];
            float* o = out + size_t(x) * ch_;
            switch (ch_) {
            case 1: {
                float v = 0;
                for (int k = 0; k < n; ++k) v += w[k] * s[k];
                o[0] = v;
                break;
            }
            case 3: {
                float r = 0, g = 0, b = 0;
                for (int k = 0; k < n; ++k, s += 3) r += w[k] * s[0], g += w[k] * s[1], b += w[k] * s[2];
                o[0] = r, o[1] = g, o[2] = b;
                break;
            }
            default: {
                float v[4] = {0, 0, 0, 0};
                for (int k = 0; k < n; ++k, s += ch_)
                    for (int c = 0; c < ch_; ++c) v[c] += w[k] * s[c];
                for (int c = 0; c < ch_; ++c) o[c] = v[c];
                break;
            }
            }
        }
    }

    const Layout& lay_;
    const SourceView& src_;
    const DestView& dst_;
    const WeightTable& xt_;
    const WeightTable& yt_;
    int ch_ = 3;
    bool verticalFirst_ = false;
    std::vector<float> sum_;
    std::vector<float> source_; ///< source rows as floats, row sy in slot sy % maxCount
    std::vector<int> sourceRow_;
    std::vector<float> ring_;
    std::vector<int> ringRow_;
    std::vector<float> in_;
    std::vector<float> acc_;
    std::unique_ptr<ops::PaletteMatcher> matcher_;
};

constexpr int64_t kThreadedPixels = 1 << 20; // output size from which two threads are used

/// For each output row, the end of the source rows that it and every earlier one read.
std::vector<int> ReadEnds(const WeightTable& yt) {
    std::vector<int> ends(yt.first.size());
    int end = 0;
    for (size_t y = 0; y < ends.size(); ++y) ends[y] = end = std::max(end, yt.first[y] + yt.count[y]);
    return ends;
}

/// How many consecutive source rows must be kept for the output rows to be made in order as
/// the source rows come: the most, at any output row, between its first tap and the end of
/// what it and the rows before it have read.
int WindowRows(const WeightTable& yt) {
    const std::vector<int> ends = ReadEnds(yt);
    int rows = 1;
    for (size_t y = 0; y < ends.size(); ++y) rows = std::max(rows, ends[y] - yt.first[y]);
    return rows;
}

/// A decoder's rows shrunk as they come (Image::LoadShrunk). The decoder writes each source row
/// straight into the window (8-bit rows into a row of their own, widened through the palette
/// once written); each output row is made once the rows it reads are all there. Anything
/// unlike a picture's rows written once and in order breaks it, and the decoder is stopped.
class RowShrinker : public RowSink {
public:
    RowShrinker(int width, int height, int method) : dstWidth_(width), dstHeight_(height), method_(method) {}

    uint8_t* ProducerRow(int y, const Image& producer) override {
        if (!started_) Start(producer);
        if (broken_ || y != produced_) {
            broken_ = true;
            scratch_.resize(std::max<size_t>(producer.Stride(), 1));
            return scratch_.data();
        }
        return bpp_ == 8 ? raw_.data() : window_.Row(y);
    }

    bool Produced(int y) override {
        if (broken_ || !started_ || y != produced_) {
            broken_ = true;
            return false;
        }
        if (bpp_ == 8) {
            uint8_t* d = window_.Row(y);
            for (size_t x = 0; x < raw_.size(); ++x) {
                const Rgba& c = palette_[raw_[x]];
                d[3 * x] = c.r, d[3 * x + 1] = c.g, d[3 * x + 2] = c.b;
            }
        }
        ++produced_;
        try {
            while (next_ < dstHeight_ && ends_[size_t(next_)] <= produced_) band_->OutputRow(next_++);
        } catch (const std::bad_alloc&) {
            broken_ = true;
        }
        return !broken_;
    }

    /// After the decoder has returned true: every row came once and in order, every output row
    /// was made, and the picture the decoder ended with is the one its first row promised.
    bool Complete(const Image& producer) const {
        return started_ && !broken_ && produced_ == srcHeight_ && next_ == dstHeight_ &&
               producer.Width() == srcWidth_ && producer.Height() == srcHeight_ && producer.Bpp() == bpp_ &&
               !producer.HasAlpha() && (bpp_ != 8 || producer.Palette() == startPalette_);
    }

    std::vector<uint8_t> TakePixels() { return std::move(pixels_); }

private:
    void Start(const Image& producer) {
        started_ = true;
        srcWidth_ = producer.Width();
        srcHeight_ = producer.Height();
        bpp_ = producer.Bpp();
        startPalette_ = producer.Palette();
        const bool opaque = std::all_of(startPalette_.begin(), startPalette_.end(),
                                        [](const Rgba& c) { return c.a == 255; });
        // Rows that come once and in order suit the pass that sums source rows first, which is
        // the one taken when the height shrinks; the rows are filtered in true colour.
        if (method_ == kResampleNearest || dstWidth_ < 1 || dstHeight_ < 1 || dstHeight_ >= srcHeight_ ||
            (bpp_ != 24 && bpp_ != 8) || producer.HasAlpha() || !opaque ||
            !CheckImageSize(dstWidth_, dstHeight_, 3).empty()) {
            broken_ = true;
            return;
        }
        for (size_t i = 0; i < 256; ++i) palette_[i] = i < startPalette_.size() ? startPalette_[i] : Rgba{0, 0, 0, 255};
        const Kernel kernel = KernelFor(method_);
        xt_ = BuildWeights(srcWidth_, dstWidth_, kernel);
        yt_ = BuildWeights(srcHeight_, dstHeight_, kernel);
        ends_ = ReadEnds(yt_);
        const int rows = WindowRows(yt_);
        const size_t stride = size_t(srcWidth_) * 3;
        const uint64_t work = BandFilter::WorkFloats(yt_, srcWidth_, srcHeight_, dstWidth_, dstHeight_, 3) * sizeof(float) +
                              uint64_t(rows) * stride;
        if (!CheckAllocation(work).empty()) {
            broken_ = true;
            return;
        }
        try {
            storage_.resize(size_t(rows) * stride);
            if (bpp_ == 8) raw_.resize(size_t(srcWidth_));
            ReserveAdvised(pixels_, size_t(dstWidth_) * size_t(dstHeight_) * 3);
            pixels_.resize(size_t(dstWidth_) * size_t(dstHeight_) * 3);
            window_ = {storage_.data(), stride, rows};
            src_ = {nullptr, nullptr, srcWidth_, srcHeight_, stride, &window_};
            dst_ = {pixels_.data(), nullptr, dstWidth_, dstHeight_, size_t(dstWidth_) * 3};
            band_ = std::make_unique<BandFilter>(lay_, src_, dst_, xt_, yt_, nullptr);
        } catch (const std::bad_alloc&) {
            broken_ = true;
        }
    }

    int dstWidth_, dstHeight_, method_;
    int srcWidth_ = 0, srcHeight_ = 0, bpp_ = 0;
    bool started_ = false, broken_ = false;
    int produced_ = 0; ///< source rows [0, produced_) are written
    int next_ = 0;     ///< output rows [0, next_) are made
    std::vector<Rgba> startPalette_;
    std::array<Rgba, 256> palette_{};
    WeightTable xt_, yt_;
    std::vector<int> ends_;
    Layout lay_; // true colour, three channels
    std::vector<uint8_t> storage_, raw_, scratch_, pixels_;
    RowWindow window_{nullptr, 0, 1};
    SourceView src_{};
    DestView dst_{};
    std::unique_ptr<BandFilter> band_;
};

} // namespace

int ResampleWindowRows(int srcHeight, int dstHeight, int method) {
    if (method == kResampleNearest || srcHeight <= 0 || dstHeight <= 0 || dstHeight >= srcHeight) return 0;
    return WindowRows(BuildWeights(srcHeight, dstHeight, KernelFor(method)));
}

bool Image::LoadShrunk(const std::string& path, int formatHint, int width, int height, int method) {
    auto shrinker = std::make_shared<RowShrinker>(width, height, method);
    AttachRowSink(shrinker);
    const bool loaded = Load(path, formatHint);
    sink_.reset();
    if (!loaded || !shrinker->Complete(*this)) {
        Clear();
        return loaded ? Fail("the picture could not be shrunk as its rows were read") : false;
    }
    pixels_ = shrinker->TakePixels();
    alpha_.clear();
    palette_.clear();
    bpp_ = 24;
    width_ = width;
    height_ = height;
    return true;
}

bool Image::Resample(int width, int height, int method, int threads) {
    if (!IsValid()) return Fail("no image to resample");
    if (width <= 0 || height <= 0) return Fail("resample: width and height must be at least 1");
    if (width == width_ && height == height_) return true;
    int bytesPerPixel = BytesPerPixel();
    const size_t alphaBytes = bpp_ == 48 ? 2 : 1;
    std::string why = CheckImageSize(width, height, bytesPerPixel);
    if (!why.empty()) return Fail(why);

    std::vector<uint8_t> newPixels, newAlpha;
    try {
        ReserveAdvised(newPixels, size_t(width) * size_t(height) * size_t(bytesPerPixel));
        newPixels.resize(size_t(width) * size_t(height) * size_t(bytesPerPixel));
        if (HasAlpha()) newAlpha.resize(size_t(width) * size_t(height) * alphaBytes);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    size_t newStride = size_t(width) * size_t(bytesPerPixel);

    if (method == kResampleNearest) {
        // Exact replication: output pixel x takes source pixel floor((x + 0.5) * W / w).
        std::vector<int> xs(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x)
            xs[size_t(x)] = int(std::min<int64_t>(width_ - 1, (int64_t(2 * x + 1) * width_) / (int64_t(2) * width)));
        for (int y = 0; y < height; ++y) {
            int sy = int(std::min<int64_t>(height_ - 1, (int64_t(2 * y + 1) * height_) / (int64_t(2) * height)));
            const uint8_t* s = Row(sy);
            uint8_t* d = newPixels.data() + size_t(y) * newStride;
            if (bytesPerPixel == 6) {
                for (int x = 0; x < width; ++x) std::memcpy(d + 6 * x, s + size_t(xs[size_t(x)]) * 6, 6);
            } else if (bytesPerPixel == 3) {
                for (int x = 0; x < width; ++x) {
                    const uint8_t* p = s + size_t(xs[size_t(x)]) * 3;
                    d[3 * x] = p[0], d[3 * x + 1] = p[1], d[3 * x + 2] = p[2];
                }
            } else {
                for (int x = 0; x < width; ++x) d[x] = s[xs[size_t(x)]];
            }
            if (HasAlpha()) {
                const uint8_t* sa = AlphaRow(sy);
                uint8_t* da = newAlpha.data() + size_t(y) * size_t(width) * alphaBytes;
                for (int x = 0; x < width; ++x)
                    for (size_t c = 0; c < alphaBytes; ++c) da[x * alphaBytes + c] = sa[size_t(xs[size_t(x)]) * alphaBytes + c];
            }
            if (!ReportRow(y, height)) return Fail("cancelled");
        }
    } else {
        Kernel kernel = KernelFor(method);
        WeightTable xt = BuildWeights(width_, width, kernel);
        WeightTable yt = BuildWeights(height_, height, kernel);

        Layout lay;
        lay.alphaPlane = HasAlpha();
        if (bpp_ == 48) {
            lay.kind = Layout::Rgb16;
            lay.channels = lay.alphaPlane ? 4 : 3;
        } else if (bpp_ == 24) {
            lay.kind = Layout::Rgb;
            lay.channels = lay.alphaPlane ? 4 : 3;
        } else if (palette_.size() == 256 && IsGrayScale() && TransparentIndex() < 0) {
            lay.kind = Layout::Gray; // the index is the gray level: filter it directly
            lay.channels = lay.alphaPlane ? 2 : 1;
        } else {
            lay.kind = Layout::Palette;
            lay.transparentIndex = TransparentIndex();
            lay.channels = (lay.alphaPlane || lay.transparentIndex >= 0) ? 4 : 3;
            for (size_t i = 0; i < 256; ++i) {
                Rgba c = i < palette_.size() ? palette_[i] : Rgba{0, 0, 0, 255};
                lay.palette[i][0] = c.r, lay.palette[i][1] = c.g, lay.palette[i][2] = c.b, lay.palette[i][3] = c.a;
            }
        }
        // the working rows of one band
        uint64_t bandBytes =
            BandFilter::WorkFloats(yt, width_, height_, width, height, lay.channels) * sizeof(float);
        why = CheckAllocation(bandBytes);
        if (!why.empty()) return Fail(why);

        SourceView src{pixels_.data(), HasAlpha() ? alpha_.data() : nullptr, width_, height_, Stride()};
        DestView dst{newPixels.data(), newAlpha.empty() ? nullptr : newAlpha.data(), width, height, newStride};

        try {
            const bool threaded = threads >= 2 && int64_t(width) * height >= kThreadedPixels && height >= 2;
            if (!threaded) {
                BandFilter band(lay, src, dst, xt, yt, &palette_);
                for (int y = 0; y < height; ++y) {
                    band.OutputRow(y);
                    if (!ReportRow(y, height)) return Fail("cancelled");
                }
            } else {
                // The lower half of the rows runs on a second thread; this thread does the upper
                // half and reports the progress of both, in row order, so the hook is only ever
                // called from the thread that called Resample.
                int mid = height / 2;
                std::atomic<int> otherDone{0};
                std::atomic<bool> stop{false};
                std::mutex m;
                std::condition_variable cv;
                std::exception_ptr otherError;
                BandFilter top(lay, src, dst, xt, yt, &palette_);
                std::thread worker([&] {
                    try {
                        BandFilter bottom(lay, src, dst, xt, yt, &palette_);
                        for (int y = mid; y < height && !stop.load() && !Aborted(); ++y) {
                            bottom.OutputRow(y);
                            otherDone.fetch_add(1);
                            cv.notify_one();
                        }
                    } catch (...) {
                        otherError = std::current_exception();
                    }
                    {
                        std::lock_guard<std::mutex> lock(m);
                        stop.store(true);
                    }
                    cv.notify_one();
                });
                int reported = 0, mine = 0;
                bool cancelled = false;
                // Report rows 0..mid-1 as this band makes them, then the other band's rows.
                auto reportUpTo = [&](int done) {
                    while (reported < done && !cancelled) {
                        if (!ReportRow(reported, height)) cancelled = true;
                        ++reported;
                    }
                };
                for (int y = 0; y < mid && !cancelled; ++y) {
                    top.OutputRow(y);
                    ++mine;
                    reportUpTo(mine);
                }
                while (!cancelled) {
                    int done = otherDone.load();
                    reportUpTo(mid + done);
                    if (reported >= height || cancelled) break;
                    std::unique_lock<std::mutex> lock(m);
                    if (stop.load() && otherDone.load() == done) break;
                    cv.wait_for(lock, std::chrono::milliseconds(20));
                }
                stop.store(true);
                worker.join();
                if (otherError) std::rethrow_exception(otherError);
                if (cancelled || Aborted() || reported < height) return Fail("cancelled");
            }
        } catch (const std::bad_alloc&) {
            return Fail("out of memory");
        }
    }

    pixels_ = std::move(newPixels);
    alpha_ = std::move(newAlpha);
    width_ = width;
    height_ = height;
    return true;
}

bool Image::Expand(int width, int height, Rgba color) {
    if (!IsValid()) return Fail("no image to expand");
    if (width < width_ || height < height_) return Fail("expand: the canvas is smaller than the image");
    if (width == width_ && height == height_) return true;
    int bytesPerPixel = BytesPerPixel();
    const size_t alphaBytes = bpp_ == 48 ? 2 : 1;
    std::string why = CheckImageSize(width, height, bytesPerPixel);
    if (!why.empty()) return Fail(why);

    std::vector<uint8_t> newPixels, newAlpha;
    try {
        ReserveAdvised(newPixels, size_t(width) * size_t(height) * size_t(bytesPerPixel));
        newPixels.resize(size_t(width) * size_t(height) * size_t(bytesPerPixel));
        // the new area of an alpha plane is opaque: it is painted with the colour
        if (HasAlpha()) newAlpha.assign(size_t(width) * size_t(height) * alphaBytes, 255);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    size_t newStride = size_t(width) * size_t(bytesPerPixel);
    if (bytesPerPixel == 6) {
        uint16_t* p = reinterpret_cast<uint16_t*>(newPixels.data());
        for (size_t i = 0; i < newPixels.size() / 2; i += 3)
            p[i] = uint16_t(color.r * 257), p[i + 1] = uint16_t(color.g * 257), p[i + 2] = uint16_t(color.b * 257);
    } else if (bytesPerPixel == 3) {
        for (size_t i = 0; i < newPixels.size(); i += 3)
            newPixels[i] = color.r, newPixels[i + 1] = color.g, newPixels[i + 2] = color.b;
    } else {
        ops::PaletteMatcher matcher(palette_);
        std::fill(newPixels.begin(), newPixels.end(), matcher.Nearest(color));
    }
    int left = (width - width_) / 2, top = (height - height_) / 2;
    for (int y = 0; y < height_; ++y) {
        std::copy_n(Row(y), Stride(), newPixels.data() + size_t(y + top) * newStride + size_t(left) * bytesPerPixel);
        if (HasAlpha())
            std::copy_n(AlphaRow(y), AlphaStride(),
                        newAlpha.data() + (size_t(y + top) * size_t(width) + size_t(left)) * alphaBytes);
    }
    pixels_ = std::move(newPixels);
    alpha_ = std::move(newAlpha);
    width_ = width;
    height_ = height;
    return true;
}

} // namespace imaging
