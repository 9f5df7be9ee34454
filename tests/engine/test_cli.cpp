// SPDX-License-Identifier: GPL-3.0-or-later
// lumenstack-batch end to end: options, resize rules, folders, failures and exit codes.
#include "support/jobsupport.h"
#include "support/testsupport.h"

#include "cli/options.h"
#include "cli/optionvalues.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

using testsupport::ShellQuote;

namespace {

using testsupport::Batch;

// Makes a test picture with ImageMagick. args goes into the shell command unquoted, so it may hold
// several words; the path is quoted. A failing ASSERT returns from this helper alone, and the
// calling test runs on.
void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

} // namespace

TEST(BatchCli, ResizeRules) {
    testsupport::TempDir dir;
    Make("-size 640x480 gradient:red-blue", dir.File("wide.png"));
    Make("-size 100x50 gradient:red-blue", dir.File("small.png"));
    // One given side sets the scale: 640 x 480 at width 120 gives 120 * 480 / 640 = 90 rows, at
    // height 120 it gives 160 columns. 100 x 50 is enlarged to 120 x 60. Both sides together give
    // a frame of exactly that size, unless --by picks one side and the other is ignored. Without
    // options the size stays.
    const struct {
        const char* source;
        const char* options;
        int width, height;
    } cases[] = {
        {"wide.png", "--width 120", 120, 90},
        {"wide.png", "--height 120", 160, 120},
        {"small.png", "--width 120", 120, 60},
        {"wide.png", "--width 120 --height 120 --background FFFFFF", 120, 120},
        {"small.png", "--width 120 --height 120 --background FFFFFF", 120, 120},
        {"wide.png", "--width 120 --height 120 --by height", 160, 120},
        {"wide.png", "", 640, 480},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case writes to a folder of its own, so no target exists beforehand. The number is
        // the case's index, which is how out3 below comes to be the wide picture on a white
        // background.
        std::string out = dir.File("out" + std::to_string(i++));
        auto r = Batch("resize -q -f png -o " + ShellQuote(out) + " " + c.options + " " + ShellQuote(dir.File(c.source)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        auto px = testsupport::DecodeWithPillow(out + "/" + fs::path(c.source).replace_extension(".png").filename().string());
        EXPECT_EQ(px.width, c.width) << c.options;
        EXPECT_EQ(px.height, c.height) << c.options;
    }
    // With a white background, 640 x 480 sits between 15 white rows above and below.
    auto framed = testsupport::DecodeWithPillow(dir.File("out3/wide.png"));
    // Looks at the three colour bytes of each RGBA pixel and leaves alpha aside. The picture is
    // scaled to 120 x 90, so it fills rows 15 to 104; the rows tested are the ones on either side
    // of both edges.
    auto rowIsWhite = [&](int y) {
        for (int x = 0; x < framed.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (framed.data[(size_t(y) * framed.width + x) * 4 + c] != 255) return false;
        return true;
    };
    EXPECT_TRUE(rowIsWhite(0));
    EXPECT_TRUE(rowIsWhite(14));
    EXPECT_FALSE(rowIsWhite(15));
    EXPECT_FALSE(rowIsWhite(104));
    EXPECT_TRUE(rowIsWhite(105));
    EXPECT_TRUE(rowIsWhite(119));
}

TEST(BatchCli, FolderWithACorruptFileListsItAndExitsOne) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("photos"));
    // Twenty photos, p0 to p19, with widths from 200 to 390.
    for (int i = 0; i < 20; ++i)
        Make("rose: -resize " + std::to_string(200 + i * 10) + "x", dir.File("photos/p" + std::to_string(i) + ".jpg"));
    // A download cut inside its header cannot be read; one cut in its picture data decodes
    // with the missing part grey and a warning. Plus things a folder scan must pass over.
    auto bytes = testsupport::ReadBytes(dir.File("photos/p7.jpg"));
    bytes.resize(200);
    testsupport::WriteBytes(dir.File("photos/p7.jpg"), bytes);
    bytes = testsupport::ReadBytes(dir.File("photos/p8.jpg"));
    bytes.resize(bytes.size() / 3);
    testsupport::WriteBytes(dir.File("photos/p8.jpg"), bytes);
    testsupport::WriteBytes(dir.File("photos/notes.txt"), {'h', 'i'});
    fs::create_directory(dir.File("photos/sub"));
    Make("rose:", dir.File("photos/sub/deep.jpg"));

    // The names come from a running number, so the outputs do not show which source they belong
    // to; the damaged files are looked for in the messages instead.
    auto r = Batch("convert -q -f jpg --name number -o " + ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File("photos")));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("p7.jpg: error: cannot read"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("p8.jpg: warning:"), std::string::npos) << r.output;
    size_t outputs = 0;
    for (const auto& e : fs::directory_iterator(dir.File("out"))) {
        // Each output has to decode, the one from the truncated p8.jpg included.
        ++outputs;
        EXPECT_TRUE(testsupport::DecodeWithPillow(e.path().string()).Valid()) << e.path();
    }
    // Twenty photos less the unreadable p7.jpg. Had the scan gone down into sub, deep.jpg would
    // have made it 20.
    EXPECT_EQ(outputs, 19u);
    EXPECT_TRUE(fs::exists(dir.File("out/NewImage0019.jpg")));
}

