// SPDX-License-Identifier: GPL-3.0-or-later
// How a file is best read for its recipe, derived from the steps' properties: passed from its
// decoder to its encoder row by row when the chain leaves it as it is, shrunk as its rows are
// decoded or decoded at a reduced scale when the size step comes first, or read whole.
#pragma once

#include "engine/recipe.h"
#include "engine/sizestep.h"

#include <cstdint>
#include <optional>
#include <vector>

class CPathImage;
namespace imaging {
struct Codec;
struct RowRingHeader;
} // namespace imaging

class LoadPlanner {
public:
    explicit LoadPlanner(const Recipe& recipe);

    /// Whether every step that is on leaves a picture of these facts, the file at `index`, as
    /// it is (the facts are followed through the turns upright).
    bool ChainLeavesAsIs(const PictureFacts& facts, int index) const;
    /// Whether some file could pass from its decoder to its encoder row by row: no size target,
    /// and no step that changes every picture. The header then decides (StreamAccepts).
    bool MayStream() const;
    /// Whether an animation is read frame by frame: some output's format holds frames, and the
    /// first only was not asked for.
    bool KeepsFrames() const;
    /// Whether a document is read page by page: each page is written alone, or some output's
    /// format holds pages, and no one page was asked for.
    bool KeepsPages() const;
    /// Whether 16-bit samples are read as they are: some output's format holds more than 8 bits
    /// a channel, or the sources are written over (each in its own format).
    bool KeepsDepth() const;
    /// Whether a file whose decoder gave this header may be converted row by row.
    bool StreamAccepts(const imaging::RowRingHeader& header, int index) const;
    /// The size step when it is the chain's first step on the pixels but for turns upright (it
    /// may then decode at a reduced scale), null otherwise.
    const ResizeOptions* SizeStepFirst() const { return first_; }
    /// The scale (1, 2, 4, 8) at which a picture of this header may be decoded for the size step.
    int ScaleFactor(const CPathImage& header, const imaging::Codec& codec) const;
    /// The one turn (an EXIF orientation 2 to 8, or 1 for none) that the chain makes of a JPEG
    /// of these facts, when the chain is only turns and flips with one the user asked for (a
    /// rotate or flip step, not just a turn upright) and the output is one JPEG with nothing
    /// else to change: its code is then turned as it is. 0 otherwise.
    int LosslessTurnOf(const PictureFacts& facts, const std::vector<uint8_t>& icc, int index) const;
    /// Whether some JPEG could be turned so (the output and the chain allow it): the header
    /// then decides.
    bool MayTurnLosslessly() const;
    /// The size step's size when a picture with this header, decoded at `factor`, is shrunk as
    /// its rows come (the size step is the first to change it); nothing when it is not.
    std::optional<PixelSize> SizeShrunkRowByRow(const CPathImage& header, int factor, int index) const;

private:
    /// Whether 8-bit rows, or true colour ones, shrunk into true colour are what the chain would
    /// have made of them (8 bits: a writer of true colour only) for a source of that format.
    bool TakesRowsAs(int bpp, int sourceFormat) const;
    /// Whether the steps before the size step leave the picture as it is, and turn none upright.
    bool BeforeSizeLeavesAsIs(const PictureFacts& facts, int index) const;
    /// Whether a turn upright comes before the size step.
    bool TurnsBeforeSize() const;

    const Recipe& recipe_;
    const ResizeOptions* first_ = nullptr;
    size_t firstAt_ = 0; ///< the size step's place in the chain
};

/// The turn made by turning as orientation `first` says, then as `then` says (each an EXIF
/// orientation 1 to 8).
int ComposeTurns(int first, int then);

/// The facts of a header-only read.
PictureFacts FactsOf(const CPathImage& header);
