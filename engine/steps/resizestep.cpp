// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/steps/resizestep.h"

#include "engine/pathimage.h"
#include "engine/steps/stepvalues.h"

#include <iterator>

namespace {

// Resizes a picture by a side, an edge, a percentage, or a box padded with a colour. The options
// first write numbers and flags into the step; Finish then looks at which were given together,
// refuses pairs that clash and clears the flags of rules that were replaced. LeavesAsIs, PlanSize
// and Apply share PlanSizeStep, so the forecast follows the same rule as the work. Only the padded
// box goes round it and takes width and height directly. Width also carries the number of both
// edge rules, so the flags decide what it means.
constexpr const char* kConversion = "Conversion Options";

// Each choice's value is its index in imaging::kResampleChoices, so the filter member is a
// position in that table, and reordering the table changes what a held number selects.
std::vector<FieldChoice> FilterChoices() {
    std::vector<FieldChoice> choices;
    // The page's methods come first in the table: below kPageResampleChoices the language key is
    // 4050 + i, so index 2 gets 4052. The later ones get key 0 beside their label.
    for (int i = 0; i < int(std::size(imaging::kResampleChoices)); ++i)
        // The page's methods have their names in the language files.
        choices.push_back({imaging::kResampleChoices[i].cliName, i, imaging::kResampleChoices[i].label,
                           i < imaging::kPageResampleChoices ? 4050 + i : 0});
    return choices;
}

// The names in one line, parted by blanks. The text is built once and kept in a static, because
// the field table takes its c_str(): a pointer into a temporary string would dangle as soon as the
// table was built.
const std::string& FilterHelp() {
    static const std::string text = [] {
        std::string words;
        for (const imaging::ResampleChoice& c : imaging::kResampleChoices) {
            words += (words.empty() ? "" : " ") + std::string(c.cliName);
            // The method is compared, not the name or the index, so the radius stays with its
            // filter wherever that stands in the table.
            if (c.method == imaging::kResampleLanczos) words += " (radius 6)";
            if (c.method == imaging::kResampleLanczos3) words += " (radius 3)";
        }
        return words;
    }();
    return text;
}

/// The filters as the manual lists them.
const std::string& FilterManual() {
    // Static for the same reason as in FilterHelp, since the table points into this text as well.
    static const std::string text = [] {
        std::string words = "The resampling filter: ";
        const size_t n = std::size(imaging::kResampleChoices);
        for (size_t i = 0; i < n; ++i) {
            const imaging::ResampleChoice& c = imaging::kResampleChoices[i];
            // Nothing goes before the first name, ", or " before the last and ", " between the
            // others: a, b and c become "a, b, or c". The first is tested first, so a list of one
            // name has no "or".
            words += (i == 0 ? "" : i + 1 == n ? ", or " : ", ") + std::string(c.cliName);
            if (int(i) == imaging::kDefaultResampleChoice) words += " (the default)";
            if (c.method == imaging::kResampleLanczos) words += " (radius 6)";
            if (c.method == imaging::kResampleLanczos3) words += " (radius 3)";
        }
        return words + ".";
    }();
    return text;
}

/// A side of the size: its value, and the option's name among those given.
StepField Side(const char* name, int ResizeOptions::*member, const char* storeKey, const char* help,
               const char* manual, int langKey, const char* label) {
    // Whether a side was given cannot be seen from its number, as the member holds one in any
    // case; Finish learns it from the set of option names instead.
    return Bound<ResizeStep, int>({.name = name, .kind = FieldKind::Number, .low = 1, .high = 30000,
                                   .storeGroup = kConversion, .storeKey = storeKey, .valueName = "N", .help = help,
                                   .manual = manual, .langSection = 3000, .langKey = langKey, .label = label},
                                  member);
}

// These flags have no option name of their own; the named options and Finish set them. They have
// to be stored beside the number, because a stored width alone does not say whether it is a width,
// a long edge or a short edge.
StepField StoredFlag(const char* key, bool ResizeOptions::*member) {
    return Bound<ResizeStep, bool>({.kind = FieldKind::Flag, .storeGroup = kConversion, .storeKey = key}, member);
}

// Settles which size rule applies, and expects the options' values to be in the step already. It
// returns an error text, or an empty string when the combination is accepted, and sets "on" when a
// size was given. With fromStore, the checks for a missing side or a clashing background are
// skipped, because held settings may have supplied those.
std::string Finish(Step& step, bool& on, const std::set<std::string>& given, bool fromStore) {
    auto& r = static_cast<ResizeStep&>(step);
    const bool width = given.count("width"), height = given.count("height"), by = given.count("by");
    const bool longEdge = given.count("long-edge"), shortEdge = given.count("short-edge");
    const bool percent = given.count("percent");
    // A side named by --by that was not given would be taken silently from the defaults.
    if (by && !fromStore) {
        // At most one of these two errors can apply after --by, since its setter makes byWidth the
        // opposite of byHeight.
        if (r.byHeight && !height) return "--by height needs --height";
        if (r.byWidth && !width) return "--by width needs --width";
    }
    // Both rules clear the same flags, so they share a branch. The first test below also names
    // shortEdge, so giving both is refused there, and the code after the checks can count on
    // exactly one of them.
    if (percent || shortEdge) {
        // One rule of the size at a time; one given on the line replaces whatever rule (or box)
        // a preset or the store held.
        if (percent && (width || height || by || longEdge || shortEdge))
            return "--percent takes the place of --width, --height, --by, --long-edge and --short-edge";
        if (shortEdge && (width || height || by || longEdge))
            return "--short-edge takes the place of --width, --height, --by and --long-edge";
        // With fromStore the padding may be a held setting rather than one just asked for, so it
        // is cleared below instead of refused.
        if (r.fill && !fromStore)
            return std::string(percent ? "--percent" : "--short-edge") + " cannot be used with --background";
        on = true;
        r.fill = false;
        r.byWidth = false;
        r.byHeight = false;
        r.byLongEdge = false;
        // The chosen rule keeps what its own setter or parser has already written; only the other
        // one is cleared. Clearing both would lose the value just given.
        if (percent) r.byShortEdge = false;
        else r.percent = 0;
        return {};
    }
    if (longEdge) {
        if (width || height || by) return "--long-edge takes the place of --width, --height and --by";
        if (r.fill && !fromStore) return "--long-edge cannot be used with --background";
        on = true;
        // One rule of the three, as the format page's boxes allow.
        r.byWidth = false;
        r.byHeight = false;
        r.byShortEdge = false;
        // ParsePercent refuses 0, so 0 is free to mean that no percentage is set.
        r.percent = 0;
    } else if (width || height) {
        // A side given now ends an edge or percentage rule that was held before. With byLongEdge
        // left on, the new width would still be marked as the length of the long edge.
        r.byLongEdge = false;
        r.byShortEdge = false;
        r.percent = 0;
        on = true;
        // With --by the setter has already set both flags, so they are left alone. Without it,
        // --height 600 alone sets byHeight, while --width 800 sets byWidth with or without a
        // height.
        if (!by) {
            // One side given: that side is the fixed one; both given: width first.
            r.byWidth = width;
            r.byHeight = !width;
        }
    }
    // PlanSize and Apply use width and height as the box just as they stand, so for a side that
    // was not given the member's earlier number would slip in unseen.
    if (r.fill && on && !(width && height) && !fromStore) return "--background needs both --width and --height";
    return {};
}

/// --percent: a number above 0 and up to kMaxPercent.
constexpr double kMaxPercent = 1000;
// Stores only the number; Finish clears the rules that it replaces. A refused text leaves the
// earlier percentage.
std::string ParsePercent(Step& step, const std::string& text) {
    const auto v = stepvalues::ParseNumber(text, 0, kMaxPercent);
    // The range given to ParseNumber begins at 0, so 0 itself has to be refused here: "0.5"
    // passes, "0" does not.
    if (!v || *v <= 0) return BadValue("--percent", text, "a percentage above 0 and up to 1000");
    static_cast<ResizeStep&>(step).percent = *v;
    return {};
}

} // namespace

