// SPDX-License-Identifier: GPL-3.0-or-later
// lumenstack-batch as a shell user expects it: "-" for standard input and output, the report on
// standard output, every message on standard error after the program's name, exit statuses,
// bundled short options, each command's own help, -v, and on a real terminal (tmux): no
// escape code where none is welcome, Ctrl-C, and a question that stays readable while other
// files go on.
#include "support/testsupport.h"

#include "cli/options.h"
#include "engine/steps/steplist.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

using testsupport::ShellQuote;

namespace {

std::string Program() { return testsupport::BinDir() + "/lumenstack-batch"; }

void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("/usr/bin/convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

/// A run with its two streams apart.
struct Streams {
    int exitCode = -1;
    std::string out, err;
};

/// Runs lumenstack-batch with `args` (quoted for the shell) in `dir`, standard input from
/// `input` (/dev/null when empty), standard error into a file of its own and standard output
/// into another, or where `redirectOut` sends it (">> FILE", "| cat > FILE").
Streams RunApart(const testsupport::TempDir& dir, const std::string& args, const std::string& input = "",
                 const std::string& redirectOut = "") {
    const std::string out = dir.File("stdout"), err = dir.File("stderr"), status = dir.File("status.run");
    testsupport::Run("cd " + ShellQuote(dir.Path().string()) + " && { env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent " +
                     ShellQuote(Program()) + " " + args + " <" + ShellQuote(input.empty() ? "/dev/null" : input) +
                     "; echo $? >" + ShellQuote(status) + "; } 2>" + ShellQuote(err) + " " +
                     (redirectOut.empty() ? ">" + ShellQuote(out) : redirectOut));
    Streams s;
    const std::string code = fs::exists(status) ? ReadText(status) : "";
    s.exitCode = code.empty() ? -1 : std::stoi(code);
    s.out = fs::exists(out) ? ReadText(out) : "";
    s.err = ReadText(err);
    return s;
}

/// Waits, looking every 50 ms, until `done` holds; false when it did not within `seconds`.
/// The bound only ends a broken run: nothing here measures speed.
bool WaitFor(const std::function<bool()>& done, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

// A picture through a pipe: "-" reads standard input, and with no -o (or -o -) the result goes
// to standard output, byte for byte the file the same batch writes into a folder, with nothing
// else there; dwebp reads the WebP.
TEST(BatchStreams, APictureGoesFromStandardInputToStandardOutput) {
    testsupport::TempDir dir;
    Make("rose: -resize 120x", dir.File("a.jpg"));
    Make("-size 90x60 gradient:red-blue", dir.File("b.png"));
    const struct {
        const char* what;
        std::string args;  ///< the run to standard output
        std::string input; ///< its standard input
        std::string folderArgs; ///< the same batch into the folder "ref"
        std::string written;    ///< what that batch writes there
        int width;
    } cases[] = {
        {"webp from standard input", "convert -f webp -", dir.File("a.jpg"), "convert -f webp -o ref a.jpg", "a.webp", 120},
        {"-o - from standard input", "convert -f png -o - -", dir.File("a.jpg"), "convert -f png -o ref a.jpg", "a.png", 120},
        {"-o - from a file, said of on -v", "resize -v --width 45 -f png -o - b.png", "",
         "resize --width 45 -f png -o ref b.png", "b.png", 45},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir.File("ref"));
        const Streams s = RunApart(dir, c.args, c.input);
        EXPECT_EQ(s.exitCode, 0) << c.what << "\n" << s.err;
        const Streams ref = RunApart(dir, c.folderArgs);
        ASSERT_EQ(ref.exitCode, 0) << c.what << "\n" << ref.err;
        EXPECT_TRUE(s.out == ReadText(dir.File("ref/" + c.written))) << c.what << ": standard output is not the picture";
        testsupport::WriteBytes(dir.File("piped"), std::vector<uint8_t>(s.out.begin(), s.out.end()));
        const auto px = testsupport::DecodeWithPillow(dir.File("piped"));
        EXPECT_EQ(px.width, c.width) << c.what;
        // The messages went to standard error.
        EXPECT_NE(s.err.find("1 written, 0 skipped, 0 failed"), std::string::npos) << c.what << "\n" << s.err;
    }
    // dwebp, WebP's own decoder, reads what went through the pipe.
    const Streams webp = RunApart(dir, "convert -f webp -", dir.File("a.jpg"), "> a.webp");
    ASSERT_EQ(webp.exitCode, 0) << webp.err;
    auto decoded = testsupport::Run("dwebp " + ShellQuote(dir.File("a.webp")) + " -o " + ShellQuote(dir.File("a.ppm")) +
                                    " 2>&1");
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_EQ(testsupport::DecodeWithPillow(dir.File("a.ppm")).width, 120);
    // With a folder, standard input is named stdin.
    const Streams named = RunApart(dir, "convert -f png -o named -", dir.File("a.jpg"));
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(testsupport::DecodeWithPillow(dir.File("named/stdin.png")).width, 120);
    EXPECT_EQ(named.out, "");
}

// Standard output holds one picture or nothing: what cannot be one picture is a usage error
// (status 2), said on standard error, with nothing written anywhere.
TEST(BatchStreams, WhatCannotBeOnePictureOnStandardOutputIsAUsageError) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("a.png"));
    Make("-size 30x20 xc:blue", dir.File("b.png"));
    fs::create_directory(dir.File("folder"));
    fs::copy_file(dir.File("a.png"), dir.File("folder/a.png"));
    const std::string bad[] = {
        "convert -o - a.png b.png",           "convert -f png,jpg -o - a.png",      "resize --sizes 10,20 -o - a.png",
        "convert --overwrite-sources -o - a.png", "convert -o - folder",          "convert -o - --report - a.png",
        "convert -o - --shard 1/2 a.png",     "convert - -",                        "convert --overwrite-sources -",
        "convert -q -v a.png",                "convert --trash-originals -o - a.png",
        "convert -o - --report /dev/stdin a.png", "convert -o - --report /dev/stdout a.png",
        "convert -f webp --report /proc/self/fd/1 -",
    };
    for (const std::string& args : bad) {
        const Streams s = RunApart(dir, args, dir.File("a.png"));
        EXPECT_EQ(s.exitCode, 2) << args << "\n" << s.err;
        EXPECT_EQ(s.out, "") << args;
        EXPECT_EQ(s.err.rfind("lumenstack-batch: ", 0), 0u) << args << "\n" << s.err;
    }
    EXPECT_FALSE(fs::exists("/nonexistent/ConvImages/a.png"));
}

