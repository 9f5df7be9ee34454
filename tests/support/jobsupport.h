// SPDX-License-Identifier: GPL-3.0-or-later
// Shorthands of the tests for a batch's recipe: its steps and its output format.
#pragma once

#include "engine/imagejob.h"
#include "engine/steps/orientstep.h"
#include "engine/steps/resizestep.h"
#include "engine/steps/rotatestep.h"
#include "engine/steps/watermarkstep.h"
#include "imaging/formattable.h"

#include <iterator>
#include <string>
#include <vector>

namespace jobsupport {

/// The recipe's size step, switched on.
inline ResizeStep& Size(Recipe& recipe) {
    recipe.SetOn(ResizeStep::kType, true);
    return *recipe.Find<ResizeStep>();
}
inline ResizeStep& Size(CImageJob& job) { return Size(job.recipe); }
inline WatermarkStep& Mark(CImageJob& job) { return *job.recipe.Find<WatermarkStep>(); }
inline RotateStep& Turn(CImageJob& job) { return *job.recipe.Find<RotateStep>(); }

/// The steps of a recipe as they stand (null when the recipe has none of that kind).
inline const ResizeStep* SizeOf(const Recipe& recipe) { return recipe.Find<ResizeStep>(); }
inline const WatermarkStep* MarkOf(const Recipe& recipe) { return recipe.Find<WatermarkStep>(); }
inline const RotateStep* TurnOf(const Recipe& recipe) { return recipe.Find<RotateStep>(); }

/// The place of a resampling method in the filter list (its first choice).
inline int FilterOf(int method) {
    for (int i = 0; i < int(std::size(imaging::kResampleChoices)); ++i)
        if (imaging::kResampleChoices[i].method == method) return i;
    return imaging::kDefaultResampleChoice;
}

/// The output format row of a format id (its first row).
inline int RowOf(int formatId) {
    const auto rows = imaging::OutputFormats();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].formatId == formatId) return int(i);
    return 0;
}
inline void SetFormat(CImageJob& job, int formatId) { job.recipe.output.formatRow = RowOf(formatId); }

/// Every option of every step of a recipe, "step.field=value" (with "step=on|off"), for
/// comparing two recipes field by field.
inline std::vector<std::string> FieldsOf(const Recipe& recipe) {
    std::vector<std::string> rows;
    for (const RecipeStep& s : recipe.steps) {
        const StepType& type = s.step->Type();
        rows.push_back(std::string(type.name) + "=" + (s.on ? "on" : "off"));
        int unnamed = 0;
        for (const StepField& f : type.fields) {
            if (!f.get) continue;
            const std::string name = f.name[0] ? f.name : f.storeKey ? f.storeKey : std::to_string(unnamed++);
            rows.push_back(std::string(type.name) + "." + name + "=" + FieldText(f, f.get(*s.step)));
        }
    }
    return rows;
}

/// A job of `recipe` that works through its files one at a time, as a test that follows the
/// order of the progress wants.
inline void OneAtATime(CImageJob& job) { job.recipe.output.workers = 1; }

} // namespace jobsupport
