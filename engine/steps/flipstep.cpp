// SPDX-License-Identifier: GPL-3.0-or-later
// The flip step: a mirror image, left to right or top to bottom.
#include "engine/pathimage.h"
#include "engine/step.h"

namespace {

// Mirrors a picture by handing RemapPixels one of two orientation codes, picked from a single
// direction value. The same value decides the code that LosslessTurn reports, and the one option
// in the type record reads and writes it through a bound member. The class is local to the file,
// so the rest of the program reaches it through kFlipStepType and the steps that record makes.
class FlipStep : public Step {
public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<FlipStep>(*this); }
    bool LeavesAsIs(const PictureFacts&, int) const override { return false; }
    bool ChangesEveryPicture() const override { return true; }
    // Must give the same code as Apply for the same direction, or the lossless way and the pixel
    // way would mirror a picture differently.
    int LosslessTurn(const PictureFacts&, int) const override { return direction == kVertical ? 4 : 2; }
    bool Apply(const StepRun&, CPathImage& image) const override {
        // The orientations that say a picture is stored mirrored: 2 left to right, 4 top to
        // bottom; moving the pixels as they say mirrors them.
        return image.RemapPixels(direction == kVertical ? 4 : 2);
    }

    static constexpr int kHorizontal = 0, kVertical = 1;
    // Apply and LosslessTurn test only for kVertical, so a number that is neither constant acts as
    // horizontal.
    int direction = kHorizontal;
};

// A mirrored picture keeps its width and height, so the traits do not name changesGeometry.
const StepType FlipStep::kType{
    .name = "flip",
    .title = "Flip",
    .titleSection = 3000,
    .titleKey = 3005,
    .traits = {.changesPixels = true, .turns = true, .keepsDepth = true},
    .fields = {Bound<FlipStep, int>({.name = "flip",
                                     .kind = FieldKind::Choice,
                                     .storeGroup = "flip",
                                     .storeKey = "direction",
                                     .valueName = "horizontal|vertical",
                                     .help = "mirror the picture left to right (horizontal) or top to bottom "
                                             "(vertical)",
                                     .choices = {{"horizontal", FlipStep::kHorizontal, "Horizontal", 3101},
                                                 {"vertical", FlipStep::kVertical, "Vertical", 3102}},
                                     .langSection = 3000,
                                     .langKey = 3100,
                                     .label = "Direction:"},
                                    &FlipStep::direction)},
    .make = MakeStepOf<FlipStep>,
    .helpHeading = "Flip",
};

} // namespace

const StepType& kFlipStepType = FlipStep::kType;
