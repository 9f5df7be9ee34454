// SPDX-License-Identifier: GPL-3.0-or-later
// The jobs run on their worker thread: per-file sequence, numbering, depth and size steps,
// the overwrite questions, cancelling, and what the front ends learn about each file.
#include "engine/imagejob.h"
#include "support/jobsupport.h"
#include "imaging/limits.h"
#include "support/testsupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

using testsupport::ShellQuote;

namespace {

/// Makes an image file with ImageMagick; fails the test when it cannot.
void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// Runs a job to its end on its worker thread.
void RunToEnd(CImageJob& job) {
    job.Start();
    for (int i = 0; i < 60000 && !job.m_bFinished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(job.m_bFinished);
}

/// Every file of a folder by name, with its bytes.
std::map<std::string, std::vector<uint8_t>> FilesIn(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = testsupport::ReadBytes(e.path().string());
    return files;
}

std::vector<std::string> ListFolder(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void SetNumbered(CImageJob& job, const std::string& dir, const char* ext, int formatId) {
    job.recipe.output.nameOption = 2;
    job.recipe.output.prefix = "out";
    job.recipe.output.digits = 2;
    job.recipe.output.outputDir = dir;
    jobsupport::SetFormat(job, formatId);
}

} // namespace

TEST(ConvertJob, ProgressCountsLoadedFilesAndNamesThem) {
    testsupport::TempDir dir;
    Make("-size 40x30 xc:red", dir.File("a.png"));
    testsupport::WriteBytes(dir.File("b.png"), {'n', 'o', 't'});
    Make("-size 40x30 xc:blue", dir.File("c.png"));
    fs::create_directory(dir.File("out"));

    CImageJob job(ConvertRecipe());

    jobsupport::OneAtATime(job);
    job.recipe.files = {dir.File("a.png"), dir.File("b.png"), dir.File("c.png")};
    SetNumbered(job, dir.File("out"), ".png", 4);
    std::vector<std::string> progress;
    job.m_pfnOnFile = [&](int n, int count, const std::string& path) {
        progress.push_back(std::to_string(n) + " / " + std::to_string(count) + " " + fs::path(path).filename().string());
    };
    int starts = 0, finishes = 0;
    job.m_pfnOnStart = [&](CImageJob*) { ++starts; };
    job.m_pfnOnFinish = [&](CImageJob* j) {
        ++finishes;
        EXPECT_FALSE(j->m_bFinished); // the finish callback comes before the final flag
    };
    RunToEnd(job);
    EXPECT_EQ(progress, (std::vector<std::string>{"1 / 3 a.png", "2 / 3 c.png"}));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(job.m_bRunning);
    EXPECT_EQ(ListFolder(dir.File("out")), (std::vector<std::string>{"out01.png", "out02.png"}));
    // The unreadable file is reported with its reason; the others as written.
    ASSERT_EQ(job.Reports().size(), 3u);
    EXPECT_EQ(job.Reports()[1].outcome, FileReport::Outcome::NotLoaded);
    EXPECT_FALSE(job.Reports()[1].reason.empty());
    EXPECT_EQ(testsupport::DecodeWithPillow(dir.File("out/out02.png")).data[2], 255); // blue
}

TEST(ConvertJob, AnImageAboveHalfThePixelLimitIsWrittenWithAWarning) {
    testsupport::TempDir dir;
    Make("-size 40x30 xc:red", dir.File("big.png"));
    Make("-size 20x10 xc:blue", dir.File("small.png"));
    fs::create_directory(dir.File("out"));
    const imaging::Limits saved = imaging::CurrentLimits();
    imaging::CurrentLimits().maxPixels = 2000; // 1200 pixels are more than half of it
    CImageJob job(ConvertRecipe());
    jobsupport::OneAtATime(job);
    job.recipe.files = {dir.File("big.png"), dir.File("small.png")};
    SetNumbered(job, dir.File("out"), ".png", 4);
    job.recipe.SetOn(ResizeStep::kType, true); // the warning is the file's, not the resized image's
    jobsupport::Size(job).byWidth = true;
    jobsupport::Size(job).width = 8;
    jobsupport::Size(job).fill = false;
    RunToEnd(job);
    imaging::CurrentLimits() = saved;
    ASSERT_EQ(job.Reports().size(), 2u);
    EXPECT_EQ(job.Reports()[0].outcome, FileReport::Outcome::Written);
    EXPECT_NE(job.Reports()[0].warning.find("40 x 30"), std::string::npos) << job.Reports()[0].warning;
    EXPECT_EQ(job.Reports()[1].warning, "");
}

TEST(ConvertJob, PicturesTooLargeToBeHeldTogetherAreDecodedInTurnAndOneTooLargeAloneFails) {
    // Each photo takes 9 MB decoded. The budget leaves room for one at a time, so none may be
    // decoded ahead beside the one being written: each waits for its turn and all come out.
    // The last one would need 36 MB, more than the whole budget: it fails with the reason.
    testsupport::TempDir dir;
    Make("-size 2000x1500 gradient:red-blue", dir.File("a.png"));
    Make("-size 2000x1500 gradient:green-yellow", dir.File("b.png"));
    Make("-size 2000x1500 gradient:white-black", dir.File("c.png"));
    Make("-size 4000x3000 xc:orange", "PNG24:" + dir.File("d.png"));
    fs::create_directory(dir.File("out"));
    const imaging::Limits saved = imaging::CurrentLimits();
    imaging::CurrentLimits().maxProcessMemory = imaging::HeapInUse() + (24u << 20);
    CImageJob job(ConvertRecipe());
    jobsupport::OneAtATime(job);
    job.recipe.files = {dir.File("a.png"), dir.File("b.png"), dir.File("c.png"), dir.File("d.png")};
    SetNumbered(job, dir.File("out"), ".png", 4);
    RunToEnd(job);
    imaging::CurrentLimits() = saved;
    ASSERT_EQ(job.Reports().size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(job.Reports()[size_t(i)].outcome, FileReport::Outcome::Written) << i << ": " << job.Reports()[size_t(i)].reason;
        auto r = testsupport::Run("identify -format %wx%h " + ShellQuote(job.Reports()[size_t(i)].target));
        EXPECT_EQ(r.output, "2000x1500");
    }
    EXPECT_EQ(job.Reports()[3].outcome, FileReport::Outcome::NotLoaded);
    EXPECT_NE(job.Reports()[3].reason.find("not enough memory"), std::string::npos) << job.Reports()[3].reason;
}

TEST(ConvertJob, NumberingOfEachKindWhenTheSecondFileIsUnreadable) {
    testsupport::TempDir dir;
    Make("-size 20x10 xc:red", dir.File("a.png"));
    testsupport::WriteBytes(dir.File("b.png"), {0x89, 'P', 'N', 'G'});
    Make("-size 20x10 xc:lime", dir.File("c.png"));
    const std::vector<std::string> files = {dir.File("a.png"), dir.File("b.png"), dir.File("c.png")};

    CImageJob convert(ConvertRecipe());

    jobsupport::OneAtATime(convert);
    CImageJob watermark(WatermarkRecipe());
    jobsupport::OneAtATime(watermark);
    CImageJob rotate(RotateRecipe());
    jobsupport::OneAtATime(rotate);
    for (CImageJob* job : {&convert, &watermark, &rotate}) {
        job->recipe.files = files;
        jobsupport::OneAtATime(*job);
    }
    jobsupport::Turn(rotate).applyToAll = false;
    for (const std::string& f : files) jobsupport::Turn(rotate).entries.push_back(RotateEntry{false, 0x00FFFFFF, 0, f});
    const struct {
        CImageJob* job;
        const char* folder;
        std::vector<std::string> expected;
    } cases[] = {
        {&convert, "convert", {"out01.png", "out02.png"}},
        {&watermark, "watermark", {"out01.png", "out02.png"}},
        {&rotate, "rotate", {"out01.png", "out03.png"}},
    };
    for (const auto& c : cases) {
        fs::create_directory(dir.File(c.folder));
        SetNumbered(*c.job, dir.File(c.folder), ".png", 4);
        RunToEnd(*c.job);
        EXPECT_EQ(ListFolder(dir.File(c.folder)), c.expected) << c.folder;
    }
}

// The answer at the second of five files, whose targets 2 and 3 exist: Stop ends the batch
// there (4 and 5 stay unwritten although their targets do not exist); Skip for All keeps every
// existing target and the batch goes on.
TEST(ConvertJob, StopEndsTheBatchAndSkipForAllGoesOn) {
    const struct {
        OverwriteAnswer answer;
        std::vector<int> counters;
        std::vector<std::string> written; // as the folder holds them after the batch
        std::vector<FileReport::Outcome> outcomes;
    } cases[] = {
        {OverwriteAnswer::Stop, {1}, {"s1.png", "s2.png", "s3.png"}, {FileReport::Outcome::Written, FileReport::Outcome::Skipped}},
        {OverwriteAnswer::SkipForAll,
         {1, 2, 3, 4, 5},
         {"s1.png", "s2.png", "s3.png", "s4.png", "s5.png"},
         {FileReport::Outcome::Written, FileReport::Outcome::Skipped, FileReport::Outcome::Skipped,
          FileReport::Outcome::Written, FileReport::Outcome::Written}},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        fs::create_directory(dir.File("out"));
        CImageJob job(ConvertRecipe());
        jobsupport::OneAtATime(job);
        for (int i = 1; i <= 5; ++i) {
            std::string src = dir.File("s" + std::to_string(i) + ".png");
            Make("-size 8x8 xc:gray", src);
            job.recipe.files.push_back(src);
        }
        testsupport::WriteBytes(dir.File("out/s2.png"), {1});
        testsupport::WriteBytes(dir.File("out/s3.png"), {1});
        job.recipe.output.outputDir = dir.File("out");
        jobsupport::SetFormat(job, 4);
        int questions = 0;
        job.m_pfnAskOverwrite = [&](const std::string&) {
            ++questions;
            return c.answer;
        };
        std::vector<int> counters;
        job.m_pfnOnFile = [&](int n, int count, const std::string&) {
            counters.push_back(n);
            EXPECT_EQ(count, 5);
        };
        RunToEnd(job);
        const int answer = int(c.answer);
        EXPECT_EQ(questions, 1) << answer; // a "for All" answer is not asked again
        EXPECT_EQ(counters, c.counters) << answer;
        EXPECT_EQ(ListFolder(dir.File("out")), c.written) << answer;
        EXPECT_EQ(fs::file_size(dir.File("out/s2.png")), 1u) << answer; // untouched
        EXPECT_EQ(fs::file_size(dir.File("out/s3.png")), 1u) << answer;
        std::vector<FileReport::Outcome> outcomes;
        for (const FileReport& r : job.Reports()) outcomes.push_back(r.outcome);
        EXPECT_EQ(outcomes, c.outcomes) << answer;
    }
}

TEST(ConvertJob, YesForAllAsksOnce) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("out"));
    CImageJob job(ConvertRecipe());
    jobsupport::OneAtATime(job);
    for (int i = 1; i <= 3; ++i) {
        std::string src = dir.File("s" + std::to_string(i) + ".png");
        Make("-size 8x8 xc:gray", src);
        job.recipe.files.push_back(src);
        testsupport::WriteBytes(dir.File("out/s" + std::to_string(i) + ".png"), {1});
    }
    job.recipe.output.outputDir = dir.File("out");
    jobsupport::SetFormat(job, 4);
    int questions = 0;
    job.m_pfnAskOverwrite = [&](const std::string&) {
        ++questions;
        return OverwriteAnswer::YesForAll;
    };
    RunToEnd(job);
    EXPECT_EQ(questions, 1);
    for (int i = 1; i <= 3; ++i) EXPECT_GT(fs::file_size(dir.File("out/s" + std::to_string(i) + ".png")), 1u);
}

