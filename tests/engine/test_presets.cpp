// SPDX-License-Identifier: GPL-3.0-or-later
// Presets: a whole job kept under a name in one file, read back identically by the command
// line and the desktop program; damaged files, hostile names, rename and delete.
#include "cli/options.h"
#include "cli/savedsettings.h"
#include "settings/presets.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

/// A settings folder of its own: the presets live beside its settings file.
class Presets : public testing::Test {
protected:
    // The variable covers code that reads the environment, setPath covers QSettings, which may
    // have settled its folder earlier in this process. Both must point into this test's own folder
    // before a preset is touched, or tests would see each other's presets and the user's.
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir.File("config")));
    }
    testsupport::TempDir dir;
};

// Parses a line on top of `defaults`, which is how a preset gets below the options. A line that is
// refused fails the test and gives an empty request, so callers never read an optional without a
// value.
BatchRequest Parse(const std::string& command, const std::vector<std::string>& args,
                   const BatchRequest& defaults = DefaultRequest()) {
    ParseResult parsed = ParseBatchArguments(command, args, defaults);
    EXPECT_TRUE(parsed.request) << parsed.error;
    return parsed.request ? *parsed.request : BatchRequest{};
}

/// The parts of a request a preset holds: every step's every option, the output, the tree.
void ExpectSameJob(const BatchRequest& a, const BatchRequest& b, const std::string& what) {
    // Only the recipe's fields, its output and the recursive flag are compared.
    EXPECT_EQ(jobsupport::FieldsOf(a.recipe), jobsupport::FieldsOf(b.recipe)) << what;
    EXPECT_TRUE(a.recipe.output == b.recipe.output) << what;
    EXPECT_EQ(a.recursive, b.recursive) << what;
}

} // namespace

