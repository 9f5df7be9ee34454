// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/steps/rotatestep.h"

#include "engine/pathimage.h"
#include "imaging/ops/geometry.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Turns pictures by an angle and describes the options that set it. The field table's set
// functions write the command line's and the store's values into the common entry, and Finish then
// settles which turning rule holds. At run time EntryFor picks a file's entry, and the size
// planning, the lossless check and Apply all judge that same entry. Apply may raise a palette
// picture to 24 bits before RotateByEntry turns it by one of two routines. An entry's angle is
// positive counter-clockwise throughout, so both routines receive it negated.
constexpr const char* kGroup = "rotate";

// The cast is unchecked, so the step must be a RotateStep. That holds because these accessors are
// used only by the field functions and the finish function of RotateStep::kType.
RotateStep& Of(Step& s) { return static_cast<RotateStep&>(s); }
const RotateStep& Of(const Step& s) { return static_cast<const RotateStep&>(s); }

/// A field of the common entry.
template <typename M> std::function<FieldValue(const Step&)> Get(M RotateEntry::*member) {
    // The member pointer is captured by value, since the returned function outlives this call. A
    // float member is widened to double, while bool and int members both travel as long long.
    return [member](const Step& s) -> FieldValue {
        if constexpr (std::is_floating_point_v<M>) return double(Of(s).common.*member);
        else return (long long)(Of(s).common.*member);
    };
}
// The value must hold the alternative that fits the member, double for a float and long long for a
// flag or a colour; std::get throws on the other one.
template <typename M> std::function<void(Step&, const FieldValue&)> Set(M RotateEntry::*member) {
    return [member](Step& s, const FieldValue& v) {
        if constexpr (std::is_floating_point_v<M>) Of(s).common.*member = M(std::get<double>(v));
        else Of(s).common.*member = static_cast<M>(std::get<long long>(v));
    };
}

/// --rotate and --angle set the same angle, each by its own rule.
std::string Finish(Step& step, bool&, const std::set<std::string>& given, bool) {
    auto& r = Of(step);
    // Both options write common.angle with opposite signs (--angle 90 stores 90, --rotate 90
    // stores -90), so with both given the one set last would silently win.
    if (given.count("rotate") && given.count("angle")) return "--rotate and --angle both set the angle: give one";
    // An angle given on the line turns by the rotate command's rule, whatever a preset held.
    if (given.count("angle")) r.rotateRule = false;
    return {};
}

} // namespace

