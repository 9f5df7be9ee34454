// SPDX-License-Identifier: GPL-3.0-or-later
// The photo frame step: an outer band, a line and an inner margin around the picture, and a
// caption centred below the picture inside the line.
#include "engine/pathimage.h"
#include "engine/step.h"
#include "engine/steps/texttokens.h"
#include "imaging/ops/frame.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Puts a border of three bands around a picture and, if there is a caption, room for its text
// below. Apply measures the expanded caption first, because the frame has to grow by its height,
// and draws the text only once the frame is there. The options frame and caption-size each stand
// for more than one member and have their own parser; the nameless Stored fields at the end of the
// table keep those members in the store one by one. The other options are bound straight to their
// member.
constexpr const char* kGroup = "frame";
/// A band's widest: two of each band stay far below the kit's side limit, and the picture's
/// own size decides whether the result fits (a clear error past the kit's limits).
constexpr long kMaxBand = 100000;
/// The drawing's own bound on a cell height.
constexpr int kMaxCell = 4000;
constexpr int kLineDefault = 1;

class FrameStep : public Step {
public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<FrameStep>(*this); }
    // Colours and the caption size do not count, since without a band or a caption nothing is
    // painted with them. The caption is tested as typed, before its tokens are expanded, so
    // "{camera}" counts as a change even for a picture where it comes out empty.
    bool LeavesAsIs(const PictureFacts&, int) const override {
        return outer == 0 && inner == 0 && line == 0 && caption.empty();
    }
    // LeavesAsIs ignores both of its arguments here, so empty facts and a zero give an answer that
    // holds for every picture.
    bool ChangesEveryPicture() const override { return !LeavesAsIs({}, 0); }

    bool Apply(const StepRun& run, CPathImage& image) const override {
        // Taken before the frame is added: the tokens {w} and {h}, a cell height in percent and
        // the caption's place all refer to the bare picture, not to the framed one.
        const int w = image.Width(), h = image.Height();
        // The expanded text may be empty although the caption is not. From here on only the
        // expanded text is asked, so such a caption gets no height and is not drawn.
        const std::string text = ExpandTokens(caption, run, w, h);
        // One font description serves both the measuring and the drawing, so the height reserved
        // in the frame belongs to the text that is drawn there.
        const imaging::FontSpec font{CellHeight(h), 400, false, false, false, captionFont};
        imaging::TextExtent extent;
        // Measuring comes before FramePicture, so a font that cannot be used fails the step while
        // the picture still has no frame.
        if (!text.empty() && !imaging::Image::MeasureText(text, font, extent))
            return image.Fail("the frame's caption cannot be laid out in the font " +
                              (captionFont.empty() ? std::string("of the desktop") : captionFont));
        imaging::ops::PhotoFrame frame;
        frame.outer = outer;
        frame.line = line;
        frame.inner = inner;
        // The colours are held as plain ints because the Colour fields bind to int members; each
        // is turned into the kit's colour only here.
        frame.outerColour = imaging::FromColorRef(imaging::ColorRef(outerColour));
        frame.lineColour = imaging::FromColorRef(imaging::ColorRef(lineColour));
        frame.innerColour = imaging::FromColorRef(imaging::ColorRef(innerColour));
        // Without text MeasureText was not called and extent holds no measurement, so the height
        // is set to 0 by hand.
        frame.captionHeight = text.empty() ? 0 : extent.height;
        if (!imaging::ops::FramePicture(image, frame)) return false;
        if (text.empty()) return true;
        // The caption's band lies below the picture's inner margin, inside the line.
        const int band = outer + line + inner;
        // With the default 20,10,1 the band is 31 pixels on each side. A 600 x 400 picture then
        // starts at 31,31, the caption is centred on x = 31 + 300 = 331, and its band begins at y
        // = 31 + 400 + 10 = 441, just past the inner margin below the picture.
        return imaging::ops::DrawCentredText(image, text, font, imaging::FromColorRef(imaging::ColorRef(captionColour)),
                                             band + w / 2, band + h + inner);
    }

    /// The caption's cell height on a picture `height` high.
    int CellHeight(int height) const {
        // A percentage above 0 wins; the pixel size is then still held but not used.
        if (captionSizePercent <= 0) return captionSize;
        // Rounded, then held between 1 and kMaxCell while still a double, before the cast to int.
        // At 3%, a height of 1000 gives 30, a height of 10 gives 0.3, which rounds to 0 and is
        // raised to 1, and a height of 200000 gives 6000, which is cut to 4000.
        return int(std::clamp<double>(std::round(captionSizePercent * height / 100.0), 1, kMaxCell));
    }

    // Widths of one side in pixels, so each counts twice in the result: the defaults make a
    // picture 2 * (20 + 10 + 1) = 62 pixels wider.
    int outer = 20, inner = 10, line = kLineDefault;
    int outerColour = 0x00FFFFFF, innerColour = 0x00FFFFFF, lineColour = 0x00000000;
    // Kept with its tokens unexpanded. Apply expands them into a local string for each run, so one
    // step can caption many pictures.
    std::string caption;
    std::string captionFont; ///< a family fontconfig knows; empty: the desktop's sans font
    int captionSize = 24;    ///< the cell height in pixels
    double captionSizePercent = 0; ///< above 0: the cell height in percent of the picture's height
    int captionColour = 0x00000000;
};

