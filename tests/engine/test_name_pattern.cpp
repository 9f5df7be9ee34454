// SPDX-License-Identifier: GPL-3.0-or-later
// Names from a pattern, through the command line: photos whose EXIF data exiftool wrote, each
// pattern's files found on disk where the table says, hostile tags kept inside one name, and a
// second run naming every file as the first did.
#include "engine/namepattern.h"
#include "engine/phototags.h"
#include "support/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

/// Every file under `root`, as paths relative to it, sorted.
std::vector<std::string> FilesUnder(const fs::path& root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

/// A picture of w x h made by ImageMagick, its EXIF tags then written by exiftool (`tags`:
/// exiftool's arguments, already quoted), its modification time set (as TZ=UTC reads it).
void MakePhoto(const std::string& path, int w, int h, const std::string& tags, const char* mtime = nullptr) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(testsupport::Run("/usr/bin/convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                               " gradient:red-blue " + ShellQuote(path))
                  .exitCode,
              0);
    if (!tags.empty())
        ASSERT_EQ(testsupport::Run("exiftool -q -overwrite_original " + tags + " " + ShellQuote(path)).exitCode, 0);
    if (mtime) ASSERT_EQ(testsupport::Run("TZ=UTC touch -d " + ShellQuote(mtime) + " " + ShellQuote(path)).exitCode, 0);
}

/// One tag as exiftool reads it back (to hold the fixture to what the table assumes).
std::string TagOf(const std::string& path, const char* tag) {
    return testsupport::Run(std::string("exiftool -b -") + tag + " " + ShellQuote(path)).output;
}

/// lumenstack-batch in UTC (a file's time is shown in local time), with `home` as its
/// settings' place.
testsupport::CommandResult BatchIn(const std::string& home, const std::string& args) {
    return testsupport::Run("env TZ=UTC LC_ALL=C.UTF-8 HOME=" + ShellQuote(home) + " XDG_CONFIG_HOME=" + ShellQuote(home + "/config") +
                            " " + ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " " + args + " 2>&1");
}

/// The photos of the table, made once for the whole suite.
class NamePatternRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        const std::string src = dir_->File("trip/");
        MakePhoto(src + "Christmas.jpg", 40, 30,
                  "-DateTimeOriginal='2026:12:24 18:30:05' -Make=Canon -Model='EOS R5'", "2027-01-02 03:04:05");
        MakePhoto(src + "Eve.jpg", 24, 16, "-DateTimeOriginal='2026:12:23 09:08:07' -Make=Canon -Model='EOS R5'");
        // No EXIF at all: the file's time stands in.
        MakePhoto(src + "plain.png", 20, 10, "", "2020-03-04 05:06:07");
        // A date that is no date.
        MakePhoto(src + "zero.jpg", 8, 8, "-DateTimeOriginal#='0000:00:00 00:00:00'", "2021-05-06 07:08:09");
        MakePhoto(src + "up.jpg", 8, 8, "-Model='../../etc' -Make='a/b'");
        MakePhoto(src + "lines.jpg", 8, 8, "-Model=" + ShellQuote("first\nsecond\tthird") + " -Make=" + ShellQuote(".."));
        MakePhoto(src + "long.jpg", 8, 8, "-Model=" + std::string(300, 'x'));
        // Other formats' EXIF, which Exiv2 finds in the file itself.
        MakePhoto(src + "tagged.tif", 8, 8, "-DateTimeOriginal='2025:06:07 08:09:10' -Model='Pixel 9'");
        MakePhoto(src + "tagged.png", 8, 8, "-DateTimeOriginal='2024:02:29 23:59:58' -Model='X100V'");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Src(const std::string& name) { return dir_->File("trip/" + name); }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* NamePatternRun::dir_ = nullptr;

} // namespace

