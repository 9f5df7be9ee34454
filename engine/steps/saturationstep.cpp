// SPDX-License-Identifier: GPL-3.0-or-later
// The saturation step: the HSL saturation times PERCENT / 100, hue and lightness kept, as
// ImageMagick's -modulate 100,PERCENT.
#include "engine/pathimage.h"
#include "engine/step.h"
#include "engine/steps/stepvalues.h"
#include "imaging/ops/tone.h"

namespace {

using namespace stepvalues;
// Scales the colours' saturation by one percentage. Parse turns the option's text into that
// number, the field table binds the same member to the option and to the stored value, and Apply
// checks its range before handing it on as a factor. At exactly 100 the step has nothing to do,
// which LeavesAsIs and ChangesEveryPicture must keep answering in opposite ways.
constexpr double kMax = 1000;

class SaturationStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<SaturationStep>(*this); }
    bool LeavesAsIs(const PictureFacts&, int) const override { return percent == 100; }
    bool ChangesEveryPicture() const override { return percent != 100; }
    bool Apply(const StepRun&, CPathImage& image) const override {
        // Written as a negated range so that NaN is refused too: it fails both comparisons,
        // whereas testing for below 0 or above the limit would let it through.
        if (!(percent >= 0 && percent <= kMax)) return image.Fail("the saturation must be 0 to 1000 percent");
        // The operation takes a factor, so 150 percent is passed as 1.5 and 0 as 0.
        return imaging::ops::Saturate(image, percent / 100);
    }

    // The default makes a fresh step leave pictures alone until a value is set.
    double percent = 100;
};

std::string Parse(Step& step, const std::string& text) {
    // Refused text returns the message before the step is touched, so the earlier percentage
    // stays.
    const auto percent = ParseNumber(text, 0, kMax);
    if (!percent) return BadValue("--saturation", text, "a percentage from 0 to 1000");
    static_cast<SaturationStep&>(step).percent = *percent;
    return {};
}

} // namespace

const StepType SaturationStep::kType{
    .name = "saturation",
    .title = "Saturation",
    .titleSection = 3000,
    .titleKey = 3018,
    .traits = {.changesPixels = true, .keepsDepth = true},
    .fields =
        {
            Bound<SaturationStep, double>({.name = "saturation",
                                           .kind = FieldKind::Real,
                                           .low = 0,
                                           .high = kMax,
                                           .storeGroup = "saturation",
                                           .storeKey = "percent",
                                           .valueName = "PERCENT",
                                           .help = "scale the colours' saturation: 0 gray, 100 as it is, 200 twice",
                                           .manual = "Scale the saturation of the colours (0 to 1000 percent: 0 "
                                                     "makes the picture gray, 100 leaves it, 200 doubles it), hue "
                                                     "and lightness kept, as ImageMagick's -modulate 100,PERCENT.",
                                           .langSection = 3000,
                                           .langKey = 3218,

                                           .label = "Saturation (%):",
                                           .parse = Parse},
                                          &SaturationStep::percent),
        },
    .make = MakeStepOf<SaturationStep>,
    .helpHeading = "Saturation",
};

// It stands outside the unnamed namespace so that the extern declaration in steplist.cpp can link
// to it; the class itself stays local.
const StepType& kSaturationStepType = SaturationStep::kType;