// --report - puts the report on standard output, and a path that names what standard output is
// (/dev/stdout, redirected to a file or a pipe) gets it there too, as valid JSON that the
// schema takes, with nothing else on standard output.
TEST(BatchStreams, TheReportGoesToStandardOutput) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("a.png"));
    Make("-size 30x20 xc:blue", dir.File("b.png"));
    const struct {
        const char* what;
        std::string report, redirect;
    } cases[] = {
        {"--report -", "-", ""},
        {"/dev/stdout into a file", "/dev/stdout", ""},
        {"/dev/stdout into a pipe", "/dev/stdout", "| cat >" + ShellQuote(dir.File("stdout"))},
        {"/dev/stdout appended to a file", "/dev/stdout", ">>" + ShellQuote(dir.File("stdout"))},
        {"/dev/fd/3 into a file", "/dev/fd/3", "3>" + ShellQuote(dir.File("stdout")) + " >/dev/null"},
        {"/proc/self/fd/1 into a file", "/proc/self/fd/1", ""},
    };
    for (const auto& c : cases) {
        fs::remove(dir.File("stdout"));
        fs::remove_all(dir.File("out"));
        const Streams s = RunApart(dir, "convert -f png -o out --report " + c.report + " a.png b.png", "", c.redirect);
        EXPECT_EQ(s.exitCode, 0) << c.what << "\n" << s.err;
        auto valid = testsupport::Run("/usr/bin/python3 -m json.tool " + ShellQuote(dir.File("stdout")) + " >/dev/null 2>&1");
        EXPECT_EQ(valid.exitCode, 0) << c.what << ": not JSON:\n" << s.out;
        auto checked = testsupport::Run("/usr/bin/python3 " +
                                        ShellQuote(testsupport::SourceDir() + "/tests/tools/check_report.py") + " " +
                                        ShellQuote(testsupport::SourceDir() + "/docs/report.schema.json") + " " +
                                        ShellQuote(dir.File("stdout")) + " 2>&1");
        EXPECT_EQ(checked.exitCode, 0) << c.what << "\n" << checked.output;
        EXPECT_EQ(std::count(checked.output.begin(), checked.output.end(), '\n'), 3) << c.what << "\n" << checked.output;
        EXPECT_NE(checked.output.find(" written "), std::string::npos) << c.what << "\n" << checked.output;
        EXPECT_NE(s.err.find("2 written, 0 skipped, 0 failed"), std::string::npos) << c.what << "\n" << s.err;
        // A report written whole and renamed into place would replace /dev/stdout itself (the
        // superuser may): the link must still be there. Put back if not, for the rest of the
        // machine.
        std::error_code ec;
        const bool link = fs::is_symlink("/dev/stdout", ec) && fs::read_symlink("/dev/stdout", ec) == "/proc/self/fd/1";
        EXPECT_TRUE(link) << c.what << ": /dev/stdout was replaced";
        if (!link && fs::exists("/proc/self/fd/1")) {
            fs::remove("/dev/stdout", ec);
            fs::create_symlink("/proc/self/fd/1", "/dev/stdout", ec);
        }
    }
}

// Every error goes to standard error and starts with the program's name; standard output holds
// only what was asked for (info's lines).
TEST(BatchStreams, ErrorsGoToStandardErrorAfterTheProgramsName) {
    testsupport::TempDir dir;
    Make("-size 30x20 gradient:red-blue", dir.File("good.png"));
    testsupport::WriteBytes(dir.File("bad.png"), {0x89, 'P', 'N', 'G'});
    const struct {
        const char* args;
        int exitCode;
        const char* out; ///< standard output, exactly
        std::vector<std::string> errors; ///< lines standard error must hold
    } cases[] = {
        {"convert -q -f png -o out good.png bad.png missing.png", 1, "",
         {"lumenstack-batch: bad.png: error: cannot read: ", "lumenstack-batch: missing.png: error: no such file or folder"}},
        {"info good.png bad.png", 1, "good.png: 30 x 20 x 24 PNG\n", {"lumenstack-batch: bad.png: error: "}},
        {"info", 2, "", {"lumenstack-batch: info: no file given"}},
        {"convert --width", 2, "", {"lumenstack-batch: --width needs a value"}},
        {"frobnicate", 2, "", {"lumenstack-batch: unknown command 'frobnicate'"}},
        {"watch resize -o - in", 2, "", {"lumenstack-batch: watch: watch cannot write to standard output"}},
    };
    for (const auto& c : cases) {
        const Streams s = RunApart(dir, c.args);
        EXPECT_EQ(s.exitCode, c.exitCode) << c.args << "\n" << s.err;
        EXPECT_EQ(s.out, c.out) << c.args;
        std::istringstream lines(s.err);
        std::set<std::string> said;
        for (std::string line; std::getline(lines, line);) {
            said.insert(line);
            // Lines that are not the program's own (the summary, the way to the help) say no error.
            if (line.find("error") != std::string::npos) {
                EXPECT_EQ(line.rfind("lumenstack-batch: ", 0), 0u) << c.args << ": " << line;
            }
        }
        for (const std::string& e : c.errors) {
            const bool found = std::any_of(said.begin(), said.end(), [&](const std::string& l) { return l.rfind(e, 0) == 0; });
            EXPECT_TRUE(found) << c.args << ": no line starts with " << e << "\n" << s.err;
        }
    }
}