TEST_F(NamePatternRun, FixturesCarryTheTagsTheTableAssumes) {
    EXPECT_EQ(TagOf(Src("Christmas.jpg"), "DateTimeOriginal"), "2026:12:24 18:30:05");
    EXPECT_EQ(TagOf(Src("Christmas.jpg"), "Model"), "EOS R5");
    EXPECT_EQ(TagOf(Src("plain.png"), "DateTimeOriginal"), "");
    EXPECT_EQ(TagOf(Src("up.jpg"), "Model"), "../../etc");
    EXPECT_EQ(TagOf(Src("lines.jpg"), "Model"), "first\nsecond\tthird");
    EXPECT_EQ(TagOf(Src("long.jpg"), "Model").size(), 300u);
    EXPECT_EQ(TagOf(Src("tagged.tif"), "Model"), "Pixel 9");
    EXPECT_EQ(TagOf(Src("tagged.png"), "DateTimeOriginal"), "2024:02:29 23:59:58");
}

// Each row: a pattern, its sources, more options, and the files it must leave under the
// output folder.
TEST_F(NamePatternRun, EachTokenNamesTheFilesWhereTheTableSays) {
    const std::string long64(64, 'x');
    const struct {
        const char* pattern;
        std::vector<std::string> sources;
        std::string options;
        std::vector<std::string> expected;
    } cases[] = {
        {"{name}", {"Christmas.jpg"}, "", {"Christmas.jpg"}},
        {"{name}.{ext}", {"Christmas.jpg"}, "", {"Christmas.jpg"}}, // the extension once
        {"{ext}/{name}", {"Christmas.jpg"}, "-f png", {"png/Christmas.png"}},
        {"{name}_{ext}", {"plain.png"}, "-f bmp", {"plain_bmp.bmp"}}, // added where the pattern lacks it
        {"{date}", {"Christmas.jpg"}, "", {"2026-12-24.jpg"}},
        {"{date:%Y}/{date:%m}/{date:%d}_{time}", {"Christmas.jpg"}, "", {"2026/12/24_18-30-05.jpg"}},
        {"{date:%Y%m%d-%H%M%S}_{time:%H}", {"Christmas.jpg"}, "", {"20261224-183005_18.jpg"}},
        {"{date:%a %j}", {"Christmas.jpg"}, "", {"Thu 358.jpg"}},        // the weekday of the camera's date
        {"{date:%D}", {"Christmas.jpg"}, "", {"12_24_26.jpg"}},          // a format's / makes no folder
        {"{date:%Y%n%m}", {"Christmas.jpg"}, "", {"2026_12.jpg"}},       // nor a newline a name
        {"{date}_{time}", {"plain.png"}, "", {"2020-03-04_05-06-07.jpg"}}, // no EXIF: the file's time
        {"{date}", {"zero.jpg"}, "", {"2021-05-06.jpg"}},                 // a zero date is none
        {"{camera}_{make}", {"Christmas.jpg"}, "", {"EOS R5_Canon.jpg"}},
        {"{camera}-{make}", {"plain.png"}, "", {"unknown-unknown.jpg"}},
        {"{date}_{camera}", {"tagged.tif"}, "", {"2025-06-07_Pixel 9.jpg"}},
        {"{date}_{time}_{camera}", {"tagged.png"}, "", {"2024-02-29_23-59-58_X100V.jpg"}},
        {"{w}x{h}", {"Christmas.jpg"}, "", {"40x30.jpg"}},
        {"{w}x{h}", {"Christmas.jpg"}, "--width 20", {"20x15.jpg"}}, // after the steps
        // Outputs of several sizes and formats: each its own size, named with it as ever.
        {"{name}_{w}", {"Christmas.jpg"}, "-f jpg,png --sizes 20,10",
         {"Christmas_10-10.jpg", "Christmas_10-10.png", "Christmas_20-20.jpg", "Christmas_20-20.png"}},
        {"{folder}/{name}", {"Christmas.jpg"}, "", {"trip/Christmas.jpg"}},
        {"{preset}/{name}", {"Christmas.jpg"}, "", {"Christmas.jpg"}}, // no preset: no folder
        {"{n}", {"Christmas.jpg", "Eve.jpg", "plain.png"}, "", {"1.jpg", "2.jpg", "3.jpg"}},
        {"{name}_{n:3}", {"Christmas.jpg", "Eve.jpg"}, "--start 7", {"Christmas_007.jpg", "Eve_008.jpg"}},
        {"IMG_{n:4}", {"Eve.jpg", "Christmas.jpg"}, "--start 0", {"IMG_0000.jpg", "IMG_0001.jpg"}},
        {"{n:2}", {"Christmas.jpg"}, "--start 12345", {"12345.jpg"}},
        {"{{x}}_{name}", {"Christmas.jpg"}, "", {"{x}_Christmas.jpg"}},
        {"a//b/{name}", {"Christmas.jpg"}, "", {"a/b/Christmas.jpg"}},
        // Hostile tags: a value is one name's worth of text, never a folder or a way out.
        {"{camera}/{make}/{name}", {"up.jpg"}, "", {"____etc/a_b/up.jpg"}},
        {"{camera}_{make}", {"lines.jpg"}, "", {"first_second_third__.jpg"}},
        {"{make}/{name}", {"lines.jpg"}, "", {"_/lines.jpg"}},
        {"{camera}", {"long.jpg"}, "", {long64 + ".jpg"}},
        // Two sources to one name: the later takes a free name beside it.
        {"{date:%Y}/{camera}", {"Christmas.jpg", "Eve.jpg"}, "", {"2026/EOS R5 (2).jpg", "2026/EOS R5.jpg"}},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string out = dir_->File("out" + std::to_string(row++));
        std::string sources;
        for (const std::string& s : c.sources) sources += " " + ShellQuote(Src(s));
        const auto r = BatchIn(dir_->File("home"), "convert -q -f jpg " + c.options + " -o " + ShellQuote(out) +
                                                       " --pattern " + ShellQuote(c.pattern) + sources);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(FilesUnder(out), c.expected);
    }
}

