// SPDX-License-Identifier: GPL-3.0-or-later
// Large pictures and files are advised onto huge pages in place (the kernel marks their memory
// "hg"), never by starting the program again; small ones are left alone.
#include "imaging/fileio.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

/// The kernel's flags of the mapping that holds `address` ("rd wr mr mw me ac hg ..."), from
/// /proc/self/smaps; empty when no mapping holds it.
std::string FlagsOfMapping(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = at >= start && at < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line.substr(8) + " ";
    }
    return {};
}

bool HugePagesOnRequest() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    return std::getline(mode, modes) && modes.find("[never]") == std::string::npos;
}

} // namespace

TEST(HugePages, LargePicturesAndFilesAreAdvisedSmallOnesAreNot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator keeps its own mappings";
#endif
    if (!HugePagesOnRequest()) GTEST_SKIP() << "this kernel gives no transparent huge pages";
    imaging::Image large;
    ASSERT_TRUE(large.Create(3000, 2000, 24)); // 18 MB
    const uint8_t* middle = large.Pixels().data() + large.Pixels().size() / 2;
    EXPECT_NE(FlagsOfMapping(middle).find(" hg "), std::string::npos) << FlagsOfMapping(middle);
    // Its transparency too, and a resample's new pixels.
    large.AlphaCreate();
    EXPECT_NE(FlagsOfMapping(large.Alpha().data() + large.Alpha().size() / 2).find(" hg "), std::string::npos);
    ASSERT_TRUE(large.Resample(2900, 1900, imaging::kResampleBilinear));
    EXPECT_NE(FlagsOfMapping(large.Pixels().data() + large.Pixels().size() / 2).find(" hg "), std::string::npos);

    imaging::Image small;
    ASSERT_TRUE(small.Create(200, 100, 24));
    EXPECT_EQ(FlagsOfMapping(small.Pixels().data()).find(" hg "), std::string::npos);

    // A large file's bytes as they are read.
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir.File("big.bin"), std::vector<uint8_t>(9u << 20, 7));
    imaging::FileBytes file;
    std::string error;
    ASSERT_TRUE(file.Open(dir.File("big.bin"), error)) << error;
    EXPECT_NE(FlagsOfMapping(file.Bytes().data() + file.Bytes().size() / 2).find(" hg "), std::string::npos);
}