// Short options bundle as getopt bundles them: each spelling gives the same request as the
// options written one by one.
TEST(BatchOptions, ShortOptionsBundleAsGetoptTakesThem) {
    const auto parse = [](const std::vector<std::string>& args) {
        return ParseBatchArguments("convert", args, DefaultRequest());
    };
    const struct {
        std::vector<std::string> bundled, apart;
    } same[] = {
        {{"-qr", "a.png"}, {"-q", "-r", "a.png"}},
        {{"-fjpg", "a.png"}, {"-f", "jpg", "a.png"}},
        {{"-qfjpg", "a.png"}, {"-q", "-f", "jpg", "a.png"}},
        {{"-rqf", "png", "a.png"}, {"-r", "-q", "-f", "png", "a.png"}},
        {{"-vo", "out", "a.png"}, {"-v", "-o", "out", "a.png"}},
        {{"-ro-", "a.png"}, {"-r", "-o", "-", "a.png"}},
    };
    for (const auto& c : same) {
        const ParseResult b = parse(c.bundled), a = parse(c.apart);
        ASSERT_TRUE(b.request) << c.bundled[0] << ": " << b.error;
        ASSERT_TRUE(a.request) << a.error;
        EXPECT_EQ(b.request->quiet, a.request->quiet) << c.bundled[0];
        EXPECT_EQ(b.request->verbose, a.request->verbose) << c.bundled[0];
        EXPECT_EQ(b.request->recursive, a.request->recursive) << c.bundled[0];
        EXPECT_EQ(b.request->toStdout, a.request->toStdout) << c.bundled[0];
        EXPECT_EQ(b.request->recipe.output, a.request->recipe.output) << c.bundled[0];
        EXPECT_EQ(b.request->paths, a.request->paths) << c.bundled[0];
    }
    EXPECT_TRUE(parse({"-qh"}).showHelp);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"-qx", "a.png"}, "unknown option '-x' in '-qx'"},
        {{"-qf"}, "-f needs a value"},
        {{"-fxyz", "a.png"}, "xyz"},
    };
    for (const auto& c : bad) {
        const ParseResult r = parse(c.args);
        EXPECT_FALSE(r.request) << c.args[0];
        EXPECT_NE(r.error.find(c.says), std::string::npos) << c.args[0] << ": " << r.error;
    }
}

// `COMMAND --help` lists the options that command takes and no other: each step's options
// appear exactly where the command would take them, and every option of the output and the
// run appears in every batch command's help.
TEST(BatchHelp, EachCommandsHelpListsItsOwnOptions) {
    const std::string whole = UsageText();
    // An option without its texts would be missing from the help and the manual alike.
    for (const CliOption& o : BatchOptions()) EXPECT_FALSE(o.help.empty()) << o.name << " has no help";
    for (const auto& [command, kind] : BatchCommands()) {
        auto r = testsupport::Run("env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent " + ShellQuote(Program()) + " " +
                                  command + " --help 2>&1");
        ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
        const std::string& help = r.output;
        EXPECT_NE(help, whole) << command;
        EXPECT_EQ(help.rfind("Usage: lumenstack-batch " + command + " ", 0), 0u) << command;
        // An option at the head of a help line: after the indent or its short name, before its
        // value or text.
        const auto listed = [&](const std::string& option) {
            for (const char* before : {"\n  ", ", "})
                for (size_t at = help.find(before + option); at != std::string::npos;
                     at = help.find(before + option, at + 1)) {
                    const size_t end = at + std::string(before).size() + option.size();
                    if (end >= help.size() || help[end] == ' ' || help[end] == '\n') return true;
                }
            return false;
        };
        for (const CliOption& o : BatchOptions())
            if (!o.help.empty()) {
                EXPECT_TRUE(listed(o.name)) << command << ": " << o.name;
            }
        for (const StepType* type : StepTypes())
            for (const StepField& f : type->fields) {
                if (f.name[0] == '\0' || !f.help) continue;
                const std::string option = "--" + std::string(f.name);
                const std::string value = f.kind == FieldKind::Flag ? "" : "1";
                std::vector<std::string> args = {option};
                if (!value.empty()) args.push_back(value);
                args.push_back("a.png");
                const ParseResult parsed = ParseBatchArguments(command, args, DefaultRequest(command));
                // The parser's own word for an option of another command.
                const bool elsewhere = parsed.error.find(", not of " + command) != std::string::npos;
                EXPECT_EQ(listed(option), !elsewhere) << command << ": " << option << " (" << parsed.error << ")";
            }
        // The watch's own options are the watch's.
        EXPECT_FALSE(listed("--settle")) << command;
    }
    auto watch = testsupport::Run("env HOME=/nonexistent " + ShellQuote(Program()) + " watch --help 2>&1");
    EXPECT_EQ(watch.exitCode, 0) << watch.output;
    EXPECT_NE(watch.output.find("--settle"), std::string::npos) << watch.output;
    EXPECT_EQ(watch.output.find("--width"), std::string::npos) << watch.output;
    auto info = testsupport::Run("env HOME=/nonexistent " + ShellQuote(Program()) + " info --help 2>&1");
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_EQ(info.output.rfind("Usage: lumenstack-batch info FILE...", 0), 0u) << info.output;
}

