// SPDX-License-Identifier: GPL-3.0-or-later
// The bash completion of lumenstack-batch (packaging/bash-completion/lumenstack-batch), run in
// a real bash with COMP_WORDS set as bash sets them, against the built program. Once on plain
// bash, once with the bash-completion package's helpers loaded when it is installed.
#include "support/testsupport.h"

#include "cli/completion.h"
#include "cli/options.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

using testsupport::ShellQuote;

namespace {

// Whether this file exists decides if the table below runs a second time with the helpers, and if
// the on-demand test runs at all.
const char* const kBashCompletion = "/usr/share/bash-completion/bash_completion";

/// What the completion offers for `words`, the last being the word under the cursor.
std::set<std::string> Complete(const std::vector<std::string>& words, bool withHelpers) {
    std::string script;
    if (withHelpers) script += "source " + ShellQuote(kBashCompletion) + "; ";
    // The positional parameters stand in for the typed words, and the cursor is put at the end of
    // the line. For {program, "convert", "--tiff", ""} there are four, so COMP_CWORD is 3 and
    // points at the empty word being completed. The reply is printed one entry a line, so entries
    // holding blanks stay whole.
    script += "source " + ShellQuote(testsupport::SourceDir() + "/packaging/bash-completion/lumenstack-batch") +
              "; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; "
              "_lumenstack_batch; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // `env -i` and the two --no flags keep the caller's variables and startup files out of the
    // result. The closing "bash" fills $0; without it the program's path would land there and drop
    // out of "$@", shifting every word by one.
    std::string command = "env -i HOME=/nonexistent PATH=/usr/bin:/bin bash --norc --noprofile -c " + ShellQuote(script) + " bash";
    for (const std::string& w : words) command += " " + ShellQuote(w);
    // With stderr merged in, a message from bash counts as an offered word and breaks the exact
    // comparison in the caller.
    auto r = testsupport::Run(command + " 2>&1");
    std::set<std::string> offered;
    std::istringstream lines(r.output);
    std::string line;
    // For an empty COMPREPLY printf still prints one blank line. Skipping blank lines turns that
    // into an empty set, which the cases that expect no offer rely on.
    while (std::getline(lines, line))
        if (!line.empty()) offered.insert(line);
    return offered;
}

// Expected extensions come from the program's own format table, so a new output format needs no
// change here. The rfind at position 0 is a "starts with" test, and the empty prefix lets every
// extension through.
std::set<std::string> OutputExtensions(const std::string& prefix = "") {
    std::set<std::string> words;
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats())
        for (const std::string& ext : imaging::SplitExtensions(row.codec->extensions))
            if (ext.rfind(prefix, 0) == 0) words.insert(ext);
    return words;
}

// Gathers the choices of every codec setting that carries this option, merged when several codecs
// share it. Settings with a null cliOption are passed over, and an option no codec has gives an
// empty set.
std::set<std::string> ChoicesOf(const std::string& option) {
    std::set<std::string> words;
    for (const imaging::Codec* row : imaging::FormatRows())
        for (const imaging::CodecSetting& s : row->settings)
            if (s.cliOption && option == s.cliOption)
                for (const imaging::CodecChoice& c : s.choices) words.insert(c.cliName);
    return words;
}

} // namespace