TEST(ConvertJob, DepthStepFollowsTheOutputFormat) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("out"));
    Make("-size 64x48 gradient:red-blue -colors 8", dir.File("few.gif"));
    Make("-size 64x48 gradient:yellow-navy", dir.File("photo.jpg"));
    auto bmp = testsupport::Run("convert -size 64x48 pattern:checkerboard -monochrome -type bilevel BMP3:" +
                                ShellQuote(dir.File("bw.bmp")) + " 2>&1");
    ASSERT_EQ(bmp.exitCode, 0) << bmp.output;

    auto convert = [&](const std::string& src, const char* ext, int formatId, bool resize) {
        CImageJob job(ConvertRecipe());
        jobsupport::OneAtATime(job);
        job.recipe.files = {src};
        job.recipe.output.outputDir = dir.File("out");
        jobsupport::SetFormat(job, formatId);
        job.recipe.SetOn(ResizeStep::kType, resize);
        jobsupport::Size(job).width = 200;
        jobsupport::Size(job).byWidth = true;
        job.recipe.output.codec.jpegQuality = 95;
        RunToEnd(job);
    };
    // An 8-colour GIF enlarged as JPEG is interpolated in full colour: new colours appear.
    convert(dir.File("few.gif"), ".jpg", 3, true);
    auto big = testsupport::DecodeWithPillow(dir.File("out/few.jpg"));
    ASSERT_TRUE(big.Valid());
    EXPECT_EQ(big.width, 200);
    EXPECT_EQ(big.mode, "RGB");
    std::set<uint32_t> colours;
    for (size_t i = 0; i < big.data.size(); i += 4)
        colours.insert(uint32_t(big.data[i]) << 16 | uint32_t(big.data[i + 1]) << 8 | big.data[i + 2]);
    EXPECT_GT(colours.size(), 50u);

    // A JPEG written as GIF holds at most 256 colours.
    convert(dir.File("photo.jpg"), ".gif", 2, false);
    auto gif = testsupport::Run("identify -format '%k %z' " + ShellQuote(dir.File("out/photo.gif")));
    ASSERT_EQ(gif.exitCode, 0);
    EXPECT_LE(std::stoi(gif.output), 256);

    // A 1-bit BMP written as PNG stays 1 bit deep.
    convert(dir.File("bw.bmp"), ".png", 4, false);
    auto bw = testsupport::DecodeWithPillow(dir.File("out/bw.png"));
    ASSERT_TRUE(bw.Valid());
    EXPECT_EQ(bw.mode, "1");
}