// The writers' defaults and the formats that keep a colour profile, as the format table has
// them, in the help and in the manual alike: each lossy format's own default quality, and
// every output format that holds a profile, none that does not.
TEST(BatchHelp, HelpAndManualTellTheFormatTablesDefaultsAndProfiles) {
    auto r = testsupport::Run("env HOME=/nonexistent " + ShellQuote(Program()) + " convert --help 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The texts as one line each, however they are wrapped.
    const auto flat = [](std::string text) {
        std::string out;
        for (char c : text) {
            if (c == '\n') c = ' ';
            if (c == ' ' && !out.empty() && out.back() == ' ') continue;
            out += c;
        }
        return out;
    };
    const std::string help = flat(r.output);
    auto page = testsupport::Run("/usr/bin/groff -man -Tascii -P-cbou 2>/dev/null <<'END'\n.TH X 1\n.nh\n" +
                                 ManualOptions() + "\nEND\n");
    ASSERT_EQ(page.exitCode, 0);
    std::string manual = flat(page.output);
    // groff hyphenates and spreads words; the words themselves stay.
    const auto quality = [](const std::string& text) {
        const size_t at = text.find("--quality N");
        return at == std::string::npos ? std::string() : text.substr(at, 260);
    };
    int lossy = 0;
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats()) {
        const std::string word = row.extension.substr(1);
        for (const imaging::CodecSetting& s : row.codec->settings)
            if (s.cliOption && std::string(s.cliOption) == "--quality") {
                ++lossy;
                const std::string told = word + " " + std::to_string(imaging::CodecOptions{}.*s.field);
                EXPECT_NE(quality(help).find(told), std::string::npos) << told << "\n" << quality(help);
                EXPECT_NE(quality(manual).find(told), std::string::npos) << told << "\n" << quality(manual);
            }
        // The words in the brackets after "hold(s) one".
        const auto profileList = [](const std::string& text) {
            std::set<std::string> words;
            const size_t at = text.find(" one (");
            if (at == std::string::npos) return words;
            std::istringstream list(text.substr(at + 6, text.find(')', at) - at - 6));
            for (std::string w; std::getline(list, w, ',');) words.insert(w.substr(w.find_first_not_of(' ')));
            return words;
        };
        const auto names = [&](const std::set<std::string>& list) { return list.count(word) == 1; };
        EXPECT_EQ(names(profileList(help)), row.codec->holdsIcc) << word << " in the help";
        EXPECT_EQ(names(profileList(manual)), row.codec->holdsIcc) << word << " in the manual";
    }
    EXPECT_GE(lossy, 4);
}

// -v says one line a file on standard error: the source and its output, how its picture was
// read and which steps ran, and the time; standard output stays empty.
TEST(BatchVerbose, SaysHowEachFileWasReadAndWhichStepsRan) {
    testsupport::TempDir dir;
    // Large enough that the engine takes its quick ways with them; the JPEG's sides are whole
    // blocks, so it can be turned without decoding.
    // 8 bits a channel (a gradient is 16 to ImageMagick): a 16-bit picture is read whole, to
    // keep its depth.
    Make("-size 1600x1200 gradient:red-blue -depth 8", dir.File("big.png"));
    Make("-size 1600x1200 gradient:green-yellow -quality 90", dir.File("big.jpg"));
    const struct {
        const char* args;
        const char* source;
        std::vector<std::string> ways; ///< how it may be read (the engine picks the reduced scale)
        const char* steps;
    } cases[] = {
        {"convert -f png -o o1 big.png", "big.png", {"streamed"}, "none"},
        {"resize -f png --width 200 -o o2 big.png", "big.png", {"shrink-on-load"}, "resize"},
        {"resize -f png --width 200 -o o3 big.jpg", "big.jpg",
         {"shrink-on-load from 1/2", "shrink-on-load from 1/4", "shrink-on-load from 1/8", "scaled decode 1/2",
          "scaled decode 1/4", "scaled decode 1/8"},
         "resize"},
        {"rotate -f jpg --angle 90 -o o4 big.jpg", "big.jpg", {"lossless turn"}, "rotate"},
        {"watermark -f png --text Hi -o o5 big.png", "big.png", {"whole"}, "watermark"},
    };
    for (const auto& c : cases) {
        const Streams s = RunApart(dir, std::string(c.args) + " -v");
        EXPECT_EQ(s.exitCode, 0) << c.args << "\n" << s.err;
        EXPECT_EQ(s.out, "") << c.args;
        const std::string folder = std::string(c.args).substr(std::string(c.args).find("-o ") + 3, 2);
        const std::string target = dir.File(folder + "/" + fs::path(c.source).stem().string() +
                                            (std::string(c.args).find("-f jpg") != std::string::npos ? ".jpg" : ".png"));
        const std::string head = std::string("lumenstack-batch: ") + c.source + " -> " + target + ": written; read ";
        const size_t at = s.err.find(head);
        ASSERT_NE(at, std::string::npos) << c.args << ": no line " << head << "\n" << s.err;
        const std::string rest = s.err.substr(at + head.size(), s.err.find('\n', at) - at - head.size());
        // "WAY; steps STEPS; N ms"
        const size_t semicolon = rest.find("; steps ");
        ASSERT_NE(semicolon, std::string::npos) << c.args << ": " << rest;
        EXPECT_NE(std::find(c.ways.begin(), c.ways.end(), rest.substr(0, semicolon)), c.ways.end()) << c.args << ": " << rest;
        EXPECT_EQ(rest.substr(semicolon, 8 + std::string(c.steps).size() + 2), "; steps " + std::string(c.steps) + "; ")
            << c.args << ": " << rest;
        EXPECT_EQ(rest.substr(rest.size() - 3), " ms") << c.args << ": " << rest;
        EXPECT_TRUE(fs::exists(target)) << c.args;
        // Without -v the same batch says none of it.
        fs::remove_all(dir.File(folder));
        EXPECT_EQ(RunApart(dir, c.args).err.find(" -> "), std::string::npos) << c.args;
    }
}

