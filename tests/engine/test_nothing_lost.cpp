// SPDX-License-Identifier: GPL-3.0-or-later
// Nothing a source holds is lost without a word: each part of it an output cannot keep
// (frames, pages, depth, CMYK colours, transparency, a colour profile) is a warning in the
// command line's output and in the report; and --overwrite-sources never replaces a source with
// less than it held, nor one that was read damaged or changed after it was read.
#include "support/jobsupport.h"
#include "support/testsupport.h"

#include "engine/pathimage.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <lcms2.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

/// Makes a fixture with ImageMagick (the real one, not a stand-in on the PATH).
void Magick(const std::string& args) {
    const auto r = testsupport::Run("/usr/bin/convert " + args + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << args << "\n" << r.output;
}

/// The fixtures the cases name, made once in `dir`.
void MakeSources(const testsupport::TempDir& dir) {
    Magick("-delay 10 -loop 0 -size 30x20 xc:red xc:lime xc:blue " + ShellQuote(dir.File("anim.gif")));
    Magick("-size 30x20 xc:red xc:lime xc:blue -depth 8 " + ShellQuote(dir.File("pages.tif")));
    Magick("-size 30x20 gradient:red-blue -depth 16 " + ShellQuote(dir.File("deep.png")));
    Magick("-size 30x20 gradient:red-blue -depth 16 " + ShellQuote(dir.File("deep.tif")));
    Magick("-size 30x20 xc:orange -colorspace CMYK " + ShellQuote(dir.File("cmyk.jpg")));
    Magick("-size 30x20 xc:none -fill red -draw 'rectangle 5,5 20,15' " + ShellQuote(dir.File("clear.png")));
    Magick("-size 30x20 xc:red -alpha on -channel A -evaluate set 100% +channel PNG32:" +
           ShellQuote(dir.File("opaque.png")));
    Magick("-size 30x20 plasma: " + ShellQuote(dir.File("photo.jpg")));
}

/// Runs lumenstack-batch and gives its output and each file's record of the report: outcome,
/// warnings joined by " | ", reason.
struct Outcome {
    testsupport::CommandResult run;
    std::vector<std::string> records;
};

Outcome RunBatch(const testsupport::TempDir& dir, const std::string& args) {
    Outcome o;
    const std::string report = dir.File("report.json");
    fs::remove(report);
    o.run = testsupport::Batch(args + " --report " + ShellQuote(report));
    const auto r = testsupport::Run(
        "/usr/bin/python3 -c " +
        ShellQuote("import json,sys\n"
                   "for f in json.load(open(sys.argv[1]))['files']:\n"
                   "  print(f['outcome'] + '\\t' + ' | '.join(f['warnings']) + '\\t' + (f['reason'] or ''))") +
        " " + ShellQuote(report));
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) o.records.push_back(line);
    return o;
}

} // namespace

TEST(NothingLost, EveryLossIsAWarningInTheOutputAndTheReport) {
    testsupport::TempDir dir;
    MakeSources(dir);
    struct Case {
        const char* source;
        const char* options;
        const char* warning; ///< the loss told; "" for none at all
    };
    const Case cases[] = {
        {"anim.gif", "-f png", "animation: 3 frames, the first kept"},
        {"anim.gif", "-f jpg", "animation: 3 frames, the first kept"},
        {"anim.gif", "-f gif", ""},
        {"anim.gif", "-f webp", ""},
        {"anim.gif", "-f png --frames first", ""}, // asked for
        {"pages.tif", "-f png", "pages: 3, the first kept"},
        {"pages.tif", "-f tif", ""},
        {"pages.tif", "-f png --page 2", ""},
        {"cmyk.jpg", "-f jpg", "colour model: CMYK made RGB"},
        {"cmyk.jpg", "-f png", "colour model: CMYK made RGB"},
        {"clear.png", "-f jpg", "alpha: the transparency is dropped (JPEG holds none)"},
        {"clear.png", "-f bmp", "alpha: the transparency is dropped (BMP holds none)"},
        {"clear.png", "-f png", ""},
        {"clear.png", "-f webp", ""},
        {"opaque.png", "-f jpg", ""}, // an alpha plane that is opaque everywhere hides nothing
        {"deep.png", "-f jpg", ""},   // an 8-bit format is the user's own choice
        {"photo.jpg", "-f png", ""},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.source) + " " + c.options;
        SCOPED_TRACE(what);
        fs::remove_all(dir.File("out"));
        const Outcome o = RunBatch(dir, "convert -q " + std::string(c.options) + " -o " + ShellQuote(dir.File("out")) +
                                            " " + ShellQuote(dir.File(c.source)));
        EXPECT_EQ(o.run.exitCode, 0) << o.run.output;
        ASSERT_EQ(o.records.size(), 1u) << o.run.output;
        const std::string& record = o.records[0];
        EXPECT_EQ(record.substr(0, 8), "written\t") << record;
        if (*c.warning) {
            EXPECT_NE(record.find(c.warning), std::string::npos) << record;
            EXPECT_NE(o.run.output.find(std::string("warning: ") + c.warning), std::string::npos) << o.run.output;
        } else {
            // Nothing lost: no warning at all (these sources are whole and plain).
            EXPECT_EQ(record, "written\t\t") << record;
        }
    }
}

