// SPDX-License-Identifier: GPL-3.0-or-later
// What a batch does when the write itself finds a file it may not replace: a target that
// appeared between the check and the write (another program, another shard writing the same
// folder), and a target the user may not write (its owner made it read-only). The first is
// forced with the writer's hook, which makes the file at the worst moment, in every way the
// engine writes a file; the second runs as a user who is not the superuser, who may write
// every file.
#include "cli/options.h"
#include "engine/imagejob.h"
#include "imaging/fileio.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

const std::vector<uint8_t> kAppeared = {'t', 'h', 'e', 'i', 'r', 's'};

void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

void RunToEnd(CImageJob& job) {
    job.Start();
    for (int i = 0; i < 120000 && !job.m_bFinished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(job.m_bFinished);
}

/// The recipe the command line makes of `args` (a command word first), with its defaults.
Recipe RecipeOf(const std::vector<std::string>& args) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    rest.push_back("x.png"); // a file, for the parser; the job gets its own list
    ParseResult parsed = ParseBatchArguments(args[0], rest, DefaultRequest(args[0]));
    EXPECT_TRUE(parsed.request) << parsed.error;
    return parsed.request ? parsed.request->recipe : Recipe{};
}

/// Removes the writer's hook however the test ends.
struct HookGuard {
    ~HookGuard() { imaging::SetBeforePublishHook({}); }
};

/// Makes a file with `bytes` at the first target named `name` the writer is about to put in
/// place, once.
void AppearAt(const std::string& name, std::vector<uint8_t> bytes, mode_t mode = 0644) {
    auto made = std::make_shared<std::atomic<bool>>(false);
    imaging::SetBeforePublishHook([name, bytes = std::move(bytes), mode, made](const std::string& target) {
        if (fs::path(target).filename() != name || made->exchange(true)) return;
        testsupport::WriteBytes(target, bytes);
        ::chmod(target.c_str(), mode);
    });
}

/// Each report as "source's title: outcome (reason)", the reason cut to the words a test looks
/// for.
std::string Outcomes(const CImageJob& job) {
    static const char* const kWords[] = {"written", "not loaded", "skipped", "step failed", "save failed", "cancelled"};
    std::string text;
    for (const FileReport& r : job.Reports()) {
        text += fs::path(r.source).stem().string() + ": " + kWords[int(r.outcome)];
        if (!r.plan.empty()) text += " [" + r.plan + "]";
        for (const char* word : {"appeared", "write-protected"})
            if (r.reason.find(word) != std::string::npos) text += std::string(" (") + word + ")";
        text += "\n";
    }
    return text;
}

} // namespace