TEST_F(NamePatternRun, AFileIsThePictureItsSizeTokensSay) {
    // The name says the output's size after the steps; the decoder agrees.
    const std::string out = dir_->File("sized");
    const auto r = BatchIn(dir_->File("home"), "rotate -q -f png --angle 90 -o " + ShellQuote(out) +
                                                   " --pattern '{name}_{w}x{h}' " + ShellQuote(Src("Christmas.jpg")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(FilesUnder(out), std::vector<std::string>{"Christmas_30x40.png"});
    const testsupport::RgbaPixels decoded = testsupport::DecodeWithPillow(out + "/Christmas_30x40.png");
    ASSERT_TRUE(decoded.Valid());
    EXPECT_EQ(decoded.width, 30);
    EXPECT_EQ(decoded.height, 40);
}

TEST_F(NamePatternRun, APlanNamesTheFilesAsTheRunDoes) {
    const std::string out = dir_->File("planned");
    const std::string args = " -f jpg --width 20 -o " + ShellQuote(out) + " --pattern '{date:%Y}/{name}_{w}x{h}_{n:2}' " +
                             ShellQuote(Src("Christmas.jpg")) + " " + ShellQuote(Src("plain.png"));
    const auto plan = BatchIn(dir_->File("home"), "convert --dry-run" + args);
    ASSERT_EQ(plan.exitCode, 0) << plan.output;
    EXPECT_NE(plan.output.find(out + "/2026/Christmas_20x15_01.jpg: write"), std::string::npos) << plan.output;
    EXPECT_NE(plan.output.find(out + "/2020/plain_20x10_02.jpg: write"), std::string::npos) << plan.output;
    EXPECT_FALSE(fs::exists(out)) << "a plan writes nothing";
    // A quarter turn's size is known before it runs; another angle's only once it ran. Without -f the
    // outputs keep the source's format.
    const auto turned = BatchIn(dir_->File("home"), "rotate --dry-run --angle 90 -o " + ShellQuote(out) +
                                                        " --pattern '{w}x{h}' " + ShellQuote(Src("Christmas.jpg")));
    EXPECT_NE(turned.output.find(out + "/30x40.jpg: write"), std::string::npos) << turned.output;
    const auto tilted = BatchIn(dir_->File("home"), "rotate --dry-run --angle 30 -o " + ShellQuote(out) +
                                                        " --pattern '{w}x{h}' " + ShellQuote(Src("Christmas.jpg")));
    EXPECT_NE(tilted.output.find(out + "/{w}x{h}.jpg: write"), std::string::npos) << tilted.output;
    ASSERT_EQ(BatchIn(dir_->File("home"), "convert -q" + args).exitCode, 0);
    EXPECT_EQ(FilesUnder(out), (std::vector<std::string>{"2020/plain_20x10_02.jpg", "2026/Christmas_20x15_01.jpg"}));
}

TEST_F(NamePatternRun, TheSameRunTwiceNamesEveryFileAsTheFirstDid) {
    // The counter counts places in the list, not files read so far: an unreadable file
    // keeps its number, and a second run overwrites the first run's files, adding none.
    const std::string broken = dir_->File("again/broken.jpg");
    fs::create_directories(fs::path(broken).parent_path());
    testsupport::WriteBytes(broken, {0xFF, 0xD8, 0xFF, 0xE0, 0, 0});
    const std::string out = dir_->File("again/out");
    const std::string args = "convert -f jpg --jobs 2 --if-exists overwrite -o " + ShellQuote(out) +
                             " --pattern '{date:%Y}/{date:%m}/{name}_{n:3}' " + ShellQuote(Src("Christmas.jpg")) + " " +
                             ShellQuote(broken) + " " + ShellQuote(Src("Eve.jpg")) + " " + ShellQuote(Src("plain.png"));
    const std::vector<std::string> expected = {"2020/03/plain_004.jpg", "2026/12/Christmas_001.jpg", "2026/12/Eve_003.jpg"};
    const auto first = BatchIn(dir_->File("home"), args);
    EXPECT_NE(first.output.find("3 written, 0 skipped, 1 failed"), std::string::npos) << first.output;
    EXPECT_EQ(FilesUnder(out), expected);
    struct stat before {};
    ASSERT_EQ(::stat((out + "/2026/12/Eve_003.jpg").c_str(), &before), 0);
    const auto second = BatchIn(dir_->File("home"), args);
    EXPECT_NE(second.output.find("3 written, 0 skipped, 1 failed"), std::string::npos) << second.output;
    EXPECT_EQ(FilesUnder(out), expected);
    struct stat after {};
    ASSERT_EQ(::stat((out + "/2026/12/Eve_003.jpg").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "written over, not left alone";
}

TEST_F(NamePatternRun, PresetTokenNamesThePresetTheSettingsCameFrom) {
    const std::string home = dir_->File("presethome");
    const std::string out = dir_->File("bypreset");
    ASSERT_EQ(BatchIn(home, "convert -f png --save-preset Trip --pattern '{preset}/{name}'").exitCode, 0);
    const auto r = BatchIn(home, "convert -q --preset Trip -o " + ShellQuote(out) + " " + ShellQuote(Src("Eve.jpg")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(FilesUnder(out), std::vector<std::string>{"Trip/Eve.png"}) << "the preset keeps the pattern too";
}

TEST_F(NamePatternRun, APatternThatCannotBeUsedIsAUsageErrorAndWritesNothing) {
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"--pattern '{nope}'", "unknown token {nope}"},
        {"--pattern '{name'", "no closing }"},
        {"--pattern 'a}b'", "a } without its {"},
        {"--pattern '{n:0}'", "from 1 to 20"},
        {"--pattern '{n:21}'", "from 1 to 20"},
        {"--pattern '{date:}'", "needs a format"},
        {"--pattern '{camera:x}'", "takes nothing after a colon"},
        {"--pattern '../{name}'", "inside the output folder"},
        {"--pattern '/abs/{name}'", "inside the output folder"},
        {"--pattern 'a/./{name}'", "inside the output folder"},
        {"--pattern '{name}/'", "ends with /"},
        {"--pattern '  '", "empty"},
        {"--name pattern --pattern '{name}' --name title", "--pattern goes with --name pattern"},
        {"--pattern '{n}' --shard 1/2", "--shard cannot be used with a pattern's {n}"},
        {"--pattern '{name}' --start -1", "invalid value '-1' for --start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = dir_->File("refused");
        const auto r = BatchIn(dir_->File("home"), "convert -o " + ShellQuote(out) + " " + c.args + " " +
                                                       ShellQuote(Src("Christmas.jpg")));
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out));
    }
    // A shard may still take a pattern without a counter.
    const auto sharded = BatchIn(dir_->File("home"), "convert -q --shard 1/2 -o " + ShellQuote(dir_->File("shard")) +
                                                         " --pattern '{name}' " + ShellQuote(Src("Christmas.jpg")));
    EXPECT_EQ(sharded.exitCode, 0) << sharded.output;
}

// The filling itself, for what no photo can carry to the command line.
TEST(NamePattern, ValuesStayInsideOneName) {
    const struct {
        const char* value;
        const char* safe;
    } cases[] = {
        {"plain", "plain"}, {"a/b", "a_b"}, {"..", "_"}, {"...", "_."}, {"../x", "__x"}, {".hidden", ".hidden"},
        {"a\nb\rc\x7f", "a_b_c_"}, {"\x01", "_"}, {"caf\xc3\xa9", "caf\xc3\xa9"}, {"a..b", "a_b"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeNamePart(c.value), c.safe) << c.value;
}

TEST(NamePattern, MetadataValuesAreCutAndCleanedNamesStayWithinAFileSystemsLimit) {
    PhotoTags tags;
    tags.model = std::string(62, 'x') + "\xc3\xa9\xc3\xa9"; // 66 bytes: cut before a whole character
    tags.make = "Nik\xe9n";                                 // Latin-1, not UTF-8
    PatternInput in{"/p/" + std::string(300, 'n') + ".tif", ".jpg", 1, std::nullopt, std::nullopt, &tags, ""};
    EXPECT_EQ(FillNamePattern(ParseNamePattern("{camera}"), in), std::string(62, 'x') + "\xc3\xa9.jpg");
    EXPECT_EQ(FillNamePattern(ParseNamePattern("{make}"), in), "Nik_n.jpg");
    const std::string longName = FillNamePattern(ParseNamePattern("{name}/{name}"), in);
    const size_t slash = longName.find('/');
    EXPECT_EQ(slash, 255u) << "a folder name of at most 255 bytes";
    EXPECT_LE(longName.size() - slash - 1 + 12, 255u) << "room left for a free name's (N)";
    EXPECT_EQ(longName.substr(longName.size() - 4), ".jpg");
    // Unknown before the steps ran: the size tokens stay as written.
    EXPECT_EQ(FillNamePattern(ParseNamePattern("{w}x{h}"), in), "{w}x{h}.jpg");
}

TEST(NamePattern, ExifDatesAreDatesOrNothing) {
    const struct {
        const char* text;
        bool date;
    } cases[] = {
        {"2026:12:24 18:30:05", true}, {"2026-12-24 18:30:05", true}, {"0000:00:00 00:00:00", false},
        {"2026:13:01 00:00:00", false}, {"2026:12:24", false},         {"", false},
        {"2026:12-24 18:30:05", false}, {"2026:12:24 25:00:00", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseExifDate(c.text).has_value(), c.date) << c.text;
    const auto d = ParseExifDate("2026:12:24 18:30:05");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->tm_year, 126);
    EXPECT_EQ(d->tm_mon, 11);
    EXPECT_EQ(d->tm_hour, 18);
    EXPECT_EQ(d->tm_wday, 4); // a Thursday
}
