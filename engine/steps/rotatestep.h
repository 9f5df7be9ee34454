// SPDX-License-Identifier: GPL-3.0-or-later
// The rotate step: each picture turned by its own angle (or all by one), with a fill colour
// for the uncovered corners and a rule for the size.
#pragma once

#include "engine/step.h"

#include <string>
#include <vector>

namespace imaging {
class Image;
}

struct RotateEntry {
    bool keepOriginalSize = false;
    int backgroundColor = 0x00FFFFFF;
    /// Degrees as set on the page: positive turns the picture counter-clockwise.
    float angle = 0.0f;
    std::string path;

    bool operator==(const RotateEntry&) const = default;
};

/// Whether the entry turns the picture at all (whole turns and less than a thousandth of a
/// degree do not).
bool TurnsPicture(const RotateEntry& entry);

class RotateStep : public Step {
public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<RotateStep>(*this); }
    bool LeavesAsIs(const PictureFacts& facts, int index) const override;
    bool Apply(const StepRun& run, CPathImage& image) const override;
    /// Known for a picture the entry keeps the size of, and for quarter and half turns; any
    /// other angle's size is the turn's own arithmetic.
    bool PlanSize(PictureFacts& facts, int index) const override;
    bool ChangesEveryPicture() const override { return applyToAll && TurnsPicture(common); }
    int LosslessTurn(const PictureFacts& facts, int index) const override;

    /// The entry the file at `index` takes: the common one when it applies to all or the file
    /// has none of its own.
    const RotateEntry& EntryFor(int index) const;

    bool applyToAll = true;
    RotateEntry common;
    /// One entry per listed file, in the list's order (the rotate page's), or none.
    std::vector<RotateEntry> entries;
    /// The angle came from --rotate, whose turn is ImageMagick's -rotate: the canvas keeps the
    /// source's parity and the uncovered corners take the fill opaque (imaging::ops::TurnCanvas).
    /// Otherwise the rotate command's: the rounded bounding box, corners transparent where the
    /// picture has an alpha plane.
    bool rotateRule = false;
};

/// Turns the image by the entry's angle (thousandths of a degree, truncated; whole turns do
/// nothing), with the entry's fill colour and size rule. False when the turn failed (the image
/// says why); a whole turn succeeds without doing anything. `rotateRule`: the canvas and
/// corners of --rotate (RotateStep::rotateRule).
bool RotateByEntry(const RotateEntry& entry, imaging::Image& image, bool rotateRule = false);