TEST(ConvertJob, CancelDuringALargeResampleStopsWithinRowsAndWritesNothing) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("out"));
    Make("-size 3000x2000 gradient:red-blue", dir.File("big.png"));
    Make("-size 30x20 xc:red", dir.File("small.png"));
    CImageJob job(ConvertRecipe());
    jobsupport::OneAtATime(job);
    job.recipe.files = {dir.File("big.png"), dir.File("small.png")};
    job.recipe.output.outputDir = dir.File("out");
    jobsupport::SetFormat(job, 4);
    job.recipe.SetOn(ResizeStep::kType, true);
    jobsupport::Size(job).width = 6000;
    jobsupport::Size(job).byWidth = true;
    jobsupport::Size(job).filter = jobsupport::FilterOf(6);
    std::atomic<int> rowsAfterCancel{0};
    std::atomic<bool> cancelled{false};
    job.m_pfnOnRows = [&](int row, int rows) {
        if (cancelled) ++rowsAfterCancel;
        else if (row >= 100 && rows >= 4000) {
            cancelled = true;
            job.RequestCancel();
        }
    };
    std::vector<int> reported;
    job.m_pfnOnFile = [&](int n, int, const std::string&) { reported.push_back(n); };
    RunToEnd(job);
    EXPECT_TRUE(cancelled);
    EXPECT_LE(rowsAfterCancel.load(), 3); // the hook comes every 10 rows: stopped within a few
    EXPECT_TRUE(ListFolder(dir.File("out")).empty());
    EXPECT_EQ(reported, std::vector<int>{0}); // reported with the unchanged number, then the loop ends
}

