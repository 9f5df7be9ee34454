// SPDX-License-Identifier: GPL-3.0-or-later
// The brightness-contrast step, as ImageMagick's -brightness-contrast BxC: a straight line
// through the levels, its slope set by the contrast, moved by the brightness.
#include "engine/pathimage.h"
#include "engine/step.h"
#include "engine/steps/stepvalues.h"
#include "imaging/ops/tone.h"

namespace {

using namespace stepvalues;
// Changes the levels of a picture along a map computed from two percentages, brightness and
// contrast. Both are typed together as one option, which Parse reads and Text writes, or set
// singly through the two stored fields. Apply checks their range again, builds the map and hands
// it to MapLevels. The range of -100 to 100 is written out in Parse, Stored and Apply, and the
// three must agree.
constexpr const char* kGroup = "brightness-contrast";

class BrightnessContrastStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<BrightnessContrastStep>(*this); }
    // The picture's facts play no part: 0,0 changes nothing in any picture, and any other pair
    // counts as a change. ChangesEveryPicture is the exact opposite and has to stay so.
    bool LeavesAsIs(const PictureFacts&, int) const override { return brightness == 0 && contrast == 0; }
    bool ChangesEveryPicture() const override { return brightness != 0 || contrast != 0; }
    bool Apply(const StepRun&, CPathImage& image) const override {
        // The test is written as "not within range" so that a NaN fails too: every comparison with
        // NaN is false, and tests for "below -100 or above 100" would let it through.
        if (!(brightness >= -100 && brightness <= 100 && contrast >= -100 && contrast <= 100))
            return image.Fail("the brightness and the contrast must each be -100 to 100");
        // The map depends on the two numbers alone, not on the picture; the result of MapLevels
        // becomes the result of the step.
        return imaging::ops::MapLevels(image, imaging::ops::BrightnessContrastMap(brightness, contrast));
    }

    std::string Text() const { return NumberText(brightness) + "," + NumberText(contrast); }

    double brightness = 0, contrast = 0; ///< percent, -100 to 100
};

std::string Parse(Step& step, const std::string& text) {
    auto& b = static_cast<BrightnessContrastStep&>(step);
    const std::vector<std::string> parts = Split(text, ',');
    const auto brightness = ParseNumber(parts[0], -100, 100);
    // Both numbers are required. For "10" or "10,5,3" the contrast stays empty and the text is
    // refused, while "10,-20" gives brightness 10 and contrast -20.
    const auto contrast = parts.size() == 2 ? ParseNumber(parts[1], -100, 100) : std::nullopt;
    if (parts.size() != 2 || !brightness || !contrast)
        return BadValue("--brightness-contrast", text, "B,C: a brightness and a contrast, each from -100 to 100");
    // Reached only when both numbers are valid, so a refused text never changes just one of them.
    b.brightness = *brightness;
    b.contrast = *contrast;
    return {};
}

// Gives both fields the same kind, range and store group, leaving only the key, member and label
// to differ.
StepField Stored(const char* key, double BrightnessContrastStep::*member, int langKey, const char* label) {
    return StoredNumber(member, FieldKind::Real, -100, 100, kGroup, key, langKey, label);
}

} // namespace

const StepType BrightnessContrastStep::kType{
    .name = "brightness-contrast",
    .title = "Brightness and contrast",
    .titleSection = 3000,
    .titleKey = 3017,
    .traits = {.changesPixels = true, .keepsDepth = true},
    .fields =
        {
            {.name = "brightness-contrast",
             .kind = FieldKind::Text,
             .valueName = "B,C",
             .help = "change the brightness and the contrast, each -100 to 100 (0 changes nothing)",
             .manual = "Change the brightness B and the contrast C, each in percent from -100 to 100 (0,0 changes "
                       "nothing), as ImageMagick's -brightness-contrast BxC: the levels follow a straight line "
                       "whose slope grows with the contrast (-100 makes the picture one gray, 100 a hard step at "
                       "the middle) and which the brightness moves up or down.",
             .get = [](const Step& s) -> FieldValue { return static_cast<const BrightnessContrastStep&>(s).Text(); },
             .set =
                 [](Step& s, const FieldValue& v) {
                     // Parse leaves the step untouched on a bad text, so a failed set keeps the
                     // earlier values; its message isn't passed on.
                     if (auto t = std::get_if<std::string>(&v)) Parse(s, *t);
                 },
             .parse = Parse},
            Stored("brightness", &BrightnessContrastStep::brightness, 3216, "Brightness:"),
            Stored("contrast", &BrightnessContrastStep::contrast, 3217, "Contrast:"),
        },
    .make = MakeStepOf<BrightnessContrastStep>,
    .helpHeading = "Brightness and contrast",
};

const StepType& kBrightnessContrastStepType = BrightnessContrastStep::kType;