// Filled during static initialisation, when the filter functions above are called; they read
// imaging::kResampleChoices, so that table has to be ready by then.
const StepType ResizeStep::kType{
    .name = "resize",
    .title = "Resize",
    .titleSection = 3000,
    .titleKey = 3002,
    .traits = {.changesPixels = true, .changesGeometry = true, .resizes = true, .keepsDepth = true},
    .fields =
        {
            Side("width", &ResizeOptions::width, "Width",
                 "resize, keeping proportions (1-30000); with both sides the width decides unless --by height",
                 "Resize so that each picture is N pixels wide, keeping its proportions (1 to 30000). With "
                 "--height too, the width decides unless --by height.",
                 3201, "Width:"),
            Side("height", &ResizeOptions::height, "Height", "resize to this height, keeping proportions (1-30000)",
                 "Resize so that each picture is N pixels high, keeping its proportions (1 to 30000).", 3202,
                 "Height:"),
            {.name = "by",
             .kind = FieldKind::Choice,
             .valueName = "width|height",
             .help = "which side decides a proportional resize (that side must be given too)",
             .manual = "Which side decides a proportional resize; that side must be given too (unless --saved or "
                       "--preset gives it).",
             .choices = {{"width", 0, "Width", 3274}, {"height", 1, "Height", 3275}},
             .langSection = 3000,
             .langKey = 3273,
             .label = "The side that decides:",
             .get = [](const Step& s) -> FieldValue { return static_cast<const ResizeStep&>(s).byHeight ? 1LL : 0LL; },
             .set =
                 [](Step& s, const FieldValue& v) {
                     auto& r = static_cast<ResizeStep&>(s);
                     // 1 stands for the height and 0 for the width, as in the choices above.
                     // std::get throws if the value holds another type, so a caller has to pass a
                     // long long.
                     r.byHeight = std::get<long long>(v) == 1;
                     r.byWidth = !r.byHeight;
                 }},
            {.name = "long-edge",
             .kind = FieldKind::Number,
             .low = 1,
             .high = 30000,
             .valueName = "N",
             .help = "resize so that the longer side is N pixels, portrait or landscape (in place of --width and "
                     "--height)",
             .manual = "Resize so that the longer side of each picture is N pixels, whether it is a portrait or a "
                       "landscape (1 to 30000); in place of --width, --height and --by.",
             .langSection = 3000,
             .langKey = 3276,
             .label = "Long edge:",
             .get = [](const Step& s) -> FieldValue { return (long long)static_cast<const ResizeStep&>(s).width; },
             .set =
                 [](Step& s, const FieldValue& v) {
                     auto& r = static_cast<ResizeStep&>(s);
                     // The edge length goes into width, so --width and --long-edge would overwrite
                     // each other; Finish refuses the two together.
                     r.width = int(std::get<long long>(v));
                     // Only this rule's own flag is raised here. Flags of other rules stay up
                     // until Finish clears them.
                     r.byLongEdge = true;
                 }},
            {.name = "short-edge",
             .kind = FieldKind::Number,
             .low = 1,
             .high = 30000,
             .valueName = "N",
             .help = "resize so that the shorter side is N pixels (in place of --width, --height and --long-edge)",
             .manual = "Resize so that the shorter side of each picture is N pixels (1 to 30000), whether it is a "
                       "portrait or a landscape; in place of --width, --height, --by and --long-edge.",
             .get = [](const Step& s) -> FieldValue { return (long long)static_cast<const ResizeStep&>(s).width; },
             .set =
                 [](Step& s, const FieldValue& v) {
                     auto& r = static_cast<ResizeStep&>(s);
                     r.width = int(std::get<long long>(v));
                     // Says how to read the number just put into width. If both edges are given,
                     // both flags are up at this point and Finish refuses the pair.
                     r.byShortEdge = true;
                 }},
            Bound<ResizeStep, double>({.name = "percent",
                                       .kind = FieldKind::Real,
                                       .low = 0,
                                       .high = kMaxPercent,
                                       .storeGroup = kConversion,
                                       .storeKey = "Percent",
                                       .valueName = "P",
                                       .help = "resize to P percent of each picture's size (in place of --width, "
                                               "--height and the edges)",
                                       .manual = "Resize each picture to P percent of its size (above 0, up to "
                                                 "1000; 50 halves it), each side rounded to the nearest pixel and "
                                                 "one at the least, as ImageMagick's -resize P%; in place of "
                                                 "--width, --height, --by, --long-edge and --short-edge.",
                                       .parse = ParsePercent},
                                      &ResizeOptions::percent),
            Bound<ResizeStep, bool>({.name = "shrink-only",
                                     .kind = FieldKind::Flag,
                                     .storeGroup = kConversion,
                                     .storeKey = "Shrink Only",
                                     .help = "pictures already within the size keep theirs: never enlarge",
                                     .langSection = 3000,
                                     .langKey = 3277,
                                     .label = "Only shrink, never enlarge"},
                                    &ResizeOptions::shrinkOnly),
            {.name = "background",
             .kind = FieldKind::Colour,
             .valueName = "RRGGBB",
             .help = "fit into width x height and pad with this colour",
             .manual = "Fit into width x height and pad with this colour (needs both --width and --height).",
             .langSection = 3000,
             .langKey = 3278,
             .label = "Fit into the box, filling with:",
             .isOn = [](const Step& s) { return static_cast<const ResizeStep&>(s).fill != 0; },
             .turn = [](Step& s, bool on) { static_cast<ResizeStep&>(s).fill = on; },
             .get = [](const Step& s) -> FieldValue { return (long long)static_cast<const ResizeStep&>(s).fillColor; },
             .set =
                 [](Step& s, const FieldValue& v) {
                     auto& r = static_cast<ResizeStep&>(s);
                     r.fillColor = int(std::get<long long>(v));
                     // Giving a colour also turns the padding on. The store keeps colour and
                     // switch in two fields, so a colour can be held while the padding is off.
                     r.fill = true;
                 }},
            Bound<ResizeStep, int>({.name = "filter",
                                    .kind = FieldKind::Choice,
                                    .storeGroup = "Image Options",
                                    .storeKey = "algorithm",
                                    .valueName = "NAME",
                                    .help = FilterHelp().c_str(),
                                    .manual = FilterManual().c_str(),
                                    .choices = FilterChoices(),
                                    .langSection = 4000,
                                    .langKey = 4005,
                                    .label = "Interpolation method:",
                                    .helpDefault = true},
                                   &ResizeOptions::filter),
            Bound<ResizeStep, int>({.kind = FieldKind::Colour, .low = 0, .high = 0xFFFFFF, .storeGroup = kConversion,
                                    .storeKey = "Back Color"},
                                   &ResizeOptions::fillColor),
            StoredFlag("Is back color", &ResizeOptions::fill),
            StoredFlag("By Width", &ResizeOptions::byWidth),
            StoredFlag("By Height", &ResizeOptions::byHeight),
            StoredFlag("By Long Edge", &ResizeOptions::byLongEdge),
            StoredFlag("By Short Edge", &ResizeOptions::byShortEdge),
        },
    .make = MakeStepOf<ResizeStep>,
    .enabledGroup = kConversion,
    .enabledKey = "Is Thumb",
    .finish = Finish,
    .helpHeading = "Size",
};

