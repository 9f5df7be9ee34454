// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/loadplan.h"

#include "engine/pathimage.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "imaging/rowring.h"

namespace {

/// Pictures at least this large (bytes of pixels) are converted row by row when nothing but
/// the format changes; below it, holding the picture costs less than the decoder's thread.
constexpr uint64_t kStreamedBytes = 4u << 20;

/// Pictures at least this large (bytes of pixels as decoded, a third of a megapixel) are shrunk
/// as their rows come. It costs nothing beside the whole picture's resize, but a file whose rows
/// turn out not to go that way (an interlaced PNG) is decoded in part in vain, for little saved.
constexpr uint64_t kShrunkBytes = 1u << 20;

/// The size a decoder gives a side at a reduced scale (it rounds up).
int Scaled(int side, int factor) { return factor > 1 ? (side + factor - 1) / factor : side; }

/// The facts after a turn upright.
PictureFacts Upright(PictureFacts f) {
    if (f.orientation >= 5) std::swap(f.width, f.height);
    f.orientation = 1;
    return f;
}

} // namespace

namespace {

/// An orientation's turn as a matrix over (x, y) with y down: the upright picture's point of a
/// stored one.
struct Turn {
    int a, b, c, d; // x' = a x + b y, y' = c x + d y
    bool operator==(const Turn&) const = default;
};
constexpr Turn kTurns[9] = {{1, 0, 0, 1},  {1, 0, 0, 1},   {-1, 0, 0, 1}, {-1, 0, 0, -1}, {1, 0, 0, -1},
                            {0, 1, 1, 0},  {0, -1, 1, 0},  {0, -1, -1, 0}, {0, 1, -1, 0}};

} // namespace

int ComposeTurns(int first, int then) {
    const Turn& f = kTurns[first >= 1 && first <= 8 ? first : 1];
    const Turn& t = kTurns[then >= 1 && then <= 8 ? then : 1];
    const Turn both{t.a * f.a + t.b * f.c, t.a * f.b + t.b * f.d, t.c * f.a + t.d * f.c, t.c * f.b + t.d * f.d};
    for (int o = 1; o <= 8; ++o)
        if (kTurns[o] == both) return o;
    return 1;
}

bool LoadPlanner::MayTurnLosslessly() const {
    const OutputSettings& out = recipe_.output;
    // A JPEG is written as a JPEG (under "the source's format" too, and over the sources
    // whatever the output format says).
    if ((out.FormatIdFor(imaging::kFormatJpeg) != imaging::kFormatJpeg && !out.overSources) ||
        out.codec.maxKilobytes > 0 ||
        out.Variants().size() != 1 || !out.sizes.empty())
        return false;
    for (const RecipeStep& s : recipe_.steps)
        if (s.on && s.step->Type().traits.turns) return true;
    return false;
}

int LoadPlanner::LosslessTurnOf(const PictureFacts& facts, const std::vector<uint8_t>& icc, int index) const {
    const OutputSettings& out = recipe_.output;
    if ((out.FormatIdFor(imaging::kFormatJpeg) != imaging::kFormatJpeg && !out.overSources) ||
        out.codec.maxKilobytes > 0 ||
        out.Variants().size() != 1 || !out.sizes.empty())
        return 0;
    if (!icc.empty() && out.toSrgb) return 0; // its colours are to be converted
    int turn = 1;
    bool asked = false;
    PictureFacts f = facts;
    for (const RecipeStep& s : recipe_.steps) {
        if (!s.on) continue;
        const int t = s.step->LosslessTurn(f, index);
        if (t == 0) {
            if (s.step->LeavesAsIs(f, index)) continue;
            return 0;
        }
        if (t != 1 && s.step->Type().traits.turns) asked = true;
        turn = ComposeTurns(turn, t);
        if (t >= 5) std::swap(f.width, f.height);
        f.orientation = 1;
    }
    return asked ? turn : 0;
}

PictureFacts FactsOf(const CPathImage& header) {
    return {header.SourceWidth(), header.SourceHeight(), header.Bpp(), header.HasAlpha(), header.Orientation()};
}

LoadPlanner::LoadPlanner(const Recipe& recipe) : recipe_(recipe) {
    for (size_t i = 0; i < recipe.steps.size(); ++i) {
        const RecipeStep& s = recipe.steps[i];
        if (!s.on) continue;
        const StepTraits& traits = s.step->Type().traits;
        if (traits.resizes) {
            first_ = s.step->Sizing();
            firstAt_ = i;
            break;
        }
        // Only a turn upright may come first: the size step then sees the turned sides.
        if (!traits.turnsUpright) break;
    }
}

bool LoadPlanner::ChainLeavesAsIs(const PictureFacts& facts, int index) const {
    PictureFacts f = facts;
    for (const RecipeStep& s : recipe_.steps) {
        if (!s.on) continue;
        if (!s.step->LeavesAsIs(f, index)) return false;
        if (s.step->Type().traits.turnsUpright) f = Upright(f);
    }
    return true;
}

namespace {

/// Whether some output's format writes every picture of a sequence of this kind.
bool SomeOutputHolds(const OutputSettings& out, imaging::Sequence kind) {
    for (const OutputVariant& v : out.Variants()) {
        // Each source's own format may hold them: a GIF stays a GIF.
        if (v.formatRow == imaging::kSourceFormatRow) return true;
        const imaging::Codec* row = imaging::CodecForId(imaging::OutputFormatAt(v.formatRow).formatId);
        if (row && row->writesSequence && row->sequence == kind) return true;
    }
    return false;
}

} // namespace