TEST(WatermarkJob, TextAndMarkLandWhereTheAnchorsPutThem) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("out"));
    Make("-size 200x100 xc:black", "PNG24:" + dir.File("black.png"));
    Make("-size 20x10 xc:lime", "PNG24:" + dir.File("mark.png"));

    auto stamp = [&](const WatermarkSettings& wm) {
        CImageJob job(WatermarkRecipe());
        jobsupport::OneAtATime(job);
        job.recipe.files = {dir.File("black.png")};
        static_cast<WatermarkSettings&>(jobsupport::Mark(job)) = wm;
        job.recipe.output.outputDir = dir.File("out");
        jobsupport::SetFormat(job, 4);
        job.m_overwriteAnswer = OverwriteAnswer::YesForAll;
        RunToEnd(job);
        return testsupport::DecodeWithPillow(dir.File("out/black.png"));
    };
    auto at = [](const testsupport::RgbaPixels& p, int x, int y) {
        size_t i = (size_t(y) * p.width + x) * 4;
        return uint32_t(p.data[i]) << 16 | uint32_t(p.data[i + 1]) << 8 | p.data[i + 2];
    };

    WatermarkSettings text;
    text.font.height = 22;
    text.textColor = 0x0000FF; // red
    auto top = stamp(text);
    ASSERT_TRUE(top.Valid());
    int firstRed = -1, firstWhite = -1, firstRedCol = 1000;
    for (int y = 0; y < top.height; ++y)
        for (int x = 0; x < top.width; ++x) {
            if (at(top, x, y) == 0xFF0000) {
                if (firstRed < 0) firstRed = y;
                firstRedCol = std::min(firstRedCol, x);
            }
            if (at(top, x, y) == 0xFFFFFF && firstWhite < 0) firstWhite = y;
        }
    // Top-left with offsets 0: the text block covers rows 1 to its height, so the ink starts
    // no higher than row 1 and ends within the block.
    imaging::TextExtent extent;
    ASSERT_TRUE(imaging::Image::MeasureText(text.text, text.font, extent));
    int lastRed = -1;
    for (int y = 0; y < top.height; ++y)
        for (int x = 0; x < top.width; ++x)
            if (at(top, x, y) == 0xFF0000) lastRed = y;
    EXPECT_GE(firstRed, 1);
    EXPECT_LE(lastRed, extent.height);
    EXPECT_GT(lastRed, extent.height / 2);
    EXPECT_EQ(firstWhite, firstRed + 1); // the white shadow lies one row lower
    EXPECT_GE(firstRedCol, 0);
    // The shadow is the text moved one pixel right and down, drawn under it: below-right of
    // every text pixel lies text or shadow, never the background.
    int uncovered = 0;
    for (int y = 0; y + 1 < top.height; ++y)
        for (int x = 0; x + 1 < top.width; ++x)
            if (at(top, x, y) == 0xFF0000 && at(top, x + 1, y + 1) == 0) ++uncovered;
    EXPECT_EQ(uncovered, 0);

    WatermarkSettings corner = text;
    corner.horzAlign = 1;
    corner.vertAlign = 1;
    corner.hasShadow = false;
    auto br = stamp(corner);
    int lastCol = -1, lastRow = -1;
    for (int y = 0; y < br.height; ++y)
        for (int x = 0; x < br.width; ++x)
            if (at(br, x, y) == 0xFF0000) lastCol = std::max(lastCol, x), lastRow = std::max(lastRow, y);
    EXPECT_LE(lastCol, br.width - 2);
    EXPECT_GE(lastCol, br.width - 6);
    EXPECT_LE(lastRow, br.height - 1);

    WatermarkSettings mark;
    mark.hasText = false;
    mark.hasImage = true;
    mark.imageMark = dir.File("mark.png");
    mark.imageHorzAlign = 1;
    mark.imageVertAlign = 1;
    mark.imageOpacity = 0;
    auto solid = stamp(mark);
    EXPECT_EQ(at(solid, 198, 98), 0x00FF00u);   // right and bottom edges at W - 2, H - 2
    EXPECT_EQ(at(solid, 199, 99), 0u);          // one untouched column and row
    EXPECT_EQ(at(solid, 179, 89), 0x00FF00u);
    EXPECT_EQ(at(solid, 178, 88), 0u);
    mark.imageOpacity = 100;
    auto clear = stamp(mark);
    EXPECT_EQ(at(clear, 190, 95), 0u);
    mark.imageOpacity = 30; // 30 % transparent: the green mark shows at 70 % over black
    auto blended = stamp(mark);
    EXPECT_EQ(at(blended, 190, 95) & 0xFF00FFu, 0u);
    EXPECT_NEAR(double((at(blended, 190, 95) >> 8) & 0xFF), 255 * 0.70, 1.0);
}

