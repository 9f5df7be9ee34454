#include "engine/steps/rotatestep.h"

#include "engine/pathimage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

constexpr const char* kGroup = "rotate";

RotateStep& Of(Step& s) { return static_cast<RotateStep&>(s); }
const RotateStep& Of(const Step& s) { return static_cast<const RotateStep&>(s); }

/// A field of the common entry.
template <typename M> std::function<FieldValue(const Step&)> Get(M RotateEntry::*member) {
    return [member](const Step& s) -> FieldValue {
        if constexpr (std::is_floating_point_v<M>) return double(Of(s).common.*member);
        else return (long long)(Of(s).common.*member);
    };
}
template <typename M> std::function<void(Step&, const FieldValue&)> Set(M RotateEntry::*member) {
    return [member](Step& s, const FieldValue& v) {
        if constexpr (std::is_floating_point_v<M>) Of(s).common.*member = M(std::get<double>(v));
        else Of(s).common.*member = static_cast<M>(std::get<long long>(v));
    };
}

} // namespace

const StepType RotateStep::kType{
    .name = "rotate",
    .title = "Rotate",
    .titleSection = 3000,
    .titleKey = 3004,
    .traits = {.changesPixels = true, .changesGeometry = true},
    .fields =
        {
            {.name = "angle",
             .kind = FieldKind::Real,
             .low = -1e6,
             .high = 1e6,
             .valueName = "DEG",
             .help = "positive turns counter-clockwise",
             .manual = "The angle in degrees; a positive angle turns the picture counter-clockwise.",
             .expected = "degrees",
             .get = Get(&RotateEntry::angle),
             .set = Set(&RotateEntry::angle)},
            {.name = "keep-size",
             .kind = FieldKind::Flag,
             .storeGroup = kGroup,
             .storeKey = "keep original size",
             .help = "keep the source's width and height",
             .get = Get(&RotateEntry::keepOriginalSize),
             .set = Set(&RotateEntry::keepOriginalSize)},
            {.name = "fill",
             .kind = FieldKind::Colour,
             .storeGroup = kGroup,
             .storeKey = "background color",
             .valueName = "RRGGBB",
             .help = "colour of uncovered areas",
             .manual = "The colour of the areas the turned picture leaves uncovered (default FFFFFF).",
             .get = Get(&RotateEntry::backgroundColor),
             .set = Set(&RotateEntry::backgroundColor),
             .helpDefault = true},
            // A stored angle is kept to a few turns: a hostile number must not reach the turn.
            {.kind = FieldKind::Real,
             .low = -3600,
             .high = 3600,
             .storeGroup = kGroup,
             .storeKey = "angle",
             .get = Get(&RotateEntry::angle),
             .set = Set(&RotateEntry::angle)},
        },
    .make = MakeStepOf<RotateStep>,
    .helpHeading = "Rotate",
};

const RotateEntry& RotateStep::EntryFor(int index) const {
    if (applyToAll || index < 0 || size_t(index) >= entries.size()) return common;
    return entries[size_t(index)];
}

bool TurnsPicture(const RotateEntry& entry) {
    const long long thousandths = static_cast<long long>(std::trunc(double(entry.angle) * 1000.0));
    return thousandths % 360000 != 0;
}

bool RotateByEntry(const RotateEntry& entry, imaging::Image& image) {
    if (!TurnsPicture(entry)) return true;
    imaging::Rgba fill = imaging::FromColorRef(imaging::ColorRef(entry.backgroundColor));
    fill.a = 0;
    // The kit turns clockwise for positive angles; the entry's positive angle turns the
    // picture counter-clockwise.
    return image.Rotate(-double(entry.angle), fill, entry.keepOriginalSize);
}

bool RotateStep::LeavesAsIs(const PictureFacts&, int index) const { return !TurnsPicture(EntryFor(index)); }

bool RotateStep::PlanSize(PictureFacts& facts, int index) const {
    const RotateEntry& entry = EntryFor(index);
    if (!TurnsPicture(entry) || entry.keepOriginalSize) return true;
    const long long thousandths = static_cast<long long>(std::trunc(double(entry.angle) * 1000.0));
    if (thousandths % 90000 != 0) return false;
    if ((thousandths / 90000) % 2 != 0) std::swap(facts.width, facts.height);
    return true;
}

bool RotateStep::Apply(const StepRun& run, CPathImage& image) const {
    const RotateEntry& entry = EntryFor(run.index);
    // On a palette the uncovered corners would take the nearest entry to the fill colour
    // (white became dark green): a palette without that colour is turned in true colour, and
    // the save step brings it back to the output's depth.
    if (image.IsPaletted() && TurnsPicture(entry)) {
        const imaging::Rgba fill = imaging::FromColorRef(imaging::ColorRef(entry.backgroundColor));
        const auto& palette = image.Palette();
        const bool inPalette = std::any_of(palette.begin(), palette.end(), [&](const imaging::Rgba& c) {
            return c.r == fill.r && c.g == fill.g && c.b == fill.b;
        });
        if (!inPalette && !image.IncreaseBpp24()) return false;
    }
    return RotateByEntry(entry, image);
}
