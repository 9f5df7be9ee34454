// SPDX-License-Identifier: GPL-3.0-or-later
// A first start: nothing stored yet. What the settings store then gives each wizard and
// `--saved` is what the help and the manual say the defaults are, every option that tells one.
#include "engine/recipe.h"
#include "engine/steps/orientstep.h"
#include "engine/steps/resizestep.h"
#include "engine/steps/steplist.h"
#include "imaging/formattable.h"
#include "settings/store.h"
#include "support/testsupport.h"

#include <QDir>
#include <QSettings>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

/// The help's lines of one option: its first line ("  --name ...") and the lines that go on
/// from it (indented further).
std::string HelpOf(const std::string& help, const std::string& option) {
    const size_t at = help.find("\n  " + option + " ");
    if (at == std::string::npos) return {};
    size_t end = at + 1;
    while (true) {
        const size_t next = help.find('\n', end);
        if (next == std::string::npos) return help.substr(at + 1);
        // A line that goes on the option's text starts with more than two blanks.
        if (help.compare(next + 1, 3, "   ") != 0) return help.substr(at + 1, next - at - 1);
        end = next + 1;
    }
}

/// A store of its own, empty.
struct EmptyStore {
    testsupport::TempDir dir;
    QSettings store{QString::fromStdString(dir.File("Lumenstack.ini")), QSettings::IniFormat};
};

} // namespace

TEST(FirstStart, EveryWizardsStoredStepsHaveTheDefaultsTheHelpTells) {
    const auto help = testsupport::Batch("--help");
    ASSERT_EQ(help.exitCode, 0) << help.output;
    int told = 0;
    for (RecipeKind kind : {RecipeKind::Convert, RecipeKind::Watermark, RecipeKind::Rotate, RecipeKind::Process}) {
        EmptyStore empty;
        Recipe recipe = RecipeOfKind(kind);
        LoadStoredRecipe(empty.store, recipe);
        for (const RecipeStep& s : recipe.steps) {
            const StepType& type = s.step->Type();
            SCOPED_TRACE(type.name);
            for (const StepField& f : type.fields) {
                if (!f.helpDefault || !f.get) continue;
                const std::string lines = HelpOf(help.output, OptionName(f));
                ASSERT_FALSE(lines.empty()) << OptionName(f) << " is not in the help";
                EXPECT_NE(lines.find("(default " + FieldText(f, f.get(*s.step)) + ")"), std::string::npos)
                    << lines;
                ++told;
            }
            // A step the help says is done unless its option turns it off is on; one the help
            // offers no such option for waits for its options.
            if (type.offOption) {
                const std::string lines = HelpOf(help.output, std::string("--") + type.offOption);
                EXPECT_NE(lines.find("by default"), std::string::npos) << lines;
                EXPECT_TRUE(s.on) << type.name << ": " << lines;
            }
        }
    }
    EXPECT_GT(told, 0);
}

TEST(FirstStart, TheOutputsStoredChoicesAreTheDocumentedOnes) {
    const auto help = testsupport::Batch("--help");
    ASSERT_EQ(help.exitCode, 0) << help.output;
    for (RecipeKind kind : {RecipeKind::Convert, RecipeKind::Watermark, RecipeKind::Rotate, RecipeKind::Process}) {
        EmptyStore empty;
        Recipe recipe = RecipeOfKind(kind);
        LoadStoredRecipe(empty.store, recipe);
        const OutputSettings& o = recipe.output;
        // Each value beside the words of the help that document it.
        const struct {
            const char* option;
            const char* says;
            bool holds;
        } documented[] = {
            {"-o, --output", "(default ~/ConvImages)", o.outputDir == QDir::homePath().toStdString() + "/ConvImages"},
            {"--name", "name after the source's title (default)", o.nameOption == kNameAfterTitle},
            {"--prefix", "(default NewImage)", o.prefix == "NewImage"},
            {"--digits", "(default 4)", o.digits == 4},
            {"--start", "(default 1)", o.patternStart == 1},
            {"-f, --format", "(default: each source's own format where it can be written, png",
             o.formatRow == imaging::kSourceFormatRow},
            {"--quality", "(default for jpg 70,", o.codec.jpegQuality == 70},
            {"--quality", "webp 80, avif 60, jxl 90)",
             o.codec.webpQuality == 80 && o.codec.avifQuality == 60 && o.codec.jxlQuality == 90},
            {"--jobs", "(default 0: one per core)", o.workers == 0},
            {"--metadata", "all                 every tag (the default)", o.metadata == MetadataMode::All},
            {"--max-size", "", o.codec.maxKilobytes == 0},
        };
        for (const auto& d : documented) {
            SCOPED_TRACE(std::string(d.option) + " of the recipe of kind " + std::to_string(int(kind)));
            const std::string lines = HelpOf(help.output, d.option);
            ASSERT_FALSE(lines.empty()) << "not in the help";
            EXPECT_NE(lines.find(d.says), std::string::npos) << lines;
            EXPECT_TRUE(d.holds) << lines;
        }
        EXPECT_FALSE(o.keepDates);
        EXPECT_FALSE(o.trashOriginals);
        EXPECT_FALSE(o.toSrgb);
        EXPECT_FALSE(o.overSources);
    }
}

// The same first start through the program: `--saved` with no settings file turns a photo
// that lies on its side upright, as the help says it does by default.
TEST(FirstStart, SavedWithNothingStoredTurnsPhotosUpright) {
    testsupport::TempDir dir;
    const std::string photo = dir.File("side.jpg");
    auto made = testsupport::Run("/usr/bin/convert -size 40x20 gradient:red-blue " + ShellQuote(photo) +
                                 " && /usr/bin/exiftool -q -overwrite_original -n -Orientation=6 " + ShellQuote(photo) +
                                 " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string config = dir.File("config");
    fs::create_directories(config);
    for (const char* command : {"convert", "resize", "watermark --text ''"}) {
        SCOPED_TRACE(command);
        const std::string out = dir.File(std::string("out-") + std::string(command).substr(0, 5));
        auto r = testsupport::Run("env HOME=" + ShellQuote(dir.Path().string()) + " XDG_CONFIG_HOME=" +
                                  ShellQuote(config) + " " + ShellQuote(testsupport::BinDir() + "/lumenstack-batch") +
                                  " " + command + " --saved -q -f png -o " + ShellQuote(out) + " " + ShellQuote(photo) +
                                  " </dev/null 2>&1");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto px = testsupport::DecodeWithPillow(out + "/side.png");
        EXPECT_EQ(px.width, 20);
        EXPECT_EQ(px.height, 40);
        EXPECT_TRUE(fs::is_empty(config)) << "a batch stores nothing";
    }
}
