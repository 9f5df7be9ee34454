// SPDX-License-Identifier: GPL-3.0-or-later
// lumenstack-batch --report and --shard: the record of every source, read back by Python's
// json module and checked against docs/report.schema.json (tests/tools/check_report.py), and
// the shares of one list split over several runners.
#include "support/testsupport.h"

#include "cli/report.h"
#include "cli/stdstreams.h"
#include "imaging/fileio.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

using testsupport::ShellQuote;

namespace {

const std::string kEnv = "env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent ";

std::string Program() { return testsupport::BinDir() + "/lumenstack-batch"; }

testsupport::CommandResult Batch(const std::string& args) {
    return testsupport::Run(kEnv + ShellQuote(Program()) + " " + args + " </dev/null 2>&1");
}

void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

std::string FromHex(const std::string& hex) {
    if (hex == "-") return {};
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct Record {
    std::string source, outcome, target, reason;
    long long inBytes = 0, inWidth = 0, inHeight = 0, outBytes = 0, outWidth = 0, outHeight = 0;
    int warnings = 0;
};

struct Report {
    std::string error; ///< non-empty when the report is missing, no JSON, or breaks the schema
    bool cancelled = false;
    int shardIndex = 0, shardCount = 0;
    std::string command;
    std::vector<Record> files;

    const Record* Find(const std::string& source) const {
        for (const Record& r : files)
            if (r.source == source) return &r;
        return nullptr;
    }
};

/// The report at `path` as Python reads it, after the schema check.
Report ReadReport(const std::string& path) {
    Report report;
    auto r = testsupport::Run("/usr/bin/python3 " + ShellQuote(testsupport::SourceDir() + "/tests/tools/check_report.py") +
                              " " + ShellQuote(testsupport::SourceDir() + "/docs/report.schema.json") + " " +
                              ShellQuote(path) + " 2>&1");
    if (r.exitCode != 0) {
        report.error = r.output.empty() ? "check_report.py failed" : r.output;
        return report;
    }
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "run") {
            words >> report.cancelled >> report.shardIndex >> report.shardCount >> report.command;
        } else if (kind == "file") {
            Record f;
            std::string source, target, reason;
            words >> source >> f.outcome >> target >> f.inBytes >> f.inWidth >> f.inHeight >> f.outBytes >> f.outWidth >>
                f.outHeight >> f.warnings >> reason;
            f.source = FromHex(source);
            f.target = FromHex(target);
            f.reason = FromHex(reason);
            report.files.push_back(f);
        }
    }
    return report;
}

} // namespace

