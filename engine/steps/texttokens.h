// SPDX-License-Identifier: GPL-3.0-or-later
// The tokens of a text that a step draws on pictures (the watermark's text, the frame's
// caption): each stands for a fact of the picture or of its source file.
//
//   {name}           the source's title (its file name without the extension)
//   {date}           the EXIF date taken (DateTimeOriginal), else the file's modification
//                    time, as 2024-05-31; {date:FORMAT} with a strftime FORMAT
//   {camera}         the EXIF camera model (Model); nothing when the picture has none
//   {w}, {h}         the picture's width and height where the step stands
//   {{               a "{" of its own
//
// Anything else in braces stays as it is written. Values from the file are outside input:
// they are put in as plain text (a control character becomes a space, a long value is cut)
// and never read for tokens again; only the user's own text holds tokens and formats.
#pragma once

#include "engine/step.h"

#include <string>
#include <vector>

/// Whether the text holds anything ExpandTokens would change.
bool HasTokens(const std::string& text);
/// The tokens a text of a step may hold, with what each stands for (labelled in section 3000),
/// for a page to offer.
std::vector<FieldChoice> TextTokenChoices();

/// The text with its tokens replaced, for a picture of width x height from `run`'s source.
std::string ExpandTokens(const std::string& text, const StepRun& run, int width, int height);

/// Characters a value from the file keeps at most.
inline constexpr size_t kMaxTokenValueCharacters = 128;