TEST(RotateJob, QuarterTurnsAndFreeAngles) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("out"));
    Make("-size 640x480 gradient:red-blue", dir.File("g.png"));

    auto rotate = [&](float angle, bool keep, const char* ext) {
        CImageJob job(RotateRecipe());
        jobsupport::OneAtATime(job);
        job.recipe.files = {dir.File("g.png")};
        jobsupport::Turn(job).common = RotateEntry{keep, 0x00FF00 /* green */, angle, dir.File("g.png")};
        job.recipe.output.outputDir = dir.File("out");
        jobsupport::SetFormat(job, 4);
        job.m_overwriteAnswer = OverwriteAnswer::YesForAll;
        RunToEnd(job);
        return testsupport::DecodeWithPillow(dir.File(std::string("out/g") + ext));
    };
    auto quarter = rotate(90, false, ".png");
    EXPECT_EQ(quarter.width, 480);
    EXPECT_EQ(quarter.height, 640);
    // Counter-clockwise: the source's top-right corner comes to the top-left.
    testsupport::Run("convert " + ShellQuote(dir.File("g.png")) + " -rotate -90 " + ShellQuote(dir.File("ref.png")));
    EXPECT_EQ(testsupport::CountDifferentPixels(quarter, testsupport::DecodeWithPillow(dir.File("ref.png"))), 0u);

    auto free = rotate(30, false, ".png");
    EXPECT_GT(free.width, 640);
    EXPECT_GT(free.height, 480);
    EXPECT_EQ(free.data[1], 255); // top-left corner in the fill colour
    EXPECT_EQ(free.data[0], 0);

    auto kept = rotate(90, true, ".png");
    EXPECT_EQ(kept.width, 640);
    EXPECT_EQ(kept.height, 480);
    EXPECT_EQ(kept.data[1], 255); // bands of fill left and right
}

TEST(RotateJob, ApplyToAllUsesTheCommonEntry) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("out"));
    Make("-size 60x40 xc:red", dir.File("a.png"));
    Make("-size 60x40 xc:blue", dir.File("b.png"));
    CImageJob job(RotateRecipe());
    jobsupport::OneAtATime(job);
    for (const char* f : {"a.png", "b.png"}) {
        job.recipe.files.push_back(dir.File(f));
        jobsupport::Turn(job).entries.push_back(RotateEntry{false, 0x00FFFFFF, 0, dir.File(f)});
    }
    jobsupport::Turn(job).applyToAll = true;
    jobsupport::Turn(job).common.angle = -90;
    job.recipe.output.outputDir = dir.File("out");
    jobsupport::SetFormat(job, 4);
    RunToEnd(job);
    for (const char* f : {"out/a.png", "out/b.png"}) {
        auto p = testsupport::DecodeWithPillow(dir.File(f));
        EXPECT_EQ(p.width, 40) << f;
        EXPECT_EQ(p.height, 60) << f;
    }
}