// One batch with every outcome a file can have, and names no JSON string can hold as they are.
TEST(BatchReport, RecordsEverySourceWithItsOutcomeAndSizes) {
    testsupport::TempDir dir;
    const std::string out = dir.File("out");
    fs::create_directory(out);
    // --width 30000 makes the strips 30000 x 60; the tall one would be 3,000,000 rows high,
    // past the limit of a side, so its size step fails.
    Make("-size 1500x3 gradient:red-blue", "PNG24:" + dir.File("wide.png"));
    Make("-size 3x300 gradient:red-blue", dir.File("tall.png"));
    testsupport::WriteBytes(dir.File("broken.png"), {0x89, 'P', 'N'});
    for (const char* copy : {"kept.png", "dup.png", "dup.gif"}) fs::copy_file(dir.File("wide.png"), dir.File(copy));
    fs::copy_file(dir.File("wide.png"), out + "/self.png");
    testsupport::WriteBytes(out + "/kept.png", {'o', 'l', 'd'});
    // quote, backslash, a control character, a byte that is never UTF-8 and a cut-off sequence
    const std::string oddName = dir.File("q\"\\\x01\xff-\xe2\x82.png");
    fs::copy_file(dir.File("wide.png"), oddName);
    const std::string report = dir.File("report.json");

    const std::vector<std::string> sources = {dir.File("wide.png"),   dir.File("tall.png"), dir.File("broken.png"),
                                              dir.File("kept.png"),   out + "/self.png",    dir.File("dup.png"),
                                              dir.File("dup.gif"),    oddName,              dir.File("nothere.png")};
    std::string args = "resize -q -f png --width 30000 --if-exists skip -o " + ShellQuote(out) + " --report " + ShellQuote(report);
    for (const std::string& s : sources) args += " " + ShellQuote(s);
    auto run = Batch(args);
    EXPECT_EQ(run.exitCode, 1) << run.output;

    const Report r = ReadReport(report);
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.command, "resize");
    EXPECT_EQ(r.shardIndex, 1);
    EXPECT_EQ(r.shardCount, 1);
    // one record a source, in the order given, the path that is not there last
    ASSERT_EQ(r.files.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(r.files[i].source, sources[i]) << i;

    const struct {
        std::string source;
        const char* outcome;
        std::string target; ///< "" for none
        int warnings;
        int inWidth, inHeight; ///< -1 when the file cannot be read
    } expected[] = {
        {dir.File("wide.png"), "written", out + "/wide.png", 0, 1500, 3},
        {dir.File("tall.png"), "step_failed", "", 0, 3, 300},
        {dir.File("broken.png"), "not_loaded", "", 0, -1, -1},
        {dir.File("kept.png"), "skipped", out + "/kept.png", 0, 1500, 3},
        {out + "/self.png", "save_failed", out + "/self.png", 0, 1500, 3},
        {dir.File("dup.png"), "written", out + "/dup.png", 0, 1500, 3},
        {dir.File("dup.gif"), "written", out + "/dup (2).png", 1, 1500, 3},
        {oddName, "written", out + "/q\"\\\x01\xff-\xe2\x82.png", 0, 1500, 3},
        {dir.File("nothere.png"), "not_loaded", "", 0, -1, -1},
    };
    for (const auto& e : expected) {
        const Record* f = r.Find(e.source);
        ASSERT_NE(f, nullptr) << e.source;
        EXPECT_EQ(f->outcome, e.outcome) << e.source;
        EXPECT_EQ(f->target, e.target) << e.source;
        EXPECT_EQ(f->warnings, e.warnings) << e.source;
        EXPECT_EQ(f->inWidth, e.inWidth) << e.source;
        EXPECT_EQ(f->inHeight, e.inHeight) << e.source;
        // the sources are all still there as they were
        EXPECT_EQ(f->inBytes, fs::exists(e.source) ? (long long)fs::file_size(e.source) : -1) << e.source;
        if (f->outcome == "written") {
            EXPECT_EQ(f->reason, "") << e.source;
            EXPECT_EQ(f->outBytes, (long long)fs::file_size(e.target)) << e.source;
            auto px = testsupport::DecodeWithPillow(e.target);
            EXPECT_EQ(f->outWidth, px.width) << e.source;
            EXPECT_EQ(f->outHeight, px.height) << e.source;
            EXPECT_EQ(px.width, 30000) << e.source;
            EXPECT_EQ(px.height, 60) << e.source;
        } else {
            EXPECT_NE(f->reason, "") << e.source;
            EXPECT_EQ(f->outBytes, -1) << e.source;
            EXPECT_EQ(f->outWidth, -1) << e.source;
        }
    }
    EXPECT_EQ(r.Find(dir.File("nothere.png"))->reason, "no such file or folder");
    EXPECT_EQ(testsupport::ReadBytes(out + "/kept.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// Ctrl-C (SIGINT) or SIGTERM in the middle of a batch: the report holds what was done, and
// every file that was not written as cancelled; then the batch ends with the shell's status for
// the signal, 128 + its number. The second source is enlarged to 12000 pixels a side with the
// widest filter, seconds of work on any machine, which a cancel stops within a row: the batch
// is interrupted while it works on that file.
TEST(BatchReport, InterruptedBatchReportsWhatWasDone) {
    testsupport::TempDir dir;
    Make("-size 600x1 gradient:red-blue", dir.File("a.png"));
    Make("-size 600x1 gradient:green-blue", dir.File("c.png"));
    Make("-size 2000x2000 gradient:green-blue", dir.File("b.png"));
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal));
        const std::string slow = dir.File("b.png"), out = dir.File("out" + std::to_string(c.signal)),
                          report = dir.File("r" + std::to_string(c.signal) + ".json");
        int messages[2];
        ASSERT_EQ(::pipe(messages), 0);

        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(messages[1], 2);
            close(messages[0]);
            setenv("HOME", "/nonexistent", 1);
            setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
            const std::string program = Program();
            execl(program.c_str(), program.c_str(), "convert", "-f", "png", "--width", "12000", "--filter", "lanczos",
                  "-o", out.c_str(), "--report", report.c_str(), dir.File("a.png").c_str(), slow.c_str(),
                  dir.File("c.png").c_str(), (char*)nullptr);
            _exit(127);
        }
        close(messages[1]);
        fcntl(messages[0], F_SETFL, O_NONBLOCK);
        std::string said;
        auto listen = [&] {
            char buffer[256];
            ssize_t n;
            while ((n = read(messages[0], buffer, sizeof buffer)) > 0) said.append(buffer, size_t(n));
        };
        // The bounds below only end a broken run; nothing here measures speed.
        int status = 0;
        bool exited = false;
        auto waitFor = [&](const std::function<bool()>& done) {
            for (int i = 0; i < 6000 && !exited && !done(); ++i) {
                listen();
                if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
                else std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        waitFor([&] { return fs::exists(out + "/a.png"); });
        ASSERT_FALSE(exited) << "the batch ended before it was interrupted:\n" << said;
        kill(pid, c.signal);
        waitFor([&] { return said.find("interrupted") != std::string::npos; });
        EXPECT_NE(said.find("interrupted"), std::string::npos) << said;
        waitFor([&] { return false; }); // until it ends
        close(messages[0]);
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the batch did not end after the signal:\n" << said;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << said;

        const Report r = ReadReport(report);
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(r.cancelled);
        ASSERT_EQ(r.files.size(), 3u);
        EXPECT_EQ(r.files[0].source, dir.File("a.png"));
        EXPECT_EQ(r.files[0].outcome, "written");
        EXPECT_EQ(r.files[0].outBytes, (long long)fs::file_size(out + "/a.png"));
        EXPECT_EQ(r.files[1].source, slow);
        EXPECT_EQ(r.files[2].source, dir.File("c.png"));
        for (size_t i : {1, 2}) EXPECT_EQ(r.files[i].outcome, "cancelled") << r.files[i].source;
        EXPECT_FALSE(fs::exists(out + "/c.png"));
    }
}

// Running every share K/N of one list processes each of its files exactly once, share K taking
// the positions K, K+N, K+2N... of the list that one unshared run takes.
TEST(BatchShard, SharesPartitionTheListExactly) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("photos"));
    // The contents do not matter here; unreadable files are listed and reported all the same.
    for (const char* name : {"k.png", "b.jpg", "a.gif", "j.bmp", "c.png", "i.tif", "d.png", "h.png", "e.png", "g.png",
                             "f.png", "notes.txt"})
        testsupport::WriteBytes(dir.File("photos/") + name, {'x'});
    testsupport::WriteBytes(dir.File("z.png"), {'x'});
    testsupport::WriteBytes(dir.File("y.png"), {'x'});
    const std::string paths =
        ShellQuote(dir.File("z.png")) + " " + ShellQuote(dir.File("photos")) + " " + ShellQuote(dir.File("y.png"));

    auto whole = Batch("convert -q -f png -o " + ShellQuote(dir.File("out")) + " --report " +
                       ShellQuote(dir.File("whole.json")) + " " + paths);
    const Report all = ReadReport(dir.File("whole.json"));
    ASSERT_EQ(all.error, "") << whole.output;
    std::vector<std::string> list;
    for (const Record& f : all.files) list.push_back(f.source);
    // files as given, a folder's image files sorted by name
    std::vector<std::string> expected = {dir.File("z.png")};
    for (const char* name : {"a.gif", "b.jpg", "c.png", "d.png", "e.png", "f.png", "g.png", "h.png", "i.tif", "j.bmp", "k.png"})
        expected.push_back(dir.File("photos/") + name);
    expected.push_back(dir.File("y.png"));
    ASSERT_EQ(list, expected);

    for (int count : {1, 3, 5, 20}) {
        std::map<std::string, int> seen;
        for (int index = 1; index <= count; ++index) {
            const std::string report = dir.File("share-" + std::to_string(index) + "-" + std::to_string(count) + ".json");
            auto run = Batch("convert -q -f png -o " + ShellQuote(dir.File("out")) + " --shard " + std::to_string(index) +
                             "/" + std::to_string(count) + " --report " + ShellQuote(report) + " " + paths);
            const Report share = ReadReport(report);
            ASSERT_EQ(share.error, "") << run.output;
            EXPECT_EQ(share.shardIndex, index);
            EXPECT_EQ(share.shardCount, count);
            std::vector<std::string> want;
            for (size_t i = size_t(index - 1); i < list.size(); i += size_t(count)) want.push_back(list[i]);
            std::vector<std::string> got;
            for (const Record& f : share.files) {
                got.push_back(f.source);
                ++seen[f.source];
            }
            EXPECT_EQ(got, want) << index << "/" << count;
        }
        EXPECT_EQ(seen.size(), list.size()) << count;
        for (const auto& [source, times] : seen) EXPECT_EQ(times, 1) << source << " in " << count << " shares";
    }

    // A path that is not there is reported once, by the first share.
    for (int index : {1, 2, 3}) {
        const std::string report = dir.File("missing-" + std::to_string(index) + ".json");
        Batch("convert -q -f png -o " + ShellQuote(dir.File("out")) + " --shard " + std::to_string(index) +
              "/3 --report " + ShellQuote(report) + " " + ShellQuote(dir.File("gone.png")) + " " + ShellQuote(dir.File("z.png")));
        const Report share = ReadReport(report);
        ASSERT_EQ(share.error, "");
        EXPECT_EQ(share.Find(dir.File("gone.png")) != nullptr, index == 1) << index;
    }
}

