// SPDX-License-Identifier: GPL-3.0-or-later
// The grayscale step: an 8-bit gray picture of Rec. 601 luma of the stored values, the weights
// other tools use (Pillow's convert("L")); transparency stays.
#include "engine/pathimage.h"
#include "engine/step.h"
#include "imaging/ops/tone.h"

namespace {

class GrayscaleStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<GrayscaleStep>(*this); }
    // A gray file is decoded as gray, but its header does not tell; the step costs little.
    bool LeavesAsIs(const PictureFacts&, int) const override { return false; }
    bool ChangesEveryPicture() const override { return true; }
    bool Apply(const StepRun&, CPathImage& image) const override { return imaging::ops::Grayscale(image); }

    /// The option is the step; nothing else is chosen.
    bool on = true;
};

} // namespace

const StepType GrayscaleStep::kType{
    .name = "grayscale",
    .title = "Grayscale",
    .titleSection = 3000,
    .titleKey = 3020,
    .traits = {.changesPixels = true, .keepsDepth = true},
    .fields = {Bound<GrayscaleStep, bool>(
        {.name = "grayscale",
         .kind = FieldKind::Flag,
         .help = "make the picture gray: 0.299 R + 0.587 G + 0.114 B of the stored values",
         .manual = "Make the picture gray, each pixel the Rec. 601 luma of its stored values (0.299 R + 0.587 G + "
                   "0.114 B, as Pillow's convert(\"L\")); transparency is kept."},
        &GrayscaleStep::on)},
    .make = MakeStepOf<GrayscaleStep>,
    .helpHeading = "Grayscale",
};

const StepType& kGrayscaleStepType = GrayscaleStep::kType;
