// SPDX-License-Identifier: GPL-3.0-or-later
// The step that turns photos stored sideways upright, by the orientation their file gives.
#pragma once

#include "engine/step.h"

#include <utility>

class OrientStep : public Step {
public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<OrientStep>(*this); }
    bool LeavesAsIs(const PictureFacts& facts, int) const override { return facts.orientation == 1; }
    bool Apply(const StepRun& run, CPathImage& image) const override;
    bool PlanSize(PictureFacts& facts, int) const override {
        if (facts.orientation >= 5) std::swap(facts.width, facts.height);
        facts.orientation = 1;
        return true;
    }
    int LosslessTurn(const PictureFacts& facts, int) const override { return facts.orientation; }
};