TEST(BatchCompletion, OffersCommandsOptionsValuesAndFiles) {
    testsupport::TempDir dir;
    // The folder and the file share the stem "su", so one typed word tells the two kinds of
    // completion apart: after -o only "sub" may come back, while a path argument gets both. "subf"
    // leaves just the file.
    fs::create_directory(dir.File("sub"));
    testsupport::WriteBytes(dir.File("subfile.png"), {'x'});
    const std::string program = testsupport::BinDir() + "/lumenstack-batch";
    const std::string stem = dir.File("su");
    std::set<std::string> filters;
    for (const imaging::ResampleChoice& c : imaging::kResampleChoices)
        if (std::string(c.cliName).rfind("lanczos", 0) == 0) filters.insert(c.cliName);
    // If these sets were empty, their cases would pass for a completion that offers nothing.
    ASSERT_FALSE(filters.empty());
    ASSERT_FALSE(ChoicesOf("--tiff").empty());

    // The last entry of `words` is the word under the cursor, empty when a new word is begun. Sets
    // are compared whole, so an offer too many fails just as a missing one does. "--format=j" is
    // given as three words because bash breaks the line at "=".
    const struct {
        const char* what;
        std::vector<std::string> words;
        std::set<std::string> offered;
    } cases[] = {
        {"commands", {program, ""}, {"info", "convert", "resize", "watermark", "rotate", "process", "watch"}},
        {"the command a watch runs", {program, "watch", "r"}, {"resize", "rotate"}},
        {"a watch's options", {program, "watch", "resize", "--sett"}, {"--settle"}},
        {"folders for --done", {program, "watch", "resize", "--done", stem}, {dir.File("sub")}},
        {"program options", {program, "--v"}, {"--version"}},
        {"formats after -f", {program, "resize", "-f", ""}, OutputExtensions()},
        {"formats after --format", {program, "convert", "--format", "p"}, OutputExtensions("p")},
        {"formats after --format=", {program, "convert", "--format", "=", "j"}, OutputExtensions("j")},
        {"filters", {program, "resize", "--filter", "lanc"}, filters},
        {"a writer's choices", {program, "convert", "--tiff", ""}, ChoicesOf("--tiff")},
        {"an option's fixed words", {program, "convert", "--if-exists", "s"}, {"skip", "stop"}},
        {"options", {program, "watermark", "--mark-a"}, {"--mark-anchor"}},
        {"a step's options for process", {program, "process", "--fl"}, {"--flip"}},
        {"a step's words for process", {program, "process", "--width", "9", "--flip", ""}, {"horizontal", "vertical"}},
        {"formats for process", {program, "process", "-f", "jp"}, OutputExtensions("jp")},
        {"files for process", {program, "process", "--flip", "vertical", stem}, {dir.File("sub"), dir.File("subfile.png")}},
        {"new options", {program, "convert", "--sh"}, {"--shard", "--short-edge", "--shrink-only"}},
        {"a watermark's own", {program, "watermark", "--sh"},
         {"--shard", "--shadow", "--shadow-offset", "--short-edge", "--shrink-only"}},
        {"no step of another command", {program, "resize", "--se"}, {}},
        {"every step for process", {program, "process", "--se"}, {"--sepia"}},
        {"the watch's own after its command", {program, "watch", "resize", "--se"}, {"--settle"}},
        {"nothing a watch refuses", {program, "watch", "resize", "--dry"}, {}},
        {"the answers a watch takes", {program, "watch", "resize", "--if-exists", ""}, {"skip", "overwrite"}},
        {"nothing for a number", {program, "resize", "--width", ""}, {}},
        {"folders for -o", {program, "resize", "-o", stem}, {dir.File("sub")}},
        {"files for paths", {program, "resize", "--width", "9", stem}, {dir.File("sub"), dir.File("subfile.png")}},
        {"files after --", {program, "resize", "--", dir.File("subf")}, {dir.File("subfile.png")}},
        {"files for info", {program, "info", dir.File("subf")}, {dir.File("subfile.png")}},
    };
    // Both modes are held to the same expected sets.
    std::vector<bool> modes = {false};
    if (fs::exists(kBashCompletion)) modes.push_back(true);
    for (bool withHelpers : modes) {
        for (const auto& c : cases) {
            std::set<std::string> offered = Complete(c.words, withHelpers);
            // bash-completion's _filedir marks folders with a trailing slash only on display
            EXPECT_EQ(offered, c.offered) << c.what << (withHelpers ? " (with bash-completion)" : " (plain bash)");
        }
    }
}