namespace {

/// A tmux server of the test's own (its socket in the test's folder), with one window of 200 x
/// 50: a real terminal for the program, whose screen and raw output the test can read.
class Tmux {
public:
    // A socket of its own for every server: a server being killed may still answer on its
    // socket, and a new session started there dies with it ("server exited unexpectedly").
    explicit Tmux(const testsupport::TempDir& dir)
        : dir_(dir), socket_(dir.File("tmux" + std::to_string(++made_) + ".socket")) {}
    ~Tmux() { testsupport::Run(Base() + "kill-server >/dev/null 2>&1"); }

    static bool Available() { return testsupport::Run("command -v tmux >/dev/null 2>&1").exitCode == 0; }

    /// Starts the window running `command` (through /bin/sh); false with the reason when tmux
    /// cannot.
    bool Start(const std::string& command, std::string& why) {
        auto r = testsupport::Run(Base() + "new-session -d -x 200 -y 50 -s t " + ShellQuote(command) + " 2>&1");
        why = r.output;
        if (r.exitCode != 0) return false;
        // The window stays after its program ends, so that its last screen can be read.
        testsupport::Run(Base() + "set-option -t t remain-on-exit on 2>&1");
        return true;
    }
    /// What the program writes from now on, byte for byte, into `file`.
    void Record(const std::string& file) {
        testsupport::Run(Base() + "pipe-pane -t t " + ShellQuote("cat >> " + ShellQuote(file)) + " 2>&1");
    }
    /// The screen as it shows now, its rows as lines.
    std::string Screen() { return testsupport::Run(Base() + "capture-pane -p -t t 2>&1").output; }
    /// Keys as typed (tmux's names: "C-c", "Enter"), or text with `literal`.
    void Type(const std::string& keys, bool literal = false) {
        testsupport::Run(Base() + "send-keys -t t " + (literal ? "-l " : "") + ShellQuote(keys) + " 2>&1");
    }

private:
    std::string Base() const {
        // Its own socket and no configuration file: nothing of the machine's tmux comes in.
        return "env -i PATH=/usr/bin:/bin HOME=" + ShellQuote(dir_.Path().string()) +
               " SHELL=/bin/sh TERM=xterm-256color tmux -f /dev/null -S " + ShellQuote(socket_) + " ";
    }

    const testsupport::TempDir& dir_;
    std::string socket_;
    static inline int made_ = 0;
};

/// A shell script that runs lumenstack-batch with `args` in `dir` and writes its status into
/// dir/status: "exit N". `env` goes before the program (TERM=dumb).
std::string BatchScript(const testsupport::TempDir& dir, const std::string& env, const std::string& args) {
    return "cd " + ShellQuote(dir.Path().string()) + "\nenv " + env + " HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent " +
           ShellQuote(Program()) + " " + args + "\necho \"exit $?\" > status\n";
}

} // namespace