// Three fields share common.angle: "angle" and "rotate" serve the command line with a wide range,
// and the unnamed one with a store key carries the stored value within ten turns either way. The
// turning rule is stored beside it, because the angle alone doesn't tell which canvas and corners
// were asked for. Designated initializers must stay in the order in which the members are
// declared.
const StepType RotateStep::kType{
    .name = "rotate",
    .title = "Rotate",
    .titleSection = 3000,
    .titleKey = 3004,
    .traits = {.changesPixels = true, .changesGeometry = true, .turns = true, .keepsDepth = true},
    .fields =
        {
            {.name = "angle",
             .kind = FieldKind::Real,
             .low = -1e6,
             .high = 1e6,
             .valueName = "DEG",
             .help = "positive turns counter-clockwise",
             .manual = "The angle in degrees; a positive angle turns the picture counter-clockwise. A JPEG that a "
                       "batch only turns by quarter turns (and flips) into JPEG keeps its code: its blocks are moved, "
                       "not decoded and encoded again, every marker stays and the EXIF says it is upright; --quality "
                       "does not apply then. One whose sides are not whole blocks of its code is encoded again, and "
                       "its report says so.",
             .expected = "degrees",
             .langSection = 3000,
             .langKey = 3461,
             .label = "Angle (degrees, counter-clockwise):",
             .get = Get(&RotateEntry::angle),
             .set = Set(&RotateEntry::angle)},
            {.name = "rotate",
             .kind = FieldKind::Real,
             .low = -1e6,
             .high = 1e6,
             .valueName = "DEG",
             .help = "turn by DEG degrees, clockwise for a positive angle as ImageMagick's -rotate (--angle turns "
                     "the other way)",
             .manual = "Turn each picture by DEG degrees, clockwise for a positive angle, as ImageMagick's -rotate "
                       "(the rotate command's --angle keeps its own rule: a positive angle turns counter-clockwise). "
                       "Quarter and half turns move the pixels exactly; any other angle makes the canvas the "
                       "smallest that holds the turned picture with sides of the source's parity (an even side "
                       "stays even, so the centre stays on the pixel grid), the uncovered corners filled with "
                       "--fill, opaque also in a picture with transparency.",
             .expected = "degrees",
             .get = [](const Step& s) -> FieldValue { return -double(Of(s).common.angle); },
             .set =
                 [](Step& s, const FieldValue& v) {
                     // Negated here and again in the getter above, so --rotate 90 is kept as -90
                     // and reads back as 90.
                     Of(s).common.angle = -float(std::get<double>(v));
                     // Finish clears this only when --angle is given; with neither option on the
                     // line, the rule already in the step stays.
                     Of(s).rotateRule = true;
                 }},
            {.name = "keep-size",
             .kind = FieldKind::Flag,
             .storeGroup = kGroup,
             .storeKey = "keep original size",
             .help = "keep the source's width and height",
             .langSection = 3000,
             .langKey = 3462,
             .label = "Keep the original size",
             .get = Get(&RotateEntry::keepOriginalSize),
             .set = Set(&RotateEntry::keepOriginalSize)},
            {.name = "fill",
             .kind = FieldKind::Colour,
             .storeGroup = kGroup,
             .storeKey = "background color",
             .valueName = "RRGGBB",
             .help = "colour of uncovered areas",
             .manual = "The colour of the areas the turned picture leaves uncovered (default FFFFFF).",
             .langSection = 3000,
             .langKey = 3463,
             .label = "Fill colour:",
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
            Bound<RotateStep, bool>({.kind = FieldKind::Flag, .storeGroup = kGroup, .storeKey = "rotate rule"},
                                    &RotateStep::rotateRule),
        },
    .make = MakeStepOf<RotateStep>,
    .finish = Finish,
    .helpHeading = "Rotate",
};

// With three entries, index 3 or -1 gives the common entry. The reference points into the step, so
// it must not be kept across a change to `entries`.
const RotateEntry& RotateStep::EntryFor(int index) const {
    if (applyToAll || index < 0 || size_t(index) >= entries.size()) return common;
    return entries[size_t(index)];
}

bool TurnsPicture(const RotateEntry& entry) {
    // Truncation works toward zero, so 0.0009 and -0.0009 degrees both become 0 and do not turn,
    // while 720 gives 720000, a multiple of 360000. An angle at the options' limit of a million
    // degrees gives 1e9, well within long long.
    const long long thousandths = static_cast<long long>(std::trunc(double(entry.angle) * 1000.0));
    return thousandths % 360000 != 0;
}

bool RotateByEntry(const RotateEntry& entry, imaging::Image& image, bool rotateRule) {
    if (!TurnsPicture(entry)) return true;
    imaging::Rgba fill = imaging::FromColorRef(imaging::ColorRef(entry.backgroundColor));
    // With zero alpha the uncovered corners come out transparent where the picture has an alpha
    // plane; the --rotate path below asks for an opaque fill instead.
    fill.a = 0;
    // The kit turns clockwise for positive angles; the entry's positive angle turns the
    // picture counter-clockwise.
    if (!rotateRule) return image.Rotate(-double(entry.angle), fill, entry.keepOriginalSize);
    // Apply does not convert a palette picture on this path; true colour is asked of the turn
    // itself.
    return imaging::ops::Turn(image, -double(entry.angle), fill,
                              {.keepSize = entry.keepOriginalSize,
                               .sourceParity = true,
                               .opaqueFill = true,
                               .trueColour = true,
                               .weighByAlpha = true});
}

// The results are EXIF orientation values: 1 for no change, 3 for a half turn, 6 and 8 for the
// quarter turns. 0 says the turn can't be done by moving pixels alone.
int RotateStep::LosslessTurn(const PictureFacts&, int index) const {
    const RotateEntry& e = EntryFor(index);
    if (!TurnsPicture(e)) return 1;
    // Positive angles turn counter-clockwise. A quarter turn that keeps the size fills the
    // corners: no mere move of the pixels.
    const double a = std::fmod(double(e.angle), 360.0);
    const int quarter = int(std::lround(a / 90.0));
    // Rounding maps 45 degrees to one quarter, but the remainder of 45 rejects it. Floats next to
    // 90 lie about 0.0000076 apart, so near there only exactly 90 passes.
    if (std::abs(a - quarter * 90.0) > 1e-6) return 0;
    // fmod keeps the sign, so the quarter can be negative: -90 gives -1, which becomes 3 and
    // returns 6. A half turn needs no size check, as it leaves both sides as they were.
    switch ((quarter % 4 + 4) % 4) {
    case 1: return e.keepOriginalSize ? 0 : 8; // 90 counter-clockwise
    case 2: return 3;
    case 3: return e.keepOriginalSize ? 0 : 6; // 90 clockwise
    default: return 1;
    }
}

bool RotateStep::LeavesAsIs(const PictureFacts&, int index) const { return !TurnsPicture(EntryFor(index)); }

bool RotateStep::PlanSize(PictureFacts& facts, int index) const {
    const RotateEntry& entry = EntryFor(index);
    // The size stays as it is here, so the facts are already right and count as known.
    if (!TurnsPicture(entry) || entry.keepOriginalSize) return true;
    const long long thousandths = static_cast<long long>(std::trunc(double(entry.angle) * 1000.0));
    // False means the size can't be told in advance, and the facts are left untouched.
    if (thousandths % 90000 != 0) return false;
    // The test is against 0, not 1, because -90 degrees gives -1 % 2 = -1. At 270 degrees a 4000 x
    // 3000 picture is planned as 3000 x 4000; at 180 it keeps its sides.
    if ((thousandths / 90000) % 2 != 0) std::swap(facts.width, facts.height);
    return true;
}

bool RotateStep::Apply(const StepRun& run, CPathImage& image) const {
    const RotateEntry& entry = EntryFor(run.index);
    // On a palette the uncovered corners would take the nearest entry to the fill colour
    // (white became dark green): a palette without that colour is turned in true colour, and
    // the save step brings it back to the output's depth.
    if (image.IsPaletted() && TurnsPicture(entry) && !rotateRule) {
        const imaging::Rgba fill = imaging::FromColorRef(imaging::ColorRef(entry.backgroundColor));
        const auto& palette = image.Palette();
        // Alpha is left out of the comparison, since only the colour decides whether the palette
        // can show the fill.
        const bool inPalette = std::any_of(palette.begin(), palette.end(), [&](const imaging::Rgba& c) {
            return c.r == fill.r && c.g == fill.g && c.b == fill.b;
        });
        // The conversion runs only when the fill colour is missing, and its failure ends the step
        // before any turn.
        if (!inPalette && !image.IncreaseBpp24()) return false;
    }
    return RotateByEntry(entry, image, rotateRule);
}