// Without -f each output keeps its source's format, as read from its content (a PNG named
// .jpg stays a PNG); a format no row writes (Photoshop, icons) becomes PNG. Pillow names what
// was written.
TEST(BatchCli, WithoutAFormatEachSourceKeepsItsOwn) {
    testsupport::TempDir dir;
    const struct {
        const char* source;
        const char* made; // ImageMagick's output name, with its format prefix
        const char* output;
        const char* pillowFormat;
    } cases[] = {
        {"a.jpg", "jpg:", "a.jpg", "JPEG"},   {"b.gif", "gif:", "b.gif", "GIF"},
        {"c.png", "png:", "c.png", "PNG"},    {"d.tif", "tif:", "d.tif", "TIFF"},
        {"e.webp", "webp:", "e.webp", "WEBP"}, {"f.psd", "psd:", "f.png", "PNG"},
        {"g.ico", "ico:", "g.png", "PNG"},    {"h.jpg", "png:", "h.png", "PNG"},
    };
    std::string sources;
    for (const auto& c : cases) {
        Make("-size 30x20 gradient:red-blue", std::string(c.made) + dir.File(c.source));
        sources += " " + ShellQuote(dir.File(c.source));
    }
    auto r = Batch("convert -q -o " + ShellQuote(dir.File("out")) + sources);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const auto& c : cases) {
        const std::string written = dir.File("out/") + c.output;
        const auto format = testsupport::Run("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                                             "print(Image.open(sys.argv[1]).format)' " +
                                             ShellQuote(written) + " 2>&1");
        EXPECT_EQ(format.output, std::string(c.pillowFormat) + "\n") << c.source;
        EXPECT_EQ(testsupport::DecodeWithPillow(written).width, 30) << c.source;
    }
    // The help says so (its lines joined).
    auto help = Batch("--help");
    std::string joined;
    for (char ch : help.output)
        if (!(ch == ' ' || ch == '\n') || (!joined.empty() && joined.back() != ' ')) joined += ch == '\n' ? ' ' : ch;
    help.output = joined;
    EXPECT_NE(help.output.find("default: each source's own format where it can be written, png otherwise"),
              std::string::npos)
        << help.output;
}

TEST(BatchCli, ExistingTargetsFollowThePolicy) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("a.png"));
    fs::create_directory(dir.File("out"));
    testsupport::WriteBytes(dir.File("out/a.png"), {1, 2, 3});
    // No terminal (setsid leaves none): asking skips, and says which option decides.
    auto skipped = testsupport::Run("setsid -w env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent " +
                               ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " convert -q -o " +
                               ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File("a.png")) + " </dev/null 2>&1");
    EXPECT_EQ(skipped.exitCode, 0) << skipped.output;
    EXPECT_NE(skipped.output.find("a.png: skipped: " + dir.File("out/a.png") +
                                  " exists and there is no terminal to ask; choose with --if-exists"),
              std::string::npos)
        << skipped.output;
    EXPECT_EQ(fs::file_size(dir.File("out/a.png")), 3u);
    auto over = Batch("convert -q --if-exists overwrite -o " + ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File("a.png")));
    EXPECT_EQ(over.exitCode, 0) << over.output;
    EXPECT_EQ(testsupport::DecodeWithPillow(dir.File("out/a.png")).width, 30);
}

// Skip passes over each existing target and goes on (status 0); stop ends the batch at the
// first one, says where, and ends with status 1, as a script that asked to stop there must
// learn that the batch is not done. Neither touches an existing file.
TEST(BatchCli, IfExistsSkipGoesOnAndStopEndsTheBatch) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("a.png"));
    Make("-size 30x20 xc:lime", dir.File("b.png"));
    Make("-size 30x20 xc:blue", dir.File("c.png"));
    const struct {
        const char* policy;
        bool cWritten;
        const char* summary;
        int exitCode;
    } cases[] = {
        {"skip", true, "2 written, 1 skipped, 0 failed", 0},
        {"stop", false, "1 written, 2 skipped, 0 failed", 1}, // c.png counts as skipped too
    };
    for (const auto& c : cases) {
        const std::string out = dir.File(std::string("out-") + c.policy);
        fs::create_directory(out);
        testsupport::WriteBytes(out + "/b.png", {1, 2, 3});
        auto r = Batch(std::string("convert --if-exists ") + c.policy + " -o " + ShellQuote(out) + " " +
                       ShellQuote(dir.File("a.png")) + " " + ShellQuote(dir.File("b.png")) + " " +
                       ShellQuote(dir.File("c.png")) + " </dev/null");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.policy << "\n" << r.output;
        EXPECT_NE(r.output.find(c.summary), std::string::npos) << c.policy << "\n" << r.output;
        const std::string stopped = "lumenstack-batch: stopped at " + dir.File("b.png") + ": " + out + "/b.png exists";
        EXPECT_EQ(r.output.find(stopped) != std::string::npos, c.exitCode == 1) << c.policy << "\n" << r.output;
        EXPECT_EQ(testsupport::ReadBytes(out + "/b.png"), (std::vector<uint8_t>{1, 2, 3})) << c.policy;
        EXPECT_EQ(testsupport::DecodeWithPillow(out + "/a.png").width, 30) << c.policy;
        EXPECT_EQ(fs::exists(out + "/c.png"), c.cWritten) << c.policy;
        if (c.cWritten) {
            const auto px = testsupport::DecodeWithPillow(out + "/c.png");
            ASSERT_TRUE(px.Valid()) << c.policy;
            EXPECT_EQ(px.data[2], 255) << c.policy; // blue, from c.png
        }
    }
}

