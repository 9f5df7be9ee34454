// SPDX-License-Identifier: GPL-3.0-or-later
// The level step: the range from a black to a white point (percent of the full range) stretched
// to the whole, with a gamma, as ImageMagick's -level B%,W%,G.
#include "engine/pathimage.h"
#include "engine/step.h"
#include "engine/steps/stepvalues.h"
#include "imaging/ops/tone.h"

namespace {

using namespace stepvalues;
// Stretches the levels between a black and a white point over the whole range and applies a gamma.
// The level option reads and writes the three values as one text, through Text and Parse, while
// the stored fields reach them one at a time. A value that comes in singly cannot be held against
// the others, so Apply tests all three together before it builds the map.
constexpr const char* kGroup = "level";
constexpr double kMinGamma = 0.01, kMaxGamma = 100;

class LevelStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<LevelStep>(*this); }
    bool LeavesAsIs(const PictureFacts&, int) const override { return Identity(); }
    bool ChangesEveryPicture() const override { return !Identity(); }
    bool Apply(const StepRun&, CPathImage& image) const override {
        // Negating the whole condition refuses NaN in any of the values as well. Equal points are
        // refused too, as they leave no span to stretch.
        if (!(black >= 0 && black < white && white <= 100 && gamma >= kMinGamma && gamma <= kMaxGamma))
            return image.Fail("the levels need a black point below the white point, both 0 to 100, and a gamma of " +
                              NumberText(kMinGamma) + " to " + NumberText(kMaxGamma));
        // The members are percents and the map takes fractions: 10 and 90 go in as 0.1 and 0.9.
        // The gamma is passed as it is.
        return imaging::ops::MapLevels(image, imaging::ops::LevelsMap(black / 100, white / 100, gamma));
    }

    // The one test behind both queries, so they cannot disagree. All three defaults together make
    // a new step neutral.
    bool Identity() const { return black == 0 && white == 100 && gamma == 1; }
    // Gives the gamma even when it is 1, in the order Parse reads the parts.
    std::string Text() const { return NumberText(black) + "," + NumberText(white) + "," + NumberText(gamma); }

    double black = 0, white = 100; ///< percent of the range
    double gamma = 1;
};

std::string Parse(Step& step, const std::string& text) {
    auto& l = static_cast<LevelStep&>(step);
    const std::vector<std::string> parts = Split(text, ',');
    const auto black = ParseNumber(parts[0], 0, 100);
    const auto white = parts.size() >= 2 ? ParseNumber(parts[1], 0, 100) : std::nullopt;
    // A missing gamma becomes 1, while a missing white point is an error: "10,90" is complete,
    // "10" is not. Four or more parts also end up with 1 here, which is why the next test checks
    // the count by itself.
    const auto gamma = parts.size() == 3 ? ParseNumber(parts[2], kMinGamma, kMaxGamma) : std::optional<double>(1.0);
    // The tests run from left to right and stop at the first that fails, so *black and *white are
    // read only when both hold a number.
    if (parts.size() > 3 || !black || !white || !gamma || *black >= *white)
        return BadValue("--level", text,
                        "BLACK,WHITE[,GAMMA]: percents from 0 to 100, black below white, and a gamma of " +
                            NumberText(kMinGamma) + " to " + NumberText(kMaxGamma));
    // Written together after every check, so a refused text never leaves a new black point beside
    // an old white one.
    l.black = *black;
    l.white = *white;
    l.gamma = *gamma;
    return {};
}

StepField Stored(const char* key, double LevelStep::*member, double low, double high, int langKey, const char* label) {
    return StoredNumber(member, FieldKind::Real, low, high, kGroup, key, langKey, label);
}

} // namespace

const StepType LevelStep::kType{
    .name = "level",
    .title = "Levels",
    .titleSection = 3000,
    .titleKey = 3015,
    .traits = {.changesPixels = true, .keepsDepth = true},
    .fields =
        {
            {.name = "level",
             .kind = FieldKind::Text,
             .valueName = "BLACK,WHITE[,GAMMA]",
             .help = "stretch the levels from BLACK to WHITE (percent of the range) to the whole range, with a "
                     "gamma (default 1)",
             .manual = "Stretch the levels from BLACK to WHITE, in percent of the range (0 to 100, black below "
                       "white), to the whole range, then apply the gamma (0.01 to 100, default 1), as "
                       "ImageMagick's -level BLACK%,WHITE%,GAMMA. --level 0,100,1 leaves the picture as it is.",
             .get = [](const Step& s) -> FieldValue { return static_cast<const LevelStep&>(s).Text(); },
             .set =
                 [](Step& s, const FieldValue& v) {
                     // Parse's error text is dropped here, so a bad text leaves the step as it was
                     // without a message. A value that is not a string is passed over.
                     if (auto t = std::get_if<std::string>(&v)) Parse(s, *t);
                 },
             .parse = Parse},
            Stored("black", &LevelStep::black, 0, 100, 3213, "Black point (%):"),
            Stored("white", &LevelStep::white, 0, 100, 3214, "White point (%):"),
            Stored("gamma", &LevelStep::gamma, kMinGamma, kMaxGamma, 3215, "Gamma:"),
        },
    .make = MakeStepOf<LevelStep>,
    .helpHeading = "Levels",
};

const StepType& kLevelStepType = LevelStep::kType;
