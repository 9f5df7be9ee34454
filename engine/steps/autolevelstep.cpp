// SPDX-License-Identifier: GPL-3.0-or-later
// The auto-level step: the picture's darkest level stretched to black and its brightest to
// white, the three channels alike, as ImageMagick's -auto-level.
#include "engine/pathimage.h"
#include "engine/step.h"
#include "imaging/ops/tone.h"

namespace {

class AutoLevelStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<AutoLevelStep>(*this); }
    // Whether a picture already spans the range only its pixels can tell.
    bool LeavesAsIs(const PictureFacts&, int) const override { return false; }
    bool ChangesEveryPicture() const override { return true; }
    bool Apply(const StepRun&, CPathImage& image) const override { return imaging::ops::AutoLevel(image); }

    /// The option is the step; nothing else is chosen.
    bool on = true;
};

} // namespace

const StepType AutoLevelStep::kType{
    .name = "auto-level",
    .title = "Auto level",
    .titleSection = 3000,
    .titleKey = 3019,
    .traits = {.changesPixels = true, .keepsDepth = true},
    .fields = {Bound<AutoLevelStep, bool>(
        {.name = "auto-level",
         .kind = FieldKind::Flag,
         .help = "stretch the levels so that the darkest becomes black and the brightest white",
         .manual = "Stretch the levels so that the darkest of the picture's red, green and blue values becomes "
                   "black and the brightest white, the three channels alike, as ImageMagick's -auto-level."},
        &AutoLevelStep::on)},
    .make = MakeStepOf<AutoLevelStep>,
    .helpHeading = "Auto level",
};

const StepType& kAutoLevelStepType = AutoLevelStep::kType;