// Over the sources each file is written in its own format, which may hold them.
bool LoadPlanner::KeepsFrames() const {
    return !recipe_.output.firstFrame &&
           (recipe_.output.overSources || SomeOutputHolds(recipe_.output, imaging::Sequence::Frames));
}

bool LoadPlanner::KeepsPages() const {
    return recipe_.output.page == 0 && (recipe_.output.eachPage || recipe_.output.overSources ||
                                        SomeOutputHolds(recipe_.output, imaging::Sequence::Pages));
}

bool LoadPlanner::KeepsDepth() const {
    if (recipe_.output.overSources) return true;
    for (const OutputVariant& v : recipe_.output.Variants()) {
        if (v.formatRow == imaging::kSourceFormatRow) return true; // a 16-bit PNG stays one
        const imaging::Codec* row = imaging::CodecForId(imaging::OutputFormatAt(v.formatRow).formatId);
        if (row && row->deepBits > 8) return true;
    }
    return false;
}

bool LoadPlanner::MayStream() const {
    // A size target encodes several times, so it needs the picture whole.
    if (recipe_.output.codec.maxKilobytes > 0) return false;
    // A source is replaced only by a file that was made whole and looked at first; a page
    // other than the first is its decoder's own choice.
    if (recipe_.output.overSources || recipe_.output.page > 0) return false;
    // Several outputs are each made from the whole picture.
    if (recipe_.output.Variants().size() > 1 || !recipe_.output.sizes.empty()) return false;
    for (const RecipeStep& s : recipe_.steps)
        if (s.on && s.step->ChangesEveryPicture()) return false;
    return true;
}

bool LoadPlanner::StreamAccepts(const imaging::RowRingHeader& h, int index) const {
    const imaging::Codec* row = imaging::CodecForId(recipe_.output.FormatIdFor(h.formatId));
    if (!row || !row->readsRowsOnce || !row->readsRowsOnce(recipe_.output.codec)) return false;
    // True colour without alpha is what every such writer takes as it is; a picture whose
    // colours the save converts needs the whole of it, as does one a step changes.
    return h.bpp == 24 && !h.alpha && uint64_t(h.width) * uint64_t(h.height) * 3 >= kStreamedBytes &&
           (h.icc.empty() || (row->holdsIcc && !recipe_.output.toSrgb)) &&
           ChainLeavesAsIs({h.width, h.height, h.bpp, h.alpha, h.orientation}, index);
}

bool LoadPlanner::TurnsBeforeSize() const {
    for (size_t i = 0; i < firstAt_; ++i)
        if (recipe_.steps[i].on && recipe_.steps[i].step->Type().traits.turnsUpright) return true;
    return false;
}

bool LoadPlanner::BeforeSizeLeavesAsIs(const PictureFacts& facts, int index) const {
    for (size_t i = 0; i < firstAt_; ++i)
        if (recipe_.steps[i].on && !recipe_.steps[i].step->LeavesAsIs(facts, index)) return false;
    return true;
}

int LoadPlanner::ScaleFactor(const CPathImage& header, const imaging::Codec& codec) const {
    if (!first_ || codec.reduceMax <= 1) return 1;
    // The size step sees the picture upright: a photo stored sideways swaps its sides.
    const bool swaps = TurnsBeforeSize() && header.Orientation() >= 5;
    return ShrinkOnLoadFactor(*first_, swaps ? header.Height() : header.Width(), swaps ? header.Width() : header.Height(),
                              codec.reduceMax, codec.reduceClean);
}

bool LoadPlanner::TakesRowsAs(int bpp, int sourceFormat) const {
    if (bpp == 24) return true;
    // 8-bit rows shrunk into true colour are what the depth step would have made of them before
    // the size step, for a writer of true colour only.
    const imaging::Codec* row = imaging::CodecForId(recipe_.output.FormatIdFor(sourceFormat));
    return bpp == 8 && row && row->writes == imaging::kWritesRgb;
}

std::optional<PixelSize> LoadPlanner::SizeShrunkRowByRow(const CPathImage& header, int factor, int index) const {
    // The size step must be the first step on the pixels: no turn upright before it, no box
    // to fill; and the rows must be opaque.
    if (!first_ || first_->fill || header.HasAlpha() || !TakesRowsAs(header.Bpp(), header.FormatId())) return std::nullopt;
    if (!BeforeSizeLeavesAsIs(FactsOf(header), index)) return std::nullopt;
    const int w = Scaled(header.Width(), factor), h = Scaled(header.Height(), factor);
    if (uint64_t(w) * uint64_t(h) * 3 < kShrunkBytes) return std::nullopt;
    const SizePlan plan = PlanSizeStep(*first_, header.Width(), header.Height());
    if (!plan.resamples || plan.size.height >= h) return std::nullopt;
    // A shrink so steep that its taps span a large part of the picture would keep most of it.
    const int rows = imaging::ResampleWindowRows(h, plan.size.height, first_->Method());
    if (rows <= 0 || rows > h / 4) return std::nullopt;
    return plan.size;
}
