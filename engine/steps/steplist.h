// SPDX-License-Identifier: GPL-3.0-or-later
// The list of the steps the engine offers: the command line's options, presets and the pages
// find every kind of step here.
#pragma once

#include "engine/step.h"

#include <span>
#include <string>

/// Every kind of step, in the order the help and the pages list them.
std::span<const StepType* const> StepTypes();
/// The kind of step of this name ("resize"), or null.
const StepType* StepTypeNamed(const std::string& name);
/// The kind of step one of whose options has this name (without "--"), or null.
const StepType* StepTypeOfOption(const std::string& option);
