// The extension test and the two fixed tables.
#include "imaging/formattable.h"

#include <gtest/gtest.h>
#include <string>

using imaging::FormatFromPath;

TEST(FormatFromPath, ExtensionsMapToIds) {
    const struct {
        const char* path;
        int id;
    } cases[] = {
        {"/photos/IMG_01.JPG", 3}, {"a.Jpeg", 3}, {"x.jpg", 3}, {"x.TIF", 6}, {"x.tiff", 6},
        {"x.emf", 10}, {"x.wmf", 10}, {"a.bmp", 1}, {"a.gif", 2}, {"a.png", 4}, {"a.ico", 5},
        {"a.tga", 7}, {"a.pcx", 8}, {"a.wbmp", 9}, {"a.psd", 16}, {"a.pcd", 17},
        // not recognised
        {"/photos/README", -1}, {"/my.folder/file", -1}, {"name.", -1},
        {"a.jp2", -1}, {"a.j2k", -1}, {"a.jbg", -1}, {"a.cur", -1}, {"a.ras", -1},
        {"a.pnm", -1}, {"a.pgx", -1}, {"", -1}, {"a.jpgx", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFromPath(c.path), c.id) << c.path;
}

TEST(FormatTables, OutputFormatsInComboOrder) {
    ASSERT_EQ(imaging::kOutputFormats.size(), 12u);
    const int ids[] = {1, 3, 2, 4, 6, 7, 8, 9, 10, 15, 14, 13};
    const char* exts[] = {".bmp", ".jpg", ".gif", ".png", ".tif", ".tga",
                          ".pcx", ".wbmp", ".wmf", ".ras", ".pnm", ".pgx"};
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(imaging::kOutputFormats[i].formatId, ids[i]) << i;
        EXPECT_STREQ(imaging::kOutputFormats[i].extension, exts[i]) << i;
        EXPECT_EQ(imaging::kOutputFormats[i].hasOptions, i >= 1 && i <= 4) << i;
        // every output extension leads back to a writable id through the extension test,
        // except the three formats the test does not know
        int back = FormatFromPath(std::string("x") + exts[i]);
        EXPECT_TRUE(back == ids[i] || (ids[i] >= 13 && back == -1)) << exts[i];
    }
    EXPECT_STREQ(imaging::kOutputFormats[1].displayName, "JEPG Image (*.jpg,*.jpeg)");
}

TEST(FormatTables, InputFilterListFirstAndLast) {
    ASSERT_EQ(imaging::kInputFileFilter.size(), 18u);
    EXPECT_STREQ(imaging::kInputFileFilter.front().description, "All Support Image Files");
    EXPECT_STREQ(imaging::kInputFileFilter.back().pattern, "*.*");
    EXPECT_STREQ(imaging::kInputFileFilter[16].description, "Cursor File(*.cur)");
}
