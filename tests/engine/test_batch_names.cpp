// SPDX-License-Identifier: GPL-3.0-or-later
// Names across runs and runners: outputs of one title named by their sources' places, so that
// a run again (overwriting, or after an interruption, skipping) and the shares of one list
// running side by side all meet the same files; no output over another source of the batch; a
// file listed twice taken once; a report that replaces neither a picture nor a file of the
// user's. Each runs the real command line on real folders.
#include "support/testsupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

std::string Program() { return testsupport::BinDir() + "/lumenstack-batch"; }

testsupport::CommandResult Batch(const std::string& args) {
    return testsupport::Run("env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent " + ShellQuote(Program()) + " " + args +
                            " </dev/null 2>&1");
}

void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

struct Colour {
    int r, g, b;
};

/// Flat pictures, each of its own colour: an output tells which source it was made from.
const std::map<std::string, Colour> kColours = {
    {"red", {255, 0, 0}},    {"lime", {0, 255, 0}},      {"blue", {0, 0, 255}},     {"yellow", {255, 255, 0}},
    {"cyan", {0, 255, 255}}, {"magenta", {255, 0, 255}}, {"white", {255, 255, 255}}, {"black", {0, 0, 0}},
    {"gray", {128, 128, 128}}, {"orange", {255, 165, 0}}, {"purple", {128, 0, 128}}, {"navy", {0, 0, 128}},
};

/// Whether the picture at `path` (as Pillow decodes it) is of `colour`, JPEG's error allowed.
bool IsOfColour(const std::string& path, const std::string& colour) {
    const auto px = testsupport::DecodeWithPillow(path);
    if (!px.Valid()) return false;
    const Colour c = kColours.at(colour);
    const size_t middle = (size_t(px.height / 2) * size_t(px.width) + size_t(px.width / 2)) * 4;
    return std::abs(px.data[middle] - c.r) <= 12 && std::abs(px.data[middle + 1] - c.g) <= 12 &&
           std::abs(px.data[middle + 2] - c.b) <= 12;
}

/// What identifies a file's version: its inode, size and modification time.
struct Version {
    ino_t inode;
    off_t size;
    timespec modified;
    bool operator==(const Version& o) const {
        return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

/// The pictures of a folder (a writer's hidden temporaries left out) with their versions.
std::map<std::string, Version> Pictures(const std::string& folder) {
    std::map<std::string, Version> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || !e.is_regular_file()) continue;
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0) files[name] = {st.st_ino, st.st_size, st.st_mtim};
    }
    return files;
}

std::set<std::string> Names(const std::map<std::string, Version>& files) {
    std::set<std::string> names;
    for (const auto& [name, version] : files) names.insert(name);
    return names;
}

std::string Join(const std::set<std::string>& names) {
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
    return all;
}

/// Starts lumenstack-batch with `args` in the background, its output into `log`.
pid_t Start(const std::vector<std::string>& args, const std::string& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::setenv("HOME", "/nonexistent", 1);
        ::setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
        const std::string program = Program();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

/// Waits for a started batch; its exit status, or -1 when it did not end of itself. The bound
/// only ends a broken run; nothing here measures speed.
int Finish(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 12000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

/// A report's records as Python's json module reads them: source, outcome, target, output
/// bytes, warnings joined by " | ", one line each, tab-separated.
std::vector<std::vector<std::string>> Records(const std::string& report) {
    auto r = testsupport::Run(
        "/usr/bin/python3 -c " +
        ShellQuote("import json,sys\n"
                   "for f in json.load(open(sys.argv[1]))['files']:\n"
                   "  print(f['source'], f['outcome'], f['target'] or '', f['output']['bytes'] if f['output']['bytes'] "
                   "is not None else -1, ' | '.join(f['warnings']), sep='\\t')") +
        " " + ShellQuote(report) + " 2>&1");
    std::vector<std::vector<std::string>> records;
    if (r.exitCode != 0) return {{"unreadable report", r.output}};
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
        fields.resize(5);
        records.push_back(fields);
    }
    return records;
}

} // namespace

