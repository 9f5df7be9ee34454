// SPDX-License-Identifier: GPL-3.0-or-later
// The format table and the views derived from it: every extension the open-file dialog offers
// opens, every output format writes a file that reads back (here and in ImageMagick), and the
// stored format numbers keep their meaning.
#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "support/dngfixture.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

using imaging::FormatFromPath;
using namespace testsupport;

namespace {

/// A small file of each format: our own writer where there is one, else ImageMagick's.
std::map<int, std::string> MakeFixtures(const TempDir& dir) {
    std::map<int, std::string> files;
    imaging::Image photo;
    MakePhoto(photo, 24, 16);
    for (const imaging::Codec* row : imaging::FormatRows()) {
        if (!row->encode) continue;
        const std::string path = dir.File(std::string("own.") + imaging::SplitExtensions(row->extensions).front());
        imaging::Image copy;
        copy.CopyFrom(photo);
        if (row->id == imaging::kFormatGif) {
            std::vector<imaging::Rgba> palette(256);
            imaging::OctreeQuantize(copy, 256, 7, palette);
            copy.DecreaseBpp8(palette);
        }
        if (row->id == imaging::kFormatWbmp || row->id == imaging::kFormatPgx) {
            std::vector<imaging::Rgba> gray(256);
            for (int i = 0; i < 256; ++i) gray[size_t(i)] = imaging::Rgba{uint8_t(i), uint8_t(i), uint8_t(i), 255};
            copy.DecreaseBpp8(gray);
        }
        if (row->id == imaging::kFormatWbmp) {
            std::vector<imaging::Rgba> two = {{0, 0, 0, 255}, {255, 255, 255, 255}};
            copy.DecreaseBpp8(two);
            copy.Palette().resize(2);
        }
        EXPECT_TRUE(copy.Save(path, row->id)) << row->name << ": " << copy.LastError();
        files[row->id] = path;
    }
    const std::pair<int, const char*> made[] = {{imaging::kFormatIco, "ico"}, {imaging::kFormatPsd, "psd"},
                                                {imaging::kFormatJp2, "jp2"}, {imaging::kFormatJpc, "j2k"},
                                                {imaging::kFormatPcd, "pcd"},  {imaging::kFormatHeif, "heic"}};
    for (const auto& [id, ext] : made) {
        const std::string path = dir.File(std::string("made.") + ext);
        EXPECT_EQ(Run("convert -size 24x16 gradient:red-blue " + ShellQuote(path)).exitCode, 0) << ext;
        files[id] = path;
    }
    std::string error;
    EXPECT_TRUE(testsupport::WriteDng(dir.File("made.dng"), testsupport::DngRecipe{}, error)) << error;
    files[imaging::kFormatRaw] = dir.File("made.dng");
    return files;
}

} // namespace