// A padded box counts as a change even for a picture that already has the box's size. Otherwise
// the plan decides, so a rule that leads to no resampling lets the picture through.
bool ResizeStep::LeavesAsIs(const PictureFacts& facts, int) const {
    return !fill && !PlanSizeStep(*this, facts.width, facts.height).resamples;
}

bool ResizeStep::PlanSize(PictureFacts& facts, int) const {
    // Without a usable size there is nothing to scale, so the facts stay as they are; this comes
    // before the box, which therefore is not entered for such a picture either.
    if (facts.width < 1 || facts.height < 1) return true;
    // Fitted into the box and padded to it: the box's size, whatever the picture's.
    if (fill) {
        facts.width = width;
        facts.height = height;
        return true;
    }
    // The plan is made from the facts, which are overwritten with the result only if it resamples,
    // so whatever plans next starts from the size after this step.
    const SizePlan plan = PlanSizeStep(*this, facts.width, facts.height);
    if (plan.resamples) {
        facts.width = plan.size.width;
        facts.height = plan.size.height;
    }
    return true;
}

bool ResizeStep::Apply(const StepRun& run, CPathImage& image) const {
    // An image that is not valid is passed over, and the step reports no failure of its own for
    // it.
    if (!image.IsValid()) return true;
    // The box is tested before any plan is made, in the same order as in PlanSize, so both arrive
    // at width x height.
    if (fill) return image.FitToBox(width, height, fillColor, Method(), run.threads);
    // The rule is applied to the source size, which may differ from that of the pixels in hand: at
    // 50 percent a source of 4000 x 3000 becomes 2000 x 1500, whatever size the pixels have now.
    const SizePlan plan = PlanSizeStep(*this, image.SourceWidth(), image.SourceHeight());
    if (plan.resamples && !image.Resample(plan.size.width, plan.size.height, Method(), run.threads)) return false;
    // Cleared once the rule has used it, even when nothing was resampled, so that a further resize
    // does not plan from the size before this one. A failed Resample returns earlier and leaves it
    // set.
    image.SetSourceSize(0, 0);
    return true;
}