// The functions of the field table get a plain Step. The cast is not checked, so it is valid only
// for a step that really is a FrameStep.
FrameStep& Of(Step& s) { return static_cast<FrameStep&>(s); }
const FrameStep& Of(const Step& s) { return static_cast<const FrameStep&>(s); }

/// A value of the store only (the command line sets it through another option).
template <typename M> StepField Stored(const char* key, FieldKind kind, M FrameStep::*member, double low = 0,
                                       double high = 0) {
    return Bound<FrameStep, M>({.kind = kind, .low = low, .high = high, .storeGroup = kGroup, .storeKey = key},
                               member);
}

/// A colour option that is kept in the store under the same field.
StepField Colour(const char* name, const char* key, const char* help, int FrameStep::*member, int langKey,
                 const char* label) {
    return Bound<FrameStep, int>({.name = name,
                                  .kind = FieldKind::Colour,
                                  .storeGroup = kGroup,
                                  .storeKey = key,
                                  .valueName = "RRGGBB",
                                  .help = help,
                                  .langSection = 3000,
                                  .langKey = langKey,
                                  .label = label,
                                  .helpDefault = true},
                                 member);
}

// Returns an error text, or an empty string when the widths were taken. The step is written only
// after every part has passed, so a refused value leaves the earlier frame as it was.
std::string ParseBands(Step& s, const std::string& v) {
    // One empty part is there from the start, so parts.back() is valid for the first character.
    // Each comma opens another part, and empty parts are kept and counted.
    std::vector<std::string> parts(1);
    for (char c : v) {
        if (c == ',') parts.emplace_back();
        else parts.back() += c;
    }
    // Holds only the parts that parsed, so a shorter list than parts means that at least one was
    // bad: "20,x,1" gives three parts but two widths and is refused.
    std::vector<long> widths;
    for (const std::string& part : parts)
        if (auto n = ParseLong(part, 0, kMaxBand)) widths.push_back(*n);
    if ((parts.size() != 2 && parts.size() != 3) || widths.size() != parts.size())
        return BadValue("--frame", v,
                        "OUTER,INNER[,LINE] in pixels, each a whole number between 0 and " + std::to_string(kMaxBand));
    FrameStep& f = Of(s);
    f.outer = int(widths[0]);
    f.inner = int(widths[1]);
    // A line width left out goes back to the default rather than keeping an earlier one: "30,5"
    // after "20,10,4" gives a line of 1, not 4.
    f.line = widths.size() == 3 ? int(widths[2]) : kLineDefault;
    return {};
}

// The last character decides the form: with a percent sign the rest is read as a percentage,
// otherwise the whole text is a pixel count. As in ParseBands, an empty result means success and a
// refused text changes nothing.
std::string ParseCaptionSize(Step& s, const std::string& v) {
    // The pixel bounds stand here in words, again in the ParseLong call below and in the stored
    // "caption size" field, so a change to one has to reach the others.
    const char* expected = "pixels between 1 and 2000, or a percentage of the picture's height above 0% and up "
                           "to 100%, such as 3%";
    FrameStep& f = Of(s);
    if (!v.empty() && v.back() == '%') {
        const std::string number = v.substr(0, v.size() - 1);
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so a leftover error
        // from elsewhere would make a good number look bad.
        errno = 0;
        const double p = std::strtod(number.c_str(), &end);
        // The character test keeps out forms that strtod itself accepts, such as "1e1", "inf",
        // "nan", hexadecimal and leading blanks, and also a minus sign. The end pointer then
        // catches what is left over, as in "1.2.3", where strtod stops at the second point. "0%"
        // fails on p <= 0, while "100%" passes.
        if (number.empty() || number.find_first_not_of("+.0123456789") != std::string::npos || *end != '\0' ||
            errno != 0 || !std::isfinite(p) || p <= 0 || p > 100)
            return BadValue("--caption-size", v, expected);
        f.captionSizePercent = p;
        return {};
    }
    const auto n = ParseLong(v, 1, 2000);
    if (!n) return BadValue("--caption-size", v, expected);
    f.captionSize = int(*n);
    // Has to be cleared, because CellHeight looks at the percentage first and would otherwise
    // ignore the new pixel size. The other way round nothing needs clearing.
    f.captionSizePercent = 0;
    return {};
}

