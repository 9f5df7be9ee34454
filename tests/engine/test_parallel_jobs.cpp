// Several files at once give the same batch as one after the other: the same files byte for
// byte under the same names and numbers, the same questions in list order, the same report; a
// Cancel leaves only whole files.
#include "engine/jobs/convertjob.h"
#include "engine/jobs/watermarkjob.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

void RunToEnd(CImageJob& job) {
    job.Start();
    for (int i = 0; i < 120000 && !job.m_bFinished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(job.m_bFinished);
}

/// A folder of mixed pictures: several formats and sizes, one unreadable file, and two files
/// of the same title that clash when named after it.
std::vector<std::string> MixedFolder(const testsupport::TempDir& dir) {
    fs::create_directories(dir.File("in"));
    const std::pair<const char*, const char*> files[] = {
        {"-size 300x200 gradient:red-blue", "in/a.jpg"},
        {"-size 64x64 plasma:fractal -seed 3", "in/b.png"},
        {"-size 90x40 xc:green", "in/a.png"}, // same title as a.jpg
        {"-size 500x300 gradient:white-black -rotate 30", "in/c.tif"},
        {"rose:", "in/d.gif"},
        {"-size 20x500 gradient:yellow-purple", "in/e.bmp"},
        {"-size 1200x800 plasma:red-green -seed 5", "in/f.jpg"},
        {"-size 33x17 xc:orange", "in/g.png"},
    };
    std::vector<std::string> list;
    for (const auto& [args, name] : files) {
        Make(args, dir.File(name));
        list.push_back(dir.File(name));
    }
    testsupport::WriteBytes(dir.File("in/broken.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F'});
    list.insert(list.begin() + 3, dir.File("in/broken.jpg"));
    return list;
}

struct Outcome {
    std::map<std::string, std::vector<uint8_t>> files; ///< output name -> bytes
    std::vector<std::string> reports;                  ///< "source|target|outcome" in order
    std::vector<std::string> questions;                ///< targets asked about, in order
};

/// Runs a resize of `list` with `workers` into a fresh folder holding `existing` files, the
/// overwrite questions answered by `answer`.
Outcome RunBatch(const testsupport::TempDir& dir, const std::string& name, const std::vector<std::string>& list,
                 int workers, int nameOption, const std::vector<std::string>& existing,
                 const std::function<OverwriteAnswer(const std::string& fileName)>& answer) {
    const std::string out = dir.File(name);
    fs::create_directories(out);
    for (const std::string& e : existing) testsupport::WriteBytes(out + "/" + e, {'o', 'l', 'd'});
    CConvertJob job;
    job.m_files = list;
    job.m_workers = workers;
    job.conversion.formatId = imaging::kFormatJpeg;
    job.conversion.extension = ".jpg";
    job.conversion.jpegQuality = 80;
    job.conversion.resize = true;
    job.conversion.width = 120;
    job.conversion.byWidth = true;
    job.naming.nameOption = nameOption;
    job.naming.prefix = "N";
    job.naming.digits = 3;
    job.naming.outputDir = out;
    Outcome o;
    std::mutex lock;
    job.m_pfnAskOverwrite = [&](CImageJob* j, const std::string& target) {
        std::lock_guard<std::mutex> guard(lock);
        const std::string fileName = fs::path(target).filename().string();
        o.questions.push_back(fileName);
        j->m_overwriteAnswer = answer(fileName);
    };
    RunToEnd(job);
    for (const FileReport& r : job.Reports())
        o.reports.push_back(fs::path(r.source).filename().string() + "|" + fs::path(r.target).filename().string() + "|" +
                            std::to_string(int(r.outcome)));
    for (const auto& e : fs::directory_iterator(out))
        o.files[e.path().filename().string()] = testsupport::ReadBytes(e.path().string());
    return o;
}

} // namespace

TEST(ParallelJobs, SeveralWorkersGiveTheSameBatchAsOne) {
    testsupport::TempDir dir;
    const std::vector<std::string> list = MixedFolder(dir);
    const struct {
        const char* what;
        int nameOption;
        std::vector<std::string> existing;
        std::function<OverwriteAnswer(const std::string&)> answer;
    } cases[] = {
        {"titles, clash, existing targets answered one by one", kNameAfterTitle, {"b.jpg", "e.jpg", "g.jpg"},
         [](const std::string& f) { return f == "e.jpg" ? OverwriteAnswer::Skip : OverwriteAnswer::Yes; }},
        {"numbers, Yes for All at the first question", kNameNumbered, {"N002.jpg", "N005.jpg"},
         [](const std::string&) { return OverwriteAnswer::YesForAll; }},
        {"numbers, Skip for All ends the batch", kNameNumbered, {"N004.jpg"},
         [](const std::string&) { return OverwriteAnswer::SkipForAll; }},
    };
    int run = 0;
    for (const auto& c : cases) {
        const Outcome one = RunBatch(dir, "one" + std::to_string(run), list, 1, c.nameOption, c.existing, c.answer);
        const Outcome four = RunBatch(dir, "four" + std::to_string(run), list, 4, c.nameOption, c.existing, c.answer);
        ++run;
        EXPECT_EQ(four.reports, one.reports) << c.what;
        EXPECT_EQ(four.questions, one.questions) << c.what;
        ASSERT_EQ(four.files.size(), one.files.size()) << c.what;
        for (const auto& [name, bytes] : one.files) {
            auto other = four.files.find(name);
            ASSERT_NE(other, four.files.end()) << c.what << ": " << name;
            EXPECT_TRUE(other->second == bytes) << c.what << ": " << name << " differs";
        }
        EXPECT_FALSE(one.questions.empty()) << c.what;
    }
    // The clash: the second file titled "a" took a free name beside the first.
    const Outcome titles = RunBatch(dir, "titles", list, 4, kNameAfterTitle, {}, [](const std::string&) {
        return OverwriteAnswer::Yes;
    });
    EXPECT_TRUE(titles.files.count("a.jpg") && titles.files.count("a (2).jpg"));
    EXPECT_TRUE(titles.questions.empty());
}

TEST(ParallelJobs, CancelInTheMiddleLeavesOnlyWholeFiles) {
    testsupport::TempDir dir;
    fs::create_directories(dir.File("in"));
    std::vector<std::string> list;
    for (int i = 0; i < 12; ++i) {
        const std::string path = dir.File("in/p" + std::to_string(100 + i) + ".png");
        Make("-size 900x700 gradient:red-blue -swirl " + std::to_string(i * 30), path);
        list.push_back(path);
    }
    const std::string out = dir.File("out");
    fs::create_directories(out);
    CWatermarkJob job;
    job.m_files = list;
    job.m_workers = 4;
    job.conversion.formatId = imaging::kFormatPng;
    job.conversion.extension = ".png";
    job.naming.outputDir = out;
    job.watermark.text = "Cancel";
    job.watermark.font.height = 40;
    std::atomic<int> done{0};
    job.m_pfnOnFile = [&](int, int, const std::string&) {
        if (++done == 3) job.RequestCancel();
    };
    RunToEnd(job);
    int written = 0;
    for (const FileReport& r : job.Reports())
        if (r.outcome == FileReport::Outcome::Written) {
            ++written;
            EXPECT_TRUE(fs::exists(r.target)) << r.target;
        }
    EXPECT_GE(written, 3);
    EXPECT_LT(written, 12) << "the batch stopped";
    // Every file in the folder is a whole picture that another decoder reads, and each is one
    // the report says was written: nothing half-written, no temporary left behind.
    int onDisk = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        ++onDisk;
        const auto px = testsupport::DecodeWithPillow(e.path().string());
        EXPECT_EQ(px.width, 900) << e.path();
        EXPECT_EQ(px.height, 700) << e.path();
    }
    EXPECT_EQ(onDisk, written);
}
