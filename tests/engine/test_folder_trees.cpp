// SPDX-License-Identifier: GPL-3.0-or-later
// Folder trees: -r adds a folder with its sub-folders, and the outputs mirror the tree under
// the output folder, so files of the same name in different folders never meet. Without it a
// folder adds its own files only, as always.
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

/// trip/IMG_0001.jpg (red), trip/day1/IMG_0001.jpg (green), trip/day1/evening/IMG_0001.jpg
/// (blue), trip/day2/IMG_0001.jpg (white), and a hidden trip/.thumbnails/IMG_0001.jpg.
void MakeTree(const std::string& root) {
    const std::pair<const char*, const char*> files[] = {{"IMG_0001.jpg", "red"},
                                                         {"day1/IMG_0001.jpg", "lime"},
                                                         {"day1/evening/IMG_0001.jpg", "blue"},
                                                         {"day2/IMG_0001.jpg", "white"},
                                                         {".thumbnails/IMG_0001.jpg", "black"}};
    for (const auto& [name, colour] : files) {
        const fs::path path = fs::path(root) / name;
        fs::create_directories(path.parent_path());
        auto r = testsupport::Run("convert -size 16x12 xc:" + std::string(colour) + " " + ShellQuote(path.string()));
        ASSERT_EQ(r.exitCode, 0);
    }
}

} // namespace

TEST(FolderTrees, TheOutputsMirrorAThreeLevelTreeWithClashingNames) {
    testsupport::TempDir dir;
    const std::string root = dir.File("trip");
    MakeTree(root);
    const std::string out = dir.File("out");
    auto r = testsupport::Batch("convert -q -r -f png -o " + ShellQuote(out) + " " + ShellQuote(root));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const struct {
        const char* path;
        uint8_t r, g, b;
    } expected[] = {{"IMG_0001.png", 255, 0, 0},
                    {"day1/IMG_0001.png", 0, 255, 0},
                    {"day1/evening/IMG_0001.png", 0, 0, 255},
                    {"day2/IMG_0001.png", 255, 255, 255}};
    for (const auto& e : expected) {
        const auto px = testsupport::DecodeWithPillow(out + "/" + e.path);
        ASSERT_TRUE(px.Valid()) << e.path;
        EXPECT_NEAR(px.data[0], e.r, 3) << e.path;
        EXPECT_NEAR(px.data[1], e.g, 3) << e.path;
        EXPECT_NEAR(px.data[2], e.b, 3) << e.path;
    }
    size_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) written += entry.is_regular_file();
    EXPECT_EQ(written, 4u) << "nothing from the hidden folder, nothing beside the tree";

    // Numbered names follow the list through the tree, each in its place.
    auto numbered = testsupport::Batch("convert -q -r -f png --name number --prefix P --digits 2 -o " +
                                       ShellQuote(dir.File("numbered")) + " " + ShellQuote(root) + " --dry-run");
    EXPECT_EQ(numbered.exitCode, 0) << numbered.output;
    const std::string n = dir.File("numbered/");
    EXPECT_EQ(numbered.output, root + "/IMG_0001.jpg -> " + n + "P01.png: write\n" + root + "/day1/IMG_0001.jpg -> " + n +
                                   "day1/P02.png: write\n" + root + "/day1/evening/IMG_0001.jpg -> " + n +
                                   "day1/evening/P03.png: write\n" + root + "/day2/IMG_0001.jpg -> " + n +
                                   "day2/P04.png: write\n");
    EXPECT_FALSE(fs::exists(dir.File("numbered"))) << "a plan makes no folders";

    // Without -r the folder adds its own files only.
    auto flat = testsupport::Batch("convert -q -f png -o " + ShellQuote(dir.File("flat")) + " " + ShellQuote(root));
    ASSERT_EQ(flat.exitCode, 0) << flat.output;
    size_t flatWritten = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.File("flat"))) flatWritten += entry.is_regular_file();
    EXPECT_EQ(flatWritten, 1u);
}
