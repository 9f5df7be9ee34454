// Presets: a whole job kept under a name in one file, read back identically by the command
// line and the desktop program; damaged files, hostile names, rename and delete.
#include "cli/options.h"
#include "cli/savedsettings.h"
#include "settings/presets.h"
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
    // Runs before the body of each test, so the folder is redirected before any preset is read or
    // written. Both settings are process-wide and outlive the test; the next SetUp points them at
    // its own folder.
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        // QSettings keeps its own table of paths, so changing the environment variable may come
        // too late once it has been used in this process. Setting the path here keeps both views
        // on the same folder.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir.File("config")));
    }
    // GoogleTest builds a new fixture object for each test, so presets saved by one test are not
    // seen by the next.
    testsupport::TempDir dir;
};

// Parses arguments that are expected to be valid. The failure is recorded with EXPECT because
// ASSERT cannot be used in a function that returns a value; the caller then goes on with an empty
// request. The defaults parameter is how a loaded preset reaches the parser.
BatchRequest Parse(const std::string& command, const std::vector<std::string>& args,
                   const BatchRequest& defaults = DefaultRequest()) {
    ParseResult parsed = ParseBatchArguments(command, args, defaults);
    EXPECT_TRUE(parsed.request) << parsed.error;
    return parsed.request ? *parsed.request : BatchRequest{};
}

/// The parts of a request a preset holds.
void ExpectSameJob(const BatchRequest& a, const BatchRequest& b, const std::string& what) {
    EXPECT_TRUE(a.conversion == b.conversion) << what;
    EXPECT_TRUE(a.naming == b.naming) << what;
    EXPECT_TRUE(a.watermark == b.watermark) << what;
    EXPECT_TRUE(a.rotation == b.rotation) << what;
    EXPECT_EQ(a.recursive, b.recursive) << what;
    EXPECT_EQ(a.jobs, b.jobs) << what;
}

} // namespace

