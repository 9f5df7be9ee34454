// SPDX-License-Identifier: GPL-3.0-or-later
// The gamma step: every level raised to 1 / G, as ImageMagick's -gamma G.
#include "engine/pathimage.h"
#include "engine/step.h"
#include "engine/steps/stepvalues.h"
#include "imaging/ops/tone.h"

namespace {

using namespace stepvalues;
// Brightens or darkens a picture by sending its levels through a gamma map. The value comes in as
// text through Parse or through the field bound to the member, and both are given the range kMin
// to kMax. Apply tests the range once more, so a step that was filled in another way fails with a
// message before a map is built.
constexpr double kMin = 0.01, kMax = 100;

class GammaStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<GammaStep>(*this); }
    // An exact comparison is enough, since 1 has an exact double value; 1.0001 already counts as a
    // change.
    bool LeavesAsIs(const PictureFacts&, int) const override { return gamma == 1; }
    bool ChangesEveryPicture() const override { return gamma != 1; }
    bool Apply(const StepRun&, CPathImage& image) const override {
        // Written as a negated range so that NaN is refused too: it fails both comparisons,
        // whereas a test for "below or above" would let it through.
        if (!(gamma >= kMin && gamma <= kMax))
            return image.Fail("the gamma must be " + NumberText(kMin) + " to " + NumberText(kMax));
        return imaging::ops::MapLevels(image, imaging::ops::GammaMap(gamma));
    }

    double gamma = 1;
};

// Returns an error text, or an empty string on success. The gamma is stored only after the number
// was accepted, so a bad text keeps the earlier one.
std::string Parse(Step& step, const std::string& text) {
    const auto gamma = ParseNumber(text, kMin, kMax);
    if (!gamma) return BadValue("--gamma", text, "a number from " + NumberText(kMin) + " to " + NumberText(kMax));
    // The cast is not checked; it holds because this function is named only in the gamma step's
    // own field.
    static_cast<GammaStep&>(step).gamma = *gamma;
    return {};
}

} // namespace

const StepType GammaStep::kType{
    .name = "gamma",
    .title = "Gamma",
    .titleSection = 3000,
    .titleKey = 3016,
    .traits = {.changesPixels = true, .keepsDepth = true},
    .fields =
        {
            Bound<GammaStep, double>({.name = "gamma",
                                      .kind = FieldKind::Real,
                                      .low = kMin,
                                      .high = kMax,
                                      .storeGroup = "gamma",
                                      .storeKey = "gamma",
                                      .valueName = "G",
                                      .help = "raise every level to 1/G: above 1 lightens, below 1 darkens",
                                      .manual = "Raise every level (as a fraction of the range) to the power 1/G, "
                                                "G from 0.01 to 100, as ImageMagick's -gamma G: a gamma above 1 "
                                                "lightens the picture, one below 1 darkens it.",
                                      .langSection = 3000,
                                      .langKey = 3215,

                                      .label = "Gamma:",
                                      .parse = Parse},
                                     &GammaStep::gamma),
        },
    .make = MakeStepOf<GammaStep>,
    .helpHeading = "Gamma",
};

const StepType& kGammaStepType = GammaStep::kType;