// A path that is not there fails the batch (exit 1) and is named; the others are still done.
TEST(BatchCli, AMissingInputIsNamedAndFailsTheBatch) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("a.png"));
    const std::string missing = dir.File("gone/nothing.png");
    // The missing path comes first, so a.png is written only if the batch goes on after the
    // failure.
    auto r = Batch("convert -f png -o " + ShellQuote(dir.File("out")) + " " + ShellQuote(missing) + " " +
                   ShellQuote(dir.File("a.png")));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(missing + ": error: no such file or folder"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1 written, 0 skipped, 1 failed"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::DecodeWithPillow(dir.File("out/a.png")).width, 30);
    // Alone it fails the same way, and nothing is written.
    auto alone = Batch("convert -q -f png -o " + ShellQuote(dir.File("out2")) + " " + ShellQuote(missing));
    EXPECT_EQ(alone.exitCode, 1) << alone.output;
    EXPECT_NE(alone.output.find(missing), std::string::npos) << alone.output;
    // Either result is accepted: the output folder was not created, or it was created and stayed
    // empty.
    EXPECT_TRUE(!fs::exists(dir.File("out2")) || fs::is_empty(dir.File("out2")));
}

// Ctrl-C while the terminal is asked about an existing target stops the batch at once, with
// nothing overwritten; the question runs on a pseudo-terminal made by Python.
TEST(BatchCli, InterruptAtTheOverwriteQuestionCancels) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("a.png"));
    Make("-size 30x20 xc:blue", dir.File("b.png"));
    fs::create_directory(dir.File("out"));
    testsupport::WriteBytes(dir.File("out/a.png"), {1, 2, 3});
    // The parent keeps the terminal's other end open, so that nothing the program writes
    // before it ends is lost when it closes its own.
    const char* script = R"(
import fcntl, os, select, sys, termios
master, slave = os.openpty()
pid = os.fork()
if pid == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    os.execv(sys.argv[1], [sys.argv[1], 'convert', '-o', sys.argv[2], sys.argv[3], sys.argv[4]])
seen = b''
sent = False
status = None
while status is None:
    ready, _, _ = select.select([master], [], [], 0.1)
    if ready:
        seen += os.read(master, 4096)
    if not sent and b'Overwrite it?' in seen:
        os.write(master, b'\x03')  # Ctrl-C, as typed
        sent = True
    done, st = os.waitpid(pid, os.WNOHANG)
    if done:
        status = st
while select.select([master], [], [], 0.2)[0]:
    seen += os.read(master, 4096)
sys.stdout.write(seen.decode('utf-8', 'replace'))
print('\nexit', os.waitstatus_to_exitcode(status))
)";
    auto r = testsupport::Run("env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent timeout 60 /usr/bin/python3 -c " +
                              ShellQuote(script) + " " + ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " " +
                              ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File("a.png")) + " " +
                              ShellQuote(dir.File("b.png")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Overwrite it?"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("interrupted"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nexit 130\n"), std::string::npos) << r.output;
    EXPECT_EQ(fs::file_size(dir.File("out/a.png")), 3u);
    EXPECT_FALSE(fs::exists(dir.File("out/b.png")));
}

TEST(BatchCli, AnOutputPathThatIsAFileIsNamed) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("a.png"));
    testsupport::WriteBytes(dir.File("taken"), {1});
    auto r = Batch("convert -o " + ShellQuote(dir.File("taken")) + " " + ShellQuote(dir.File("a.png")));
    // Status 2, as for wrong arguments, and not the 1 that failing inputs give.
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("the output path " + dir.File("taken") + " is a file, not a folder"), std::string::npos)
        << r.output;
}

TEST(BatchCli, WatermarkAndRotateCommands) {
    testsupport::TempDir dir;
    // The PNG24: prefix makes ImageMagick write a truecolour file; an all-black picture might
    // otherwise be stored as grey or with a palette.
    Make("-size 640x480 xc:black", "PNG24:" + dir.File("p.png"));
    auto wm = Batch("watermark -q -f png --text Hello --text-color 00FF00 --shadow none -o " +
                    ShellQuote(dir.File("wm")) + " " + ShellQuote(dir.File("p.png")));
    ASSERT_EQ(wm.exitCode, 0) << wm.output;
    auto px = testsupport::DecodeWithPillow(dir.File("wm/p.png"));
    size_t green = 0;
    // Counts pixels with full green and no red. The source is black and the shadow is off, so such
    // pixels come from the text. Its smoothed edges have less than full green and do not count,
    // which is why the test asks for a modest number and not an exact one.
    for (size_t i = 0; i < px.data.size(); i += 4) green += px.data[i + 1] == 255 && px.data[i] == 0;
    EXPECT_GT(green, 20u);

    auto rot = Batch("rotate -q -f png --angle 90 -o " + ShellQuote(dir.File("rot")) + " " + ShellQuote(dir.File("p.png")));
    ASSERT_EQ(rot.exitCode, 0) << rot.output;
    auto turned = testsupport::DecodeWithPillow(dir.File("rot/p.png"));
    // A quarter turn swaps the sides: 640 x 480 becomes 480 x 640.
    EXPECT_EQ(turned.width, 480);
    EXPECT_EQ(turned.height, 640);
}

