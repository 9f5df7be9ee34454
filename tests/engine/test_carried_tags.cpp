// SPDX-License-Identifier: GPL-3.0-or-later
// Every tag that describes a photograph travels from each kind of source that carries it (a
// JPEG, a camera RAW, a WebP) into every output that holds EXIF: written into the sources and
// read from the outputs by exiftool, tag by tag.
#include "support/dngfixture.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

struct Tag {
    const char* name;    ///< exiftool's name
    const char* written; ///< as exiftool is given it
    const char* read;    ///< as exiftool -n reads it back
    bool rawOnly = false;
};

// What a camera puts into a photograph's EXIF (its first directory, its EXIF and GPS
// directories); the copyright and the artist are what a photographer most wants kept.
const Tag kTags[] = {
    {"ImageDescription", "A harbour at dawn", "A harbour at dawn"},
    {"Make", "Lumencam", "Lumencam"},
    {"Model", "LX 100", "LX 100"},
    {"Software", "Lumen Firmware 1.2", "Lumen Firmware 1.2"},
    {"ModifyDate", "2026:05:04 10:11:12", "2026:05:04 10:11:12"},
    {"Artist", "Ann Example", "Ann Example"},
    {"Copyright", "(c) 2026 Ann Example", "(c) 2026 Ann Example"},
    {"DateTimeOriginal", "2026:05:04 09:08:07", "2026:05:04 09:08:07"},
    {"ExposureTime", "1/250", "0.004"},
    {"FNumber", "5.6", "5.6"},
    {"ISO", "200", "200"},
    {"LensModel", "Lumen 35mm F2", "Lumen 35mm F2"},
    {"GPSLatitude", "48.8583", "48.8583"},
    {"GPSLongitude", "2.2945", "2.2945"},
    // The DNG's own lens description (its first directory's LensInfo).
    {"DNGLensInfo", "35 35 2 2", "35 35 2 2", true},
};

/// The tags exiftool reads of a file, by name (-args -n: "-Name=value" a line).
std::map<std::string, std::string> ReadTags(const std::string& path) {
    std::string command = "/usr/bin/exiftool -args -n";
    for (const Tag& t : kTags) command += std::string(" -") + t.name;
    auto r = testsupport::Run(command + " " + ShellQuote(path) + " 2>&1");
    std::map<std::string, std::string> tags;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (line.size() > 1 && line[0] == '-' && eq != std::string::npos)
            tags[line.substr(1, eq - 1)] = line.substr(eq + 1);
    }
    return tags;
}

} // namespace

TEST(CarriedTags, EveryDescriptiveTagOfEachSourceKindReachesEveryOutput) {
    testsupport::TempDir dir;
    const struct {
        const char* kind;
        const char* file;
    } sources[] = {{"JPEG", "photo.jpg"}, {"camera RAW", "photo.dng"}, {"WebP", "photo.webp"}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.kind);
        const bool raw = std::string(source.file).ends_with(".dng");
        const std::string folder = dir.File(std::string("in-") + (source.file + 6));
        fs::create_directories(folder);
        const std::string path = folder + "/" + source.file;
        if (raw) {
            std::string error;
            ASSERT_TRUE(testsupport::WriteDng(path, testsupport::DngRecipe{}, error)) << error;
        } else {
            auto made = testsupport::Run("/usr/bin/convert -size 64x48 gradient:red-blue " + ShellQuote(path) + " 2>&1");
            ASSERT_EQ(made.exitCode, 0) << made.output;
        }
        std::string write = "/usr/bin/exiftool -q -overwrite_original -GPSLatitudeRef=N -GPSLongitudeRef=E";
        for (const Tag& t : kTags)
            if (raw || !t.rawOnly) write += std::string(" -") + t.name + "=" + ShellQuote(t.written);
        auto tagged = testsupport::Run(write + " " + ShellQuote(path) + " 2>&1");
        ASSERT_EQ(tagged.exitCode, 0) << tagged.output;
        // The source holds every tag as written: what the outputs lack, the batch dropped.
        const auto given = ReadTags(path);
        for (const Tag& t : kTags) {
            if (raw || !t.rawOnly) ASSERT_EQ(given.count(t.name), 1u) << t.name << " was not written into the source";
        }

        for (const char* format : {"jpg", "webp"}) {
            SCOPED_TRACE(format);
            const std::string out = folder + "/out-" + format;
            auto r = testsupport::Batch("convert -q -f " + std::string(format) + " -o " + ShellQuote(out) + " " +
                                        ShellQuote(path));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const auto carried = ReadTags(out + "/photo." + format);
            for (const Tag& t : kTags) {
                if (!raw && t.rawOnly) continue;
                const auto found = carried.find(t.name);
                if (found == carried.end()) {
                    ADD_FAILURE() << t.name << " is not carried";
                    continue;
                }
                EXPECT_EQ(found->second, t.read) << t.name;
            }
        }
    }
}
