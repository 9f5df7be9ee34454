// SPDX-License-Identifier: GPL-3.0-or-later
// The border step: a band of PX pixels of one colour around the picture, as ImageMagick's
// -bordercolor C -border PX (a transparent picture laid over the colour, as that tool lays
// it), or a transparent band ("none").
#include "engine/pathimage.h"
#include "engine/step.h"
#include "engine/steps/stepvalues.h"
#include "imaging/ops/geometry.h"

namespace {

using namespace stepvalues;
// Lays the picture on a larger canvas so that an equal band of one fill shows on all four sides.
// The band's size, colour and transparency live in three members, which Apply only reads. The
// option's text reaches them through Parse, and Text writes them back in the same form. The
// descriptor at the end ties these together and also binds the members one by one, so a value can
// arrive without passing Parse, and Apply checks the size itself.
constexpr const char* kGroup = "border";

class BorderStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<BorderStep>(*this); }
    /// No band leaves an opaque picture as it is; a transparent one is still laid over the
    /// colour, as ImageMagick's -border 0 lays it.
    bool LeavesAsIs(const PictureFacts& facts, int) const override {
        // With size 0 and a colour, only a 24-bit picture without alpha counts as unchanged; an
        // 8-bit one still goes through Apply. With size 0 and a transparent band, no picture is
        // changed.
        return size == 0 && (clear || (!facts.alpha && facts.bpp == 24));
    }
    // False for size 0, because the answer then depends on the picture and LeavesAsIs has to give
    // it.
    bool ChangesEveryPicture() const override { return size != 0; }
    bool Apply(const StepRun&, CPathImage& image) const override {
        if (size < 0 || size > kMaxSide)
            return image.Fail("the border must be 0 to " + std::to_string(kMaxSide) + " pixels");
        imaging::Rgba fill = imaging::FromColorRef(imaging::ColorRef(colour));
        // The stored colour has no alpha of its own, so it is set here: 0 for a transparent band,
        // 255 for a solid one.
        fill.a = clear ? 0 : 255;
        // The 2LL makes the sums 64-bit, so they are held against the limit before being narrowed
        // to int for Place. An 800 x 600 picture with size 10 gives 820 x 620.
        const long long w = image.Width() + 2LL * size, h = image.Height() + 2LL * size;
        if (w > kMaxSide || h > kMaxSide)
            return image.Fail("a border of " + std::to_string(size) +
                              " pixels makes the picture larger than the limit");
        // The size is passed twice, as the picture's left and top offset, which centres it in the
        // enlarged canvas.
        if (!imaging::ops::Place(image, int(w), int(h), size, size, fill)) return false;
        image.SetSourceSize(0, 0);
        return true;
    }

    std::string Text() const { return std::to_string(size) + "," + FillText({colour, clear}); }

    int size = 10;
    // Red is the low byte, so pure red is 0x0000FF here but FF0000 in the option's text.
    int colour = 0xFFFFFF; ///< 0x00BBGGRR
    bool clear = false;    ///< a transparent band, whatever the colour
};

// The step must be a BorderStep, as the cast is unchecked. Returns an empty string on success and
// BadValue's result otherwise.
std::string Parse(Step& step, const std::string& text) {
    auto& b = static_cast<BorderStep&>(step);
    const std::vector<std::string> parts = Split(text, ',');
    const auto size = ParseWhole(parts[0], 0, kMaxSide);
    // Without a second part, as in "5", the default Fill stands in. Three parts also get it, but
    // the count test below refuses them.
    const auto fill = parts.size() == 2 ? ParseFill(parts[1]) : std::optional<Fill>(Fill{});
    if (parts.size() > 2 || !size || !fill)
        return BadValue("--border", text,
                        "PX[,RRGGBB]: a width of 0 to " + std::to_string(kMaxSide) + " pixels, and a colour or none");
    // Members are written only after every part has passed, so a refused text leaves the step as
    // it was.
    b.size = int(*size);
    b.colour = fill->colour;
    b.clear = fill->clear;
    return {};
}

} // namespace

const StepType BorderStep::kType{
    .name = "border",
    .title = "Border",
    .titleSection = 3000,
    .titleKey = 3012,
    .traits = {.changesPixels = true, .changesGeometry = true, .keepsDepth = true},
    .fields =
        {
            {.name = "border",
             .kind = FieldKind::Text,
             .valueName = "PX[,RRGGBB]",
             .help = "add a border of PX pixels on every side, of the colour (default FFFFFF; none: transparent)",
             .manual = "Add a border of PX pixels on every side (0 to 1000000), of the colour RRGGBB (default "
                       "FFFFFF, white), as ImageMagick's -bordercolor C -border PX: transparent parts of the "
                       "picture show the colour. With none for the colour the border is transparent and the "
                       "picture stays as it is.",
             .get = [](const Step& s) -> FieldValue { return static_cast<const BorderStep&>(s).Text(); },
             .set =
                 [](Step& s, const FieldValue& v) {
                     // A value that isn't a string is ignored, and Parse's message is dropped.
                     if (auto t = std::get_if<std::string>(&v)) Parse(s, *t);
                 },
             .parse = Parse},
            Bound<BorderStep, int>({.kind = FieldKind::Number,
                                    .low = 0,
                                    .high = kMaxSide,
                                    .storeGroup = kGroup,
                                    .storeKey = "width",
                                    .langSection = 3000,
                                    .langKey = 3208,

                                    .label = "Border width:"},
                                   &BorderStep::size),
            Bound<BorderStep, int>({.kind = FieldKind::Colour,
                                    .storeGroup = kGroup,
                                    .storeKey = "colour",
                                    .langSection = 3000,
                                    .langKey = 3209,

                                    .label = "Colour:"},
                                   &BorderStep::colour),
            Bound<BorderStep, bool>({.kind = FieldKind::Flag,
                                     .storeGroup = kGroup,
                                     .storeKey = "transparent",
                                     .langSection = 3000,
                                     .langKey = 3210,

                                     .label = "Transparent"},
                                    &BorderStep::clear),
        },
    .make = MakeStepOf<BorderStep>,
    .helpHeading = "Border",
};

// The class sits in an unnamed namespace, so this reference is the name by which other source
// files can reach its type.
const StepType& kBorderStepType = BorderStep::kType;