TEST(NothingLost, AProfileConvertedForAFormatWithoutOneIsSaid) {
    testsupport::TempDir dir;
    // A JPEG with a colour profile (sRGB's own, made by Little CMS).
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(srgb, nullptr, &size);
    std::vector<uint8_t> icc(size);
    cmsSaveProfileToMem(srgb, icc.data(), &size);
    cmsCloseProfile(srgb);
    testsupport::WriteBytes(dir.File("p.icc"), icc);
    Magick("-size 30x20 plasma: " + ShellQuote(dir.File("q.jpg")));
    auto put = testsupport::Run("exiftool -q -overwrite_original '-ICC_Profile<=" + dir.File("p.icc") + "' " +
                                ShellQuote(dir.File("q.jpg")));
    ASSERT_EQ(put.exitCode, 0) << put.output;
    struct Case {
        const char* options;
        const char* warning;
    };
    const Case cases[] = {
        {"-f bmp", "colour profile: converted to sRGB (BMP holds none)"},
        {"-f png", ""},
        {"-f png --srgb", ""}, // asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove_all(dir.File("out"));
        const Outcome o = RunBatch(dir, "convert -q " + std::string(c.options) + " -o " + ShellQuote(dir.File("out")) +
                                            " " + ShellQuote(dir.File("q.jpg")));
        ASSERT_EQ(o.records.size(), 1u) << o.run.output;
        if (*c.warning)
            EXPECT_NE(o.records[0].find(c.warning), std::string::npos) << o.records[0];
        else
            EXPECT_EQ(o.records[0], "written\t\t");
    }
}

TEST(NothingLost, WritingOverASourceThatWouldLoseSomethingFailsAndLeavesItAsItWas) {
    testsupport::TempDir dir;
    MakeSources(dir);
    // A 32-bit BMP with alpha (the BMP writer keeps none); a JPEG with XMP, IPTC and a comment;
    // a GIF named as a PNG (written as a PNG over it: a still format); JPEG and GIF cut short.
    Magick("-size 30x20 xc:none -fill red -draw 'rectangle 5,5 20,15' -define bmp:format=bmp4 " +
           ShellQuote(dir.File("clear.bmp")));
    fs::copy_file(dir.File("photo.jpg"), dir.File("tagged.jpg"));
    auto tag = testsupport::Run("exiftool -q -overwrite_original -XMP-dc:Creator=Ann -IPTC:Keywords=kite "
                                "-Comment=hello " +
                                ShellQuote(dir.File("tagged.jpg")));
    ASSERT_EQ(tag.exitCode, 0) << tag.output;
    fs::copy_file(dir.File("anim.gif"), dir.File("animgif.png"));
    Magick("-size 64x48 plasma: -quality 90 " + ShellQuote(dir.File("whole.jpg")));
    auto bytes = testsupport::ReadBytes(dir.File("whole.jpg"));
    bytes.resize(bytes.size() * 2 / 3);
    testsupport::WriteBytes(dir.File("cut.jpg"), bytes);
    Magick("-size 64x48 plasma: " + ShellQuote(dir.File("whole.gif")));
    bytes = testsupport::ReadBytes(dir.File("whole.gif"));
    bytes.resize(bytes.size() * 2 / 3);
    testsupport::WriteBytes(dir.File("cut.gif"), bytes);

    struct Case {
        const char* source;
        const char* options;
        const char* reason;
    };
    const Case cases[] = {
        {"anim.gif", "convert --frames first", "the output would lose animation: 3 frames, the first kept"},
        {"animgif.png", "convert", "the output would lose animation: 3 frames, the first kept"},
        {"pages.tif", "convert --page 2", "the output would lose pages: 3, page 2 kept"},
        // Every step keeps 16 bits; an 8-bit format written over a 16-bit file would not.
        {"deep.tif", "convert -f jpg", "the output would lose depth: 16 bits a channel, 8 kept"},
        {"cmyk.jpg", "resize --width 20", "the output would lose colour model: CMYK made RGB"},
        {"cmyk.jpg", "rotate --angle 45", "the output would lose colour model: CMYK made RGB"},
        {"clear.bmp", "rotate --angle 180", "the output would lose alpha: the transparency is dropped (BMP holds none)"},
        // XMP and IPTC are carried; a JPEG's comment is not.
        {"tagged.jpg", "resize --width 20", "the output would lose its comment"},
        {"cut.jpg", "resize --width 20", "it was not read whole (JPEG data cut short"},
        // A turn of the JPEG's own code would carry the damage on unseen: it is decoded, and refused.
        {"cut.jpg", "rotate --angle 90", "it was not read whole (JPEG data cut short"},
        {"cut.gif", "rotate --angle 180", "it was not read whole (GIF data cut short"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.source) + " " + c.options;
        SCOPED_TRACE(what);
        const auto before = testsupport::ReadBytes(dir.File(c.source));
        const Outcome o = RunBatch(dir, std::string(c.options) + " -q --overwrite-sources --if-exists overwrite " +
                                            ShellQuote(dir.File(c.source)));
        EXPECT_EQ(o.run.exitCode, 1) << o.run.output;
        ASSERT_EQ(o.records.size(), 1u) << o.run.output;
        EXPECT_EQ(o.records[0].substr(0, 12), "save_failed\t") << o.records[0];
        EXPECT_NE(o.records[0].find(c.reason), std::string::npos) << o.records[0];
        EXPECT_NE(o.run.output.find(c.reason), std::string::npos) << o.run.output;
        EXPECT_EQ(testsupport::ReadBytes(dir.File(c.source)), before) << "the source is as it was";
    }
    // No leftovers beside the sources (a temporary of a refused write).
    for (const auto& e : fs::directory_iterator(dir.Path()))
        EXPECT_NE(e.path().filename().string().rfind(".lumenstack", 0), 0u) << e.path();
}

