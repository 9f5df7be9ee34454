// SPDX-License-Identifier: GPL-3.0-or-later
// The crop step: a rectangle of the picture, at an offset from its top left corner or centred,
// as ImageMagick's -crop WxH+X+Y (and -gravity center -crop WxH+0+0 without an offset). A
// rectangle that reaches past the picture is cut to it; one wholly outside fails the file.
//
// A second step, crop-aspect, cuts the largest region of an aspect ratio: the two are steps of
// their own, so that each option on the line is one operation in its place, and a chain that
// cuts to an aspect and then to a rectangle keeps both in a preset.
#include "engine/pathimage.h"
#include "engine/step.h"
#include "engine/steps/stepvalues.h"
#include "imaging/ops/geometry.h"

#include <algorithm>

namespace {

using namespace stepvalues;
constexpr const char* kGroup = "crop";

class CropStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<CropStep>(*this); }
    bool LeavesAsIs(const PictureFacts& facts, int) const override {
        const Rect r = Within(facts.width, facts.height);
        return r.x == 0 && r.y == 0 && r.width == facts.width && r.height == facts.height;
    }
    bool Apply(const StepRun&, CPathImage& image) const override {
        const Rect r = Within(image.Width(), image.Height());
        if (r.width < 1 || r.height < 1)
            return image.Fail("the crop rectangle " + Text() + " lies outside the " + std::to_string(image.Width()) +
                              " x " + std::to_string(image.Height()) + " picture");
        if (!imaging::ops::Crop(image, int(r.x), int(r.y), int(r.width), int(r.height))) return false;
        image.SetSourceSize(0, 0);
        return true;
    }

    /// The option's value as it would be typed.
    std::string Text() const {
        std::string text = std::to_string(width) + "x" + std::to_string(height);
        if (offset) text += (x < 0 ? "" : "+") + std::to_string(x) + (y < 0 ? "" : "+") + std::to_string(y);
        return text;
    }

    int width = 800, height = 600;
    /// At (x, y) from the top left corner; centred when false.
    bool offset = false;
    int x = 0, y = 0;

  private:
    struct Rect {
        long long x, y, width, height;
    };
    /// The rectangle within a w x h picture: empty when it lies wholly outside.
    Rect Within(long long w, long long h) const {
        const long long left = offset ? x : AnchorOffset(w, width, 1);
        const long long top = offset ? y : AnchorOffset(h, height, 1);
        const long long x0 = std::max(0LL, left), y0 = std::max(0LL, top);
        const long long x1 = std::min(w, left + width), y1 = std::min(h, top + height);
        return {x0, y0, std::max(0LL, x1 - x0), std::max(0LL, y1 - y0)};
    }
};

std::string Parse(Step& step, const std::string& text) {
    auto& c = static_cast<CropStep&>(step);
    const auto bad = [&] {
        return BadValue("--crop", text,
                        "WxH or WxH+X+Y: a width and height from 1 to " + std::to_string(kMaxSide) +
                            ", and offsets from the top left corner, each signed");
    };
    // The offsets start at the first sign after the size.
    const size_t sign = text.find_first_of("+-");
    const auto size = ParseSize(text.substr(0, sign));
    if (!size) return bad();
    long x = 0, y = 0;
    const bool offset = sign != std::string::npos;
    if (offset) {
        const size_t second = text.find_first_of("+-", sign + 1);
        if (second == std::string::npos) return bad();
        const auto ox = ParseWhole(text.substr(sign, second - sign), -kMaxSide, kMaxSide);
        const auto oy = ParseWhole(text.substr(second), -kMaxSide, kMaxSide);
        if (!ox || !oy) return bad();
        x = *ox;
        y = *oy;
    }
    c.width = int(size->first);
    c.height = int(size->second);
    c.offset = offset;
    c.x = int(x);
    c.y = int(y);
    return {};
}

StepField Stored(const char* key, FieldKind kind, int CropStep::*member, double low, double high, int langKey, const char* label) {
    return StoredNumber(member, kind, low, high, kGroup, key, langKey, label);
}

} // namespace

const StepType CropStep::kType{
    .name = "crop",
    .title = "Crop",
    .titleSection = 3000,
    .titleKey = 3010,
    .traits = {.changesPixels = true, .changesGeometry = true, .keepsDepth = true},
    .fields =
        {
            {.name = "crop",
             .kind = FieldKind::Text,
             .valueName = "WxH[+X+Y]",
             .help = "keep the W x H rectangle at X,Y from the top left corner, or centred without an offset; "
                     "a rectangle reaching past the picture is cut to it",
             .manual = "Keep the rectangle of W x H pixels whose top left corner is X pixels from the left and "
                       "Y from the top of the picture (either may be negative), or the centred one when no offset "
                       "is given, as ImageMagick's -crop WxH+X+Y. A rectangle that reaches past the picture is cut "
                       "to it; a file the rectangle misses entirely fails.",
             .get = [](const Step& s) -> FieldValue { return static_cast<const CropStep&>(s).Text(); },
             .set =
                 [](Step& s, const FieldValue& v) {
                     if (auto t = std::get_if<std::string>(&v)) Parse(s, *t);
                 },
             .parse = Parse},
            Stored("width", FieldKind::Number, &CropStep::width, 1, kMaxSide, 3201, "Width:"),
            Stored("height", FieldKind::Number, &CropStep::height, 1, kMaxSide, 3202, "Height:"),
            Bound<CropStep, bool>({.kind = FieldKind::Flag,
                                   .storeGroup = kGroup,
                                   .storeKey = "offset",
                                   .langSection = 3000,
                                   .langKey = 3203,

                                   .label = "From the top left corner"},
                                  &CropStep::offset),
            Stored("left", FieldKind::Number, &CropStep::x, -kMaxSide, kMaxSide, 3204, "Left:"),
            Stored("top", FieldKind::Number, &CropStep::y, -kMaxSide, kMaxSide, 3205, "Top:"),
        },
    .make = MakeStepOf<CropStep>,
    .helpHeading = "Crop",
};

const StepType& kCropStepType = CropStep::kType;