// On a terminal the progress line is redrawn in place; escape codes only where they are
// welcome: not under TERM=dumb, not with NO_COLOR set (whatever its value). The program's
// raw output on the terminal is recorded by tmux.
TEST(BatchTerminal, NoEscapeCodeForADumbTerminalOrWithNoColor) {
    if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
    testsupport::TempDir dir;
    for (const char* name : {"a", "b", "c"}) Make("-size 64x48 gradient:red-blue", dir.File(std::string(name) + ".png"));
    const struct {
        const char* env;
        bool escapes;
    } cases[] = {
        {"TERM=xterm-256color", true}, // the control: the recording does show escape codes
        {"TERM=dumb", false},
        {"TERM=xterm-256color NO_COLOR=1", false},
        {"TERM=xterm-256color NO_COLOR=", false}, // set, if empty
        {"-u TERM", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = "out" + std::to_string(n++);
        fs::remove(dir.File("status"));
        fs::remove(dir.File("go"));
        const std::string raw = dir.File(out + ".raw");
        const std::string script = "while [ ! -e go ]; do sleep 0.05; done\n" +
                                   BatchScript(dir, c.env, "convert -f png --jobs 1 -o " + out + " a.png b.png c.png");
        const std::string path = dir.File(out + ".sh");
        testsupport::WriteBytes(path, std::vector<uint8_t>(script.begin(), script.end()));
        Tmux tmux(dir);
        std::string why;
        ASSERT_TRUE(tmux.Start("cd " + ShellQuote(dir.Path().string()) + " && sh " + ShellQuote(path), why)) << why;
        tmux.Record(raw);
        testsupport::WriteBytes(dir.File("go"), {});
        ASSERT_TRUE(WaitFor([&] { return fs::exists(dir.File("status")); })) << c.env << "\n" << tmux.Screen();
        EXPECT_EQ(ReadText(dir.File("status")), "exit 0\n") << c.env << "\n" << tmux.Screen();
        ASSERT_TRUE(WaitFor([&] { return fs::exists(raw) && ReadText(raw).find("3 written") != std::string::npos; }))
            << c.env << "\n" << tmux.Screen();
        const std::string bytes = ReadText(raw);
        EXPECT_EQ(bytes.find('\x1b') != std::string::npos, c.escapes) << c.env << "\n" << testsupport::ShellQuote(bytes);
        // The progress is drawn all the same.
        EXPECT_NE(bytes.find("[##############################] 3 / 3"), std::string::npos) << c.env << "\n" << bytes;
    }
}

// The overwrite question, asked while other files go on with --jobs 4, stays on the terminal as
// it was asked, with the answer typed after it: the progress line waits meanwhile. The first
// file takes long to write, and the second is too large to be set aside for its turn, so its
// own worker asks about it while the first one's worker writes the first file and counts it.
// Then Ctrl-C at the next question stops the batch with status 130 after the report is written.
TEST(BatchTerminal, QuestionsStayReadableUnderJobsAndCtrlCExits130) {
    if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh installs it)";
    testsupport::TempDir dir;
    Make("-size 2400x2400 xc: +noise Random", "PNG24:" + dir.File("first.png"));
    Make("-size 2000x1600 gradient:red-blue", dir.File("p2.png"));
    std::string files = "first.png p2.png";
    for (int i = 3; i <= 8; ++i) {
        Make("-size 40x30 gradient:red-blue", dir.File("p" + std::to_string(i) + ".png"));
        files += " p" + std::to_string(i) + ".png";
    }
    fs::create_directory(dir.File("out"));
    testsupport::WriteBytes(dir.File("out/p2.png"), {'o', 'l', 'd'});
    testsupport::WriteBytes(dir.File("out/p5.png"), {'o', 'l', 'd'});
    const std::string script = BatchScript(dir, "TERM=xterm-256color",
                                           "convert -f png --jobs 4 --report report.json -o out " + files);
    testsupport::WriteBytes(dir.File("run.sh"), std::vector<uint8_t>(script.begin(), script.end()));
    Tmux tmux(dir);
    std::string why;
    // An interactive shell, as a user has: Ctrl-C goes to the program it runs in the foreground.
    ASSERT_TRUE(tmux.Start("cd " + ShellQuote(dir.Path().string()) + " && PS1='ready$ ' exec bash --norc --noprofile -i",
                           why))
        << why;
    ASSERT_TRUE(WaitFor([&] { return tmux.Screen().find("ready$") != std::string::npos; })) << tmux.Screen();
    tmux.Type(". ./run.sh", true);
    tmux.Type("Enter");
    const std::string asked = "The file " + dir.File("out/p2.png") + " already exists.\n" +
                              "Overwrite it? [y]es, yes for [a]ll, [s]kip, skip for all [n]:";
    // (The screen's rows come without their trailing blanks.)
    ASSERT_TRUE(WaitFor([&] { return tmux.Screen().find(asked) != std::string::npos; })) << tmux.Screen();
    // The first file is written while the question waits, and the other workers are busy.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir.File("out/first.png")); })) << tmux.Screen();
    EXPECT_NE(tmux.Screen().find(asked), std::string::npos) << tmux.Screen();
    tmux.Type("y", true);
    tmux.Type("Enter");
    const std::string again = "The file " + dir.File("out/p5.png") + " already exists.\n" +
                              "Overwrite it? [y]es, yes for [a]ll, [s]kip, skip for all [n]:";
    ASSERT_TRUE(WaitFor([&] { return tmux.Screen().find(again) != std::string::npos; })) << tmux.Screen();
    // The first question and its answer are still there as they were typed.
    EXPECT_NE(tmux.Screen().find(asked + " y\n"), std::string::npos) << tmux.Screen();
    tmux.Type("C-c");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir.File("status")); })) << tmux.Screen();
    EXPECT_EQ(ReadText(dir.File("status")), "exit 130\n") << tmux.Screen();
    EXPECT_NE(tmux.Screen().find("lumenstack-batch: interrupted; stopping"), std::string::npos) << tmux.Screen();
    // The first file stands; p5 was not overwritten; the report says the batch was cancelled,
    // and the last file was never done.
    EXPECT_EQ(testsupport::DecodeWithPillow(dir.File("out/first.png")).width, 2400);
    EXPECT_EQ(ReadText(dir.File("out/p5.png")), "old");
    auto report = testsupport::Run("/usr/bin/python3 -c " +
                                   ShellQuote("import json,sys; r=json.load(open(sys.argv[1])); print(r['cancelled'], "
                                              "r['files'][-1]['outcome'])") +
                                   " " + ShellQuote(dir.File("report.json")) + " 2>&1");
    EXPECT_EQ(report.output, "True cancelled\n") << report.output;
}

