// SPDX-License-Identifier: GPL-3.0-or-later
// The size step: the output size a picture gets (proportional, by a side or the long edge,
// fitted into a box with a fill colour), with the filter that resamples it.
#pragma once

#include "engine/sizestep.h"
#include "engine/step.h"

class ResizeStep : public Step, public ResizeOptions {
public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<ResizeStep>(*this); }
    bool LeavesAsIs(const PictureFacts& facts, int index) const override;
    bool Apply(const StepRun& run, CPathImage& image) const override;
    bool PlanSize(PictureFacts& facts, int index) const override;
    const ResizeOptions* Sizing() const override { return this; }
};
