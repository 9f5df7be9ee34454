// SPDX-License-Identifier: GPL-3.0-or-later
// The unsharp step: sharpening by an unsharp mask, as ImageMagick's
// -unsharp 0xSIGMA+AMOUNT+THRESHOLD (a Gaussian of SIGMA pixels, AMOUNT times the difference
// added where twice it reaches THRESHOLD of the range).
#include "engine/pathimage.h"
#include "engine/step.h"
#include "engine/steps/stepvalues.h"
#include "imaging/ops/tone.h"

namespace {

using namespace stepvalues;
// Sharpens a picture by handing three numbers, sigma, amount and threshold, to
// imaging::ops::Unsharp, and describes those numbers to the chain. They arrive either as one
// comma-separated text, which Parse splits and checks, or one by one through the stored fields,
// which carry matching ranges. Text writes the three back in the form Parse reads. Apply leaves
// the step unchanged and tests the ranges again before the image is touched.
constexpr const char* kGroup = "unsharp";
constexpr double kMaxSigma = 100, kMaxAmount = 50;
/// ImageMagick's threshold when none is given.
constexpr double kDefaultThreshold = 0.05;

class UnsharpStep : public Step {
  public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<UnsharpStep>(*this); }
    // No amount adds nothing, and a threshold of the whole range is reached by no difference.
    bool LeavesAsIs(const PictureFacts&, int) const override { return amount == 0; }
    bool ChangesEveryPicture() const override { return amount != 0; }
    bool Apply(const StepRun& run, CPathImage& image) const override {
        // The test is written as "not all in range" so that a NaN is refused too: every comparison
        // with NaN is false, whereas a test for "below low or above high" would let it pass.
        if (!(sigma > 0 && sigma <= kMaxSigma && amount >= 0 && amount <= kMaxAmount && threshold >= 0 &&
              threshold <= 1))
            return image.Fail("the unsharp mask needs a sigma above 0 and up to " + NumberText(kMaxSigma) +
                              ", an amount of 0 to " + NumberText(kMaxAmount) + " and a threshold of 0 to 1");
        return imaging::ops::Unsharp(image, sigma, amount, threshold, run.threads);
    }

    std::string Text() const { return NumberText(sigma) + "," + NumberText(amount) + "," + NumberText(threshold); }

    double sigma = 1, amount = 1, threshold = kDefaultThreshold;
};

// The step has to be an UnsharpStep, as the cast is not checked at run time. The members are
// assigned after the last check, so a refused text leaves the step as it was; an empty return
// means success.
std::string Parse(Step& step, const std::string& text) {
    auto& u = static_cast<UnsharpStep&>(step);
    const std::vector<std::string> parts = Split(text, ',');
    const auto sigma = ParseNumber(parts[0], 0, kMaxSigma);
    const auto amount = parts.size() >= 2 ? ParseNumber(parts[1], 0, kMaxAmount) : std::nullopt;
    // "0.8,0.6" has two parts and takes 0.05 here. Four parts would take the default as well,
    // which is why the next test refuses more than three by itself. It also refuses a sigma of 0,
    // which ParseNumber's inclusive range lets through.
    const auto threshold = parts.size() == 3 ? ParseNumber(parts[2], 0, 1) : std::optional<double>(kDefaultThreshold);
    if (parts.size() > 3 || !sigma || *sigma <= 0 || !amount || !threshold)
        return BadValue("--unsharp", text,
                        "SIGMA,AMOUNT[,THRESHOLD]: a sigma in pixels above 0 and up to " + NumberText(kMaxSigma) +
                            ", an amount of 0 to " + NumberText(kMaxAmount) + " and a threshold of 0 to 1");
    u.sigma = *sigma;
    u.amount = *amount;
    u.threshold = *threshold;
    return {};
}

// Binds one member to its key in the store. Sigma's lower limit of 1e-6 stands in for "above 0",
// since the range includes its ends.
StepField Stored(const char* key, double UnsharpStep::*member, double low, double high, int langKey, const char* label) {
    return StoredNumber(member, FieldKind::Real, low, high, kGroup, key, langKey, label);
}

} // namespace

const StepType UnsharpStep::kType{
    .name = "unsharp",
    .title = "Sharpen (unsharp mask)",
    .titleSection = 3000,
    .titleKey = 3014,
    .traits = {.changesPixels = true, .keepsDepth = true},
    .fields =
        {
            {.name = "unsharp",
             .kind = FieldKind::Text,
             .valueName = "SIGMA,AMOUNT[,THRESHOLD]",
             .help = "sharpen with an unsharp mask: a blur of SIGMA pixels, AMOUNT times the difference, where it "
                     "reaches THRESHOLD of the range (default 0.05)",
             .manual = "Sharpen with an unsharp mask, as ImageMagick's -unsharp 0xSIGMA+AMOUNT+THRESHOLD: each "
                       "level moves away from a Gaussian blur of SIGMA pixels (above 0, up to 100) by AMOUNT times "
                       "the difference (0 to 50; 1 doubles it), where twice the difference reaches THRESHOLD, a "
                       "fraction of the range (0 to 1, default 0.05). --unsharp 0.8,0.6 suits a picture just made "
                       "smaller.",
             .get = [](const Step& s) -> FieldValue { return static_cast<const UnsharpStep&>(s).Text(); },
             .set =
                 [](Step& s, const FieldValue& v) {
                     if (auto t = std::get_if<std::string>(&v)) Parse(s, *t);
                 },
             .parse = Parse},
            Stored("sigma", &UnsharpStep::sigma, 1e-6, kMaxSigma, 3219, "Sigma (pixels):"),
            Stored("amount", &UnsharpStep::amount, 0, kMaxAmount, 3220, "Amount:"),
            Stored("threshold", &UnsharpStep::threshold, 0, 1, 3221, "Threshold:"),
        },
    .make = MakeStepOf<UnsharpStep>,
    .helpHeading = "Sharpen",
};

// The class is local to this file, so other code reaches its type through this reference.
const StepType& kUnsharpStepType = UnsharpStep::kType;
