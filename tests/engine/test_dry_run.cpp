// SPDX-License-Identifier: GPL-3.0-or-later
// --dry-run says what a real run then does: for every naming scheme and every answer to an
// existing target, its lines match the real run's report file for file, and it writes
// nothing itself.
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

/// photos/: a.png, a.gif (the same title), b.jpg, broken.png; out/ holds b.png and
/// NewImage0002.png already.
void MakeFolder(const std::string& root) {
    // Starts from an empty tree, because a real run leaves outputs behind and may replace sources;
    // the next case must not inherit them.
    fs::remove_all(root);
    fs::create_directories(root + "/photos");
    fs::create_directories(root + "/out");
    for (const char* name : {"a.png", "a.gif", "b.jpg"}) {
        auto r = testsupport::Run("convert -size 12x8 gradient:red-blue " + ShellQuote(root + "/photos/" + name));
        ASSERT_EQ(r.exitCode, 0);
    }
    // The eight-byte PNG signature followed by three stray bytes: it looks like a PNG from its
    // start but holds no complete chunk, so it gives both runs a source that cannot be read.
    testsupport::WriteBytes(root + "/photos/broken.png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3});
    // Three bytes of text stand in for an existing target: the conversion of b.jpg to PNG under
    // its own title lands on this path.
    testsupport::WriteBytes(root + "/out/b.png", {'o', 'l', 'd'});
    testsupport::WriteBytes(root + "/out/NewImage0002.png", {'o', 'l', 'd'});
}

// Each entry is "path:size", with size 0 for directories, so a file or folder added, removed or
// resized changes the set. The set sorts its entries, which makes two snapshots comparable
// whatever order the directory walk takes. A rewrite to the same size would not show.
std::set<std::string> FilesUnder(const std::string& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) files.insert(e.path().string() + ":" +
                                                                              std::to_string(e.is_regular_file() ? fs::file_size(e.path()) : 0));
    return files;
}

/// The real run's report as plan lines: written targets that were there before say
/// "overwrite", others "write"; skipped ones "skip"; those never reached "not reached".
std::string ReportAsPlan(const std::string& report, const std::set<std::string>& before) {
    // Python prints one line per file with four tab-separated fields; a null target or reason
    // becomes an empty string, so the later fields keep their places.
    auto r = testsupport::Run("/usr/bin/python3 -c " +
                              ShellQuote("import json,sys\n"
                                         "for f in json.load(open(sys.argv[1]))['files']:\n"
                                         "  print(f['source'], f['target'] or '', f['outcome'], f['reason'] or '', sep='\\t')") +
                              " " + ShellQuote(report));
    std::istringstream in(r.output);
    std::string line, plan;
    while (std::getline(in, line)) {
        // Declared inside the loop so that no field carries over from the line before; an empty
        // last field reads as an empty string.
        std::string fields[4];
        std::istringstream split(line);
        for (auto& f : fields) std::getline(split, f, '\t');
        const auto& [source, target, outcome, reason] = fields;
        if (outcome == "not_loaded") {
            plan += source + ": cannot read\n";
        } else if (reason.find("stopped at an existing target") != std::string::npos) {
            plan += source + ": not reached\n";
        } else {
            // The lookup is by bare path, so the set passed in must hold plain paths taken before
            // the real run, not the "path:size" entries of FilesUnder.
            const bool existed = before.count(target) > 0;
            plan += source + " -> " + target + ": " +
                    (outcome == "written" ? (existed ? "overwrite" : "write") : "skip") + "\n";
        }
    }
    return plan;
}