// Converting a folder into itself, where a.png's output would be a.jpg, another source of the
// same batch: a.jpg stays as it was and has its own turn; a.png's output goes beside it. So
// also where the sources are given in the other order, and where the names come from each
// picture (a pattern of its camera, decided as the files are read).
TEST(BatchNames, AnotherSourceOfTheBatchIsNeverWrittenOver) {
    const struct {
        const char* what;
        std::map<std::string, std::string> sources; // in the folder w/, with their colours
        std::vector<std::string> listed;            // the paths given, under w/ ("" for the folder)
        std::string options;
        std::string taken;  // the source that stands at the other's name
        std::string beside; // the other's output, beside it
        std::string from;   // the other
    } cases[] = {
        {"the folder", {{"a.jpg", "blue"}, {"a.png", "red"}}, {""}, "", "a.jpg", "a (2).jpg", "a.png"},
        {"given in the other order",
         {{"a.jpg", "blue"}, {"a.png", "red"}},
         {"a.png", "a.jpg"},
         "",
         "a.jpg",
         "a (2).jpg",
         "a.png"},
        {"named from each picture",
         {{"x.png", "red"}, {"x_unknown.jpg", "blue"}},
         {""},
         "--pattern '{name}_{camera}'",
         "x_unknown.jpg",
         "x_unknown (2).jpg",
         "x.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string w = dir.File("w");
        fs::create_directory(w);
        for (const auto& [name, colour] : c.sources) Make("-size 40x30 xc:" + colour, w + "/" + name);
        const std::string before = ReadText(w + "/" + c.taken);
        std::string paths;
        for (const std::string& l : c.listed) paths += " " + ShellQuote(w + "/" + l);
        auto r = Batch("convert -f jpg -o " + ShellQuote(w) + " --if-exists overwrite " + c.options + " --report " +
                       ShellQuote(dir.File("r.json")) + paths);
        EXPECT_EQ(ReadText(w + "/" + c.taken), before) << "the source at the name is unchanged\n" << r.output;
        EXPECT_TRUE(IsOfColour(w + "/" + c.beside, c.sources.at(c.from))) << r.output;
        bool ownTurn = false, told = false;
        for (const auto& f : Records(dir.File("r.json"))) {
            if (f[0] == w + "/" + c.taken) ownTurn = f[1] == "save_failed" || f[1] == "written";
            if (f[0] == w + "/" + c.from)
                told = f[2] == w + "/" + c.beside && f[4].find("is a source of this batch") != std::string::npos;
        }
        EXPECT_TRUE(ownTurn) << "the source at the name had its own turn\n" << r.output;
        EXPECT_TRUE(told) << "the report says why the name changed\n" << ReadText(dir.File("r.json"));
    }
}

// Sources of one title, run three times over with --if-exists overwrite: every run writes the
// same files, each from the same source, whichever way the names are made.
TEST(BatchNames, RunsAgainWriteTheSameFiles) {
    const struct {
        const char* what;
        std::string options;
        std::map<std::string, std::string> outputs; // with the colours of their sources
    } cases[] = {
        {"by title",
         "",
         {{"IMG_1.png", "red"}, {"IMG_1 (2).png", "lime"}, {"IMG_1 (3).png", "blue"}, {"IMG_2.png", "yellow"}}},
        {"by a pattern of the path",
         "--pattern 'x_{name}'",
         {{"x_IMG_1.png", "red"}, {"x_IMG_1 (2).png", "lime"}, {"x_IMG_1 (3).png", "blue"}, {"x_IMG_2.png", "yellow"}}},
        {"by a pattern of each picture",
         "--pattern '{name}_{camera}'",
         {{"IMG_1_unknown.png", "red"},
          {"IMG_1_unknown (2).png", "lime"},
          {"IMG_1_unknown (3).png", "blue"},
          {"IMG_2_unknown.png", "yellow"}}},
        {"at two sizes",
         "--sizes 20,10",
         {{"IMG_1-20.png", "red"},
          {"IMG_1-20 (2).png", "lime"},
          {"IMG_1-20 (3).png", "blue"},
          {"IMG_2-20.png", "yellow"},
          {"IMG_1-10.png", "red"},
          {"IMG_1-10 (2).png", "lime"},
          {"IMG_1-10 (3).png", "blue"},
          {"IMG_2-10.png", "yellow"}}},
    };
    testsupport::TempDir dir;
    const std::string in = dir.File("in");
    fs::create_directory(in);
    // Listed by name: IMG_1.gif, IMG_1.jpg, IMG_1.tif, IMG_2.bmp.
    const std::map<std::string, std::string> sources = {
        {"IMG_1.gif", "red"}, {"IMG_1.jpg", "lime"}, {"IMG_1.tif", "blue"}, {"IMG_2.bmp", "yellow"}};
    for (const auto& [name, colour] : sources) Make("-size 40x30 xc:" + colour, in + "/" + name);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.File("out-" + std::to_string(++n));
        std::set<std::string> want;
        for (const auto& [name, colour] : c.outputs) want.insert(name);
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            auto r = Batch("convert -q -f png --if-exists overwrite -o " + ShellQuote(out) + " " + c.options + " " +
                           ShellQuote(in));
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(Names(Pictures(out)), want) << Join(Names(Pictures(out)));
            for (const auto& [name, colour] : c.outputs) EXPECT_TRUE(IsOfColour(out + "/" + name, colour)) << name;
        }
    }
}