// Under skip, stop and a question answered no, the file that appeared between the check and
// the write stays byte for byte; a yes, and overwrite, replace it. Every way the engine writes
// a file takes the rule along: none falls back to a way that would replace it.
TEST(WriteRefusals, ATargetThatAppearsWhileWritingIsReplacedOnlyWhenAllowed) {
    HookGuard guard;
    testsupport::TempDir dir;
    Make("-size 64x48 gradient:red-blue", dir.File("a.png"));
    Make("-size 64x48 gradient:lime-navy", dir.File("b.png"));
    // A camera photo of whole blocks: its EXIF travels, and a quarter turn moves its blocks.
    Make("-size 64x48 plasma: -seed 3 -quality 90", dir.File("a.jpg"));
    Make("-size 64x48 plasma: -seed 5 -quality 90", dir.File("b.jpg"));
    // Pictures large enough that their rows go from the decoder to the encoder: 8 bits a
    // channel, as a gradient is 16 to ImageMagick, and a deep one is read whole to keep them.
    fs::create_directory(dir.File("big"));
    Make("-size 1500x1000 gradient:red-blue -depth 8", dir.File("big/a.png"));
    Make("-size 1500x1000 gradient:lime-navy -depth 8", dir.File("big/b.png"));
    Make("-size 1500x1000 gradient:red-blue -quality 80", dir.File("big/a.jpg"));
    Make("-size 1500x1000 gradient:lime-navy -quality 80", dir.File("big/b.jpg"));
    auto tag = testsupport::Run("exiftool -q -overwrite_original -Make=Racecam " + ShellQuote(dir.File("a.jpg")) + " " +
                                ShellQuote(dir.File("b.jpg")) + " " + ShellQuote(dir.File("big/a.jpg")) + " " +
                                ShellQuote(dir.File("big/b.jpg")) + " 2>&1");
    ASSERT_EQ(tag.exitCode, 0) << tag.output;
    const struct {
        const char* way;
        std::vector<std::string> args;
        const char* sources; ///< their names, "a." and "b." with this
        bool streamed;       ///< the rows go from the decoder to the encoder
    } ways[] = {
        {"a whole picture's save", {"convert", "-f", "png"}, "png", false},
        {"rows passed from the decoder to the encoder", {"convert", "-f", "png"}, "big/png", true},
        {"the source's EXIF carried", {"resize", "-f", "jpg", "--width", "32"}, "jpg", false},
        {"the source's EXIF carried, row by row", {"convert", "-f", "jpg"}, "big/jpg", true},
        {"a size target met by halving the quality", {"convert", "-f", "jpg", "--max-size", "40k"}, "png", false},
        {"a lossless quarter turn", {"rotate", "-f", "jpg", "--angle", "90"}, "jpg", false},
        {"a JPEG's own code kept in JPEG XL", {"convert", "-f", "jxl", "--recompress-jpeg"}, "jpg", false},
    };
    const struct {
        const char* policy;
        OverwriteAnswer standing; ///< the answer at the start
        std::optional<OverwriteAnswer> answer; ///< to the question; none: nothing to ask
        bool replaced;
        const char* outcomes;
    } policies[] = {
        {"skip", OverwriteAnswer::None, OverwriteAnswer::Skip, false, "a: skipped (appeared)\nb: written\n"},
        {"skip for all", OverwriteAnswer::None, OverwriteAnswer::SkipForAll, false,
         "a: skipped (appeared)\nb: written\n"},
        {"stop", OverwriteAnswer::None, OverwriteAnswer::Stop, false, "a: skipped (appeared)\n"},
        {"ask, answered yes", OverwriteAnswer::None, OverwriteAnswer::Yes, true, "a: written\nb: written\n"},
        {"overwrite", OverwriteAnswer::YesForAll, std::nullopt, true, "a: written\nb: written\n"},
    };
    for (const auto& w : ways) {
        for (const auto& p : policies) {
            SCOPED_TRACE(std::string(w.way) + ", " + p.policy);
            const std::string out = dir.File("out");
            fs::remove_all(out);
            fs::create_directory(out);
            const std::string ext = "." + w.args[2];
            CImageJob job(RecipeOf(w.args));
            const fs::path sources = w.sources;
            for (const char* title : {"a.", "b."})
                job.recipe.files.push_back(dir.File((sources.parent_path() / (title + sources.filename().string())).string()));
            job.recipe.output.outputDir = out;
            job.recipe.output.workers = 1;
            job.m_overwriteAnswer = p.standing;
            std::vector<std::string> asked;
            if (p.answer)
                job.m_pfnAskOverwrite = [&asked, answer = *p.answer](const std::string& target) {
                    asked.push_back(fs::path(target).filename().string());
                    return answer;
                };
            AppearAt("a" + ext, kAppeared);
            RunToEnd(job);
            EXPECT_EQ(Outcomes(job), p.outcomes);
            // The way is the one named: a target replaced without a question is written as
            // its rows come.
            if (p.standing == OverwriteAnswer::YesForAll) EXPECT_EQ(job.RowByRowFiles(), w.streamed ? 2 : 0);
            EXPECT_EQ(asked, p.answer ? std::vector<std::string>{"a" + ext} : std::vector<std::string>{});
            const std::vector<uint8_t> now = testsupport::ReadBytes(out + "/a" + ext);
            if (p.replaced) EXPECT_TRUE(now != kAppeared) << "our output replaced it";
            else EXPECT_TRUE(now == kAppeared) << "the file that appeared is as it was";
            // Nothing is left beside the outputs: no temporary, no second name.
            size_t files = 0;
            for (const auto& e : fs::directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
            EXPECT_EQ(files, std::string(p.outcomes).find("b: written") != std::string::npos ? 2u : 1u);
        }
    }
}

namespace {

/// The user the write-protection cases run as: the superuser may write every file, and is
/// never asked (as rm never asks it).
uid_t TestUser() { return geteuid() == 0 ? testsupport::kOtherUserA : geteuid(); }
gid_t TestGroup() { return geteuid() == 0 ? testsupport::kOtherUserA : getegid(); }

/// Gives the folder and everything in it to the test user; false when it cannot.
bool GiveToTestUser(const fs::path& root) {
    if (geteuid() != 0) return true;
    bool given = ::chown(root.c_str(), TestUser(), TestGroup()) == 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        given = given && ::lchown(e.path().c_str(), TestUser(), TestGroup()) == 0;
    return given;
}

} // namespace

// A target its owner made read-only is asked about even under Yes for All, in list order
// before the write; a target that appears read-only while the file is written is asked about
// as it appears (both questions, in turn). A yes replaces it and keeps its mode; anything else,
// or no one to ask, keeps it byte for byte.
TEST(WriteRefusals, AWriteProtectedTargetIsReplacedOnlyOnAYes) {
    HookGuard guard;
    testsupport::TempDir dir;
    Make("-size 40x30 xc:red", dir.File("a.png"));
    Make("-size 40x30 xc:blue", dir.File("b.png"));
    const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
    const struct {
        const char* what;
        std::vector<const char*> protectedTargets; ///< there, mode 0444, before the batch
        bool appears;                              ///< a.png appears, mode 0444, as it is written
        bool plan;                                 ///< a dry run
        OverwriteAnswer standing;
        /// The answers to "it exists" and "it is write-protected"; none: no one asks that.
        std::optional<OverwriteAnswer> exists, guarded;
        const char* questions;
        const char* outcomes;
        bool aReplaced;
    } cases[] = {
        {"yes", {"a.png"}, false, false, OverwriteAnswer::YesForAll, std::nullopt, OverwriteAnswer::Yes,
         "protected a.png\n", "a: written\nb: written\n", true},
        {"skip", {"a.png"}, false, false, OverwriteAnswer::YesForAll, std::nullopt, OverwriteAnswer::Skip,
         "protected a.png\n", "a: skipped (write-protected)\nb: written\n", false},
        {"skip for all goes on", {"a.png"}, false, false, OverwriteAnswer::YesForAll, std::nullopt,
         OverwriteAnswer::SkipForAll, "protected a.png\n", "a: skipped (write-protected)\nb: written\n", false},
        {"stop ends the batch", {"a.png"}, false, false, OverwriteAnswer::YesForAll, std::nullopt,
         OverwriteAnswer::Stop, "protected a.png\n", "a: skipped (write-protected)\n", false},
        {"no one to ask", {"a.png"}, false, false, OverwriteAnswer::YesForAll, std::nullopt, std::nullopt, "",
         "a: skipped (write-protected)\nb: written\n", false},
        {"asked after it exists", {"a.png"}, false, false, OverwriteAnswer::None, OverwriteAnswer::Yes, OverwriteAnswer::Yes,
         "exists a.png\nprotected a.png\n", "a: written\nb: written\n", true},
        {"yes for all asks once", {"a.png", "b.png"}, false, false, OverwriteAnswer::YesForAll, std::nullopt,
         OverwriteAnswer::YesForAll, "protected a.png\n", "a: written\nb: written\n", true},
        {"appears while written, yes to both", {}, true, false, OverwriteAnswer::None, OverwriteAnswer::Yes,
         OverwriteAnswer::Yes, "exists a.png\nprotected a.png\n", "a: written\nb: written\n", true},
        {"appears while written, yes, then skip", {}, true, false, OverwriteAnswer::None, OverwriteAnswer::Yes,
         OverwriteAnswer::Skip, "exists a.png\nprotected a.png\n", "a: skipped (write-protected)\nb: written\n",
         false},
        {"appears while written, yes, then skip for all", {}, true, false, OverwriteAnswer::None, OverwriteAnswer::Yes,
         OverwriteAnswer::SkipForAll, "exists a.png\nprotected a.png\n", "a: skipped (write-protected)\nb: written\n",
         false},
        {"appears while written, yes, then stop", {}, true, false, OverwriteAnswer::None, OverwriteAnswer::Yes,
         OverwriteAnswer::Stop, "exists a.png\nprotected a.png\n", "a: skipped (write-protected)\n", false},
        {"appears while written, skip", {}, true, false, OverwriteAnswer::None, OverwriteAnswer::Skip, OverwriteAnswer::Yes,
         "exists a.png\n", "a: skipped (appeared)\nb: written\n", false},
        {"a plan says the question would come", {"a.png"}, false, true, OverwriteAnswer::YesForAll, std::nullopt,
         std::nullopt, "", "a: written [ask]\nb: written [write]\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir.File("out");
        fs::remove_all(out);
        fs::create_directory(out);
        for (const char* name : c.protectedTargets) {
            testsupport::WriteBytes((out / name).string(), kOld);
            ASSERT_EQ(::chmod((out / name).c_str(), 0444), 0);
        }
        ASSERT_TRUE(GiveToTestUser(dir.Path()));
        // Run as the test user in a child; what it saw comes back through a file.
        const std::string log = (out / ".log").string();
        const int status = testsupport::AsUser(TestUser(), TestGroup(), [&] {
            CImageJob job(ConvertRecipe());
            job.recipe.files = {dir.File("a.png"), dir.File("b.png")};
            job.recipe.output.outputDir = out.string();
            job.recipe.output.workers = 1;
            jobsupport::SetFormat(job, imaging::kFormatPng);
            job.m_dryRun = c.plan;
            job.m_overwriteAnswer = c.standing;
            std::string questions;
            std::mutex lock;
            auto asker = [&](const char* kind, OverwriteAnswer answer) {
                return [&questions, &lock, kind, answer](const std::string& target) {
                    std::lock_guard<std::mutex> hold(lock);
                    questions += std::string(kind) + " " + fs::path(target).filename().string() + "\n";
                    return answer;
                };
            };
            if (c.exists) job.m_pfnAskOverwrite = asker("exists", *c.exists);
            if (c.guarded) job.m_pfnAskWriteProtected = asker("protected", *c.guarded);
            if (c.appears) AppearAt("a.png", kOld, 0444);
            job.Start();
            while (!job.m_bFinished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::ofstream(log) << questions << "--\n" << Outcomes(job);
            return 0;
        });
        ASSERT_EQ(status, 0);
        std::ifstream in(log);
        std::stringstream seen;
        seen << in.rdbuf();
        EXPECT_EQ(seen.str(), std::string(c.questions) + "--\n" + c.outcomes);
        const std::string a = (out / "a.png").string();
        if (c.aReplaced) {
            EXPECT_EQ(testsupport::DecodeWithPillow(a).width, 40) << "our output replaced it";
            struct stat st {};
            ASSERT_EQ(::stat(a.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0444u) << "it stays write-protected";
        } else {
            EXPECT_EQ(testsupport::ReadBytes(a), kOld) << "the write-protected file is as it was";
        }
    }
}

namespace {

/// Runs lumenstack-batch with `args` on a pseudo-terminal, as `uid` when the test is the
/// superuser's, answering each question it puts with the next letter of `answers`. Gives
/// what the terminal showed, then "questions N" and "exit N" lines.
testsupport::CommandResult BatchOnTerminal(const std::vector<std::string>& args, const std::string& answers) {
    // The parent keeps the terminal's other end open until the program has ended, so that
    // nothing it wrote is lost.
    static const char* const kScript = R"(
import fcntl, os, select, sys, termios
uid, answers, argv = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
master, slave = os.openpty()
pid = os.fork()
if pid == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    if os.geteuid() == 0:
        os.fchown(slave, uid, -1)
        os.setgroups([])
        os.setgid(uid)
        os.setuid(uid)
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    os.execv(argv[0], argv)
seen, asked, status = b'', 0, None
while status is None:
    if select.select([master], [], [], 0.1)[0]:
        seen += os.read(master, 4096)
    while seen.count(b'[n]: ') > asked:
        os.write(master, (answers[asked] if asked < len(answers) else 'n').encode() + b'\n')
        asked += 1
    done, st = os.waitpid(pid, os.WNOHANG)
    if done:
        status = st
while select.select([master], [], [], 0.2)[0]:
    seen += os.read(master, 4096)
sys.stdout.write(seen.decode('utf-8', 'replace'))
print('\nquestions', asked)
print('exit', os.waitstatus_to_exitcode(status))
)";
    std::string line = "env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent timeout 120 /usr/bin/python3 -c " +
                       ShellQuote(kScript) + " " + std::to_string(TestUser()) + " " + ShellQuote(answers) + " " +
                       ShellQuote(testsupport::BinDir() + "/lumenstack-batch");
    for (const std::string& a : args) line += " " + ShellQuote(a);
    return testsupport::Run(line + " 2>&1");
}

/// Runs lumenstack-batch with `args` without a terminal (setsid leaves it none), as the test
/// user.
testsupport::CommandResult BatchWithoutTerminal(const std::vector<std::string>& args) {
    std::string line = "setsid -w ";
    if (geteuid() == 0)
        line += "setpriv --reuid=" + std::to_string(TestUser()) + " --regid=" + std::to_string(TestGroup()) +
                " --clear-groups ";
    line += "env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent " + ShellQuote(testsupport::BinDir() + "/lumenstack-batch");
    for (const std::string& a : args) line += " " + ShellQuote(a);
    return testsupport::Run(line + " </dev/null 2>&1");
}

} // namespace

// Writing over the sources, a source its owner made read-only is asked about on the terminal,
// even with --if-exists overwrite, as rm asks: replaced on yes (still read-only), kept on
// anything else and without a terminal, which the batch names.
TEST(WriteRefusals, AWriteProtectedSourceIsAskedAboutBeforeItIsWrittenOver) {
    testsupport::TempDir dir;
    const std::string photo = dir.File("photo.png");
    const struct {
        const char* what;
        std::vector<std::string> options;
        bool terminal;
        const char* answers;
        std::vector<const char*> said; ///< in this order
        const char* questions;
        bool replaced;
    } cases[] = {
        {"overwrite, answered yes", {"--if-exists", "overwrite"}, true, "y", {"is write-protected"}, "questions 1",
         true},
        {"overwrite, answered skip", {"--if-exists", "overwrite"}, true, "s", {"is write-protected"}, "questions 1",
         false},
        {"asked, yes to both questions", {}, true, "yy", {"already exists", "is write-protected"}, "questions 2", true},
        {"asked, yes, then skip for all", {}, true, "yn", {"already exists", "is write-protected"}, "questions 2",
         false},
        {"overwrite, no terminal", {"--if-exists", "overwrite"}, false, "",
         {"is write-protected and there is no terminal to ask"}, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(photo);
        Make("-size 40x30 xc:red", photo);
        ASSERT_EQ(::chmod(photo.c_str(), 0444), 0);
        ASSERT_TRUE(GiveToTestUser(dir.Path()));
        const std::vector<uint8_t> before = testsupport::ReadBytes(photo);
        std::vector<std::string> args = {"resize", "--width", "20", "--overwrite-sources"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(photo);
        const auto r = c.terminal ? BatchOnTerminal(args, c.answers) : BatchWithoutTerminal(args);
        size_t at = 0;
        for (const char* text : c.said) {
            at = r.output.find(text, at);
            EXPECT_NE(at, std::string::npos) << text << "\n" << r.output;
        }
        if (c.questions) EXPECT_NE(r.output.find(c.questions), std::string::npos) << r.output;
        // A file skipped on purpose is no failure.
        if (c.terminal) EXPECT_NE(r.output.find("\nexit 0"), std::string::npos) << r.output;
        else EXPECT_EQ(r.exitCode, 0) << r.output;
        if (c.replaced) {
            EXPECT_EQ(testsupport::DecodeWithPillow(photo).width, 20) << r.output;
            struct stat st {};
            ASSERT_EQ(::stat(photo.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0444u) << "it stays write-protected";
        } else {
            EXPECT_TRUE(testsupport::ReadBytes(photo) == before) << "the source is as it was\n" << r.output;
        }
    }
}

// A source that is a link is written through to the photo it leads to, and the file's record
// says so.
TEST(WriteRefusals, ALinkedSourceWrittenThroughIsNamedInTheReport) {
    testsupport::TempDir dir;
    fs::create_directories(dir.File("photos"));
    fs::create_directories(dir.File("album"));
    Make("-size 40x30 xc:red", dir.File("photos/real.png"));
    fs::create_symlink("../photos/real.png", dir.File("album/link.png"));
    const std::string report = dir.File("report.json");
    auto r = testsupport::Batch("resize -q --overwrite-sources --if-exists overwrite --width 20 --report " +
                                ShellQuote(report) + " " + ShellQuote(dir.File("album/link.png")));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("warning: written through the link"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::DecodeWithPillow(dir.File("photos/real.png")).width, 20);
    const std::vector<uint8_t> bytes = testsupport::ReadBytes(report);
    const std::string text(bytes.begin(), bytes.end());
    const size_t warnings = text.find("\"warnings\": [\"");
    ASSERT_NE(warnings, std::string::npos) << text;
    EXPECT_NE(text.find("written through the link", warnings), std::string::npos) << text;
    EXPECT_NE(text.find("real.png", warnings), std::string::npos) << "it names the photo written\n" << text;
}