TEST(RotateEntry, AngleRules) {
    imaging::Image image;
    image.Create(4, 2, 24);
    const struct {
        float angle;
        bool rotated;
    } cases[] = {{0, false}, {360, false}, {-360, false}, {720, false}, {0.0004f, false}, {0.001f, true}, {90, true}};
    for (const auto& c : cases) {
        RotateEntry e;
        e.angle = c.angle;
        EXPECT_EQ(TurnsPicture(e), c.rotated) << c.angle;
        imaging::Image copy;
        copy.CopyFrom(image);
        EXPECT_TRUE(RotateByEntry(e, copy)) << c.angle;
        if (!c.rotated) EXPECT_EQ(copy.Pixels(), image.Pixels()) << c.angle;
    }
    RotateEntry quarter;
    quarter.angle = 90;
    imaging::Image turned;
    turned.CopyFrom(image);
    ASSERT_TRUE(RotateByEntry(quarter, turned));
    EXPECT_EQ(turned.Width(), 2);
    EXPECT_EQ(turned.Height(), 4);
}

namespace {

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
    CImageJob job(ConvertRecipe());
    jobsupport::OneAtATime(job);
    job.recipe.files = list;
    job.recipe.output.workers = workers;
    jobsupport::SetFormat(job, imaging::kFormatJpeg);
    job.recipe.output.codec.jpegQuality = 80;
    job.recipe.SetOn(ResizeStep::kType, true);
    jobsupport::Size(job).width = 120;
    jobsupport::Size(job).byWidth = true;
    job.recipe.output.nameOption = nameOption;
    job.recipe.output.prefix = "N";
    job.recipe.output.digits = 3;
    job.recipe.output.outputDir = out;
    Outcome o;
    std::mutex lock;
    job.m_pfnAskOverwrite = [&](const std::string& target) {
        std::lock_guard<std::mutex> guard(lock);
        const std::string fileName = fs::path(target).filename().string();
        o.questions.push_back(fileName);
        return answer(fileName);
    };
    RunToEnd(job);
    for (const FileReport& r : job.Reports())
        o.reports.push_back(fs::path(r.source).filename().string() + "|" + fs::path(r.target).filename().string() + "|" +
                            std::to_string(int(r.outcome)));
    o.files = FilesIn(out);
    return o;
}

} // namespace

