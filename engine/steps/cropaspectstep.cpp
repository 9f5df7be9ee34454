// SPDX-License-Identifier: GPL-3.0-or-later
// The crop-aspect step: the largest region of an aspect ratio (3:2, 16:9, 1:1) that the picture
// holds, placed by one of nine anchors as ImageMagick's -gravity places a crop.
#include "engine/pathimage.h"
#include "engine/step.h"
#include "engine/steps/stepvalues.h"
#include "imaging/ops/geometry.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace stepvalues;
// Cuts a picture to the largest region of a given ratio and places that region by an anchor.
// RegionOf works out the region's size for both LeavesAsIs and Apply, so the forecast and the
// actual cut agree. Parse and Text convert between the option's text and the ratio and anchor
// members, which the descriptor also binds as separate fields. Apply therefore checks the values
// again before it uses them.
constexpr const char* kGroup = "crop-aspect";
// The upper limit for each of the two numbers, not for their quotient.
constexpr double kMaxRatio = 100000;

class CropAspectStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<CropAspectStep>(*this); }
    // Rounding counts here: a 1000 x 667 picture at 3:2 gives a height of 666.67, rounded to 667,
    // so it is left alone.
    bool LeavesAsIs(const PictureFacts& facts, int) const override {
        const Region r = RegionOf(facts.width, facts.height);
        return r.width == facts.width && r.height == facts.height;
    }
    bool Apply(const StepRun&, CPathImage& image) const override {
        // Written as a negated "above 0" so that a NaN is refused as well.
        if (!(ratioWidth > 0 && ratioHeight > 0)) return image.Fail("the aspect ratio to crop to must be above 0");
        const Region r = RegionOf(image.Width(), image.Height());
        // An anchor outside 0 to 8 falls back to the centre. The nine run row by row: anchor 5
        // gives column 2 (5 % 3) and row 1 (5 / 3).
        const int place = anchor >= 0 && anchor < 9 ? anchor : kCentre;
        const long long x = AnchorOffset(image.Width(), r.width, place % 3);
        const long long y = AnchorOffset(image.Height(), r.height, place / 3);
        // The narrowing to int loses nothing, as the region is never larger than the picture,
        // whose sides set its upper bounds.
        if (!imaging::ops::Crop(image, int(x), int(y), int(r.width), int(r.height))) return false;
        image.SetSourceSize(0, 0);
        return true;
    }

    std::string Text() const {
        return NumberText(ratioWidth) + ":" + NumberText(ratioHeight) + "," + AnchorWord(anchor);
    }

    double ratioWidth = 3, ratioHeight = 2;
    int anchor = kCentre;

  private:
    struct Region {
        long long width, height;
    };
    /// The largest region of the ratio within w x h: the whole of the side that is short for
    /// the ratio, the other rounded to the nearest pixel.
    Region RegionOf(long long w, long long h) const {
        // Returns the size unchanged for a ratio or picture that can't be worked with. This also
        // protects the lines below, since std::clamp needs its low bound of 1 not to exceed w or
        // h.
        if (!(ratioWidth > 0 && ratioHeight > 0) || w < 1 || h < 1) return {w, h};
        // Compares w/h with the ratio by cross-multiplying. For 4000 x 2000 at 3:2, 8000 >= 6000,
        // so the full height stays and the width becomes 2000 * 3 / 2 = 3000.
        if (double(w) * ratioHeight >= double(h) * ratioWidth)
            return {std::clamp((long long)std::llround(double(h) * ratioWidth / ratioHeight), 1LL, w), h};
        // For 3000 x 4000 at 3:2 the width stays and the height becomes 2000. The clamp keeps at
        // least one pixel: 10 x 10 at 100000:1 rounds to height 0, raised to 1.
        return {w, std::clamp((long long)std::llround(double(w) * ratioHeight / ratioWidth), 1LL, h)};
    }
};

std::string Parse(Step& step, const std::string& text) {
    auto& c = static_cast<CropAspectStep&>(step);
    const auto bad = [&] {
        return BadValue("--crop-aspect", text,
                        "W:H[,ANCHOR]: two numbers above 0 and up to " + NumberText(kMaxRatio) + ", and an anchor of " +
                            AnchorList());
    };
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() > 2) return bad();
    const std::vector<std::string> ratio = Split(parts[0], ':');
    if (ratio.size() != 2) return bad();
    const auto w = ParseNumber(ratio[0], 0, kMaxRatio), h = ParseNumber(ratio[1], 0, kMaxRatio);
    // The range given to ParseNumber starts at 0, so 0 itself is excluded here.
    if (!w || !h || *w <= 0 || *h <= 0) return bad();
    // Starts at the centre, so a missing anchor is valid; it becomes empty only when a given word
    // isn't recognised.
    std::optional<int> anchor = kCentre;
    if (parts.size() == 2) anchor = ParseAnchorWord(parts[1]);
    if (!anchor) return bad();
    c.ratioWidth = *w;
    c.ratioHeight = *h;
    c.anchor = *anchor;
    return {};
}

StepField Ratio(const char* key, double CropAspectStep::*member, int langKey, const char* label) {
    // The range starts at 1e-6 rather than 0, because Apply refuses a ratio of 0.
    return StoredNumber(member, FieldKind::Real, 1e-6, kMaxRatio, kGroup, key, langKey, label);
}

} // namespace

const StepType CropAspectStep::kType{
    .name = "crop-aspect",
    .title = "Crop to an aspect ratio",
    .titleSection = 3000,
    .titleKey = 3011,
    .traits = {.changesPixels = true, .changesGeometry = true, .keepsDepth = true},
    .fields =
        {
            {.name = "crop-aspect",
             .kind = FieldKind::Text,
             .valueName = "W:H[,ANCHOR]",
             .help = "keep the largest region of the aspect ratio W:H, placed by ANCHOR (tl t tr l c r bl b br, "
                     "default c)",
             .manual = "Keep the largest region of the aspect ratio W:H (3:2, 16:9, 1:1; decimals allowed) that the "
                       "picture holds: all of its side that is short for the ratio, and the other rounded to the "
                       "nearest pixel. ANCHOR places it: tl, t, tr, l, c, r, bl, b or br (the corners, the middles "
                       "of the sides, the centre; default c), as ImageMagick's -gravity places a crop.",
             .get = [](const Step& s) -> FieldValue { return static_cast<const CropAspectStep&>(s).Text(); },
             .set =
                 [](Step& s, const FieldValue& v) {
                     // Text that Parse refuses leaves the ratio and anchor as they were.
                     if (auto t = std::get_if<std::string>(&v)) Parse(s, *t);
                 },
             .parse = Parse},
            Ratio("ratio width", &CropAspectStep::ratioWidth, 3206, "Ratio width:"),
            Ratio("ratio height", &CropAspectStep::ratioHeight, 3207, "Ratio height:"),
            Bound<CropAspectStep, int>({.kind = FieldKind::Choice,
                                        .storeGroup = kGroup,
                                        .storeKey = "anchor",
                                        .choices = AnchorChoices(),
                                        .langSection = 3000,
                                        .langKey = 3250,

                                        .label = "Anchor:"},
                                       &CropAspectStep::anchor),
        },
    .make = MakeStepOf<CropAspectStep>,
    .helpHeading = "Crop to an aspect ratio",
};

const StepType& kCropAspectStepType = CropAspectStep::kType;