TEST(FormatTable, EveryOfferedExtensionOpensAndEveryOutputFormatReadsBack) {
    TempDir dir;
    const std::map<int, std::string> fixtures = MakeFixtures(dir);
    // Every mask of every filter entry names a readable format, and a file of that format
    // under that name opens.
    std::set<std::string> offered;
    for (const imaging::FileFilterEntry& entry : imaging::InputFileFilter()) {
        if (entry.pattern == "*.*") continue;
        size_t at = 0;
        while (at < entry.pattern.size()) {
            size_t end = entry.pattern.find(';', at);
            if (end == std::string::npos) end = entry.pattern.size();
            const std::string mask = entry.pattern.substr(at, end - at);
            ASSERT_EQ(mask.rfind("*.", 0), 0u) << mask;
            offered.insert(mask.substr(2));
            at = end + 1;
        }
    }
    for (const std::string& ext : offered) {
        SCOPED_TRACE(ext);
        const int id = FormatFromPath("x." + ext);
        ASSERT_NE(id, imaging::kFormatUnknown);
        ASSERT_TRUE(fixtures.count(id)) << "no fixture of format " << id;
        const std::string named = dir.File("named." + ext);
        std::filesystem::copy_file(fixtures.at(id), named, std::filesystem::copy_options::overwrite_existing);
        imaging::Image image;
        EXPECT_TRUE(image.Load(named, id)) << image.LastError();
        EXPECT_EQ(image.FormatId(), id);
    }
    // Every extension of every row is offered, in upper case too.
    for (const imaging::Codec* row : imaging::FormatRows())
        for (const std::string& ext : imaging::SplitExtensions(row->extensions)) {
            EXPECT_TRUE(offered.count(ext)) << ext;
            std::string upper = ext;
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(FormatFromPath("/photos/IMG." + upper), row->id) << upper;
        }

    // Every output format writes, and the file reads back here and in ImageMagick.
    for (const imaging::OutputFormatEntry& out : imaging::OutputFormats()) {
        SCOPED_TRACE(out.extension);
        EXPECT_EQ(FormatFromPath("x" + out.extension), out.formatId);
        ASSERT_NE(out.codec->encode, nullptr);
        const std::string& path = fixtures.at(out.formatId);
        imaging::Image back;
        ASSERT_TRUE(back.Load(path)) << back.LastError();
        EXPECT_EQ(back.FormatId(), out.formatId);
        EXPECT_EQ(back.Width(), 24);
        EXPECT_EQ(back.Height(), 16);
        if (out.formatId == imaging::kFormatPgx) continue; // ImageMagick has no PGX reader
        if (out.formatId == imaging::kFormatJxl) {
            // nor one of JPEG XL: libjxl's djxl reads it into a PNG for ImageMagick
            EXPECT_EQ(testsupport::Run("djxl " + ShellQuote(path) + " " + ShellQuote(path + ".png") + " >/dev/null 2>&1 && identify -format '%w %h' " + ShellQuote(path + ".png")).output,
                      "24 16");
            continue;
        }
        // ImageMagick draws metafiles at 72 dots an inch unless told
        const std::string density = out.formatId == imaging::kFormatWmf ? "-density 96 " : "";
        EXPECT_EQ(testsupport::Run("identify " + density + "-format '%w %h' " + ShellQuote(path)).output, "24 16");
    }
}

TEST(FormatTable, NotImagesAreNotRecognised) {
    for (const char* path : {"/photos/README", "/my.folder/file", "name.", "", "a.jpgx", "a.jbg", "a."})
        EXPECT_EQ(FormatFromPath(path), imaging::kFormatUnknown) << path;
}

TEST(FormatTable, StoredFormatNumbersKeepTheirMeaning) {
    // The store keeps the format page's row number: these rows may never move.
    const std::pair<int, const char*> rows[] = {
        {imaging::kFormatBmp, ".bmp"},  {imaging::kFormatJpeg, ".jpg"}, {imaging::kFormatGif, ".gif"},
        {imaging::kFormatPng, ".png"},  {imaging::kFormatTiff, ".tif"}, {imaging::kFormatTga, ".tga"},
        {imaging::kFormatPcx, ".pcx"},  {imaging::kFormatWbmp, ".wbmp"}, {imaging::kFormatWmf, ".wmf"},
        {imaging::kFormatRas, ".ras"},  {imaging::kFormatPnm, ".pnm"}, {imaging::kFormatPgx, ".pgx"},
        {imaging::kFormatWebp, ".webp"}, {imaging::kFormatAvif, ".avif"},
        {imaging::kFormatJxl, ".jxl"}};
    ASSERT_GE(imaging::OutputFormats().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(imaging::OutputFormats()[i].formatId, rows[i].first) << i;
        EXPECT_EQ(imaging::OutputFormats()[i].extension, rows[i].second) << i;
    }
    EXPECT_EQ(imaging::OutputFormatAt(-1).formatId, imaging::kFormatBmp);
    EXPECT_EQ(imaging::OutputFormatAt(1000).formatId, imaging::kFormatBmp);
    EXPECT_EQ(imaging::InputFileFilter().front().description, "All Support Image Files");
    EXPECT_EQ(imaging::InputFileFilter().back().pattern, "*.*");
}