// Several files at once give the same batch as one after the other: the same files byte for
// byte under the same names and numbers, the same questions in list order, the same report.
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
        {"numbers, Stop ends the batch", kNameNumbered, {"N004.jpg"},
         [](const std::string&) { return OverwriteAnswer::Stop; }},
        {"numbers, Skip for All skips every existing target", kNameNumbered, {"N002.jpg", "N004.jpg"},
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

// A Cancel in the middle of several files at once leaves only whole files.
TEST(ParallelJobs, CancelInTheMiddleLeavesOnlyWholeFiles) {
    testsupport::TempDir dir;
    fs::create_directories(dir.File("in"));
    std::vector<std::string> list;
    for (int i = 0; i < 12; ++i) {
        const std::string path = dir.File("in/p" + std::to_string(100 + i) + ".png");
        // A file late in the list is the largest, so it is started first.
        Make("-size 900x700 gradient:red-blue -swirl " + std::to_string(i * 30) + (i == 9 ? " +noise Gaussian" : ""),
             path);
        list.push_back(path);
    }
    const std::string out = dir.File("out");
    fs::create_directories(out);
    CImageJob job(WatermarkRecipe());
    jobsupport::OneAtATime(job);
    job.recipe.files = list;
    job.recipe.output.workers = 4;
    jobsupport::SetFormat(job, imaging::kFormatPng);
    job.recipe.output.outputDir = out;
    jobsupport::Mark(job).text = "Cancel";
    jobsupport::Mark(job).font.height = 40;
    std::atomic<int> done{0};
    job.m_pfnOnFile = [&](int, int, const std::string&) {
        if (++done == 3) job.RequestCancel();
    };
    RunToEnd(job);
    int written = 0;
    // Files are named and written in their turns, whatever order they were started in (the
    // largest first) or set aside: every file before the last one written had its turn and
    // has its report (written, or stopped by the Cancel while it was being written).
    std::set<std::string> reported;
    size_t lastWritten = 0;
    for (const FileReport& r : job.Reports()) {
        reported.insert(r.source);
        if (r.outcome == FileReport::Outcome::Written) {
            ++written;
            EXPECT_TRUE(fs::exists(r.target)) << r.target;
            lastWritten = size_t(std::find(list.begin(), list.end(), r.source) - list.begin());
        }
    }
    for (size_t i = 0; i < lastWritten; ++i)
        EXPECT_TRUE(reported.count(list[i])) << list[i] << " had no turn before a later file was written";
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

namespace {


struct ConvertedBatch {
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> reports; ///< "source|target|outcome|warning|width x height"
    int rowByRow = 0;
};

ConvertedBatch Convert(CImageJob& job, const std::vector<std::string>& list, const std::string& out, int format,
                       int workers) {
    fs::create_directories(out);
    job.recipe.files = list;
    job.recipe.output.workers = workers;
    jobsupport::SetFormat(job, format);
    job.recipe.output.codec.jpegQuality = 85;
    job.recipe.output.outputDir = out;
    RunToEnd(job);
    ConvertedBatch b;
    b.rowByRow = job.RowByRowFiles();
    for (const FileReport& r : job.Reports())
        b.reports.push_back(fs::path(r.source).filename().string() + "|" + fs::path(r.target).filename().string() +
                            "|" + std::to_string(int(r.outcome)) + "|" + r.warning + "|" +
                            std::to_string(r.outputWidth) + "x" + std::to_string(r.outputHeight));
    b.files = FilesIn(out);
    return b;
}

/// One photo-like picture of width x height, written by ImageMagick once for each (arguments,
/// name under dir) of `kinds`; the files in that order. "in/camera.jpg" gets a camera's
/// make and `model`, "in/turned.jpg" Orientation 6, and "in/cut.jpg" loses its last third
/// (cut where the rows are well under way: the damage shows only after the first rows).
std::vector<std::string> MakeKinds(const testsupport::TempDir& dir, int width, int height,
                                   const std::vector<std::pair<const char*, const char*>>& kinds,
                                   const std::string& model) {
    fs::create_directories(dir.File("in"));
    const std::string ppm = dir.File("photo.ppm");
    {
        imaging::Image photo;
        testsupport::MakePhoto(photo, width, height);
        EXPECT_TRUE(photo.Save(ppm, imaging::kFormatPnm)) << photo.LastError();
    }
    std::vector<std::string> list;
    for (const auto& [args, name] : kinds) {
        Make(ShellQuote(ppm) + " " + args, dir.File(name));
        list.push_back(dir.File(name));
    }
    const auto r = testsupport::Run("exiftool -q -overwrite_original -Make=Lumen -Model=" + model + " " +
                                    ShellQuote(dir.File("in/camera.jpg")) + " && exiftool -q -overwrite_original " +
                                    "-Orientation#=6 " + ShellQuote(dir.File("in/turned.jpg")) + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<uint8_t> cut = testsupport::ReadBytes(dir.File("in/cut.jpg"));
    cut.resize(cut.size() * 2 / 3);
    testsupport::WriteBytes(dir.File("in/cut.jpg"), cut);
    return list;
}

/// The same reports, and the same files byte for byte.
void ExpectSameBatch(const ConvertedBatch& got, const ConvertedBatch& want) {
    EXPECT_EQ(got.reports, want.reports);
    ASSERT_EQ(got.files.size(), want.files.size());
    for (const auto& [name, bytes] : want.files) {
        auto other = got.files.find(name);
        ASSERT_NE(other, got.files.end()) << name;
        EXPECT_TRUE(other->second == bytes) << name << " differs";
    }
}

} // namespace

// Large pictures that are only converted pass from decoder to encoder row by row: the files
// and reports are those of whole pictures, byte for byte, with one worker or several; a file
// the rows cannot carry (interlaced, damaged past its header) is read again whole; one to
// turn upright never goes row by row. Camera data still travels into the JPEG.
TEST(StreamedConversion, LargePicturesComeOutAsFromTheWholePicture) {
    testsupport::TempDir dir;
    // 2600 x 2200: above the size from which pictures go row by row; turned or negated so
    // that no two are alike.
    const std::vector<std::string> list = MakeKinds(dir, 2600, 2200,
                                                    {{"-quality 90", "in/camera.jpg"},
                                                     {"-flop", "in/plain.png"},
                                                     {"-negate -interlace PNG", "in/interlaced.png"},
                                                     {"-flip -quality 90", "in/cut.jpg"},
                                                     {"-negate -quality 90", "in/turned.jpg"},
                                                     {"-resize 300x200", "in/small.jpg"}},
                                                    "RowCam");

    // Into JPEG, every kind; into PNG, a photo, the damaged one and a PNG.
    const std::vector<std::string> toPng = {list[0], list[1], list[3]};
    ConvertedBatch lastPng;
    for (const int format : {imaging::kFormatJpeg, imaging::kFormatPng}) {
        const std::string tag = std::to_string(format);
        const std::vector<std::string>& sources = format == imaging::kFormatPng ? toPng : list;
        // The same conversion with every picture decoded whole: what a row-by-row conversion
        // must give, file for file and report for report.
        CImageJob wholeJob;
        jobsupport::OneAtATime(wholeJob);
        wholeJob.m_wholePictures = true;
        const ConvertedBatch whole = Convert(wholeJob, sources, dir.File("whole" + tag), format, 1);
        for (const int workers : {1, 2}) {
            SCOPED_TRACE("format " + tag + ", workers " + std::to_string(workers));
            CImageJob job(ConvertRecipe());
            jobsupport::OneAtATime(job);
            const ConvertedBatch rows = Convert(job, sources, dir.File("rows" + tag + "-" + std::to_string(workers)),
                                                format, workers);
            ExpectSameBatch(rows, whole);
            EXPECT_EQ(rows.files.size(), sources.size());
            // camera.jpg and plain.png, not the others (nor any of the whole job's).
            EXPECT_EQ(rows.rowByRow, 2);
            EXPECT_EQ(whole.rowByRow, 0);
            if (format == imaging::kFormatPng) lastPng = rows;
        }
    }
    // Against other tools: the PNG holds the decoded pixels exactly, the JPEG the camera's tags.
    const auto pillow = testsupport::DecodeWithPillow(dir.File("in/camera.jpg"));
    ASSERT_TRUE(pillow.Valid());
    EXPECT_EQ(testsupport::MaxDifference(testsupport::DecodeWithPillow(dir.File("rows4-2/camera.png")), pillow), 0);
    const auto r = testsupport::Run("exiftool -s3 -Model " + ShellQuote(dir.File("rows3-2/camera.jpg")));
    EXPECT_EQ(r.output, "RowCam\n");
    // The damaged file's report says what the whole decode found, and it was written.
    bool cutWarned = false;
    for (const std::string& line : lastPng.reports)
        if (line.rfind("cut.jpg|cut.png|0|", 0) == 0) cutWarned = line.find("|0||") == std::string::npos;
    EXPECT_TRUE(cutWarned);
}

// Pictures that a resize shrinks first are shrunk as their rows are decoded: the files and the
// reports are those of the whole picture's resize, byte for byte, with one worker or two;
// what the rows cannot make (passes, transparency, a turn upright, a small picture, 8-bit rows
// for a writer that keeps them) is read whole as before.
TEST(ShrunkAsRowsCome, ResizedPicturesComeOutAsFromTheWholePicture) {
    testsupport::TempDir dir;
    // 1450 x 1000: decoded at half size for 300 wide (the filter keeps a 2x margin), still
    // above the size from which pictures are shrunk as they come.
    const std::vector<std::string> list = MakeKinds(dir, 1450, 1000,
                                                    {{"-quality 90", "in/camera.jpg"},
                                                     {"-flop -interlace JPEG -quality 85", "in/progressive.jpg"},
                                                     {"-colorspace Gray -quality 90", "in/gray.jpg"},
                                                     {"-flip", "in/plain.png"},
                                                     {"-negate -interlace PNG", "in/interlaced.png"},
                                                     {"-alpha set -channel A -evaluate set 70% +channel", "in/alpha.png"},
                                                     {"-flip -flop -quality 90", "in/cut.jpg"},
                                                     {"-negate -quality 90", "in/turned.jpg"},
                                                     {"-resize 400x276", "in/small.jpg"}},
                                                    "ShrinkCam");

    auto sized = [](CImageJob& job) {
        job.recipe.SetOn(ResizeStep::kType, true);
        jobsupport::Size(job).byWidth = true;
        jobsupport::Size(job).width = 300;
        jobsupport::Size(job).filter = jobsupport::FilterOf(imaging::kResampleLanczos3);
    };
    // Into JPEG, every kind; into PNG, which keeps 8-bit rows, the gray photo beside a PNG and
    // the damaged one.
    const std::vector<std::string> toPng = {list[2], list[3], list[6]};
    for (const int format : {imaging::kFormatJpeg, imaging::kFormatPng}) {
        const std::string tag = std::to_string(format);
        const std::vector<std::string>& sources = format == imaging::kFormatPng ? toPng : list;
        CImageJob wholeJob;
        jobsupport::OneAtATime(wholeJob);
        wholeJob.m_wholePictures = true;
        sized(wholeJob);
        const ConvertedBatch whole = Convert(wholeJob, sources, dir.File("whole" + tag), format, 1);
        EXPECT_EQ(wholeJob.ShrunkRowByRow(), 0);
        for (const int workers : {1, 2}) {
            SCOPED_TRACE("format " + tag + ", workers " + std::to_string(workers));
            CImageJob job(ConvertRecipe());
            jobsupport::OneAtATime(job);
            sized(job);
            const ConvertedBatch rows = Convert(job, sources, dir.File("rows" + tag + "-" + std::to_string(workers)),
                                                format, workers);
            ExpectSameBatch(rows, whole);
            EXPECT_EQ(rows.files.size(), sources.size());
            // Into JPEG camera, progressive, gray (JPEG takes true colour only, so its rows are
            // widened before the size step either way), plain and cut; into PNG plain and cut.
            EXPECT_EQ(job.ShrunkRowByRow(), format == imaging::kFormatJpeg ? 5 : 2);
        }
    }
    // The camera's tags reach the JPEG, as exiftool reads them; Pillow reads the PNGs at the
    // planned size.
    const auto r = testsupport::Run("exiftool -s3 -Model " + ShellQuote(dir.File("rows3-2/camera.jpg")));
    EXPECT_EQ(r.output, "ShrinkCam\n");
    const auto png = testsupport::DecodeWithPillow(dir.File("rows4-2/plain.png"));
    EXPECT_EQ(png.width, 300);
    EXPECT_EQ(png.height, 207);
}