TEST(BatchCli, UsageErrorsExitTwo) {
    // The table holds a missing or unknown command, numbers just outside their range (0 and 30001
    // for the width), unknown names, malformed values, an option without its value, a command
    // without input, and --by for a side whose length is not given. None of the x.png files is
    // created: a missing input gives status 1, so 2 shows that the arguments were refused.
    const char* bad[] = {"", "frobnicate x.png", "resize --width 0 x.png", "resize --width 30001 x.png",
                         "resize --digits 21 x.png", "resize -f xyz x.png", "resize --background FFF x.png",
                         "resize --width", "convert", "rotate --angle abc x.png", "watermark --text-anchor middle x.png",
                         "resize --by height --width 100 x.png", "resize --by width x.png"};
    for (const char* args : bad) {
        auto r = Batch(args);
        EXPECT_EQ(r.exitCode, 2) << args << "\n" << r.output;
        // A refusal must also say something, not just set the status.
        EXPECT_FALSE(r.output.empty()) << args;
    }
    auto help = Batch("--help");
    EXPECT_EQ(help.exitCode, 0);
    // An option missing from this list is not noticed here, so a new option has to be added by
    // hand.
    for (const char* option : {"--format", "--output", "--name", "--prefix", "--digits", "--overwrite-sources", "--width",
                               "--height", "--background", "--filter", "--quality", "--jpeg", "--gif", "--png-interlace",
                               "--tiff", "--text", "--font", "--font-size", "--bold", "--italic", "--text-color",
                               "--text-pos", "--text-anchor", "--shadow", "--shadow-offset", "--box", "--box-opacity",
                               "--mark", "--mark-opacity", "--mark-pos", "--mark-anchor", "--angle", "--keep-size",
                               "--fill", "--if-exists", "--saved", "--quiet"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
}

TEST(BatchCli, RelativeOutputFolderIsCreatedFromTheCurrentFolder) {
    testsupport::TempDir dir;
    Make("-size 30x20 gradient:red-blue", dir.File("a.png"));
    // The cd decides where "fresh" ends up, since both the output folder and the input are given
    // as relative paths.
    auto r = testsupport::Run("cd " + ShellQuote(dir.Path().string()) + " && env HOME=/nonexistent " +
                              ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " convert -q -f png -o fresh a.png 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir.File("fresh/a.png")));
}

TEST(BatchCli, InfoReadsHeaders) {
    testsupport::TempDir dir;
    // -type TrueColor keeps three colour channels in the file, which the expected depth of 24 bits
    // relies on.
    Make("-size 321x123 gradient:red-blue -type TrueColor", dir.File("a.png"));
    testsupport::WriteBytes(dir.File("bad.png"), {1, 2, 3});
    auto r = Batch("info " + ShellQuote(dir.File("a.png")) + " " + ShellQuote(dir.File("bad.png")));
    // One unreadable file makes the status 1, but the good file before it is still reported.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("a.png: 321 x 123 x 24 PNG"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("bad.png: error: "), std::string::npos) << r.output;
}

TEST(BatchOptions, ColoursAreWrittenAsPeopleWriteThem) {
    // The text is in red, green, blue order, while the number has red in its lowest byte: "FF0000"
    // becomes 0x0000FF. A leading # and small letters are accepted; three-digit short forms and
    // letters beyond F are not.
    EXPECT_EQ(ParseRrggbb("FF0000"), 0x0000FF);
    EXPECT_EQ(ParseRrggbb("#00ff00"), 0x00FF00);
    EXPECT_EQ(ParseRrggbb("0000FF"), 0xFF0000);
    EXPECT_FALSE(ParseRrggbb("FFF"));
    EXPECT_FALSE(ParseRrggbb("GG0000"));
}

TEST(BatchOptions, FilterNamesGiveTheirMethods) {
    const std::pair<const char*, int> names[] = {{"nearest", 1}, {"bilinear2", 2}, {"bspline", 3}, {"bicubic", 4},
                                                 {"bicubic2", 5}, {"lanczos", 6}, {"hermite", 8}, {"lanczos3", 9}};
    for (const auto& [name, method] : names) {
        auto parsed = ParseBatchArguments("resize", {"--width", "10", "--filter", name, "a.jpg"}, DefaultRequest());
        ASSERT_TRUE(parsed.request) << name << ": " << parsed.error;
        EXPECT_EQ(jobsupport::SizeOf(parsed.request->recipe)->Method(), method) << name;
    }
    auto parsed = ParseBatchArguments("resize", {"--width", "10", "--filter", "sinc", "a.jpg"}, DefaultRequest());
    EXPECT_FALSE(parsed.request);
    EXPECT_NE(parsed.error.find("lanczos3"), std::string::npos) << parsed.error;
}

TEST(BatchOptions, EveryOutputFormatOfTheTableIsOfferedUnderEachOfItsExtensions) {
    const std::string help = UsageText();
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats()) {
        // a word of the list, which the help may break after
        const std::string word = " " + row.extension.substr(1);
        EXPECT_TRUE(help.find(word + " ") != std::string::npos || help.find(word + "\n") != std::string::npos)
            << row.extension;
        for (const std::string& ext : imaging::SplitExtensions(row.codec->extensions)) {
            auto parsed = ParseBatchArguments("convert", {"-f", ext, "a.png"}, DefaultRequest());
            ASSERT_TRUE(parsed.request) << ext << ": " << parsed.error;
            EXPECT_EQ(parsed.request->recipe.output.FormatId(), row.formatId) << ext;
            EXPECT_EQ(parsed.request->recipe.output.Extension(), row.extension) << ext;
        }
    }
    // Read-only formats are no output format.
    for (const char* ext : {"psd", "ico", "jp2", "pcd"})
        EXPECT_FALSE(ParseBatchArguments("convert", {"-f", ext, "a.png"}, DefaultRequest()).request) << ext;
}

TEST(BatchOptions, OptionsReachTheRecords) {
    auto parsed = ParseBatchArguments(
        "watermark",
        {"-f", "tif", "--tiff", "packbits", "--name", "number", "--prefix", "x", "--digits", "3", "--width", "50",
         "--text-anchor", "br", "--mark", "/m.png", "--mark-anchor", "tr", "--box", "102030", "--box-opacity", "55", "a.jpg"},
        DefaultRequest());
    ASSERT_TRUE(parsed.request) << parsed.error;
    const BatchRequest& r = *parsed.request;
    EXPECT_EQ(r.recipe.kind, RecipeKind::Watermark);
    EXPECT_EQ(r.recipe.output.FormatId(), 6);
    EXPECT_EQ(r.recipe.output.Extension(), ".tif");
    EXPECT_EQ(r.recipe.output.codec.tiffCompression, 32773);
    EXPECT_TRUE(r.recipe.IsOn(ResizeStep::kType));
    EXPECT_TRUE(jobsupport::SizeOf(r.recipe)->byWidth);
    EXPECT_EQ(r.recipe.output.nameOption, 2);
    EXPECT_EQ(r.recipe.output.digits, 3);
    const WatermarkStep& mark = *jobsupport::MarkOf(r.recipe);
    EXPECT_EQ(mark.horzAlign, 1);
    EXPECT_EQ(mark.vertAlign, 1);
    EXPECT_EQ(mark.imageHorzAlign, 1);
    EXPECT_EQ(mark.imageVertAlign, 0);
    EXPECT_TRUE(mark.hasImage);
    EXPECT_TRUE(mark.hasBackground);
    EXPECT_EQ(mark.boxColor, 0x302010);
    EXPECT_EQ(mark.boxOpacity, 55);
    EXPECT_EQ(r.paths, std::vector<std::string>{"a.jpg"});
}

namespace {

/// How to run the program without the superuser's rights: through setpriv as nobody when we
/// are root, directly otherwise. Empty `prefix` with `usable` false when that is impossible.
struct Unprivileged {
    bool usable = false;
    std::string prefix;
    uid_t uid = 0;
    // The reason, set when `usable` is false; it becomes the skip message of the test.
    std::string why;
};

// An ordinary user needs no prefix. For root, setpriv has to be present and also has to work, so
// the prefix is tried out before it is handed back.
Unprivileged FindUnprivileged() {
    Unprivileged u;
    if (geteuid() != 0) {
        u.usable = true;
        u.uid = geteuid();
        return u;
    }
    if (testsupport::Run("command -v setpriv >/dev/null 2>&1").exitCode != 0) {
        u.why = "setpriv (util-linux) is missing";
        return u;
    }
    // --clear-groups drops root's supplementary groups, which could otherwise still grant access
    // through group permissions.
    u.prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    u.uid = 65534;
    // setpriv can be installed and still be refused, for example in a container without the needed
    // capabilities. id prints the uid with a line break, so the comparison includes it.
    auto id = testsupport::Run(u.prefix + "id -u 2>&1");
    if (id.exitCode != 0 || id.output != "65534\n") {
        u.why = "cannot drop rights with setpriv: " + id.output;
        return u;
    }
    u.usable = true;
    return u;
}

// Names only, without descending into subfolders. They are sorted because directory_iterator gives
// no particular order, and the tests compare whole lists.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Mode 0555: the folder can be listed and entered, but nobody except the superuser can create,
// rename or delete entries in it.
constexpr fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

} // namespace

// An output folder the user may not write to, and sources in such a folder written over:
// the batch fails with a reason naming the file, creates nothing, and leaves every source as
// it was, even where the source file itself is writable.
TEST(BatchCli, ReadOnlyFoldersFailCleanlyAndKeepTheSources) {
    const Unprivileged user = FindUnprivileged();
    // Root ignores folder permissions, so without a way to drop its rights the writes would
    // succeed and the test would prove nothing.
    if (!user.usable) GTEST_SKIP() << user.why;
    testsupport::TempDir dir;
    // Mode 0711: the other user may pass through the temporary folder to the ones inside it, but
    // cannot list it.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string photos = dir.File("photos"), locked = dir.File("locked"), own = dir.File("own");
    for (const std::string& d : {photos, locked, own}) fs::create_directory(d);
    Make("-size 64x48 gradient:red-blue", photos + "/a.png");
    Make("rose:", photos + "/b.jpg");
    Make("-size 40x30 gradient:green-yellow", own + "/c.png");
    Make("rose: -resize 50%", own + "/d.jpg");
    for (const std::string& d : {locked, own}) {
        // The user becomes the owner, so that only the missing write bit stands in the way and not
        // a foreign owner. A group of -1 leaves the group unchanged.
        ASSERT_EQ(chown(d.c_str(), user.uid, gid_t(-1)), 0) << d;
        for (const auto& e : fs::directory_iterator(d)) {
            ASSERT_EQ(chown(e.path().c_str(), user.uid, gid_t(-1)), 0) << e.path();
            // Mode 0644 keeps the sources writable for their owner. A program that opened a source
            // and wrote into it directly would get through, and the comparison with `before` would
            // show it.
            fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
        }
        // Locked after the pictures are in place; an ordinary user could not add them any more.
        fs::permissions(d, kReadOnlyFolder);
    }
    // The content of each source, keyed by its path. locked has no entry because it starts empty
    // and has to stay so.
    std::map<std::string, std::vector<uint8_t>> before;
    for (const std::string& d : {photos, own})
        for (const auto& e : fs::directory_iterator(d)) before[e.path().string()] = testsupport::ReadBytes(e.path());

    struct Case {
        const char* what;
        std::string args;
        std::vector<std::string> named; ///< targets the failure must name
    };
    // Both ways to fail are tried with PNG or BMP and with JPEG: a new file in the locked folder,
    // and a source written over in its own locked folder. Overwriting is allowed in all cases, so
    // that permissions and not the policy decide.
    const Case cases[] = {
        {"into a read-only folder",
         "convert -f bmp --if-exists overwrite -o " + ShellQuote(locked) + " " + ShellQuote(photos + "/a.png") + " " +
             ShellQuote(photos + "/b.jpg"),
         {locked + "/a.bmp", locked + "/b.bmp"}},
        {"JPEG into a read-only folder",
         "convert -f jpg --if-exists overwrite -o " + ShellQuote(locked) + " " + ShellQuote(photos + "/b.jpg"),
         {locked + "/b.jpg"}},
        {"over PNG sources in a read-only folder",
         "resize -f png --width 20 --if-exists overwrite --overwrite-sources " + ShellQuote(own + "/c.png"), {own + "/c.png"}},
        {"over JPEG sources in a read-only folder",
         "resize -f jpg --width 20 --if-exists overwrite --overwrite-sources " + ShellQuote(own + "/d.jpg"), {own + "/d.jpg"}},
    };
    for (const Case& c : cases) {
        auto r = testsupport::Run(user.prefix + "env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent " +
                                  ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " " + c.args +
                                  " </dev/null 2>&1");
        EXPECT_NE(r.exitCode, 0) << c.what << "\n" << r.output;
        // The failures must be counted as failed; with overwriting allowed, nothing may be passed
        // off as skipped.
        EXPECT_NE(r.output.find("0 written, 0 skipped"), std::string::npos) << c.what << "\n" << r.output;
        for (const std::string& target : c.named)
            EXPECT_NE(r.output.find("cannot write " + target), std::string::npos) << c.what << "\n" << r.output;
    }
    // An empty listing also rules out a temporary or half-written file left behind.
    EXPECT_TRUE(Listing(locked).empty());
    EXPECT_EQ(Listing(own), (std::vector<std::string>{"c.png", "d.jpg"}));
    EXPECT_EQ(Listing(photos), (std::vector<std::string>{"a.png", "b.jpg"}));
    for (const auto& [path, bytes] : before) EXPECT_EQ(testsupport::ReadBytes(path), bytes) << path << " changed";
    // Gives the write permission back, since an ordinary user could not delete the files in these
    // folders without it.
    for (const std::string& d : {locked, own}) fs::permissions(d, fs::perms::owner_all);
}

// The saved settings are read from a file anyone may have damaged: empty, binary, or with
// numbers far outside their ranges. The batch still runs with sound values.
TEST(BatchCli, DamagedSavedSettingsNeitherCrashNorBloat) {
    testsupport::TempDir dir;
    Make("-size 30x20 gradient:red-blue", dir.File("a.png"));
    std::string binary;
    uint32_t state = 99;
    // A simple generator with a fixed start value gives the same 4000 bytes on each run, so a
    // failure can be repeated. The state wraps at 32 bits, and its top byte is taken because the
    // low bits of such a generator repeat after few steps.
    for (int i = 0; i < 4000; ++i) binary.push_back(char((state = state * 1664525u + 1013904223u) >> 24));
    // The keys are spelled as QSettings writes them, with %20 for a blank. File Name Option 2 is
    // the running number, which brings the digit count in Number into play. The width has 20
    // digits and does not fit a 64-bit integer.
    const struct {
        const char* what;
        std::string ini;
    } cases[] = {
        {"empty", ""},
        {"binary", binary},
        {"huge numbers",
         "[Conversion%20Options]\nNumber=2000000000\nFile%20Name%20Option=2\nWidth=99999999999999999999\n"
         "Height=-7\nFormat=77\nBack%20Color=-1\n[Image%20Options]\nalgorithm=-3\njpeg%20quality=100000\n"},
        {"negative digits", "[Conversion%20Options]\nNumber=-2000000000\nFile%20Name%20Option=2\n"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Both folders of a case get the same number; i moves on only after the second name is
        // built.
        const std::string config = dir.File("cfg" + std::to_string(i)), out = dir.File("out" + std::to_string(i++));
        fs::create_directories(config + "/Vellorin");
        testsupport::WriteBytes(config + "/Vellorin/Lumenstack.ini", std::vector<uint8_t>(c.ini.begin(), c.ini.end()));
        // --saved makes the program read the damaged file, which XDG_CONFIG_HOME points to. HOME
        // is the temporary folder, so the settings of whoever runs the test play no part.
        auto r = testsupport::Run("env HOME=" + ShellQuote(dir.Path().string()) +
                                  " XDG_CONFIG_HOME=" + ShellQuote(config) + " " +
                                  ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " convert --saved -q -o " +
                                  ShellQuote(out) + " " + ShellQuote(dir.File("a.png")) + " </dev/null 2>&1");
        EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.output;
        // A run that failed early may not have created the folder, and directory_iterator would
        // then throw before the output is shown.
        std::vector<std::string> names = fs::exists(out) ? Listing(out) : std::vector<std::string>{};
        // Exactly one file must be there, which also makes names[0] valid. Its longest permitted
        // name is 8 + 20 + 4 = 32 characters: "NewImage", the digits and ".bmp".
        ASSERT_EQ(names.size(), 1u) << c.what << "\n" << r.output;
        // a running number is at most 20 digits, whatever the file asks for
        EXPECT_LE(names[0].size(), std::string("NewImage").size() + 20 + 4) << c.what << ": " << names[0];
        auto px = testsupport::DecodeWithPillow(out + "/" + names[0]);
        // The source's own size: the damaged width and height must not lead to a resize.
        EXPECT_EQ(px.width, 30) << c.what;
        EXPECT_EQ(px.height, 20) << c.what;
    }
}

TEST(BatchCli, ControlCharactersInNamesAreShownEscaped) {
    // Ordinary UTF-8 such as é passes unchanged, while control characters become \x and two hex
    // digits. U+009B is a control character too, stored as the bytes C2 9B, and both are escaped.
    // Its literal is split because the compiler would otherwise read the following 1 as part of
    // the hex number.
    const std::pair<std::string, std::string> cases[] = {
        {"plain/é.png", "plain/é.png"},
        {"a\x1b[2Jb.png", "a\\x1b[2Jb.png"},
        {"cr\rlf\n.png", "cr\\x0dlf\\x0a.png"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b" "1m", "c1\\xc2\\x9b1m"},
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(Printable(raw), shown) << shown;

    // The names a batch prints come out escaped.
    testsupport::TempDir dir;
    // Printed raw, this name would clear the terminal's screen and then return to the start of the
    // line, so that "fake.png" would appear alone.
    const std::string name = dir.File("x\x1b[2J\rfake.png");
    testsupport::WriteBytes(name, {'n', 'o', 't'});
    auto info = Batch("info " + ShellQuote(name));
    // Only the escape and the carriage return are looked for; line feeds belong to the program's
    // own output.
    EXPECT_EQ(info.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(info.output.find('\r'), std::string::npos);
    EXPECT_NE(info.output.find("x\\x1b[2J\\x0dfake.png"), std::string::npos) << info.output;
    // The file is no picture, so convert fails and has to name it; the error messages go through
    // the same escaping as info.
    auto convert = Batch("convert -f png -o " + ShellQuote(dir.File("out")) + " " + ShellQuote(name));
    EXPECT_EQ(convert.exitCode, 1);
    EXPECT_EQ(convert.output.find('\x1b'), std::string::npos);
    EXPECT_NE(convert.output.find("\\x1b[2J\\x0dfake.png: error"), std::string::npos) << convert.output;
}

// A batch over many megabytes starts the program once more, with the same arguments, so that
// its large blocks get huge pages: it must then do its work exactly once, and a small batch
// must not pay for a second start.
// Large pictures get huge pages from advice on their own buffers, never from starting the
// program again: a batch of large files starts once, does its work once, and runs under its
// own name (what ps, top, pgrep and killall show) with the environment it was given.
TEST(BatchCli, ABatchOfLargeFilesStartsOnceUnderItsOwnName) {
    testsupport::TempDir dir;
    Make("-size 64x48 gradient:red-blue", dir.File("small.png"));
    // A JPEG followed by 9 MB of zeros (a file a camera padded): large on disk, quick to read.
    Make("-size 64x48 gradient:green-yellow -quality 90", dir.File("large.jpg"));
    ASSERT_EQ(testsupport::Run("truncate -s +9M " + ShellQuote(dir.File("large.jpg"))).exitCode, 0);
    const std::vector<std::string> files = {"large.jpg", "small.png"};
    const std::string out = dir.File("out"), trace = dir.File("trace");
    std::string command = "cd " + ShellQuote(dir.Path().string()) +
                          " && env -u GLIBC_TUNABLES HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent "
                          // LeakSanitizer cannot work under a tracer.
                          "ASAN_OPTIONS=detect_leaks=0 strace -f -qq "
                          "-e trace=execve -e signal=none -o " + ShellQuote(trace) + " " +
                          ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " resize -f png --width 32 -o " +
                          ShellQuote(out) + " --report " + ShellQuote(out + ".json");
    for (const std::string& f : files) command += " " + f;
    auto r = testsupport::Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Said once, and each file once in the report and in the folder.
    EXPECT_EQ(r.output, std::to_string(files.size()) + " written, 0 skipped, 0 failed\n");
    for (const std::string& f : files) EXPECT_TRUE(fs::exists(out + "/" + f.substr(0, f.find('.')) + ".png"));
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(out), fs::directory_iterator())), files.size());
    auto listed = testsupport::Run("/usr/bin/python3 -c \"import json,sys; print(len(json.load(open(sys.argv[1]))['files']))\" " +
                                   ShellQuote(out + ".json"));
    EXPECT_EQ(listed.output, std::to_string(files.size()) + "\n");
    // One start, of the program by its own path.
    auto starts = testsupport::Run("grep -c 'execve(' " + ShellQuote(trace));
    EXPECT_EQ(starts.output, "1\n");
    EXPECT_EQ(testsupport::Run("grep -c '/proc/self/exe' " + ShellQuote(trace)).output, "0\n");

    // While it runs (a longer batch of the same file): its name, its program and its environment
    // at every look. The kernel keeps 15 characters of a name.
    for (int i = 0; i < 40; ++i) fs::copy_file(dir.File("large.jpg"), dir.File("many" + std::to_string(i) + ".jpg"));
    const std::string program = testsupport::BinDir() + "/lumenstack-batch";
    std::string batch = "cd " + ShellQuote(dir.Path().string()) + " && exec env -u GLIBC_TUNABLES HOME=/nonexistent " +
                        "XDG_CONFIG_HOME=/nonexistent " + ShellQuote(program) +
                        " resize -q -f png --width 32 --jobs 1 --if-exists overwrite -o " + ShellQuote(dir.File("many"));
    for (int i = 0; i < 40; ++i) batch += " many" + std::to_string(i) + ".jpg";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", batch.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int looks = 0, status = 0;
    const std::string proc = "/proc/" + std::to_string(pid);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        // Before the shell's and env's execs the process is still they; from then on it is the
        // program. Its name counts only when the program is what runs both before and after it
        // is read, or an exec between the two reads would show the old name beside the new file.
        auto running = [&] {
            std::error_code ec;
            const std::string exe = fs::read_symlink(proc + "/exe", ec).string();
            return !ec && exe == fs::canonical(program).string();
        };
        const bool before = running();
        std::ifstream commFile(proc + "/comm");
        std::string comm;
        std::getline(commFile, comm);
        if (before && running()) {
            ++looks;
            EXPECT_EQ(comm, std::string("lumenstack-batch").substr(0, 15));
            std::ifstream environ(proc + "/environ", std::ios::binary);
            const std::string entries((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
            EXPECT_EQ(entries.find("GLIBC_TUNABLES"), std::string::npos);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(looks, 0) << "the batch ended before it could be looked at";
}

TEST(BatchCli, InfoTakesADoubleDashAsTheEndOfOptions) {
    testsupport::TempDir dir;
    Make("-size 21x13 gradient:red-blue -type TrueColor", dir.File("a.png"));
    Make("-size 8x5 gradient:red-blue -type TrueColor", dir.File("-b.png"));
    Make("-size 3x2 gradient:red-blue -type TrueColor", "png24:" + dir.File("--"));
    const struct {
        std::string args;
        std::vector<std::string> lines; // the output, a line a file
        int exitCode;
    } cases[] = {
        {"-- a.png", {"a.png: 21 x 13 x 24 PNG"}, 0},
        {"-- -b.png a.png", {"-b.png: 8 x 5 x 24 PNG", "a.png: 21 x 13 x 24 PNG"}, 0},
        {"a.png -- -b.png", {"a.png: 21 x 13 x 24 PNG", "-b.png: 8 x 5 x 24 PNG"}, 0},
        {"-- --", {"--: 3 x 2 x 24 PNG"}, 0}, // after the end of options, a file named "--"
        {"--", {"lumenstack-batch: info: no file given", "Try 'lumenstack-batch info --help'."}, 2},
    };
    for (const auto& c : cases) {
        auto r = testsupport::Run("cd " + ShellQuote(dir.Path().string()) + " && " +
                                  ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " info " + c.args + " 2>&1");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
        std::string expected;
        for (const std::string& line : c.lines) expected += line + "\n";
        EXPECT_EQ(r.output, expected) << c.args;
    }
}

// Writing over the sources replaces files that exist, each of them: the help and the manual
// say that --if-exists overwrite goes with it, and without a terminal the batch says so too.
TEST(BatchCli, OverwriteSourcesNamesTheOptionThatGoesWithIt) {
    const std::string help = UsageText();
    const size_t at = help.find("  --overwrite-sources");
    ASSERT_NE(at, std::string::npos);
    const std::string entry = help.substr(at, help.find("\n  -", at + 1) - at);
    EXPECT_NE(entry.find("--if-exists overwrite"), std::string::npos) << entry;

    // The manual's options are made from the table the help is made from (the build puts them
    // into the page).
    const std::string man = ManualOptions();
    const size_t item = man.find("\\fB\\-\\-overwrite\\-sources\\fR\n");
    ASSERT_NE(item, std::string::npos);
    const std::string paragraph = man.substr(item, man.find(".TP", item) - item);
    EXPECT_NE(paragraph.find("\\-\\-if\\-exists overwrite"), std::string::npos) << paragraph;

    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("a.png"));
    auto r = Batch("resize --width 10 --overwrite-sources " + ShellQuote(dir.File("a.png")) + " </dev/null");
    EXPECT_NE(r.output.find("no terminal to ask; choose with --if-exists overwrite"), std::string::npos) << r.output;
}
