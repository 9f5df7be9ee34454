// SPDX-License-Identifier: GPL-3.0-or-later
// Every decoder against damaged copies of valid files (the fuzz seeds: one small valid file
// per format and variant), and every input that ever crashed a decoder, replayed through the
// same calls as the fuzz target that keeps it.
#include "fuzz/codecentry.h"
#include "imaging/codec.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <filesystem>
#include <functional>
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
            EXPECT_EQ(fuzzentry::ImageProblem(image, headerOnly), "") << what;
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

namespace {

/// The fuzz runs' lower limits while a test replays their inputs, the program's afterwards.
class FuzzLimits {
public:
    FuzzLimits() : saved_(imaging::CurrentLimits()) { fuzzentry::LowerToFuzzLimits(imaging::CurrentLimits()); }
    ~FuzzLimits() { imaging::CurrentLimits() = saved_; }

private:
    imaging::Limits saved_;
};

/// Fuzz targets whose kept inputs other test programs replay (they need the engine, the
/// hand-off library or Qt, which this program does not link).
bool ReplayedElsewhere(const std::string& target) {
    return target == "handoff" || target == "exif" || target == "lang";
}

} // namespace

// Each folder under fuzz/corpus and fuzz/crashes is named after the fuzz target that reads it,
// and its inputs go through that target's own calls: a format's inputs straight to its codec
// (header-only, frame 0, frame 1 at scale 4), so an input the content sniffer refuses still
// reaches the decoder it once broke. Each input sits against an unreadable page, so a read
// past its end fails here too, not only under the fuzz build's sanitizers.
TEST(DamagedInputs, KeptInputsReplayThroughTheirFuzzTarget) {
    FuzzLimits limits;
    int replayed = 0;
    for (const char* kind : {"corpus", "crashes"}) {
        const fs::path root = fs::path(testsupport::SourceDir()) / "fuzz" / kind;
        ASSERT_TRUE(fs::is_directory(root)) << root;
        for (const auto& folder : fs::directory_iterator(root)) {
            if (!folder.is_directory()) continue;
            const std::string target = folder.path().filename().string();
            std::vector<fs::path> inputs;
            for (const auto& e : fs::directory_iterator(folder.path()))
                if (e.is_regular_file() && e.path().extension() != ".md") inputs.push_back(e.path());
            // a folder is kept for its inputs; an empty one means they were lost
            EXPECT_FALSE(inputs.empty()) << folder.path() << " holds no inputs";
            if (ReplayedElsewhere(target)) continue;
            const imaging::Codec* codec = fuzzentry::CodecNamed(target);
            EXPECT_TRUE(codec || target == "detect") << folder.path() << " is named after no fuzz target";
            for (const auto& path : inputs) {
                const testsupport::FencedBytes bytes(testsupport::ReadBytes(path.string()));
                const imaging::ByteSpan span(bytes.data(), bytes.size());
                const std::string problem =
                    codec ? fuzzentry::DecodeWithCodec(*codec, span) : fuzzentry::DecodeWithDetection(span);
                EXPECT_EQ(problem, "") << path;
                ++replayed;
            }
        }
    }
    EXPECT_GT(replayed, 0);
}

// The fuzz script seeds each format's run from fuzz/corpus/<name> and silently starts from
// nothing when the folder is missing. PhotoCD is the exception: its seed is too large to keep
// and the script makes one.
TEST(DamagedInputs, EveryFormatKeepsSeeds) {
    for (const imaging::Codec* codec : imaging::FormatRows()) {
        const std::string target = fuzzentry::LowerName(*codec);
        if (codec->id == imaging::kFormatPcd) continue;
        EXPECT_FALSE(testsupport::KeptFuzzInputs(target).empty()) << "no seeds in fuzz/corpus/" << target;
    }
    EXPECT_FALSE(testsupport::KeptFuzzInputs("handoff").empty());
    // The metafile row reads EMF as well as WMF: its seeds hold one of each.
    bool emf = false;
    for (const fs::path& path : testsupport::KeptFuzzInputs("wmf")) {
        const auto bytes = testsupport::ReadBytes(path.string());
        emf = emf || (bytes.size() > 44 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0 &&
                      std::string(bytes.begin() + 40, bytes.begin() + 44) == " EMF");
    }
    EXPECT_TRUE(emf) << "no EMF among the seeds in fuzz/corpus/wmf";
}

// The fuzz targets take a decoder's success only with a sound image, so that a decoder
// returning a broken one is a finding: each breaking below is named, a sound image passes.
TEST(DamagedInputs, FuzzTargetsRefuseABrokenImage) {
    const struct {
        const char* what;
        int bpp;
        bool headerOnly;
        std::function<void(imaging::Image&)> breakIt;
    } cases[] = {
        {"sound 24-bit", 24, false, nullptr},
        {"sound 4-bit", 4, false, nullptr},
        {"sound header", 8, true, nullptr},
        {"pixels short", 24, false, [](imaging::Image& i) { i.Pixels().resize(i.Pixels().size() - 1); }},
        {"pixels of another depth", 8, false, [](imaging::Image& i) { i.Pixels().resize(i.Pixels().size() * 3); }},
        {"alpha short", 24, false, [](imaging::Image& i) { i.AlphaCreate(); i.Alpha().pop_back(); }},
        {"no palette", 8, false, [](imaging::Image& i) { i.SetPalette({}); }},
        {"palette beyond the depth", 1, false, [](imaging::Image& i) { i.SetPalette(std::vector<imaging::Rgba>(3)); }},
        {"index beyond the depth", 4, false, [](imaging::Image& i) { i.Pixels()[5] = 16; }},
        {"frame beyond the count", 24, false, [](imaging::Image& i) { i.SetFrameCount(2); i.SetFrameIndex(2); }},
        {"no width", 24, true, [](imaging::Image& i) { i.SetHeader(0, 5, 24); }},
        {"no height", 24, false, [](imaging::Image& i) { i.SetHeader(5, -1, 24); }},
        {"unknown depth", 24, true, [](imaging::Image& i) { i.SetHeader(5, 5, 12); }},
    };
    for (const auto& c : cases) {
        imaging::Image image;
        if (c.headerOnly) {
            image.SetHeader(7, 5, c.bpp);
        } else {
            ASSERT_TRUE(image.Create(7, 5, c.bpp)) << c.what;
        }
        if (c.breakIt) c.breakIt(image);
        const std::string problem = fuzzentry::ImageProblem(image, c.headerOnly);
        if (c.breakIt) {
            EXPECT_NE(problem, "") << c.what;
        } else {
            EXPECT_EQ(problem, "") << c.what;
        }
    }
}
