// The step that turns photos stored sideways upright, by the orientation their file gives.
#pragma once

#include "engine/step.h"

class OrientStep : public Step {
public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<OrientStep>(*this); }
    bool LeavesAsIs(const PictureFacts& facts, int) const override { return facts.orientation == 1; }
    bool Apply(const StepRun& run, CPathImage& image) const override;
};
