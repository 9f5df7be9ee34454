// SPDX-License-Identifier: GPL-3.0-or-later
// Level maps, saturation, grey and sepia (tone.h).
#include "imaging/ops/tone.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace imaging::ops {
namespace {

constexpr double kPi = 3.14159265358979323846;

uint8_t ToLevel(double fraction) {
    // Written so that a NaN (a level map's 0 / 0) gives black instead of undefined behaviour.
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 255;
    return uint8_t(std::floor(fraction * 255.0 + 0.5));
}

uint16_t ToLevel16(double fraction) {
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 65535;
    return uint16_t(std::floor(fraction * 65535.0 + 0.5));
}

template <typename F> LevelMap MakeMap(F f) {
    LevelMap map;
    for (int v = 0; v < 256; ++v)
        map.levels[size_t(v)] = ToLevel(f(v / 255.0));
    map.curve = f;
    return map;
}

/// Applies `f` (three 16-bit samples, changed in place) to every pixel of a deep picture.
template <typename F> bool MapDeep(Image& image, F f) {
    for (int y = 0; y < image.Height(); ++y) {
        uint16_t* p = image.Row16(y);
        for (int x = 0; x < image.Width(); ++x, p += 3) f(p);
    }
    return true;
}

/// Applies `f` (Rgba to Rgba, alpha left alone) to every colour of the picture: a palette's
/// entries, or each pixel of a true-colour picture.
template <typename F> bool MapColours(Image& image, F f) {
    if (!image.IsValid()) return image.Fail("no image");
    if (image.IsPaletted()) {
        for (Rgba& c : image.Palette()) {
            const Rgba mapped = f(c);
            c = Rgba{mapped.r, mapped.g, mapped.b, c.a};
        }
        return true;
    }
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* p = image.Row(y);
        for (int x = 0; x < image.Width(); ++x, p += 3) {
            const Rgba mapped = f(Rgba{p[0], p[1], p[2], 255});
            p[0] = mapped.r, p[1] = mapped.g, p[2] = mapped.b;
        }
    }
    return true;
}

/// Whether every entry of the palette is a gray colour.
bool GrayPalette(const Image& image) {
    return std::all_of(image.Palette().begin(), image.Palette().end(),
                       [](const Rgba& c) { return c.r == c.g && c.g == c.b; });
}

} // namespace

bool IsLevelRamp(const Image& image) {
    return image.Bpp() == 8 && image.Palette().size() == 256 && image.IsGrayScale() &&
           std::all_of(image.Palette().begin(), image.Palette().end(), [](const Rgba& c) { return c.a == 255; });
}

LevelMap LevelsMap(double black, double white, double gamma) {
    const double span = white - black;
    return MakeMap([=](double v) {
        const double t = (v - black) / span;
        return t <= 0 ? 0.0 : std::pow(t, 1.0 / gamma);
    });
}

LevelMap GammaMap(double gamma) {
    return MakeMap([=](double v) { return std::pow(v, 1.0 / gamma); });
}

LevelMap BrightnessContrastMap(double brightness, double contrast) {
    const double b = brightness / 100.0;
    const double slope = std::tan((contrast + 100.0) * kPi / 400.0);
    // The line passes through ((1 - b) / 2, (1 + b) / 2): written about that point, a slope
    // that is all but infinite (contrast 100) still gives a clean step there.
    const double pivot = (1.0 - b) / 2.0;
    return MakeMap([=](double v) { return slope * (v - pivot) + (1.0 + b) / 2.0; });
}

bool MapLevels(Image& image, const LevelMap& map) {
    if (!image.IsValid()) return image.Fail("no image");
    if (image.IsDeep() && map.curve) {
        std::vector<uint16_t> deep(65536);
        for (size_t v = 0; v < deep.size(); ++v) deep[v] = ToLevel16(map.curve(double(v) / 65535.0));
        return MapDeep(image, [&](uint16_t* p) { p[0] = deep[p[0]], p[1] = deep[p[1]], p[2] = deep[p[2]]; });
    }
    // A gray ramp's index is its level: mapping the indices keeps it a ramp (a gray file).
    if (IsLevelRamp(image)) {
        for (int y = 0; y < image.Height(); ++y) {
            uint8_t* p = image.Row(y);
            for (int x = 0; x < image.Width(); ++x)
                p[x] = map[p[x]];
        }
        return true;
    }
    if (image.IsPaletted()) return MapColours(image, [&](Rgba c) { return Rgba{map[c.r], map[c.g], map[c.b], 255}; });
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* p = image.Row(y);
        for (size_t i = 0; i < image.Stride(); ++i)
            p[i] = map[p[i]];
    }
    return true;
}