// A batch killed in the middle, then the same command with --if-exists skip: the files the
// first run wrote stay as they are, and every missing one is made, the "(2)" of a title too.
TEST(BatchNames, ARunAfterAnInterruptionMakesOnlyWhatIsMissing) {
    testsupport::TempDir dir;
    const std::string in = dir.File("in"), out = dir.File("out");
    fs::create_directory(in);
    // IMG_1.png is done at once; IMG_1.tif, 4000 x 3000, keeps the batch at work while it is
    // killed.
    const std::map<std::string, std::pair<std::string, std::string>> sources = {
        {"IMG_1.png", {"red", "40x30"}},  {"IMG_1.tif", {"lime", "4000x3000"}}, {"IMG_2.png", {"blue", "40x30"}},
        {"IMG_2.tif", {"yellow", "40x30"}}, {"IMG_3.png", {"cyan", "40x30"}},   {"IMG_3.tif", {"magenta", "40x30"}}};
    for (const auto& [name, made] : sources)
        Make("-size " + made.second + " xc:" + made.first + " -compress zip", in + "/" + name);
    const std::map<std::string, std::string> expected = {
        {"IMG_1.jpg", "red"},     {"IMG_1 (2).jpg", "lime"}, {"IMG_2.jpg", "blue"},
        {"IMG_2 (2).jpg", "yellow"}, {"IMG_3.jpg", "cyan"},  {"IMG_3 (2).jpg", "magenta"}};
    const std::vector<std::string> args = {"convert", "-q", "-f", "jpg", "--jobs", "1", "--if-exists", "skip",
                                           "-o",      out,  in};

    const pid_t pid = Start(args, dir.File("first.log"));
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 12000 && !ended && !fs::exists(out + "/IMG_1.jpg"); ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) ended = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // A kill that came too late (a machine too busy to look in time) is made up for: the
    // files after the first are removed, as a kill at that moment would have left them unmade.
    auto left = Pictures(out);
    if (left.size() == expected.size())
        for (const char* name : {"IMG_1 (2).jpg", "IMG_3.jpg"}) fs::remove(out + "/" + name);
    left = Pictures(out);
    ASSERT_LT(left.size(), expected.size());
    ASSERT_TRUE(left.count("IMG_1.jpg")) << ReadText(dir.File("first.log"));

    auto again = Batch("convert -q -f jpg --jobs 1 --if-exists skip -o " + ShellQuote(out) + " " + ShellQuote(in));
    EXPECT_EQ(again.exitCode, 0) << again.output;
    const auto done = Pictures(out);
    std::set<std::string> want;
    for (const auto& [name, colour] : expected) want.insert(name);
    EXPECT_EQ(Names(done), want) << Join(Names(done));
    for (const auto& [name, version] : left)
        EXPECT_TRUE(done.count(name) && done.at(name) == version) << name << " was written again";
    for (const auto& [name, colour] : expected) EXPECT_TRUE(IsOfColour(out + "/" + name, colour)) << name;
}

