// Every decoder against damaged copies of valid files (the fuzz seeds: one small valid file
// per format and variant), and every input that ever crashed a decoder.
#include "imaging/codec.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> FilesUnder(const fs::path& root) {
    std::vector<fs::path> files;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        // the hand-off corpus holds path blocks, not images
        if (e.is_regular_file() && e.path().extension() != ".md" &&
            e.path().parent_path().filename() != "handoff")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

/// Decodes fully and header-only; a failure must carry a message.
void ExpectCleanOutcome(const std::vector<uint8_t>& bytes, const std::string& what) {
    for (int headerOnly = 0; headerOnly < 2; ++headerOnly) {
        imaging::Image image;
        image.SetHeaderOnly(headerOnly);
        if (image.Decode(bytes)) {
            EXPECT_GT(image.Width(), 0) << what;
            EXPECT_GT(image.Height(), 0) << what;
            if (!headerOnly) EXPECT_TRUE(image.IsValid()) << what;
        } else {
            EXPECT_FALSE(image.LastError().empty()) << what;
        }
    }
}

} // namespace

TEST(DamagedInputs, SeedsDecode) {
    auto seeds = FilesUnder(testsupport::SourceDir() + "/fuzz/corpus");
    ASSERT_FALSE(seeds.empty());
    for (const auto& path : seeds) {
        imaging::Image image;
        EXPECT_TRUE(image.Load(path.string())) << path << ": " << image.LastError();
    }
}

TEST(DamagedInputs, TruncatedCopiesFailCleanly) {
    for (const auto& path : FilesUnder(testsupport::SourceDir() + "/fuzz/corpus")) {
        const auto bytes = testsupport::ReadBytes(path.string());
        for (size_t keep : {size_t(0), size_t(1), size_t(2), size_t(8), bytes.size() / 4, bytes.size() / 2,
                            bytes.size() * 3 / 4, bytes.size() - 1}) {
            if (keep >= bytes.size()) continue;
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(keep));
            imaging::Image image;
            bool ok = image.Decode(cut);
            if (keep < 8) EXPECT_FALSE(ok) << path << " cut at " << keep;
            if (!ok) EXPECT_FALSE(image.LastError().empty()) << path << " cut at " << keep;
            ExpectCleanOutcome(cut, path.string() + " cut at " + std::to_string(keep));
        }
    }
}

TEST(DamagedInputs, BitFlippedCopiesNeverCrash) {
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (const auto& path : FilesUnder(testsupport::SourceDir() + "/fuzz/corpus")) {
        const auto bytes = testsupport::ReadBytes(path.string());
        for (int round = 0; round < 24; ++round) {
            auto copy = bytes;
            // early rounds damage the header, later ones anywhere
            size_t span = round < 12 ? std::min<size_t>(copy.size(), 64) : copy.size();
            for (int flips = 0; flips < 1 + round % 4; ++flips) copy[next() % span] ^= uint8_t(1u << (next() % 8));
            ExpectCleanOutcome(copy, path.string() + " round " + std::to_string(round));
        }
    }
}

TEST(DamagedInputs, KeptCrashInputsFailCleanly) {
    for (const auto& path : FilesUnder(testsupport::SourceDir() + "/fuzz/crashes"))
        ExpectCleanOutcome(testsupport::ReadBytes(path.string()), path.string());
}
