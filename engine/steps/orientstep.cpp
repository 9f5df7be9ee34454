#include "engine/steps/orientstep.h"

#include "engine/pathimage.h"

const StepType OrientStep::kType{
    .name = "orient",
    .title = "Turn photos upright (EXIF orientation)",
    .titleSection = 3000,
    .titleKey = 3001,
    .traits = {.changesPixels = true, .changesGeometry = true, .turnsUpright = true},
    .fields = {},
    .make = MakeStepOf<OrientStep>,
    .enabledGroup = "Conversion Options",
    .enabledKey = "Auto Orient",
    .offOption = "no-auto-orient",
    .offHelp = "keep photos as stored, even when their EXIF orientation says they lie on their side (by default "
               "they are turned upright)",
    .helpHeading = "Orientation",
};

bool OrientStep::Apply(const StepRun&, CPathImage& image) const { return image.TurnUpright(); }
