// SPDX-License-Identifier: GPL-3.0-or-later
// What becomes of the written files beyond their pixels: the EXIF they carry (all, all but
// the location, none but the orientation; checked with exiftool), the source's dates, and
// the sources moved to the Trash as file managers lay it out.
#include "engine/trash.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

void Python(const std::string& script, const std::string& args) {
    auto r = testsupport::Run("/usr/bin/python3 -c " + ShellQuote(script) + " " + args + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

std::string Tags(const std::string& path, const std::string& tags) {
    return testsupport::Run("exiftool -s -s -s -n " + tags + " " + ShellQuote(path)).output;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A JPEG from a camera: a colour profile, EXIF with the camera, the time, the GPS position,
/// and an orientation of 6.
void MakeCameraJpeg(const testsupport::TempDir& dir, const std::string& name) {
    Python("import sys\nfrom PIL import Image, ImageCms\n"
           "icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()\n"
           "open(sys.argv[2], 'wb').write(icc)\n"
           "Image.new('RGB', (40, 30), (200, 120, 40)).save(sys.argv[1], quality=95, icc_profile=icc)",
           ShellQuote(dir.File(name)) + " " + ShellQuote(dir.File("profile.icc")));
    auto r = testsupport::Run("exiftool -q -overwrite_original -Make=Lumencam -Model='LX 100' "
                              "-DateTimeOriginal='2026:05:04 10:11:12' -Orientation#=6 -GPSLatitude=48.8583 "
                              "-GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E " +
                              ShellQuote(dir.File(name)) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// The colour profile Pillow reads from a file.
std::vector<uint8_t> ProfileOf(const testsupport::TempDir& dir, const std::string& path) {
    const std::string out = dir.File("read.icc");
    fs::remove(out);
    Python("import sys\nfrom PIL import Image\np = Image.open(sys.argv[1]).info.get('icc_profile')\n"
           "open(sys.argv[2], 'wb').write(p or b'')",
           ShellQuote(path) + " " + ShellQuote(out));
    return testsupport::ReadBytes(out);
}

} // namespace

TEST(OutputMetadata, EachModeCarriesWhatItSaysAndTheColourProfileAlways) {
    testsupport::TempDir dir;
    MakeCameraJpeg(dir, "camera.jpg");
    const auto profile = testsupport::ReadBytes(dir.File("profile.icc"));
    ASSERT_FALSE(profile.empty());
    const struct {
        const char* options;
        const char* tags; // Make, Model, DateTimeOriginal, GPSLatitude, Orientation: those present
    } cases[] = {
        {"--no-auto-orient", "Lumencam\nLX 100\n2026:05:04 10:11:12\n48.8583\n6\n"},
        {"--no-auto-orient --metadata all", "Lumencam\nLX 100\n2026:05:04 10:11:12\n48.8583\n6\n"},
        {"--no-auto-orient --metadata no-location", "Lumencam\nLX 100\n2026:05:04 10:11:12\n6\n"},
        // the pixels still lie as stored: the orientation alone stays
        {"--no-auto-orient --metadata none", "6\n"},
        // turned upright: nothing at all is left
        {"--metadata none", ""},
    };
    int run = 0;
    for (const auto& c : cases) {
        const std::string out = dir.File("out" + std::to_string(run++));
        auto r = testsupport::Batch("convert -q -f jpg " + std::string(c.options) + " -o " + ShellQuote(out) + " " +
                                    ShellQuote(dir.File("camera.jpg")));
        ASSERT_EQ(r.exitCode, 0) << c.options << ": " << r.output;
        const std::string written = out + "/camera.jpg";
        EXPECT_EQ(Tags(written, "-Make -Model -DateTimeOriginal -GPSLatitude -Orientation"), c.tags) << c.options;
        if (std::string(c.tags).find("48.8583") == std::string::npos) {
            EXPECT_EQ(Tags(written, "-GPS:all"), "") << c.options << ": no GPS tag of any kind";
        }
        EXPECT_EQ(ProfileOf(dir, written), profile) << c.options << ": the colour profile, byte for byte";
    }
    auto bad = testsupport::Batch("convert -q -f jpg --metadata some -o " + ShellQuote(dir.File("never")) + " " +
                                  ShellQuote(dir.File("camera.jpg")));
    EXPECT_EQ(bad.exitCode, 2) << bad.output;
    EXPECT_NE(bad.output.find("all, no-location or none"), std::string::npos) << bad.output;
}

TEST(OutputDates, KeepDatesGivesTheOutputTheSourcesTimes) {
    testsupport::TempDir dir;
    MakeCameraJpeg(dir, "old.jpg");
    // A photo from an afternoon in 2019, read again last spring.
    const struct timespec times[2] = {{1'711'000'000, 0}, {1'560'000'123, 0}};
    // The last two shrink the JPEG, which reads its header before its pixels.
    int run = 0;
    for (const char* options : {"--keep-dates", "", "--keep-dates --width 8", "--keep-dates --width 8"}) {
        const bool keep = std::string(options).find("keep") != std::string::npos;
        // Each run reads the source, which may touch its access time: each starts alike.
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.File("old.jpg").c_str(), times, 0), 0);
        const std::string out = dir.File("out" + std::to_string(run++));
        auto r = testsupport::Batch("convert -q -f png " + std::string(options) + " -o " + ShellQuote(out) + " " +
                                    ShellQuote(dir.File("old.jpg")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        struct stat st {};
        ASSERT_EQ(::stat((out + "/old.png").c_str(), &st), 0);
        if (keep) {
            EXPECT_EQ(st.st_mtim.tv_sec, 1'560'000'123) << options;
            EXPECT_EQ(st.st_atim.tv_sec, 1'711'000'000) << options;
        } else {
            EXPECT_GT(st.st_mtim.tv_sec, 1'700'000'000) << "written now";
        }
    }
}

namespace {
/// Runs lumenstack-batch with its Trash in `data`/Trash.
testsupport::CommandResult BatchWithTrash(const std::string& data, const std::string& args) {
    return testsupport::Run("env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent XDG_DATA_HOME=" + ShellQuote(data) + " " +
                            ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " " + args + " 2>&1");
}
} // namespace

TEST(TrashOriginals, WrittenSourcesGoToTheTrashRestorablyAndNoOtherEver) {
    testsupport::TempDir dir;
    const std::string data = dir.File("data");
    fs::create_directories(dir.File("photos/a"));
    fs::create_directories(dir.File("photos/b"));
    fs::create_directories(dir.File("out"));
    for (const char* name : {"photos/a/IMG 1%.png", "photos/b/IMG 1%.png", "photos/a/taken.png"})
        ASSERT_EQ(testsupport::Run("convert -size 20x10 gradient:red-blue " + ShellQuote(dir.File(name))).exitCode, 0);
    testsupport::WriteBytes(dir.File("photos/a/broken.png"), {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0});
    // Its output's name is taken and the batch skips it.
    fs::copy_file(dir.File("photos/a/taken.png"), dir.File("out/taken.jpg"));

    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
    auto r = BatchWithTrash(data, "convert -q -f jpg --if-exists skip --trash-originals -o " + ShellQuote(dir.File("out")) +
                                      " " + ShellQuote(dir.File("photos/a/IMG 1%.png")) + " " +
                                      ShellQuote(dir.File("photos/b/IMG 1%.png")) + " " +
                                      ShellQuote(dir.File("photos/a/taken.png")) + " " +
                                      ShellQuote(dir.File("photos/a/broken.png")));
    EXPECT_NE(r.exitCode, 0) << "one file failed: " << r.output;
    // Failed and skipped sources stay.
    EXPECT_TRUE(fs::exists(dir.File("photos/a/broken.png")));
    EXPECT_TRUE(fs::exists(dir.File("photos/a/taken.png")));
    // Both written ones went, under names that do not clash, each with its way back.
    EXPECT_FALSE(fs::exists(dir.File("photos/a/IMG 1%.png")));
    EXPECT_FALSE(fs::exists(dir.File("photos/b/IMG 1%.png")));
    // Files are written several at once: either source may have come first and kept the
    // plain name.
    std::set<std::string> restored;
    for (const char* trashed : {"IMG 1%.png", "IMG 1%.2.png"}) {
        const std::string file = data + "/Trash/files/" + trashed;
        ASSERT_TRUE(fs::exists(file)) << trashed;
        const std::string info = ReadText(data + "/Trash/info/" + trashed + ".trashinfo");
        std::string original;
        for (const char* candidate : {"photos/a/IMG 1%.png", "photos/b/IMG 1%.png"}) {
            const std::string path = fs::canonical(dir.Path()).string() + "/" + candidate;
            if (info.substr(0, info.find("DeletionDate=")) == "[Trash Info]\nPath=" + TrashInfoPath(path) + "\n")
                original = path;
        }
        ASSERT_NE(original, "") << "the info names one of the two sources: " << info;
        EXPECT_TRUE(restored.insert(original).second) << "each source once: " << info;
        EXPECT_NE(info.find("%20"), std::string::npos) << "the blank is escaped: " << info;
        EXPECT_NE(info.find("%25"), std::string::npos) << "the per cent sign is escaped: " << info;
        // The date is local time, to the second, of this run.
        std::tm when {};
        const size_t at = info.find("DeletionDate=");
        ASSERT_NE(at, std::string::npos);
        ASSERT_NE(strptime(info.c_str() + at + 13, "%Y-%m-%dT%H:%M:%S", &when), nullptr) << info;
        when.tm_isdst = -1;
        const auto deleted = std::chrono::system_clock::from_time_t(std::mktime(&when));
        EXPECT_GE(deleted, before) << info;
        EXPECT_LE(deleted, std::chrono::system_clock::now() + std::chrono::seconds(1)) << info;
        // Restoring as a file manager does: back to Path, the same bytes.
        fs::rename(file, original);
        EXPECT_TRUE(testsupport::DecodeWithPillow(original).Valid()) << original;
    }

    // Writing over the sources never trashes them.
    auto over = BatchWithTrash(data, "convert -q -f png --overwrite-sources --trash-originals " +
                                         ShellQuote(dir.File("photos/a/taken.png")));
    EXPECT_EQ(over.exitCode, 0) << over.output;
    EXPECT_TRUE(fs::exists(dir.File("photos/a/taken.png")));
    EXPECT_FALSE(fs::exists(data + "/Trash/files/taken.png"));
}
