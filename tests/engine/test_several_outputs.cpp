// SPDX-License-Identifier: GPL-3.0-or-later
// Several outputs from one run: every format of -f's list at every long edge of --sizes, each
// its own file (named with its size) and its own record in the report; judged by ImageMagick.
#include "support/testsupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("/usr/bin/convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

} // namespace

TEST(SeveralOutputs, EveryFormatAtEverySizeIsAFileAndARecord) {
    testsupport::TempDir dir;
    // Five photos: landscapes, a portrait and a square, none smaller than the largest size.
    const std::pair<const char*, const char*> photos[] = {
        {"a.jpg", "2000x1500"}, {"b.jpg", "1800x1200"}, {"c.jpg", "1200x1700"}, {"d.jpg", "1700x1700"}, {"e.png", "2100x900"}};
    std::string list;
    for (const auto& [name, size] : photos) {
        Make("-size " + std::string(size) + " gradient:red-blue -depth 8", dir.File(name));
        list += " " + ShellQuote(dir.File(name));
    }
    ASSERT_FALSE(HasFailure());
    const std::string out = dir.File("out"), report = dir.File("report.json");
    auto r = testsupport::Batch("convert -q -f jpg,webp --sizes 1600,800 -o " + ShellQuote(out) + " --report " +
                                ShellQuote(report) + list);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::set<std::string> expected;
    for (const auto& [name, size] : photos)
        for (const char* edge : {"1600", "800"})
            for (const char* ext : {".jpg", ".webp"}) expected.insert(fs::path(name).stem().string() + "-" + edge + ext);
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(out)) written.insert(e.path().filename().string());
    EXPECT_EQ(written, expected);
    ASSERT_EQ(written.size(), 20u);
    // Each of the right format and size, as ImageMagick reads it: the long edge as named.
    for (const std::string& name : written) {
        auto id = testsupport::Run("/usr/bin/identify -format '%m %w %h' " + ShellQuote(out + "/" + name));
        std::istringstream words(id.output);
        std::string format;
        int w = 0, h = 0;
        words >> format >> w >> h;
        EXPECT_EQ(format, name.find(".webp") != std::string::npos ? "WEBP" : "JPEG") << name;
        const int edge = name.find("-1600") != std::string::npos ? 1600 : 800;
        EXPECT_EQ(std::max(w, h), edge) << name;
    }
    // The report: a record for every output, with its own size; the sources counted once.
    auto fields = testsupport::Run(
        "/usr/bin/python3 -c \"import json,sys; r=json.load(open(sys.argv[1])); "
        "print(len(r['files']), r['summary']['sources'], r['summary']['written'], "
        "sorted(set(max(f['output']['width'], f['output']['height']) for f in r['files'])))\" " + ShellQuote(report));
    EXPECT_EQ(fields.output, "20 5 20 [800, 1600]\n");
}

TEST(SeveralOutputs, WritingOverTheSourcesTakesOneOutputOnly) {
    testsupport::TempDir dir;
    Make("-size 40x30 xc:red", dir.File("a.png"));
    for (const char* args : {"-f png,jpg --overwrite-sources", "--sizes 20,10 --overwrite-sources"}) {
        auto r = testsupport::Batch("convert -q " + std::string(args) + " " + ShellQuote(dir.File("a.png")));
        EXPECT_EQ(r.exitCode, 2) << args << ": " << r.output;
        EXPECT_NE(r.output.find("--overwrite-sources writes one result"), std::string::npos) << r.output;
    }
    auto bad = testsupport::Batch("convert -q --sizes 20,0 " + ShellQuote(dir.File("a.png")));
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.output.find("--sizes"), std::string::npos) << bad.output;
    auto unknown = testsupport::Batch("convert -q -f png,xyz " + ShellQuote(dir.File("a.png")));
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.output.find("invalid value 'xyz' for --format"), std::string::npos) << unknown.output;
}

// The outputs of --sizes take their long edge whatever rule the chain's own size step follows:
// a percentage or the short edge would otherwise come first and size every output alike.
TEST(SeveralOutputs, EachSizeIsTheLongEdgeWhateverTheChainsRule) {
    testsupport::TempDir dir;
    Make("-size 400x300 gradient:red-blue -depth 8", dir.File("a.png"));
    const struct {
        const char* rule;
    } cases[] = {{"--percent 50"}, {"--short-edge 100"}, {"--long-edge 100"}};
    for (const auto& c : cases) {
        const std::string out = dir.File(std::string("out-") + std::to_string(&c - cases));
        auto r = testsupport::Batch("resize -q -f png " + std::string(c.rule) + " --sizes 80,40 -o " + ShellQuote(out) +
                                    " " + ShellQuote(dir.File("a.png")));
        ASSERT_EQ(r.exitCode, 0) << c.rule << "\n" << r.output;
        for (const auto& [name, w, h] : {std::tuple{"a-80.png", 80, 60}, std::tuple{"a-40.png", 40, 30}}) {
            auto id = testsupport::Run("/usr/bin/identify -format '%w %h' " + ShellQuote(out + "/" + name));
            EXPECT_EQ(id.output, std::to_string(w) + " " + std::to_string(h)) << c.rule << " " << name;
        }
    }
}
