// SPDX-License-Identifier: GPL-3.0-or-later
// Defaults of a batch taken from the user's stored settings (--saved) or from a named preset
// (--preset), and the batch's settings kept as a preset (--save-preset).
#pragma once

#include <optional>
#include <string>
#include <vector>

struct BatchRequest;

/// Replaces the request's settings by those last stored by Lumenstack's pages.
void LoadSavedDefaults(BatchRequest& request);

/// The name given to --preset (as "--preset NAME" or "--preset=NAME"), if any.
std::optional<std::string> WantedPreset(const std::vector<std::string>& args);
/// Replaces the request's settings by those of a preset. Returns an error when there is no
/// such preset. A damaged preset leaves the built-in defaults and says so in `warning`.
std::string LoadPresetDefaults(const std::string& name, BatchRequest& request, std::string& warning);
/// Keeps the request's job (everything but its files and run options) as a preset. Returns an
/// error or empty.
std::string SaveRequestAsPreset(const std::string& name, const BatchRequest& request);
/// The presets' names, one per line.
std::string PresetList();
