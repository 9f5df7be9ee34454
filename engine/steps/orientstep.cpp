// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/steps/orientstep.h"

#include "engine/pathimage.h"

// Describes the step that turns photos upright and carries out the turn. The record has no fields,
// as there is nothing to choose but on or off, named by the Auto Orient store key and the
// no-auto-orient option.
const StepType OrientStep::kType{
    .name = "orient",
    .title = "Turn photos upright (EXIF orientation)",
    .titleSection = 3000,
    .titleKey = 3001,
    .traits = {.changesPixels = true, .changesGeometry = true, .turnsUpright = true, .keepsDepth = true},
    .fields = {},
    .make = MakeStepOf<OrientStep>,
    .enabledGroup = "Conversion Options",
    .enabledKey = "Auto Orient",
    .offOption = "no-auto-orient",
    .offHelp = "keep photos as stored, even when their EXIF orientation says they lie on their side (by default "
               "they are turned upright)",
    .offManual = "Keep photos as they are stored. By default a photo whose EXIF orientation says it lies on its side "
                 "(or is mirrored) is turned upright before anything else, and a result that carries the source's "
                 "EXIF data says orientation 1. HEIF, AVIF and JPEG XL photos are shown as their container or header "
                 "turns them, once: the EXIF data they carry into a result then says orientation 1.",
    .helpHeading = "Orientation",
};

// No orientation is passed on: TurnUpright works from what the image itself holds, while the
// header's planning methods work from PictureFacts.
bool OrientStep::Apply(const StepRun&, CPathImage& image) const { return image.TurnUpright(); }