// Which formats keep a colour profile, as the help tells it, against what the outputs carry: a
// picture with an Adobe RGB profile is written in every output format, and exiftool (jxlinfo
// for JPEG XL, whose profile exiftool does not read) finds the profile in exactly the formats
// the help names.
TEST(BatchHelp, TheFormatsTheHelpSaysKeepAProfileAreThoseWhoseOutputsCarryIt) {
    const std::string profile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    if (!fs::exists(profile)) GTEST_SKIP() << profile << " is not installed (icc-profiles-free)";
    testsupport::TempDir dir;
    Make("-size 40x30 gradient:red-blue -profile " + ShellQuote(profile), dir.File("adobe.png"));
    auto help = testsupport::Run("env HOME=/nonexistent " + ShellQuote(Program()) + " convert --help 2>&1");
    ASSERT_EQ(help.exitCode, 0) << help.output;
    std::string flat;
    for (char c : help.output) {
        if (c == '\n') c = ' ';
        if (c == ' ' && !flat.empty() && flat.back() == ' ') continue;
        flat += c;
    }
    const size_t at = flat.find("--srgb");
    ASSERT_NE(at, std::string::npos);
    const size_t open = flat.find(" one (", at), close = flat.find(')', open);
    ASSERT_NE(open, std::string::npos) << flat.substr(at, 300);
    std::set<std::string> told;
    std::istringstream list(flat.substr(open + 6, close - open - 6));
    for (std::string w; std::getline(list, w, ',');) told.insert(w.substr(w.find_first_not_of(' ')));
    std::set<std::string> carried;
    for (const imaging::OutputFormatEntry& row : imaging::OutputFormats()) {
        const std::string word = row.extension.substr(1), out = dir.File("out-" + word);
        auto r = RunApart(dir, "convert -q -f " + word + " -o " + ShellQuote(out) + " adobe.png");
        ASSERT_EQ(r.exitCode, 0) << word << "\n" << r.err;
        const std::string file = out + "/adobe" + row.extension;
        ASSERT_TRUE(fs::exists(file)) << file;
        const auto found = word == "jxl"
                               ? testsupport::Run("/usr/bin/jxlinfo " + ShellQuote(file) + " 2>&1 | grep -c 'ICC profile'")
                               : testsupport::Run("/usr/bin/exiftool -s3 -ICC_Profile:ProfileDescription " +
                                                  ShellQuote(file) + " 2>/dev/null");
        const bool has = word == "jxl" ? std::atoi(found.output.c_str()) > 0
                                       : found.output.find("Adobe RGB") != std::string::npos;
        if (has) carried.insert(word);
    }
    EXPECT_EQ(told, carried);
    EXPECT_GE(carried.size(), 3u); // JPEG, PNG and TIFF at least: the check sees profiles
}

