// SPDX-License-Identifier: GPL-3.0-or-later
// Readers and writers of the values the chained steps take on the command line, in the forms
// ImageMagick's users type them ("800x600+10+20", "3:2,tl", "10,90,1.2"), and the nine
// anchors that place a region or a picture.
#pragma once

#include "engine/step.h"

#include <optional>
#include <string>
#include <vector>

namespace stepvalues {

/// The largest side or offset a value may give, the kit's own limit of a side: anything
/// larger could never be a picture, and the steps check the sizes they make before they
/// allocate them.
constexpr long kMaxSide = 1000000;

/// The nine anchors, stored as row * 3 + column (0 top left, 4 centre, 8 bottom right); the
/// command line's words tl t tr l c r bl b br.
constexpr int kCentre = 4;
std::optional<int> ParseAnchorWord(const std::string& word);
/// The word of an anchor; "c" for one outside the nine (a damaged store's).
const char* AnchorWord(int anchor);
/// The anchors as the choices of a stored field, labelled in section 3000.
std::vector<FieldChoice> AnchorChoices();
/// "tl, t, tr, l, c, r, bl, b or br", for the messages.
std::string AnchorList();
/// Where a window of `inner` pixels starts within a picture of `outer` at column (or row)
/// `place` 0, 1 or 2: at the start, in the middle, or at the end; negative when the window is
/// the larger. In the middle, the middles of both rounded down to a pixel meet, as
/// ImageMagick's gravity places a crop or a canvas: the spare pixel of an odd difference goes
/// after the window when the picture's side is odd, before it when it is even.
long long AnchorOffset(long long outer, long long inner, int place);

/// A decimal number within [low, high]: digits, an optional sign, point and exponent; no
/// spaces, hexadecimals, infinities or NaN. nullopt else.
std::optional<double> ParseNumber(const std::string& text, double low, double high);
/// A whole number within [low, high], with an optional sign.
std::optional<long> ParseWhole(const std::string& text, long low, long high);
/// The parts of a list separated by `sep` ("1,2,,3" has four, one empty).
std::vector<std::string> Split(const std::string& text, char sep);
/// A number as the command line would type it ("0.8", "12", "1e-05").
std::string NumberText(double v);
/// A colour as RRGGBB.
std::string ColourText(int colour);

/// A fill colour: RRGGBB (as 0x00BBGGRR), or "none" for a transparent fill.
struct Fill {
    int colour = 0xFFFFFF;
    bool clear = false;
};
std::optional<Fill> ParseFill(const std::string& text);
/// The fill as it would be typed.
std::string FillText(const Fill& fill);

/// "W" "x" "H", both whole numbers from 1 to kMaxSide.
std::optional<std::pair<long, long>> ParseSize(const std::string& text);

} // namespace stepvalues
