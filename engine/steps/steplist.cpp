// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/steps/steplist.h"

#include "engine/steps/orientstep.h"
#include "engine/steps/resizestep.h"
#include "engine/steps/rotatestep.h"
#include "engine/steps/watermarkstep.h"

// Steps whose kinds no other file names are declared here.
extern const StepType& kFlipStepType;
extern const StepType& kFrameStepType;
extern const StepType& kCropStepType;
extern const StepType& kCropAspectStepType;
extern const StepType& kBorderStepType;
extern const StepType& kCanvasStepType;
extern const StepType& kUnsharpStepType;
extern const StepType& kLevelStepType;
extern const StepType& kGammaStepType;
extern const StepType& kBrightnessContrastStepType;
extern const StepType& kSaturationStepType;
extern const StepType& kAutoLevelStepType;
extern const StepType& kGrayscaleStepType;
extern const StepType& kSepiaStepType;

// A new kind needs its address in this array, and an extern declaration above if no header
// declares it. Without the entry neither lookup below can find it.
std::span<const StepType* const> StepTypes() {
    // Static, because the returned span only points at the array and must stay valid after the
    // call.
    static const StepType* const kTypes[] = {
        &OrientStep::kType, &ResizeStep::kType, &WatermarkStep::kType, &RotateStep::kType, &kFlipStepType,
        &kCropStepType, &kCropAspectStepType, &kBorderStepType, &kCanvasStepType, &kFrameStepType,
        &kUnsharpStepType, &kLevelStepType, &kGammaStepType, &kBrightnessContrastStepType, &kSaturationStepType,
        &kAutoLevelStepType, &kGrayscaleStepType, &kSepiaStepType,
    };
    return kTypes;
}

const StepType* StepTypeNamed(const std::string& name) {
    for (const StepType* type : StepTypes())
        if (name == type->name) return type;
    return nullptr;
}

// Kinds are tried in table order, so if two shared an option name the earlier one would win.
const StepType* StepTypeOfOption(const std::string& option) {
    for (const StepType* type : StepTypes()) {
        if (FindField(*type, option)) return type;
        // The off option may be null, and comparing a std::string with a null pointer is
        // undefined, so the pointer is tested first.
        if (type->offOption && option == type->offOption) return type;
    }
    return nullptr;
}