const StepType FrameStep::kType{
    .name = "frame",
    .title = "Photo frame",
    .titleSection = 3000,
    .titleKey = 3040,
    .traits = {.changesPixels = true, .changesGeometry = true, .keepsDepth = true},
    .fields =
        {
            {.name = "frame",
             .kind = FieldKind::Text,
             .valueName = "OUTER,INNER[,LINE]",
             .help = "frame the picture: an outer band, then a line, then an inner margin around the picture, "
                     "widths in pixels (LINE default 1; default 20,10,1)",
             .manual = "Frame the picture: an outer band OUTER pixels wide, then a line LINE pixels wide (1 "
                       "when not given), then an inner margin INNER pixels wide around the picture; each from 0 "
                       "to 100000. The result is the picture's width plus twice OUTER + INNER + LINE wide, and "
                       "as much higher plus the caption's height. The frame is opaque; a transparent picture's "
                       "own pixels stay as they are. A result past the program's size limits fails the file "
                       "with its size. Any of the options of the frame alone gives the frame 20,10,1.",
             .langSection = 3000,
             .langKey = 3401,
             .label = "Frame widths in pixels (outer,inner[,line]):",
             .get = [](const Step& s) -> FieldValue {
                 // Writes the widths in the order ParseBands reads them, outer, inner, line, which
                 // is not their order in the picture, where the line lies between the two. The
                 // line is written even at its default, so the text stands for all three values.
                 return std::to_string(Of(s).outer) + "," + std::to_string(Of(s).inner) + "," +
                        std::to_string(Of(s).line);
             },
             .set = nullptr,
             .parse = ParseBands},
            Colour("frame-colour", "outer colour", "the outer band's colour", &FrameStep::outerColour, 3404,
                   "Frame colour:"),
            Colour("frame-inner-colour", "inner colour", "the inner margin's colour, behind the caption too",
                   &FrameStep::innerColour, 3405, "Inner margin colour:"),
            Colour("frame-line-colour", "line colour", "the line's colour", &FrameStep::lineColour, 3406,
                   "Line colour:"),
            Bound<FrameStep, std::string>(
                {.name = "caption",
                 .kind = FieldKind::Text,
                 .storeGroup = kGroup,
                 .storeKey = "caption",
                 .valueName = "TEXT",
                 .help = "a caption centred below the picture inside the frame (newlines start new lines; tokens "
                         "as in --text)",
                 .manual = "A caption centred below the picture, inside the frame's line: the frame grows by the "
                           "caption's height, below the inner margin, on the inner margin's colour. A newline "
                           "starts a new line, each line centred. The tokens of --text stand for the picture's "
                           "facts: {name}, {date}, {date:FORMAT}, {camera}, {w} and {h} (the picture's size "
                           "before the frame); a caption they leave empty adds no height.",
                 .langSection = 3000,
                 .langKey = 3407,
                 .label = "Caption:",
                 .multiline = true,
                 .tokens = TextTokenChoices()},
                &FrameStep::caption),
            Bound<FrameStep, std::string>({.name = "caption-font",
                                           .kind = FieldKind::Font,
                                           .storeGroup = kGroup,
                                           .storeKey = "caption font",
                                           .valueName = "FAMILY",
                                           .help = "the caption's font family (default: the desktop's sans font)",
                                           .langSection = 3000,
                                           .langKey = 3408,
                                           .label = "Caption font:"},
                                          &FrameStep::captionFont),
            {.name = "caption-size",
             .kind = FieldKind::Text,
             .valueName = "PX|P%",
             .help = "the caption's cell height in pixels (default 24), or in percent of the picture's height (3%)",
             .langSection = 3000,
             .langKey = 3409,
             .label = "Caption size (pixels, or % of the picture's height):",
             .get = [](const Step& s) -> FieldValue {
                 // The same test as in CellHeight, so the text shows the size that is in force.
                 if (Of(s).captionSizePercent <= 0) return std::to_string(Of(s).captionSize);
                 char text[32];
                 // The doubled sign writes one percent sign, by which ParseCaptionSize tells this
                 // form from pixels. %g drops trailing zeros, so 3.0 is shown as "3%" and 2.5 as
                 // "2.5%".
                 std::snprintf(text, sizeof text, "%g%%", Of(s).captionSizePercent);
                 return std::string(text);
             },
             .set = nullptr,
             .parse = ParseCaptionSize},
            Colour("caption-colour", "caption colour", "the caption's colour", &FrameStep::captionColour, 3410,
                   "Caption colour:"),
            // The store's values the options above set together.
            Stored("outer", FieldKind::Number, &FrameStep::outer, 0, kMaxBand),
            Stored("inner", FieldKind::Number, &FrameStep::inner, 0, kMaxBand),
            Stored("line", FieldKind::Number, &FrameStep::line, 0, kMaxBand),
            Stored("caption size", FieldKind::Number, &FrameStep::captionSize, 1, 2000),
            Stored("caption size percent", FieldKind::Real, &FrameStep::captionSizePercent, 0, 100),
        },
    .make = MakeStepOf<FrameStep>,
    .helpHeading = "Photo frame",
};

} // namespace

// Bound to the record, not a copy of it, so its address is the one that Type() of every FrameStep
// gives.
const StepType& kFrameStepType = FrameStep::kType;
