// SPDX-License-Identifier: GPL-3.0-or-later
// The canvas step: the picture placed on a canvas of W x H pixels by one of nine anchors, the
// rest filled with a colour, as ImageMagick's -gravity ANCHOR -background C -extent WxH. A
// canvas smaller than the picture cuts it; a transparent picture is laid over the colour, as
// that tool lays it, unless the fill is "none".
#include "engine/pathimage.h"
#include "engine/step.h"
#include "engine/steps/stepvalues.h"
#include "imaging/ops/geometry.h"

namespace {

using namespace stepvalues;
constexpr const char* kGroup = "canvas";

class CanvasStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<CanvasStep>(*this); }
    /// A canvas of the picture's size leaves an opaque picture as it is; a transparent one is
    /// still laid over the colour, as ImageMagick's -extent lays it.
    bool LeavesAsIs(const PictureFacts& facts, int) const override {
        return facts.width == width && facts.height == height && (clear || (!facts.alpha && facts.bpp == 24));
    }
    bool Apply(const StepRun&, CPathImage& image) const override {
        if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
            return image.Fail("the canvas must be 1 to " + std::to_string(kMaxSide) + " pixels a side");
        imaging::Rgba fill = imaging::FromColorRef(imaging::ColorRef(colour));
        fill.a = clear ? 0 : 255;
        const int place = anchor >= 0 && anchor < 9 ? anchor : kCentre;
        // Where the canvas lies over the picture, as a cut of its size would lie: the picture
        // is then that far the other way on the canvas.
        const long long x = -AnchorOffset(image.Width(), width, place % 3);
        const long long y = -AnchorOffset(image.Height(), height, place / 3);
        if (!imaging::ops::Place(image, width, height, int(x), int(y), fill)) return false;
        image.SetSourceSize(0, 0);
        return true;
    }

    std::string Text() const {
        return std::to_string(width) + "x" + std::to_string(height) + "," + AnchorWord(anchor) + "," +
               FillText({colour, clear});
    }

    int width = 800, height = 600;
    int anchor = kCentre;
    int colour = 0xFFFFFF; ///< 0x00BBGGRR
    bool clear = false;    ///< a transparent canvas, whatever the colour
};

std::string Parse(Step& step, const std::string& text) {
    auto& c = static_cast<CanvasStep&>(step);
    const std::vector<std::string> parts = Split(text, ',');
    const auto size = ParseSize(parts[0]);
    const auto anchor = parts.size() >= 2 ? ParseAnchorWord(parts[1]) : std::optional<int>(kCentre);
    const auto fill = parts.size() >= 3 ? ParseFill(parts[2]) : std::optional<Fill>(Fill{});
    if (parts.size() > 3 || !size || !anchor || !fill)
        return BadValue("--canvas", text,
                        "WxH[,ANCHOR[,RRGGBB]]: a width and height from 1 to " + std::to_string(kMaxSide) +
                            ", an anchor of " + AnchorList() + ", and a colour or none");
    c.width = int(size->first);
    c.height = int(size->second);
    c.anchor = *anchor;
    c.colour = fill->colour;
    c.clear = fill->clear;
    return {};
}

StepField Side(const char* key, int CanvasStep::*member, int langKey, const char* label) {
    return StoredNumber(member, FieldKind::Number, 1, kMaxSide, kGroup, key, langKey, label);
}

} // namespace

const StepType CanvasStep::kType{
    .name = "canvas",
    .title = "Canvas size",
    .titleSection = 3000,
    .titleKey = 3013,
    .traits = {.changesPixels = true, .changesGeometry = true, .keepsDepth = true},
    .fields =
        {
            {.name = "canvas",
             .kind = FieldKind::Text,
             .valueName = "WxH[,ANCHOR[,RRGGBB]]",
             .help = "place the picture on a W x H canvas by ANCHOR (tl t tr l c r bl b br, default c), filled "
                     "with the colour (default FFFFFF; none: transparent); a smaller canvas cuts the picture",
             .manual = "Place the picture on a canvas of W x H pixels, by ANCHOR: tl, t, tr, l, c, r, bl, b or br "
                       "(default c, the centre, as ImageMagick's gravity centres it), the rest filled with the "
                       "colour RRGGBB (default FFFFFF, white), as ImageMagick's -gravity ANCHOR -background C "
                       "-extent WxH: a canvas smaller than the picture cuts it, and transparent parts of the "
                       "picture show the colour. With none for the colour the canvas is transparent around the "
                       "picture, which stays as it is.",
             .get = [](const Step& s) -> FieldValue { return static_cast<const CanvasStep&>(s).Text(); },
             .set =
                 [](Step& s, const FieldValue& v) {
                     if (auto t = std::get_if<std::string>(&v)) Parse(s, *t);
                 },
             .parse = Parse},
            Side("width", &CanvasStep::width, 3211, "Canvas width:"),
            Side("height", &CanvasStep::height, 3212, "Canvas height:"),
            Bound<CanvasStep, int>({.kind = FieldKind::Choice,
                                    .storeGroup = kGroup,
                                    .storeKey = "anchor",
                                    .choices = AnchorChoices(),
                                    .langSection = 3000,
                                    .langKey = 3250,

                                    .label = "Anchor:"},
                                   &CanvasStep::anchor),
            Bound<CanvasStep, int>({.kind = FieldKind::Colour,
                                    .storeGroup = kGroup,
                                    .storeKey = "colour",
                                    .langSection = 3000,
                                    .langKey = 3209,

                                    .label = "Colour:"},
                                   &CanvasStep::colour),
            Bound<CanvasStep, bool>({.kind = FieldKind::Flag,
                                     .storeGroup = kGroup,
                                     .storeKey = "transparent",
                                     .langSection = 3000,
                                     .langKey = 3210,

                                     .label = "Transparent"},
                                    &CanvasStep::clear),
        },
    .make = MakeStepOf<CanvasStep>,
    .helpHeading = "Canvas",
};

const StepType& kCanvasStepType = CanvasStep::kType;