// The README's recipe for many runners, two shares at once writing one folder whose pictures
// come in titles of three (IMG_1.gif, IMG_1.png, IMG_1.tif, ...): the shares take a title's
// files by turns, yet every output is made exactly once, under the name one unshared run
// gives it, and each share's report tells the size of the file on disk.
TEST(BatchNames, TwoSharesAtOnceIntoOneFolderMakeEveryOutputOnce) {
    testsupport::TempDir dir;
    const std::string photos = dir.File("photos"), small = dir.File("small"), reports = dir.File("reports");
    fs::create_directory(photos);
    fs::create_directory(reports);
    std::map<std::string, std::string> colourOf; // by source name
    const char* formats[] = {"gif", "png", "tif"};
    auto colour = kColours.begin();
    for (int title = 1; title <= 4; ++title)
        for (const char* format : formats) {
            const std::string name = "IMG_" + std::to_string(title) + "." + format;
            Make("-size 40x30 xc:" + colour->first, photos + "/" + name);
            colourOf[name] = (colour++)->first;
        }
    pid_t shares[2];
    for (int k = 1; k <= 2; ++k) {
        // As the README's parallel recipe runs each share.
        shares[k - 1] = Start({"resize", "-q", "-f", "jpg", "--width", "160", "--jobs", "1", "--if-exists", "skip", "-o",
                               small, "--shard", std::to_string(k) + "/2", "--report",
                               reports + "/share-" + std::to_string(k) + ".json", photos},
                              dir.File("share-" + std::to_string(k) + ".log"));
        ASSERT_GT(shares[k - 1], 0);
    }
    for (int k = 1; k <= 2; ++k)
        EXPECT_EQ(Finish(shares[k - 1]), 0) << ReadText(dir.File("share-" + std::to_string(k) + ".log"));

    std::map<std::string, std::string> made; // output name -> source name, from the reports
    for (int k = 1; k <= 2; ++k) {
        for (const auto& f : Records(reports + "/share-" + std::to_string(k) + ".json")) {
            ASSERT_EQ(f[1], "written") << f[0] << " " << f[1];
            const std::string name = fs::path(f[2]).filename().string();
            EXPECT_FALSE(made.count(name)) << name << " written by two files";
            made[name] = fs::path(f[0]).filename().string();
            EXPECT_EQ(f[3], std::to_string(fs::file_size(f[2]))) << "the report's size of " << name;
        }
    }
    const auto onDisk = Pictures(small);
    EXPECT_EQ(onDisk.size(), colourOf.size()) << Join(Names(onDisk));
    EXPECT_EQ(made.size(), colourOf.size());
    for (const auto& [output, source] : made) {
        EXPECT_TRUE(onDisk.count(output)) << output;
        EXPECT_TRUE(IsOfColour(small + "/" + output, colourOf[source])) << output << " from " << source;
    }
    // Named as one run of the whole list names them: by the place in the title's files.
    for (int title = 1; title <= 4; ++title) {
        const std::string t = "IMG_" + std::to_string(title);
        EXPECT_EQ(made[t + ".jpg"], t + ".gif");
        EXPECT_EQ(made[t + " (2).jpg"], t + ".png");
        EXPECT_EQ(made[t + " (3).jpg"], t + ".tif");
    }
}

// d/, d/x.png and ./d/x.png (and a second name of x.png) list x.png four times: it is taken
// once, into a folder or over itself, and the report and the plan say what was dropped.
TEST(BatchNames, AFileListedTwiceIsTakenOnce) {
    for (bool overSources : {false, true}) {
        SCOPED_TRACE(overSources ? "over the sources" : "into a folder");
        testsupport::TempDir dir;
        const std::string d = dir.File("d");
        fs::create_directory(d);
        Make("-size 40x30 xc:red", d + "/x.png");
        Make("-size 40x30 xc:blue", d + "/y.png");
        fs::create_hard_link(d + "/x.png", dir.File("also-x.png"));
        const std::string options = overSources ? "--overwrite-sources --if-exists overwrite"
                                                : "--if-exists overwrite -o " + ShellQuote(dir.File("out"));
        const std::string paths = ShellQuote(d + "/") + " " + ShellQuote(d + "/x.png") + " " +
                                  ShellQuote(dir.File("./d/x.png")) + " " + ShellQuote(dir.File("also-x.png"));
        auto plan = Batch("convert -f png " + options + " --dry-run " + paths);
        EXPECT_EQ(plan.exitCode, 0) << plan.output;
        for (const std::string& dropped : {dir.File("./d/x.png"), dir.File("also-x.png")})
            EXPECT_NE(plan.output.find(dropped + ": the same file as " + d + "/x.png, taken once"), std::string::npos)
                << plan.output;
        EXPECT_NE(plan.output.find(d + "/x.png: listed twice, taken once"), std::string::npos) << plan.output;

        auto run = Batch("convert -f png " + options + " --report " + ShellQuote(dir.File("r.json")) + " " + paths);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("2 written, 0 skipped, 0 failed"), std::string::npos) << run.output;
        EXPECT_EQ(Names(Pictures(overSources ? d : dir.File("out"))), (std::set<std::string>{"x.png", "y.png"}));
        const auto records = Records(dir.File("r.json"));
        ASSERT_EQ(records.size(), 2u) << run.output;
        EXPECT_EQ(records[0][0], d + "/x.png");
        EXPECT_EQ(records[0][1], "written");
        EXPECT_NE(records[0][4].find(dir.File("also-x.png") + ": the same file as " + d + "/x.png, taken once"),
                  std::string::npos)
            << records[0][4];
        EXPECT_EQ(records[1][0], d + "/y.png");
        EXPECT_EQ(records[1][4], "");
    }
}