// Goes round in full: options are parsed, saved, laid over fresh defaults, and parsed again with
// nothing but the preset's name. The two requests must then hold the same job.
TEST_F(Presets, ACommandLineJobSavedAndLoadedIsTheSameJob) {
    const struct {
        const char* command;
        // Among the values are ones a text file could easily spoil: a folder with a space, a line
        // break and a © in the text, the offset 12,-7, the angle -12.5, and a pattern with braces
        // and slashes.
        std::vector<std::string> args;
    } cases[] = {
        {"convert", {}},
        {"resize",
         {"-f", "jpg", "--quality", "63", "--long-edge", "1600", "--shrink-only", "--max-size", "300k", "--filter",
          "lanczos3", "--metadata", "no-location", "--keep-dates", "-o", "/tmp/out dir", "--name", "number",
          "--prefix", "Trip_", "--digits", "3", "-r", "--jobs", "3"}},
        {"resize", {"-f", "png", "--width", "640", "--height", "480", "--background", "102030", "--no-auto-orient"}},
        {"resize", {"-f", "webp", "--height", "300", "--lossless", "--srgb", "--metadata", "none", "--trash-originals"}},
        {"convert", {"-f", "avif", "--quality", "44", "--speed", "3", "--name", "full"}},
        {"convert", {"-f", "jpg", "--pattern", "{date:%Y}/{camera}_{n:5}", "--start", "120"}},
        {"watermark",
         {"-f", "jpg", "--text", "© Ana\nline two", "--font-size", "31", "--bold", "--text-color", "102030",
          "--text-anchor", "br", "--text-pos", "12,-7", "--shadow", "none", "--box", "00FF00", "--box-opacity", "70",
          "--mark", "/tmp/logo.png", "--mark-opacity", "55", "--mark-anchor", "tr", "--mark-pos", "3,4"}},
        {"rotate", {"-f", "tif", "--angle", "-12.5", "--keep-size", "--fill", "336699"}},
    };
    for (const auto& c : cases) {
        // The second argument is the value of -f, so a failure reads for example "resize jpg". The
        // first case has no arguments, hence the test for empty.
        const std::string what = std::string(c.command) + " " + (c.args.empty() ? "" : c.args[1]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--save-preset", "job", "a.jpg"});
        const BatchRequest given = Parse(c.command, args);
        // An empty string means success here and in the other preset calls that return a message.
        ASSERT_EQ(SaveRequestAsPreset(given.savePreset, given), "") << what;

        // The order matters: the preset is laid over the command's defaults first, and the parser
        // then starts from the result.
        BatchRequest defaults = DefaultRequest(c.command);
        std::string warning;
        ASSERT_EQ(LoadPresetDefaults("job", defaults, warning), "") << what;
        // A damaged preset also returns no error, only a warning, so both have to be empty to
        // prove a real load.
        EXPECT_EQ(warning, "") << what;
        const BatchRequest loaded = Parse(c.command, {"--preset", "job", "a.jpg"}, defaults);
        ExpectSameJob(loaded, given, what);
    }
}

// Three layers, the later one winning: built-in defaults, the preset, the line. Quality 90 beats
// the stored 50, while the width of 800, the format and the folder come through from the preset.
TEST_F(Presets, OptionsOnTheLineOverrideThePreset) {
    BatchRequest saved = Parse("resize", {"-f", "jpg", "--quality", "50", "--width", "800", "-o", "/tmp/a", "x.jpg"});
    ASSERT_EQ(SaveRequestAsPreset("web", saved), "");
    BatchRequest defaults = DefaultRequest();
    std::string warning;
    ASSERT_EQ(LoadPresetDefaults("web", defaults, warning), "");
    // The name is joined with = here and given as a separate word further down; both spellings
    // must work.
    const BatchRequest r = Parse("resize", {"--preset=web", "--quality", "90", "x.jpg"}, defaults);
    EXPECT_EQ(r.recipe.output.codec.jpegQuality, 90);
    EXPECT_EQ(jobsupport::SizeOf(r.recipe)->width, 800);
    EXPECT_EQ(r.recipe.output.Extension(), ".jpg");
    EXPECT_EQ(r.recipe.output.outputDir, "/tmp/a");
    // A side given on the line replaces the preset's rule, as it does the built-in one.
    const BatchRequest h = Parse("resize", {"--preset", "web", "--height", "200", "x.jpg"}, defaults);
    // Both flags have to change. If byWidth stayed on beside byHeight, the stored width of 800
    // would still have a say in the size.
    EXPECT_TRUE(jobsupport::SizeOf(h.recipe)->byHeight);
    EXPECT_FALSE(jobsupport::SizeOf(h.recipe)->byWidth);
    EXPECT_EQ(jobsupport::SizeOf(h.recipe)->height, 200);
}

TEST_F(Presets, WritingOverTheSourcesIsNeverKept) {
    const BatchRequest over = Parse("convert", {"-f", "png", "--overwrite-sources", "x.jpg"});
    // Makes sure the flag was set before saving, so that finding it off afterwards means it was
    // dropped.
    ASSERT_TRUE(over.recipe.output.overSources);
    ASSERT_EQ(SaveRequestAsPreset("p", over), "");
    Recipe preset = ConvertRecipe();
    ASSERT_EQ(LoadPreset("p", preset), PresetRead::Loaded);
    EXPECT_FALSE(preset.output.overSources);
    // Opens the file directly, past LoadPreset, because a loader that merely ignored the flag
    // would otherwise hide that it had been stored.
    QSettings file(PresetPath("p"), QSettings::IniFormat);
    // Nothing of it in the file: no key of its own, and the naming option is one of the three.
    for (const QString& key : file.allKeys()) EXPECT_FALSE(key.contains("over", Qt::CaseInsensitive)) << key.toStdString();
    EXPECT_EQ(file.value("Conversion Options/File Name Option").toInt(), kNameAfterTitle);
}

// Damaged is neither Loaded nor Missing: the recipe passed in stays untouched, and the command
// line goes on with its defaults and a warning. A preset that does not exist is an error instead.
TEST_F(Presets, ADamagedPresetGivesTheDefaultsAndSaysSo) {
    const BatchRequest defaults = DefaultRequest();
    const std::string folder = PresetFolder().toStdString();
    fs::create_directories(folder);
    const struct {
        const char* what;
        // A function rather than a list of bytes, because the last two cases put something other
        // than a regular file at the path.
        std::function<void(const std::string& path)> make;
    } cases[] = {
        {"binary garbage", [](const std::string& p) { testsupport::WriteBytes(p, {0x00, 0xff, 0x5b, 0x0a, 0x89, 0x50}); }},
        {"empty file", [](const std::string& p) { testsupport::WriteBytes(p, {}); }},
        {"settings without the preset mark",
         [](const std::string& p) {
             // Well-formed settings, but without the [Preset] section and its Version that the
             // test of hand-edited values includes. The %20 is how QSettings writes a space in a
             // key.
             const std::string ini = "[Conversion%20Options]\nWidth=640\nIs%20Thumb=1\n";
             testsupport::WriteBytes(p, std::vector<uint8_t>(ini.begin(), ini.end()));
         }},
        {"a folder in its place", [](const std::string& p) { fs::create_directories(p); }},
        {"a pipe in its place", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        const std::string path = PresetPath("broken").toStdString();
        // The cases share one path, and the one before may have left a folder there. It has to go
        // before `make`, since mkfifo fails on a path that exists.
        fs::remove_all(path);
        c.make(path);
        Recipe preset = ConvertRecipe();
        // A value that is not the default, so a load that reset the recipe or filled in part of it
        // would be noticed.
        preset.Find<ResizeStep>()->width = 1234;
        // The pipe has no writer: a plain blocking open for reading would hang here instead of
        // failing.
        EXPECT_EQ(LoadPreset("broken", preset), PresetRead::Damaged) << c.what;
        EXPECT_EQ(preset.Find<ResizeStep>()->width, 1234) << c.what; // left as it was

        BatchRequest r = DefaultRequest();
        std::string warning;
        EXPECT_EQ(LoadPresetDefaults("broken", r, warning), "") << c.what;
        EXPECT_NE(warning.find("damaged"), std::string::npos) << c.what;
        ExpectSameJob(r, defaults, c.what);
    }
    fs::remove_all(PresetPath("broken").toStdString());

    BatchRequest r = DefaultRequest();
    std::string warning;
    EXPECT_NE(LoadPresetDefaults("never saved", r, warning), "");
}

TEST_F(Presets, HandEditedValuesAreKeptToTheControlsRanges) {
    // Carries the preset mark, so the file counts as whole and only its single values are out of
    // range.
    const std::string ini = "[Preset]\nVersion=1\n[Conversion%20Options]\nWidth=99999999\nHeight=-4\nIs%20Thumb=1\n"
                            "[rotate]\nangle=nan\nbackground%20color=-1\n[watermark]\nopacity=300\n";
    fs::create_directories(PresetFolder().toStdString());
    testsupport::WriteBytes(PresetPath("edited").toStdString(), std::vector<uint8_t>(ini.begin(), ini.end()));
    // The recipe needs a step of each kind the file speaks of, because Find is dereferenced below
    // without a check.
    Recipe preset = RotateRecipe();
    preset.Add(WatermarkStep::kType);
    ASSERT_EQ(LoadPreset("edited", preset), PresetRead::Loaded);
    // Too large goes to the upper end and too small to the lower one: 99999999 becomes 30000 and
    // -4 becomes 1.
    EXPECT_EQ(preset.Find<ResizeStep>()->width, 30000);
    EXPECT_EQ(preset.Find<ResizeStep>()->height, 1);
    // NaN compares false with both ends of a range, so an ordinary clamp would let it through; it
    // has to be caught separately.
    EXPECT_EQ(preset.Find<RotateStep>()->common.angle, 0.0f);
    EXPECT_EQ(preset.Find<RotateStep>()->common.backgroundColor, 0);
    EXPECT_LE(preset.Find<WatermarkStep>()->boxOpacity, 100);
}

// A name becomes a file name, so separators, leading dots, control characters and blank names are
// refused. The length limit is tried on both sides: 64 characters pass, 65 do not.
TEST_F(Presets, NamesStayInsideThePresetFolder) {
    const struct {
        QString name;
        bool valid;
    } cases[] = {
        {"Web 1600", true},   {"网页 小图", true},  {"a.b", true},          {"x", true},
        {"", false},          {"   ", false},        {".hidden", false},     {"..", false},
        {"a/b", false},       {"../up", false},      {"a\\b", false},        {"tab\there", false},
        {"new\nline", false}, {QString(64, 'n'), true}, {QString(65, 'n'), false},
    };
    const Recipe preset = ConvertRecipe();
    for (const auto& c : cases) {
        // The check and the save must agree on every name, as a caller may save without asking
        // PresetNameProblem first.
        EXPECT_EQ(PresetNameProblem(c.name).isEmpty(), c.valid) << c.name.toStdString();
        EXPECT_EQ(SavePreset(c.name, preset, false).isEmpty(), c.valid) << c.name.toStdString();
    }
    // Nothing was written anywhere but in the folder, and nothing hidden was left there.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        // The walk covers the test's whole temporary folder, so a file that "../up" had put one
        // level higher would be found too.
        if (entry.is_directory()) continue;
        EXPECT_EQ(entry.path().parent_path().string(), PresetFolder().toStdString()) << entry.path();
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
    const QStringList names = ListPresets();
    // The five valid names of the table, each listed once.
    EXPECT_EQ(names.size(), 5);
    EXPECT_TRUE(names.contains("网页 小图"));
}

TEST_F(Presets, RenameDeleteAndTheListsOrder) {
    Recipe preset = ConvertRecipe();
    for (const char* name : {"web 10", "Web 2", "archive"}) ASSERT_EQ(SavePreset(name, preset, false), "");
    // Sorted without regard to case and with numbers by value. Plain byte order would put "Web 2"
    // before "archive", and comparing digit by digit would put "web 10" before "Web 2".
    EXPECT_EQ(ListPresets(), (QStringList{"archive", "Web 2", "web 10"}));

    preset.Find<ResizeStep>()->width = 777;
    ASSERT_EQ(SavePreset("archive", preset, false), ""); // saving again replaces
    // Renaming onto a name in use is refused, unlike saving, which replaces. Were it allowed, "Web
    // 2" would be lost.
    EXPECT_NE(RenamePreset("archive", "Web 2"), ""); // taken
    EXPECT_NE(RenamePreset("archive", "../x"), "");
    EXPECT_NE(RenamePreset("missing", "y"), "");
    ASSERT_EQ(RenamePreset("archive", "print"), "");
    Recipe read = ConvertRecipe();
    ASSERT_EQ(LoadPreset("print", read), PresetRead::Loaded);
    // 777 shows two things at once: the second save replaced the first, and the rename carried the
    // content along.
    EXPECT_EQ(read.Find<ResizeStep>()->width, 777);
    EXPECT_EQ(LoadPreset("archive", read), PresetRead::Missing);

    ASSERT_EQ(DeletePreset("Web 2"), "");
    // Deleting what is already gone is reported, not passed over in silence.
    EXPECT_NE(DeletePreset("Web 2"), "");
    // A name that leads out of the folder must be refused for deleting as well, since the settings
    // file lies beside the presets.
    EXPECT_NE(DeletePreset("../Lumenstack"), "");
    EXPECT_EQ(ListPresets(), (QStringList{"print", "web 10"}));
}

// Runs the real program in a process of its own each time, so what one run saved can reach the
// next only through the file.
TEST(PresetCli, SavedOnceThenUsedListedAndRefusedWhenMissing) {
    testsupport::TempDir dir;
    ASSERT_EQ(testsupport::Run("convert -size 40x20 xc:red " + ShellQuote(dir.File("a.png"))).exitCode, 0);
    // The variables are set for the child alone; this test does not use the fixture and leaves its
    // own environment as it was.
    const std::string env = "env HOME=" + ShellQuote(dir.Path().string()) + " XDG_CONFIG_HOME=" +
                            ShellQuote(dir.File("config")) + " " + ShellQuote(testsupport::BinDir() + "/lumenstack-batch");
    // No picture is named: saving a preset is a complete job by itself and ends with 0.
    auto save = testsupport::Run(env + " resize -f jpg --quality 80 --width 10 --save-preset 'small jpeg' 2>&1");
    EXPECT_EQ(save.exitCode, 0) << save.output;
    EXPECT_TRUE(fs::exists(dir.File("config/Vellorin/presets/small jpeg.ini")));

    // Standard error is left out, so the comparison is with the bare list that a script would
    // read.
    auto list = testsupport::Run(env + " --list-presets");
    EXPECT_EQ(list.output, "small jpeg\n");

    auto run = testsupport::Run(env + " resize -q --preset 'small jpeg' -o " + ShellQuote(dir.File("out")) + " " +
                                ShellQuote(dir.File("a.png")) + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The .jpg name and the width come from the preset alone. The height follows the source's
    // shape: 40x20 at width 10 gives 5.
    auto px = testsupport::DecodeWithPillow(dir.File("out/a.jpg"));
    EXPECT_EQ(px.width, 10);
    EXPECT_EQ(px.height, 5);

    const struct {
        const char* args;
        int exitCode;
        // A fragment of the message is enough; together with the exit code it shows that the
        // refusal had the expected cause.
        const char* says;
    } refusals[] = {
        {" convert --preset nothing-here a.png", 2, "no preset named"},
        {" convert --preset 'small jpeg' --saved a.png", 2, "cannot be used together"},
        {" convert --save-preset ../escape a.png", 2, "--save-preset"},
        {" convert --save-preset .hidden", 2, "--save-preset"},
    };
    for (const auto& c : refusals) {
        auto r = testsupport::Run(env + c.args + " 2>&1");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
    // From the presets folder, "../escape" would have landed exactly here.
    EXPECT_FALSE(fs::exists(dir.File("config/Vellorin/escape.ini")));
}