bool AutoLevel(Image& image) {
    if (!image.IsValid()) return image.Fail("no image");
    if (image.IsDeep()) {
        int low = 65535, high = 0;
        for (int y = 0; y < image.Height(); ++y) {
            const uint16_t* row = image.Row16(y);
            const auto [lo, hi] = std::minmax_element(row, row + size_t(image.Width()) * 3);
            low = std::min(low, int(*lo));
            high = std::max(high, int(*hi));
        }
        if (low >= high) return true;
        return MapLevels(image, LevelsMap(low / 65535.0, high / 65535.0, 1.0));
    }
    int low = 255, high = 0;
    if (image.IsPaletted()) {
        // The entries the pixels use: an unused entry must not widen the range.
        bool used[256] = {};
        for (int y = 0; y < image.Height(); ++y) {
            const uint8_t* p = image.Row(y);
            for (int x = 0; x < image.Width(); ++x)
                used[p[x]] = true;
        }
        const std::vector<Rgba>& palette = image.Palette();
        for (size_t i = 0; i < 256; ++i) {
            if (!used[i]) continue;
            const Rgba c = i < palette.size() ? palette[i] : Rgba{0, 0, 0, 255};
            low = std::min({low, int(c.r), int(c.g), int(c.b)});
            high = std::max({high, int(c.r), int(c.g), int(c.b)});
        }
    } else {
        for (int y = 0; y < image.Height(); ++y) {
            const auto [lo, hi] = std::minmax_element(image.Row(y), image.Row(y) + image.Stride());
            low = std::min(low, int(*lo));
            high = std::max(high, int(*hi));
        }
    }
    if (low >= high) return true;
    return MapLevels(image, LevelsMap(low / 255.0, high / 255.0, 1.0));
}

bool Saturate(Image& image, double factor) {
    if (!image.IsValid()) return image.Fail("no image");
    if (!std::isfinite(factor) || factor < 0) return image.Fail("the saturation must be a number of 0 or more");
    if (image.IsPaletted() && GrayPalette(image)) return true; // gray has no saturation to change
    if (image.IsDeep())
        return MapDeep(image, [factor](uint16_t* p) {
            const double lightness = (std::max({p[0], p[1], p[2]}) + std::min({p[0], p[1], p[2]})) / 2.0;
            for (int k = 0; k < 3; ++k) p[k] = ToLevel16((lightness + (p[k] - lightness) * factor) / 65535.0);
        });
    // With hue and lightness kept, scaling the HSL saturation moves each channel away from the
    // lightness (the mean of the largest and smallest) by the factor.
    return MapColours(image, [factor](Rgba c) {
        const double lightness = (std::max({c.r, c.g, c.b}) + std::min({c.r, c.g, c.b})) / 2.0;
        auto channel = [&](uint8_t v) { return ToLevel((lightness + (v - lightness) * factor) / 255.0); };
        return Rgba{channel(c.r), channel(c.g), channel(c.b), 255};
    });
}

bool Grayscale(Image& image) {
    if (!image.IsValid()) return image.Fail("no image");
    if (image.IsDeep())
        return MapDeep(image, [](uint16_t* p) {
            const uint16_t luma = uint16_t((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
            p[0] = p[1] = p[2] = luma;
        });
    // Palette transparency would be lost with the palette: it moves into the alpha plane first.
    if (image.IsPaletted() && !IsLevelRamp(image) &&
        std::any_of(image.Palette().begin(), image.Palette().end(), [](const Rgba& c) { return c.a != 255; }) &&
        !image.IncreaseBpp24())
        return false;
    return image.ConvertToGray();
}

bool Sepia(Image& image) {
    if (image.IsValid() && image.IsDeep())
        return MapDeep(image, [](uint16_t* p) {
            const uint32_t r = p[0], g = p[1], b = p[2];
            auto mix = [&](uint32_t kr, uint32_t kg, uint32_t kb) {
                return uint16_t(std::min<uint32_t>(65535, (kr * r + kg * g + kb * b + 500) / 1000));
            };
            const uint16_t nr = mix(393, 769, 189), ng = mix(349, 686, 168), nb = mix(272, 534, 131);
            p[0] = nr, p[1] = ng, p[2] = nb;
        });
    return MapColours(image, [](Rgba c) {
        auto mix = [&](int kr, int kg, int kb) {
            return uint8_t(std::min(255, (kr * c.r + kg * c.g + kb * c.b + 500) / 1000));
        };
        return Rgba{mix(393, 769, 189), mix(349, 686, 168), mix(272, 534, 131), 255};
    });
}

} // namespace imaging::ops
