// SPDX-License-Identifier: GPL-3.0-or-later
// The sepia step: the classic sepia matrix, each result rounded and clipped.
#include "engine/pathimage.h"
#include "engine/step.h"
#include "imaging/ops/tone.h"

namespace {

// Tones each picture sepia through a single call into the imaging operations. No setting steers
// it: Apply never reads `on`, and LeavesAsIs and ChangesEveryPicture give fixed answers, so having
// the step in a run is what tones the picture. The flag gives the option a member to bind to in
// the field table.
class SepiaStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<SepiaStep>(*this); }
    bool LeavesAsIs(const PictureFacts&, int) const override { return false; }
    bool ChangesEveryPicture() const override { return true; }
    bool Apply(const StepRun&, CPathImage& image) const override { return imaging::ops::Sepia(image); }

    /// The option is the step; nothing else is chosen.
    bool on = true;
};

} // namespace

// The field has no store group or key, unlike the saturation step's percentage, and `on` already
// starts out true.
const StepType SepiaStep::kType{
    .name = "sepia",
    .title = "Sepia",
    .titleSection = 3000,
    .titleKey = 3021,
    .traits = {.changesPixels = true, .keepsDepth = true},
    .fields = {Bound<SepiaStep, bool>(
        {.name = "sepia",
         .kind = FieldKind::Flag,
         .help = "tone the picture sepia (the classic sepia matrix)",
         .manual = "Tone the picture sepia with the classic matrix: R' = .393 R + .769 G + .189 B, G' = .349 R + "
                   ".686 G + .168 B, B' = .272 R + .534 G + .131 B, each rounded and clipped to the range; "
                   "transparency is kept."},
        &SepiaStep::on)},
    .make = MakeStepOf<SepiaStep>,
    .helpHeading = "Sepia",
};

// Gives steplist.cpp a name to link to, as the class is hidden in the unnamed namespace.
const StepType& kSepiaStepType = SepiaStep::kType;
