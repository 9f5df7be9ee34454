// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/sizestep.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>

PixelSize FitIntoBox(int w, int h, int boxW, int boxH) {
    if (w <= boxW && h <= boxH) return {w, h};
    const double aspect = double(boxW) / double(boxH);
    const double scale = (double(h) * aspect > double(w)) ? double(boxH) / double(h) : double(boxW) / double(w);
    // A side that truncates to nothing keeps one pixel: a thin strip still fits as a strip.
    return {std::max(1, int(std::trunc(w * scale))), std::max(1, int(std::trunc(h * scale)))};
}

int ResizeOptions::Method() const {
    const int choice = filter >= 0 && filter < int(std::size(imaging::kResampleChoices)) ? filter
                                                                                           : imaging::kDefaultResampleChoice;
    return imaging::kResampleChoices[choice].method;
}

SizePlan PlanSizeStep(const ResizeOptions& s, int w, int h) {
    SizePlan plan;
    if (w < 1 || h < 1) return plan;
    if (s.fill) {
        if (s.width < 1 || s.height < 1) return plan;
        plan.pads = true;
        plan.size = FitIntoBox(w, h, s.width, s.height);
        plan.resamples = plan.size.width != w || plan.size.height != h;
        return plan;
    }
    // Computed in double and kept within int: the resample refuses what is too large.
    const double r = double(w) / double(h);
    auto side = [](double v) { return int(std::clamp(std::trunc(v + 0.5), 0.0, double(INT_MAX))); };
    plan.resamples = true;
    if (s.percent > 0 || s.byShortEdge) {
        // The rules beside the sides: a size the picture already has is no resample at all.
        // Sides round half up and keep one pixel at the least, as ImageMagick's -resize P%.
        if (s.percent > 0)
            plan.size = {std::max(1, side(w * s.percent / 100.0)), std::max(1, side(h * s.percent / 100.0))};
        else if (w <= h)
            plan.size = {s.width, std::max(1, side(s.width / r))};
        else
            plan.size = {std::max(1, side(s.width * r)), s.width};
        plan.resamples = plan.size.width != w || plan.size.height != h;
    } else if (s.byLongEdge) {
        plan.size = w >= h ? PixelSize{s.width, side(s.width / r)} : PixelSize{side(s.width * r), s.width};
    } else if (s.byWidth) {
        plan.size = {s.width, side(s.width / r)};
    } else {
        plan.size = {side(s.height * r), s.height};
    }
    if (s.shrinkOnly && plan.size.width >= w && plan.size.height >= h) {
        plan.resamples = false;
        plan.size = {w, h};
    }
    return plan;
}

int ShrinkOnLoadFactor(const ResizeOptions& s, int w, int h, int maxFactor, bool clean) {
    if (s.Method() == imaging::kResampleNearest) return 1;
    const SizePlan plan = PlanSizeStep(s, w, h);
    if (!plan.resamples || plan.size.width < 1 || plan.size.height < 1) return 1;
    // A JPEG decoder's scaled transform is a plain block filter: leaving the resampling filter
    // at least a 2x reduction of its own keeps the result as clean as a full-size decode, for
    // a fraction of the work. A clean reduction needs no such margin.
    const int64_t margin = clean ? 1 : 2;
    for (int f : {8, 4, 2}) {
        if (f > maxFactor) continue;
        // The decoder's scaled size rounds up (a RAW's half size rounds down: the margin of a
        // pixel does not matter there).
        const int64_t sw = (int64_t(w) + f - 1) / f, sh = (int64_t(h) + f - 1) / f;
        if (sw >= margin * plan.size.width && sh >= margin * plan.size.height) return f;
    }
    return 1;
}