// Round trip: the arguments are parsed and saved, the preset is loaded over fresh defaults, and a
// second parse that names only the preset must give the same job. The first case, with no options,
// checks that plain defaults survive as well.
TEST_F(Presets, ACommandLineJobSavedAndLoadedIsTheSameJob) {
    const struct {
        const char* command;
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
        {"watermark",
         {"-f", "jpg", "--text", "© Ana\nline two", "--font-size", "31", "--bold", "--text-color", "102030",
          "--text-anchor", "br", "--text-pos", "12,-7", "--shadow", "none", "--box", "00FF00", "--box-opacity", "70",
          "--mark", "/tmp/logo.png", "--mark-opacity", "55", "--mark-anchor", "tr", "--mark-pos", "3,4"}},
        {"rotate", {"-f", "tif", "--angle", "-12.5", "--keep-size", "--fill", "336699"}},
    };
    for (const auto& c : cases) {
        // The label takes the value of the first option, so "-f", "jpg" gives "resize jpg". A case
        // with arguments therefore needs at least two of them.
        const std::string what = std::string(c.command) + " " + (c.args.empty() ? "" : c.args[1]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--save-preset", "job", "a.jpg"});
        const BatchRequest given = Parse(c.command, args);
        ASSERT_EQ(SaveRequestAsPreset(given.savePreset, given), "") << what;

        // Starts from fresh defaults each round, so nothing loaded for the previous case can hide
        // a value that was not stored.
        BatchRequest defaults = DefaultRequest();
        std::string warning;
        // Every case saves under the same name, so a value left in the file from the case before
        // would show up here as a difference.
        ASSERT_EQ(LoadPresetDefaults("job", defaults, warning), "") << what;
        EXPECT_EQ(warning, "") << what;
        // No job option is repeated on this line, so whatever differs from the built-in defaults
        // has to come through the loaded preset.
        const BatchRequest loaded = Parse(c.command, {"--preset", "job", "a.jpg"}, defaults);
        ExpectSameJob(loaded, given, what);
    }
}

TEST_F(Presets, OptionsOnTheLineOverrideThePreset) {
    BatchRequest saved = Parse("resize", {"-f", "jpg", "--quality", "50", "--width", "800", "-o", "/tmp/a", "x.jpg"});
    ASSERT_EQ(SaveRequestAsPreset("web", saved), "");
    BatchRequest defaults = DefaultRequest();
    std::string warning;
    ASSERT_EQ(LoadPresetDefaults("web", defaults, warning), "");
    // Uses the --preset=web spelling, where the other tests pass the name as a separate argument.
    // Quality 90 must win over the saved 50, while width, format and folder stay as saved.
    const BatchRequest r = Parse("resize", {"--preset=web", "--quality", "90", "x.jpg"}, defaults);
    EXPECT_EQ(r.conversion.jpegQuality, 90);
    EXPECT_EQ(r.conversion.width, 800);
    EXPECT_EQ(r.conversion.extension, ".jpg");
    EXPECT_EQ(r.naming.outputDir, "/tmp/a");
    // A side given on the line replaces the preset's rule, as it does the built-in one.
    const BatchRequest h = Parse("resize", {"--preset", "web", "--height", "200", "x.jpg"}, defaults);
    // The preset was saved with --width 800. Giving --height 200 must switch byWidth off, not
    // leave both flags set.
    EXPECT_TRUE(h.conversion.byHeight);
    EXPECT_FALSE(h.conversion.byWidth);
    EXPECT_EQ(h.conversion.height, 200);
}

TEST_F(Presets, WritingOverTheSourcesIsNeverKept) {
    const BatchRequest over = Parse("convert", {"-f", "png", "--overwrite-sources", "x.jpg"});
    // Confirms that the option took effect; without this the final check would pass even if the
    // request had never asked to overwrite.
    ASSERT_EQ(over.naming.nameOption, kNameOverSource);
    ASSERT_EQ(SaveRequestAsPreset("p", over), "");
    JobPreset preset;
    ASSERT_EQ(LoadPreset("p", preset), PresetRead::Loaded);
    EXPECT_NE(preset.Naming().nameOption, kNameOverSource);
}

TEST_F(Presets, ADamagedPresetGivesTheDefaultsAndSaysSo) {
    const BatchRequest defaults = DefaultRequest();
    const std::string folder = PresetFolder().toStdString();
    // No preset has been saved in this test, so the folder has to be made before files are planted
    // in it.
    fs::create_directories(folder);
    const struct {
        const char* what;
        std::function<void(const std::string& path)> make;
    } cases[] = {
        {"binary garbage", [](const std::string& p) { testsupport::WriteBytes(p, {0x00, 0xff, 0x5b, 0x0a, 0x89, 0x50}); }},
        {"empty file", [](const std::string& p) { testsupport::WriteBytes(p, {}); }},
        {"settings without the preset mark",
         [](const std::string& p) {
             // Well-formed INI text with plausible values but no [Preset] section: being readable
             // is not enough to count as a preset.
             const std::string ini = "[Conversion%20Options]\nWidth=640\nIs%20Thumb=1\n";
             testsupport::WriteBytes(p, std::vector<uint8_t>(ini.begin(), ini.end()));
         }},
        {"a folder in its place", [](const std::string& p) { fs::create_directories(p); }},
        {"a pipe in its place", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    };
    // The pipe case also guards against hanging: opening a FIFO for reading normally blocks until
    // a writer appears, and none ever does here.
    for (const auto& c : cases) {
        const std::string path = PresetPath("broken").toStdString();
        // The previous case may have left a file or a folder at this path; remove_all clears
        // either.
        fs::remove_all(path);
        c.make(path);
        JobPreset preset;
        // A value unlike the default, so the comparison below proves that a damaged file resets
        // the preset instead of leaving the caller's values in it.
        preset.format.width = 1234;
        EXPECT_EQ(LoadPreset("broken", preset), PresetRead::Damaged) << c.what;
        EXPECT_TRUE(preset.Conversion() == JobPreset{}.Conversion()) << c.what;

        BatchRequest r = DefaultRequest();
        std::string warning;
        // Damage is reported as a warning, not as an error: the returned text stays empty and the
        // request keeps its defaults.
        EXPECT_EQ(LoadPresetDefaults("broken", r, warning), "") << c.what;
        EXPECT_NE(warning.find("damaged"), std::string::npos) << c.what;
        ExpectSameJob(r, defaults, c.what);
    }
    fs::remove_all(PresetPath("broken").toStdString());

    BatchRequest r = DefaultRequest();
    std::string warning;
    // A name that was never saved is an error, unlike a damaged file, which only warns.
    EXPECT_NE(LoadPresetDefaults("never saved", r, warning), "");
}

TEST_F(Presets, HandEditedValuesAreKeptToTheControlsRanges) {
    // The %20 is how QSettings writes a space in a key or section name. The Version line makes
    // this file a recognised preset, so its values are read and bounded instead of the whole file
    // being rejected as damaged.
    const std::string ini = "[Preset]\nVersion=1\n[Conversion%20Options]\nWidth=99999999\nHeight=-4\nIs%20Thumb=1\n"
                            "[rotate]\nangle=nan\nbackground%20color=-1\n[watermark]\nopacity=300\n";
    fs::create_directories(PresetFolder().toStdString());
    testsupport::WriteBytes(PresetPath("edited").toStdString(), std::vector<uint8_t>(ini.begin(), ini.end()));
    JobPreset preset;
    ASSERT_EQ(LoadPreset("edited", preset), PresetRead::Loaded);
    // Out-of-range sizes move to the nearest limit: 99999999 becomes 30000 and -4 becomes 1.
    EXPECT_EQ(preset.Conversion().width, 30000);
    EXPECT_EQ(preset.Conversion().height, 1);
    // NaN compares false with everything, so a plain range check could let it through; it has to
    // come out as 0.
    EXPECT_EQ(preset.rotation.angle, 0.0f);
    EXPECT_EQ(preset.rotation.backgroundColor, 0);
    EXPECT_LE(preset.watermark.boxOpacity, 100);
}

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
    JobPreset preset;
    for (const auto& c : cases) {
        EXPECT_EQ(PresetNameProblem(c.name).isEmpty(), c.valid) << c.name.toStdString();
        // SavePreset must refuse the same names by itself, so a caller that skips
        // PresetNameProblem still cannot write outside the folder.
        EXPECT_EQ(SavePreset(c.name, preset).isEmpty(), c.valid) << c.name.toStdString();
    }
    // Nothing was written anywhere but in the folder, and nothing hidden was left there.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        // The walk starts at the top of the temporary folder, so a file that "../up" had placed
        // one level above the presets would be found too.
        if (entry.is_directory()) continue;
        EXPECT_EQ(entry.path().parent_path().string(), PresetFolder().toStdString()) << entry.path();
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
    const QStringList names = ListPresets();
    // Five names in the table are valid, including the one of exactly 64 characters; 65 is one too
    // many.
    EXPECT_EQ(names.size(), 5);
    EXPECT_TRUE(names.contains("网页 小图"));
}

TEST_F(Presets, RenameDeleteAndTheListsOrder) {
    JobPreset preset;
    for (const char* name : {"web 10", "Web 2", "archive"}) ASSERT_EQ(SavePreset(name, preset), "");
    // The order ignores case and compares numbers by value. Byte order would put "Web 2" before
    // "archive", and ignoring case alone would put "web 10" before "Web 2".
    EXPECT_EQ(ListPresets(), (QStringList{"archive", "Web 2", "web 10"}));

    // Marks the contents, so the check after the rename shows that the replaced version moved with
    // the name.
    preset.format.width = 777;
    ASSERT_EQ(SavePreset("archive", preset), ""); // saving again replaces
    EXPECT_NE(RenamePreset("archive", "Web 2"), ""); // taken
    EXPECT_NE(RenamePreset("archive", "../x"), "");
    EXPECT_NE(RenamePreset("missing", "y"), "");
    // Also shows that the refused renames above left "archive" in place under its old name.
    ASSERT_EQ(RenamePreset("archive", "print"), "");
    JobPreset read;
    ASSERT_EQ(LoadPreset("print", read), PresetRead::Loaded);
    EXPECT_EQ(read.format.width, 777);
    EXPECT_EQ(LoadPreset("archive", read), PresetRead::Missing);

    ASSERT_EQ(DeletePreset("Web 2"), "");
    EXPECT_NE(DeletePreset("Web 2"), "");
    EXPECT_NE(DeletePreset("../Lumenstack"), "");
    EXPECT_EQ(ListPresets(), (QStringList{"print", "web 10"}));
}

// Runs the real program in child processes. The folders are passed through env on each command
// line, so this test does not need the fixture or change its own environment.
TEST(PresetCli, SavedOnceThenUsedListedAndRefusedWhenMissing) {
    testsupport::TempDir dir;
    ASSERT_EQ(testsupport::Run("convert -size 40x20 xc:red " + ShellQuote(dir.File("a.png"))).exitCode, 0);
    const std::string env = "env HOME=" + ShellQuote(dir.Path().string()) + " XDG_CONFIG_HOME=" +
                            ShellQuote(dir.File("config")) + " " + ShellQuote(testsupport::BinDir() + "/lumenstack-batch");
    // No source file is given: saving a preset is a complete job by itself and exits with 0.
    auto save = testsupport::Run(env + " resize -f jpg --quality 80 --width 10 --save-preset 'small jpeg' 2>&1");
    EXPECT_EQ(save.exitCode, 0) << save.output;
    EXPECT_TRUE(fs::exists(dir.File("config/Vellorin/presets/small jpeg.ini")));

    auto list = testsupport::Run(env + " --list-presets");
    EXPECT_EQ(list.output, "small jpeg\n");

    auto run = testsupport::Run(env + " resize -q --preset 'small jpeg' -o " + ShellQuote(dir.File("out")) + " " +
                                ShellQuote(dir.File("a.png")) + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // No format is given on the line, so the .jpg name shows that the preset supplied it. The
    // 40x20 source at width 10 gives height 20 * 10 / 40 = 5.
    auto px = testsupport::DecodeWithPillow(dir.File("out/a.jpg"));
    EXPECT_EQ(px.width, 10);
    EXPECT_EQ(px.height, 5);

    const struct {
        const char* args;
        int exitCode;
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
    // This is where "../escape" would land if it were joined to the presets folder unchecked.
    EXPECT_FALSE(fs::exists(dir.File("config/Vellorin/escape.ini")));
}