TEST(NothingLost, WritingOverASourceThatKeepsEverythingStillWorks) {
    testsupport::TempDir dir;
    MakeSources(dir);
    // Whole blocks of the JPEG's code, so that it can be turned without decoding.
    Magick("-size 64x48 plasma: -sampling-factor 2x2 " + ShellQuote(dir.File("xmp.jpg")));
    auto tag = testsupport::Run("exiftool -q -overwrite_original -XMP-dc:Creator=Ann " + ShellQuote(dir.File("xmp.jpg")));
    ASSERT_EQ(tag.exitCode, 0) << tag.output;
    fs::copy_file(dir.File("photo.jpg"), dir.File("tagged.jpg"));
    tag = testsupport::Run("exiftool -q -overwrite_original -XMP-dc:Creator=Bo -IPTC:Keywords=kite " +
                           ShellQuote(dir.File("tagged.jpg")));
    ASSERT_EQ(tag.exitCode, 0) << tag.output;
    struct Case {
        const char* source;
        const char* options;
    };
    const Case cases[] = {
        {"photo.jpg", "resize --width 20"},
        {"anim.gif", "resize --width 20"},      // every frame kept
        {"pages.tif", "rotate --angle 90"},     // every page kept
        {"clear.png", "rotate --angle 30"},     // transparency kept
        {"xmp.jpg", "rotate --angle 90"},       // the JPEG's own code turned, every marker kept
        {"tagged.jpg", "resize --width 20"},    // decoded and encoded, its XMP and IPTC carried
        {"deep.tif", "process --unsharp 1,0.5"}, // sharpened at 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.options);
        const auto before = testsupport::ReadBytes(dir.File(c.source));
        const Outcome o = RunBatch(dir, std::string(c.options) + " -q --overwrite-sources --if-exists overwrite " +
                                            ShellQuote(dir.File(c.source)));
        EXPECT_EQ(o.run.exitCode, 0) << o.run.output;
        ASSERT_EQ(o.records.size(), 1u);
        EXPECT_EQ(o.records[0].substr(0, 8), "written\t") << o.records[0];
        EXPECT_NE(testsupport::ReadBytes(dir.File(c.source)), before) << "the source was written over";
    }
    const auto creator = testsupport::Run("exiftool -s3 -XMP-dc:Creator " + ShellQuote(dir.File("xmp.jpg")));
    EXPECT_EQ(creator.output, "Ann\n");
    const auto tagged = testsupport::Run("exiftool -s3 -XMP-dc:Creator -IPTC:Keywords " + ShellQuote(dir.File("tagged.jpg")));
    EXPECT_EQ(tagged.output, "Bo\nkite\n");
    const auto frames = testsupport::Run("/usr/bin/identify -format '%w' " + ShellQuote(dir.File("anim.gif")));
    EXPECT_EQ(frames.output, "202020");
    const auto pages = testsupport::Run("/usr/bin/identify -format '%wx%h,' " + ShellQuote(dir.File("pages.tif")));
    EXPECT_EQ(pages.output, "20x30,20x30,20x30,");
    const auto depth = testsupport::Run("/usr/bin/identify -format '%z' " + ShellQuote(dir.File("deep.tif")));
    EXPECT_EQ(depth.output, "16");
}

