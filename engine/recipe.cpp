// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/recipe.h"

#include "engine/steps/orientstep.h"
#include "engine/steps/resizestep.h"
#include "engine/steps/rotatestep.h"
#include "engine/steps/watermarkstep.h"
#include "imaging/formattable.h"

// FormatIdFor and ExtensionFor both look up the row resolved here, so the format id and extension
// of one output agree.
int OutputSettings::RowFor(int sourceId) const { return imaging::ResolveOutputRow(formatRow, imaging::ImageFormatId(sourceId)); }

int OutputSettings::FormatIdFor(int sourceId) const { return imaging::OutputFormatAt(RowFor(sourceId)).formatId; }

std::string OutputSettings::ExtensionFor(int sourceId) const {
    return imaging::OutputFormatAt(RowFor(sourceId)).extension;
}

int OutputSettings::FormatId() const { return FormatIdFor(imaging::kFormatUnknown); }

std::string OutputSettings::Extension() const { return ExtensionFor(imaging::kFormatUnknown); }

std::vector<OutputVariant> OutputSettings::Variants() const {
    std::vector<int> rows{formatRow};
    rows.insert(rows.end(), moreFormats.begin(), moreFormats.end());
    // No sizes becomes a single edge of 0, so the loops below still give one output per format.
    const std::vector<int> edges = sizes.empty() ? std::vector<int>{0} : sizes;
    std::vector<OutputVariant> variants;
    // With formatRow 2, moreFormats {5} and sizes {800, 1600} the order is (2, 800), (5, 800), (2,
    // 1600), (5, 1600).
    for (int edge : edges)
        for (int row : rows) variants.push_back({row, edge});
    return variants;
}

// Steps are held by unique_ptr, so copying is written by hand: a field added to the class must be
// added here too, or copies silently lose it.
Recipe::Recipe(const Recipe& other)
    : kind(other.kind), files(other.files), wholeList(other.wholeList), shareIndex(other.shareIndex),
      shareCount(other.shareCount), subfolders(other.subfolders), output(other.output), preset(other.preset),
      numberByPlace(other.numberByPlace) {
    for (const RecipeStep& s : other.steps) steps.push_back({s.step->Clone(), s.on});
}

Recipe& Recipe::operator=(const Recipe& other) {
    // The copy is complete before the move assignment replaces anything, so a throw while cloning
    // leaves this recipe unchanged.
    if (this != &other) *this = Recipe(other);
    return *this;
}

Step& Recipe::Add(const StepType& type, bool on) {
    steps.push_back({type.make(), on});
    // This refers to the step on the heap, not to the vector's element, so later additions do not
    // invalidate it.
    return *steps.back().step;
}

// Types are matched by address, which is what lets the template overloads cast the result to T.
Step* Recipe::Find(const StepType& type) {
    for (RecipeStep& s : steps)
        if (&s.step->Type() == &type) return s.step.get();
    return nullptr;
}

const Step* Recipe::Find(const StepType& type) const {
    for (const RecipeStep& s : steps)
        if (&s.step->Type() == &type) return s.step.get();
    return nullptr;
}

// Unlike Find, this looks past a step that is off to a later one of the same type, which SetOn
// never reaches.
bool Recipe::IsOn(const StepType& type) const {
    for (const RecipeStep& s : steps)
        if (&s.step->Type() == &type && s.on) return true;
    return false;
}

void Recipe::SetOn(const StepType& type, bool on) {
    for (RecipeStep& s : steps)
        if (&s.step->Type() == &type) {
            s.on = on;
            return;
        }
}

Recipe ConvertRecipe() {
    Recipe r;
    r.kind = RecipeKind::Convert;
    r.Add(OrientStep::kType);
    r.Add(ResizeStep::kType, false);
    return r;
}

Recipe WatermarkRecipe() {
    // The watermark is appended after the resize, so it is drawn on the picture at its final size.
    Recipe r = ConvertRecipe();
    r.kind = RecipeKind::Watermark;
    r.Add(WatermarkStep::kType);
    return r;
}

Recipe RotateRecipe() {
    Recipe r;
    r.kind = RecipeKind::Rotate;
    r.numberByPlace = true;
    r.Add(OrientStep::kType);
    r.Add(RotateStep::kType);
    r.Add(ResizeStep::kType, false);
    return r;
}

Recipe ProcessRecipe() {
    Recipe r;
    r.kind = RecipeKind::Process;
    r.Add(OrientStep::kType);
    return r;
}

Recipe RecipeOfKind(RecipeKind kind) {
    switch (kind) {
    case RecipeKind::Watermark:
        return WatermarkRecipe();
    case RecipeKind::Rotate:
        return RotateRecipe();
    case RecipeKind::Process:
        return ProcessRecipe();
    case RecipeKind::Convert:
        // Convert shares the return below with values outside the enum.
        break;
    }
    return ConvertRecipe();
}