// --report at a path the batch reads or writes, or where a file of the user's stands, is a
// usage error before anything is written; a report of this program (or an empty file) there is
// replaced.
TEST(BatchNames, AReportReplacesNoPictureOfTheBatchAndNoFileOfTheUser) {
    const struct {
        const char* what;
        std::string options; // the report's path is REPORT
        std::string report;  // under the test's folder
        std::string standing; // what stands at the report's path before ("" nothing, "@link" a link)
        bool refused;
    } cases[] = {
        {"a listed source", "", "in/a.png", "", true},
        {"a source in a listed folder", "", "in/b.png", "", true},
        {"the output of a source", "", "out/a.png", "", true},
        {"the output of another share", "--shard 1/2", "out/b.png", "", true},
        {"a free name", "", "out/b (2).png", "", true},
        {"an output at a size", "--sizes 20", "out/a-20.png", "", true},
        {"a name a pattern of each picture could give", "--pattern '{date}'", "out/x.png", "", true},
        {"a text of the user's", "", "notes.json", "my notes\n", true},
        {"another program's JSON", "", "other.json", "{\"report\": \"other\"}\n", true},
        {"a link to a report", "", "link.json", "@link", true},
        {"nothing there", "", "r.json", "", false},
        {"an empty file", "", "empty.json", "-", false},
        {"a report of this program", "", "old.json", "{\n  \"report\": \"lumenstack-batch\",\n  \"version\": 1}\n", false},
        {"a report reformatted", "", "jq.json", "{\"report\":\"lumenstack-batch\",\"version\":1}", false},
        {"an output's extension outside the output folder", "--pattern '{date}'", "x.png", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        fs::create_directories(dir.File("in"));
        Make("-size 20x10 xc:red", dir.File("in/a.png"));
        Make("-size 20x10 xc:blue", dir.File("in/b.png"));
        Make("-size 20x10 xc:lime", dir.File("b.gif"));
        const std::string report = dir.File(c.report);
        if (c.standing == "@link") {
            testsupport::WriteBytes(dir.File("real.json"), {'{', '}'});
            fs::create_symlink(dir.File("real.json"), report);
        } else if (c.standing == "-") {
            testsupport::WriteBytes(report, {});
        } else if (!c.standing.empty()) {
            testsupport::WriteBytes(report, std::vector<uint8_t>(c.standing.begin(), c.standing.end()));
        }
        const std::string before = fs::is_regular_file(report) ? ReadText(report) : std::string("(none)");
        auto r = Batch("convert -f png -o " + ShellQuote(dir.File("out")) + " " + c.options + " --report " +
                       ShellQuote(report) + " " + ShellQuote(dir.File("in/a.png")) + " " + ShellQuote(dir.File("in")) +
                       " " + ShellQuote(dir.File("b.gif")));
        if (c.refused) {
            EXPECT_EQ(r.exitCode, 2) << r.output;
            EXPECT_NE(r.output.find("report"), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(dir.File("out"))) << "nothing written\n" << r.output;
            EXPECT_EQ(fs::is_regular_file(report) ? ReadText(report) : std::string("(none)"), before);
            if (c.standing == "@link") EXPECT_TRUE(fs::is_symlink(report));
            EXPECT_TRUE(IsOfColour(dir.File("in/a.png"), "red"));
            EXPECT_TRUE(IsOfColour(dir.File("in/b.png"), "blue"));
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(ReadText(report).rfind("{\n  \"report\": \"lumenstack-batch\"", 0), 0u) << ReadText(report);
        }
    }
}