TEST(BatchShard, BadSharesAndReportPlacesAreUsageErrors) {
    testsupport::TempDir dir;
    Make("-size 8x8 xc:red", dir.File("a.png"));
    const std::string out = dir.File("out");
    const std::string bad[] = {
        "--shard 0/3",   "--shard 4/3",      "--shard 1/0",  "--shard 3",          "--shard a/b",
        "--shard 1/3/5", "--shard -1/3",     "--shard /3",   "--shard 1/3 --name number",
        "--report ''",   "--report " + ShellQuote(dir.File("no/such/folder/r.json")),
        "--report " + ShellQuote(dir.Path().string()),
    };
    for (const std::string& options : bad) {
        auto r = Batch("convert -f png -o " + ShellQuote(out) + " " + options + " " + ShellQuote(dir.File("a.png")));
        EXPECT_EQ(r.exitCode, 2) << options << "\n" << r.output;
        EXPECT_NE(r.output, "") << options;
        EXPECT_FALSE(fs::exists(out)) << options << ": the batch ran";
    }
}

TEST(BatchCli, VersionNamesTheProjectVersion) {
    auto r = Batch("--version");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, std::string("lumenstack-batch ") + LUMEN_VERSION + "\n");
}

TEST(BatchReport, JsonStringsEscapeWhatJsonMustAndReplaceWhatIsNotUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain/é 名.png", "\"plain/é 名.png\""},
        {"q\"b\\s", "\"q\\\"b\\\\s\""},
        {std::string("nul\0tab\tnl\n", 11), "\"nul\\u0000tab\\u0009nl\\u000a\""},
        {"del\x7f c1\xc2\x9b", "\"del\\u007f c1\\u009b\""},
        {"ls\xe2\x80\xa8", "\"ls\\u2028\""},
        {"\xf0\x9f\x93\xb7", "\"\xf0\x9f\x93\xb7\""},                 // U+1F4F7, four bytes
        {"a\xff" "b", "\"a\\ufffdb\""},                                  // never a UTF-8 byte
        {"\xe2\x82" ".", "\"\\ufffd.\""},                                // a cut-off sequence is one U+FFFD
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                              // overlong '/'
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},                   // a surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},        // above U+10FFFF
    };
    for (const auto& [bytes, json] : cases) {
        EXPECT_EQ(JsonString(bytes), json) << json;
        EXPECT_EQ(IsUtf8(bytes), json.find("\\ufffd") == std::string::npos) << json;
    }
    // The test vectors of RFC 4648.
    const std::pair<const char*, const char*> base64[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                                                          {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                          {"foobar", "Zm9vYmFy"}};
    for (const auto& [text, encoded] : base64) EXPECT_EQ(Base64(text), encoded) << text;
}

// The report's own write: a file of the user's that comes to the report's name at the last
// moment (after the look, before the report is put in place) is left as it is, and said; one
// that comes nowhere lets the report be written.
TEST(BatchReport, AFileThatComesToTheReportsNameAtTheLastMomentIsLeftAsItIs) {
    const struct {
        const char* what;
        std::string appears; // what comes to the name just before the report is put in place
        bool written;
    } cases[] = {
        {"nothing comes", "", true},
        {"a file of the user's", "my notes\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string path = dir.File("r.json");
        bool came = false;
        imaging::SetBeforePublishHook([&](const std::string&) {
            if (came || c.appears.empty()) return;
            came = true;
            testsupport::WriteBytes(path, std::vector<uint8_t>(c.appears.begin(), c.appears.end()));
        });
        const std::string report = ReportJson(RunSummary{"convert"}, {});
        const std::string why = WriteReport(path, report);
        imaging::SetBeforePublishHook(nullptr);
        const auto bytes = testsupport::ReadBytes(path);
        const std::string there(bytes.begin(), bytes.end());
        if (c.written) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(there, report);
        } else {
            EXPECT_NE(why, "");
            EXPECT_EQ(there, c.appears);
        }
    }
}
