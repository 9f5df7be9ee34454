// A batch over a folder of damaged copies of real images: it finishes, writes every file
// the kit can read, lists the others, and stays within a memory bound.
#include "imaging/formattable.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(CorruptBatch, FinishesWritesTheReadableAndListsTheRest) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("in"));
    // Real photographs from ImageMagick's built-in images, in several formats.
    const char* bases[] = {"rose:-resize 300x photo.jpg", "wizard:-resize 200x photo.png", "logo:-resize 240x photo.gif",
                           "rose:-resize 150x photo.bmp", "wizard:-resize 120x photo.tif", "rose: photo.tga",
                           "rose:-resize 90x photo.pcx", "logo:-resize 100x -colorspace gray photo.pgm"};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> originals;
    for (const char* b : bases) {
        std::string line = b;
        auto space = line.rfind(' ');
        std::string name = line.substr(space + 1), input = line.substr(0, space);
        auto colon = input.find(':');
        std::string cmd = "convert " + input.substr(0, colon + 1) + " " + input.substr(colon + 1) + " " +
                          testsupport::ShellQuote(dir.File(name));
        ASSERT_EQ(testsupport::Run(cmd + " 2>&1").exitCode, 0) << cmd;
        originals.push_back({fs::path(name).extension().string(), testsupport::ReadBytes(dir.File(name))});
    }
    // 320 damaged copies: cuts, bit flips and header edits, named with their true extension
    // so that the folder scan takes them.
    uint32_t state = 99;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    int made = 0;
    for (int round = 0; round < 40; ++round) {
        for (const auto& [ext, bytes] : originals) {
            auto copy = bytes;
            switch (round % 4) {
            case 0: copy.resize(next() % copy.size()); break;
            case 1:
                for (int f = 0; f < 1 + int(next() % 8); ++f) copy[next() % copy.size()] ^= uint8_t(1u << (next() % 8));
                break;
            case 2: // header edits: sizes and fields in the first bytes
                for (int f = 0; f < 4; ++f) copy[next() % std::min<size_t>(copy.size(), 32)] = uint8_t(next());
                break;
            default: copy.insert(copy.begin() + long(next() % copy.size()), 64, uint8_t(next()));
            }
            std::string name = "c" + std::to_string(made++) + (ext == ".pgm" ? ".pcx" : ext);
            testsupport::WriteBytes(dir.File("in/" + name), copy);
        }
    }
    // What the kit itself can read decides what must come out.
    int readable = 0;
    for (const auto& e : fs::directory_iterator(dir.File("in"))) {
        imaging::Image image;
        readable += image.Load(e.path().string(), imaging::FormatFromPath(e.path().string()));
    }
    ASSERT_GT(readable, 0);
    ASSERT_LT(readable, made);
    // A 2 GB address-space limit for the whole batch (AddressSanitizer reserves far more
    // address space than it uses, so its builds run without the limit).
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 2000000; ";
#endif
    auto r = testsupport::Run(limit + "env HOME=/nonexistent " +
                              testsupport::ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " convert -q -f png -o " +
                              testsupport::ShellQuote(dir.File("out")) + " " + testsupport::ShellQuote(dir.File("in")) + " 2>&1");
    EXPECT_EQ(r.exitCode, 1);
    size_t written = 0;
    for (const auto& e : fs::directory_iterator(dir.File("out"))) written += e.is_regular_file();
    EXPECT_EQ(int(written), readable) << r.output;
    // every unreadable file is listed with a reason
    size_t listed = 0;
    for (size_t at = r.output.find(": error: cannot read: "); at != std::string::npos;
         at = r.output.find(": error: cannot read: ", at + 1))
        ++listed;
    EXPECT_EQ(int(listed), made - readable);
}