// The installed place bash-completion loads the script from on demand.
TEST(BatchCompletion, BashCompletionLoadsItOnDemand) {
    if (!fs::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion is not installed";
    testsupport::TempDir dir;
    // bash-completion searches this subfolder of each XDG_DATA_DIRS entry for a file named after
    // the command, so both the path and the copy's name matter.
    fs::create_directories(dir.File("share/bash-completion/completions"));
    fs::copy_file(testsupport::SourceDir() + "/packaging/bash-completion/lumenstack-batch",
                  dir.File("share/bash-completion/completions/lumenstack-batch"));
    fs::create_directory(dir.File("bin"));
    fs::create_symlink(testsupport::BinDir() + "/lumenstack-batch", dir.File("bin/lumenstack-batch"));
    // `complete -p` runs only if the load succeeded, and fails when nothing was registered for the
    // command, so the exit code covers both steps.
    const std::string script = "source " + ShellQuote(kBashCompletion) +
                               "; __load_completion lumenstack-batch && complete -p lumenstack-batch";
    auto r = testsupport::Run("env -i HOME=/nonexistent PATH=" + ShellQuote(dir.File("bin")) + ":/usr/bin:/bin XDG_DATA_DIRS=" +
                              ShellQuote(dir.File("share")) + " bash --norc --noprofile -c " + ShellQuote(script) + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("-F _lumenstack_batch lumenstack-batch"), std::string::npos) << r.output;
}

// What the completion offers each command is what its parser takes: every option offered is
// one the command accepts (a bad value aside), and every option it accepts is offered. The
// candidates are every option of any command.
TEST(BatchCompletion, EachCommandIsOfferedTheOptionsItTakes) {
    const std::string program = testsupport::BinDir() + "/lumenstack-batch";
    std::set<std::string> every;
    const auto words = CompletionWords("options");
    ASSERT_TRUE(words);
    // A trailing "=" is cut, so "--format=" and "--format" would count as one option; words that
    // don't start with "--" are left out.
    for (const std::string& w : *words)
        if (w.rfind("--", 0) == 0) every.insert(w.back() == '=' ? w.substr(0, w.size() - 1) : w);
    ASSERT_GT(every.size(), 40u);
    // Only these two messages mean that a command does not know the option; any other error is
    // taken as a complaint about its value. The check hangs on the parser's wording: if that
    // changes, refused options would count as taken.
    const auto refused = [](const std::string& error) {
        return error.find("unknown option") != std::string::npos || error.find("is an option of") != std::string::npos;
    };
    for (const auto& [command, kind] : BatchCommands()) {
        SCOPED_TRACE(command);
        std::set<std::string> offered = Complete({program, command, "--"}, false);
        // --help is dropped here and skipped in the loop below, so it weighs on neither side.
        // --conf is skipped only below, so offering it after a command fails the test.
        offered.erase("--help");
        std::set<std::string> taken;
        for (const std::string& option : every) {
            if (option == "--help" || option == "--conf") continue; // --conf is read before the parser
            // Each option is tried bare and with the value "1", since it isn't known here which
            // form it needs. Being accepted in either form is enough. Each try starts from a new
            // default request, so no setting carries over to the next.
            const ParseResult flag = ParseBatchArguments(command, {option, "x.png"}, DefaultRequest(command));
            const ParseResult valued = ParseBatchArguments(command, {option, "1", "x.png"}, DefaultRequest(command));
            if (!refused(flag.error) || !refused(valued.error)) taken.insert(option);
        }
        EXPECT_EQ(offered, taken);
        // For an option offered but not taken, this adds the parser's own message to the failure.
        for (const std::string& o : offered)
            if (!taken.count(o))
                ADD_FAILURE() << o << ": " << ParseBatchArguments(command, {o, "1", "x.png"}, DefaultRequest(command)).error;
    }
}