TEST(NothingLost, ASourceChangedAfterItWasReadIsNotWrittenOver) {
    testsupport::TempDir dir;
    Magick("-size 64x48 plasma: " + ShellQuote(dir.File("growing.jpg")));
    Magick("-size 64x48 plasma: " + ShellQuote(dir.File("steady.jpg")));
    CImageJob job(RotateRecipe());
    jobsupport::Turn(job).common.angle = 30;
    job.recipe.files = {dir.File("growing.jpg"), dir.File("steady.jpg")};
    job.recipe.output.overSources = true;
    jobsupport::OneAtATime(job);
    std::vector<uint8_t> grown;
    // The question about the existing target comes after the file was read and turned, before
    // it is written: a copy still coming in adds its next bytes meanwhile.
    job.m_pfnAskOverwrite = [&](const std::string& target) {
        if (target == dir.File("growing.jpg")) {
            std::ofstream(target, std::ios::binary | std::ios::app) << "more bytes";
            grown = testsupport::ReadBytes(target);
        }
        return OverwriteAnswer::Yes;
    };
    const auto steady = testsupport::ReadBytes(dir.File("steady.jpg"));
    job.Run();
    ASSERT_EQ(job.Reports().size(), 2u);
    EXPECT_EQ(job.Reports()[0].outcome, FileReport::Outcome::SaveFailed);
    EXPECT_EQ(job.Reports()[0].reason, "kept the source as it is: it changed on disk after it was read");
    EXPECT_EQ(testsupport::ReadBytes(dir.File("growing.jpg")), grown);
    EXPECT_EQ(job.Reports()[1].outcome, FileReport::Outcome::Written) << job.Reports()[1].reason;
    EXPECT_NE(testsupport::ReadBytes(dir.File("steady.jpg")), steady);
}

// The same from the command line: on a terminal each source is asked about after it was read,
// and a copy still coming in grows meanwhile. The file fails with the reason, the batch exits
// 1, and the grown file is as it grew; the other one is written over.
TEST(NothingLost, AFileAppendedToWhileTheCommandLineRunsIsNotWrittenOver) {
    testsupport::TempDir dir;
    Magick("-size 64x48 plasma: " + ShellQuote(dir.File("growing.jpg")));
    Magick("-size 64x48 plasma: " + ShellQuote(dir.File("steady.jpg")));
    // Answers each question with yes, after adding bytes to the file it names when that is
    // the growing one.
    static const char* const kDriver = R"(
import fcntl, os, select, sys, termios
grow, argv = sys.argv[1], sys.argv[2:]
master, slave = os.openpty()
pid = os.fork()
if pid == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    os.execv(argv[0], argv)
os.close(slave)
seen, asked, grown = b'', 0, False
while True:
    try:
        if not select.select([master], [], [], 60)[0]:
            break
        data = os.read(master, 4096)
    except OSError:
        break
    if not data:
        break
    seen += data
    questions = seen.split(b'[n]: ')
    while len(questions) - 1 > asked:
        # The question's own words name the file (the progress line names others too).
        if not grown and b'The file ' + grow.encode() + b' already exists' in questions[asked]:
            with open(grow, 'ab') as f:
                f.write(b'more bytes')
            grown = True
        os.write(master, b'y\n')
        asked += 1
status = os.waitpid(pid, 0)[1]
sys.stdout.write(seen.decode('utf-8', 'replace'))
print('\nexit', os.waitstatus_to_exitcode(status))
)";
    const auto steady = testsupport::ReadBytes(dir.File("steady.jpg"));
    auto grown = testsupport::ReadBytes(dir.File("growing.jpg"));
    for (char c : std::string("more bytes")) grown.push_back(uint8_t(c));
    const auto r = testsupport::Run(
        "env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent timeout 120 /usr/bin/python3 -c " + ShellQuote(kDriver) + " " +
        ShellQuote(dir.File("growing.jpg")) + " " + ShellQuote(testsupport::BinDir() + "/lumenstack-batch") +
        " rotate --angle 30 --overwrite-sources " + ShellQuote(dir.File("growing.jpg")) + " " +
        ShellQuote(dir.File("steady.jpg")) + " 2>&1");
    EXPECT_NE(r.output.find("growing.jpg: error: cannot write " + dir.File("growing.jpg") +
                            ": kept the source as it is: it changed on disk after it was read"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\nexit 1"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::ReadBytes(dir.File("growing.jpg")), grown);
    EXPECT_NE(testsupport::ReadBytes(dir.File("steady.jpg")), steady);
}