/// The dry run's lines with the reasons cut and "stop" said as the skip it is in a report.
std::string Normalised(const std::string& lines) {
    std::istringstream in(lines);
    std::string line, out;
    while (std::getline(in, line)) {
        // 13 is the length of ": cannot read", so the line ends right after those words and any
        // reason behind them is dropped.
        if (const size_t at = line.find(": cannot read"); at != std::string::npos) line = line.substr(0, at + 13);
        // Swaps the last four letters only: "b.jpg -> b.png: stop" becomes "b.jpg -> b.png: skip".
        // Lines saying "not reached" pass through unchanged and must match as they are.
        if (line.size() > 6 && line.compare(line.size() - 6, 6, ": stop") == 0) line = line.substr(0, line.size() - 4) + "skip";
        out += line + "\n";
    }
    return out;
}

} // namespace

TEST(DryRun, ListsExactlyWhatTheRealRunDoesForEverySchemeAndAnswer) {
    testsupport::TempDir dir;
    const std::string root = dir.File("case");
    const char* schemes[] = {"--name title", "--name full", "--name number", "--overwrite-sources"};
    const char* answers[] = {"overwrite", "skip", "stop"};
    for (const char* scheme : schemes) {
        for (const char* answer : answers) {
            const std::string what = std::string(scheme) + " --if-exists " + answer;
            MakeFolder(root);
            // Both runs share these arguments, so they differ only in --dry-run and --report.
            const std::string args = "convert -q -f png " + std::string(scheme) + " --if-exists " + answer + " -o " +
                                     ShellQuote(root + "/out") + " " + ShellQuote(root + "/photos");
            const auto before = FilesUnder(root);
            auto plan = testsupport::Batch(args + " --dry-run");
            EXPECT_EQ(plan.exitCode, 0) << what << "\n" << plan.output;
            EXPECT_EQ(FilesUnder(root), before) << what << ": the plan wrote nothing";

            // Taken after the dry run and before the real one, while it still tells which targets
            // an output would replace.
            std::set<std::string> existing;
            for (const auto& e : fs::recursive_directory_iterator(root)) existing.insert(e.path().string());
            // The report goes beside the case folder, not into it, so it never appears among the
            // files under root.
            auto real = testsupport::Batch(args + " --report " + ShellQuote(dir.File("report.json")));
            // Compares whole texts, so the order of the files has to agree as well as their
            // outcomes.
            EXPECT_EQ(Normalised(plan.output), ReportAsPlan(dir.File("report.json"), existing)) << what;
        }
    }
}

TEST(DryRun, SaysWhereTheQuestionWouldComeAndNamesWithinTheBatch) {
    testsupport::TempDir dir;
    const std::string root = dir.File("case");
    MakeFolder(root);
    // Without --if-exists there is no answer yet, so the existing b.png is listed as "ask".
    auto plan = testsupport::Batch("convert -q -f png -o " + ShellQuote(root + "/out") + " " + ShellQuote(root + "/photos") +
                                   " --dry-run");
    EXPECT_EQ(plan.exitCode, 0) << plan.output;
    const std::string out = root + "/out/", photos = root + "/photos/";
    // Listed by name: a.gif and a.png both come to a.png, the later one beside it.
    EXPECT_EQ(Normalised(plan.output), photos + "a.gif -> " + out + "a.png: write\n" + photos + "a.png -> " + out +
                                           "a (2).png: write\n" + photos + "b.jpg -> " + out + "b.png: ask\n" + photos +
                                           "broken.png: cannot read\n");
    // Makes sure the folder is absent beforehand, so that its absence after the next run means
    // something.
    EXPECT_FALSE(fs::exists(root + "/never")) << plan.output;
    auto noFolder = testsupport::Batch("convert -q -f png -o " + ShellQuote(root + "/never") + " " +
                                       ShellQuote(root + "/photos/a.png") + " --dry-run");
    EXPECT_EQ(noFolder.exitCode, 0) << noFolder.output;
    EXPECT_FALSE(fs::exists(root + "/never")) << "not even the output folder is made";
    // A dry run combined with --report is refused with exit code 2.
    auto report = testsupport::Batch("convert -q -f png --dry-run --report " + ShellQuote(dir.File("r.json")) + " " +
                                     ShellQuote(root + "/photos/a.png"));
    EXPECT_EQ(report.exitCode, 2) << report.output;
}