// Without -f a batch writes what the help says it writes: one fixed format for every source,
// or each source's own format where it can be written and PNG where it cannot. Checked with
// ImageMagick's reading of each output.
TEST(BatchHelp, WithoutAFormatTheOutputsAreWhatTheHelpSays) {
    testsupport::TempDir dir;
    Make("-size 30x20 gradient:red-blue", dir.File("a.jpg"));
    Make("-size 30x20 gradient:red-blue", dir.File("b.png"));
    Make("-size 30x20 gradient:red-blue", dir.File("c.gif"));
    Make("-size 30x20 gradient:red-blue", dir.File("d.tif"));
    const std::string heif = testsupport::SourceDir() + "/tests/golden/fixtures/phone.heic";
    fs::copy_file(heif, dir.File("e.heic"));
    auto help = testsupport::Run("env HOME=/nonexistent " + ShellQuote(Program()) + " convert --help 2>&1");
    ASSERT_EQ(help.exitCode, 0) << help.output;
    std::string flat;
    for (char c : help.output) {
        if (c == '\n') c = ' ';
        if (c == ' ' && !flat.empty() && flat.back() == ' ') continue;
        flat += c;
    }
    const size_t at = flat.find("(default", flat.find("--format"));
    ASSERT_NE(at, std::string::npos);
    const std::string said = flat.substr(at, flat.find(')', at) - at);
    const bool own = said.find("source's own format") != std::string::npos;
    std::string fixed;
    if (!own) {
        fixed = said.substr(std::string("(default ").size());
        ASSERT_TRUE(std::any_of(imaging::OutputFormats().begin(), imaging::OutputFormats().end(),
                                [&](const imaging::OutputFormatEntry& row) { return row.extension == "." + fixed; }))
            << said;
    }
    // How ImageMagick names what it reads, by extension.
    const std::map<std::string, std::set<std::string>> magick = {
        {"bmp", {"BMP", "BMP3"}}, {"jpg", {"JPEG"}}, {"png", {"PNG"}}, {"gif", {"GIF"}}, {"tif", {"TIFF"}},
        {"tga", {"TGA"}},         {"pcx", {"PCX"}},  {"ras", {"SUN"}}, {"pnm", {"PNM", "PPM"}}, {"webp", {"WEBP"}}};
    const struct {
        const char* source;
        const char* own; // what "the source's own format" makes of it
    } cases[] = {{"a.jpg", "jpg"}, {"b.png", "png"}, {"c.gif", "gif"}, {"d.tif", "tif"}, {"e.heic", "png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string out = dir.File(std::string("out-") + c.source);
        auto r = RunApart(dir, std::string("convert -q -o ") + ShellQuote(out) + " " + c.source);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string ext = own ? c.own : fixed;
        const std::string title = std::string(c.source).substr(0, 1);
        const std::string file = out + "/" + title + "." + ext;
        ASSERT_TRUE(fs::exists(file)) << said << "; made: " << testsupport::Run("ls " + ShellQuote(out)).output;
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
        if (const auto m = magick.find(ext); m != magick.end()) {
            auto id = testsupport::Run("/usr/bin/identify -format '%m' " + ShellQuote(file) + " 2>/dev/null");
            EXPECT_EQ(m->second.count(id.output), 1u) << file << " read as " << id.output;
        }
    }
}

// The JPEG quality the help gives as the default is the one a JPEG written without --quality
// has, as ImageMagick estimates it from the file's quantisation tables.
TEST(BatchHelp, TheDefaultJpegQualityTheHelpTellsIsTheFilesQuality) {
    testsupport::TempDir dir;
    Make("-size 64x48 gradient:red-blue", dir.File("b.png"));
    auto help = testsupport::Run("env HOME=/nonexistent " + ShellQuote(Program()) + " convert --help 2>&1");
    ASSERT_EQ(help.exitCode, 0) << help.output;
    const size_t at = help.output.find("jpg ", help.output.find("--quality N"));
    ASSERT_NE(at, std::string::npos) << help.output;
    const int told = std::atoi(help.output.c_str() + at + 4);
    auto r = RunApart(dir, "convert -q -f jpg -o out b.png");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto q = testsupport::Run("/usr/bin/identify -format '%Q' " + ShellQuote(dir.File("out/b.jpg")));
    EXPECT_EQ(std::atoi(q.output.c_str()), told) << help.output.substr(at, 40);
    EXPECT_GT(told, 0);
}

// Standard error that is no terminal (a file, a pipe) gets no escape code and no progress
// line, whatever TERM says: only the lines of the messages and the summary.
TEST(BatchStreams, StandardErrorThatIsNoTerminalGetsNoEscapeCode) {
    testsupport::TempDir dir;
    Make("-size 64x48 gradient:red-blue", dir.File("a.png"));
    Make("-size 64x48 gradient:red-blue", dir.File("b.png"));
    for (const char* into : {"a file", "a pipe"}) {
        SCOPED_TRACE(into);
        const std::string err = dir.File("err.txt");
        const std::string run = "env TERM=xterm-256color " + ShellQuote(Program()) +
                                " convert -v -f png --if-exists overwrite -o out a.png b.png";
        auto r = testsupport::Run("cd " + ShellQuote(dir.Path().string()) + " && " +
                                  (std::string(into) == "a file" ? run + " 2>" + ShellQuote(err)
                                                                 : "{ " + run + " 2>&1 >/dev/null; } | cat > " + ShellQuote(err)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string said = ReadText(err);
        EXPECT_NE(said.find("2 written, 0 skipped, 0 failed"), std::string::npos) << said;
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << ShellQuote(said);
        EXPECT_EQ(said.find('\r'), std::string::npos) << ShellQuote(said);
        EXPECT_EQ(said.find("] 2 / 2"), std::string::npos) << said; // no progress bar
    }
}

// A report given a device: a character device (/dev/null, a terminal) takes it as a stream,
// and a block device is refused before the batch starts (status 2), never written. The block
// device is a node of a number no driver has (the range kept for local use), so nothing could
// be written through it even where the refusal were missing.
TEST(BatchStreams, AReportGoesIntoACharacterDeviceAndNeverIntoABlockDevice) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("a.png"));
    std::vector<std::pair<std::string, int>> cases = {{"/dev/null", 0}};
    const std::string block = dir.File("disk");
    if (::geteuid() == 0 && ::mknod(block.c_str(), S_IFBLK | 0600, makedev(242, 0)) == 0) cases.push_back({block, 2});
    for (const auto& [report, status] : cases) {
        SCOPED_TRACE(report);
        fs::remove_all(dir.File("out"));
        const Streams s = RunApart(dir, "convert -q -f png -o out --report " + ShellQuote(report) + " a.png");
        EXPECT_EQ(s.exitCode, status) << s.err;
        EXPECT_EQ(fs::exists(dir.File("out/a.png")), status == 0) << s.err;
        if (status == 2) EXPECT_NE(s.err.find("lumenstack-batch: cannot write the report"), std::string::npos) << s.err;
    }
    if (cases.size() == 1) GTEST_SKIP() << "a block device node needs the superuser; /dev/null alone was checked";
}

// The page the build installs has an entry for each option the help lists and for no other,
// and none twice (a hand-written entry left beside the one made from the tables would be a
// second): the names of the page's entries, read from its roff, against the help's.
TEST(BatchHelp, TheInstalledPageHasAnEntryForEachOptionOfTheHelp) {
    const std::string page = testsupport::BinDir() + "/../man/lumenstack-batch.1";
    ASSERT_TRUE(fs::exists(page)) << page;
    auto help = testsupport::Run("env HOME=/nonexistent " + ShellQuote(Program()) + " --help 2>&1");
    ASSERT_EQ(help.exitCode, 0) << help.output;
    // The first long option of a line: "  -f, --format EXT" or "  --sizes L".
    const auto optionOf = [](const std::string& line) -> std::string {
        const size_t at = line.find("--");
        if (at == std::string::npos) return {};
        size_t end = at + 2;
        while (end < line.size() && (std::islower(static_cast<unsigned char>(line[end])) || line[end] == '-')) ++end;
        return end > at + 2 ? line.substr(at, end - at) : std::string();
    };
    std::map<std::string, int> helped, entries;
    {
        std::istringstream lines(help.output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("  -", 0) == 0)
                if (const std::string o = optionOf(line); !o.empty()) ++helped[o];
    }
    {
        std::istringstream lines(ReadText(page));
        bool tag = false;
        for (std::string line; std::getline(lines, line);) {
            if (tag) {
                std::string plain;
                for (size_t i = 0; i < line.size(); ++i) {
                    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
                        plain += '-';
                        ++i;
                    } else if (line[i] == '\\' && i + 2 < line.size() && line[i + 1] == 'f') {
                        i += 2;
                    } else {
                        plain += line[i];
                    }
                }
                if (const std::string o = optionOf(plain); !o.empty()) ++entries[o];
            }
            tag = line == ".TP";
        }
    }
    ASSERT_GT(helped.size(), 60u);
    const auto names = [](const std::map<std::string, int>& counted) {
        std::set<std::string> set;
        for (const auto& [name, n] : counted) set.insert(name);
        return set;
    };
    EXPECT_EQ(names(helped), names(entries));
    // The watch's section of the help names again a few options of the batch (--report); the
    // page's names each once, as the batch's: never more often than the help.
    for (const auto& [name, n] : entries) EXPECT_LE(n, helped[name]) << name;
}
