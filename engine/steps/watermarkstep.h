// SPDX-License-Identifier: GPL-3.0-or-later
// The watermark step: a text mark (with an optional box and shadow) and a picture mark, drawn
// onto the picture at its place in the chain.
#pragma once

#include "engine/step.h"
#include "engine/steps/watermarksettings.h"

#include <memory>

class WatermarkStep : public Step, public WatermarkSettings {
public:
    static const StepType kType;
    /// The text's cell height in pixels where none was set.
    static constexpr int kDefaultFontHeight = 22;
    WatermarkStep();
    WatermarkStep(const WatermarkStep& other);
    WatermarkStep& operator=(const WatermarkStep& other);
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<WatermarkStep>(*this); }
    bool LeavesAsIs(const PictureFacts& facts, int index) const override;
    bool Apply(const StepRun& run, CPathImage& image) const override;
    bool ChangesEveryPicture() const override { return !LeavesAsIs({}, 0); }

private:
    /// The picture mark, decoded once per batch by whichever worker comes first.
    struct Mark;
    std::shared_ptr<Mark> mark_;
};
