// SPDX-License-Identifier: GPL-3.0-or-later
// A camera's photo through every output format: its EXIF, XMP and IPTC data as exiftool reads
// it back (the formats holding what the help says they hold, the rest named in the report),
// each --metadata choice leaving out exactly its fields, --copyright and --artist written, the
// orientation upright, the thumbnail drawn anew, the colour profile kept; and the same data
// read from sources of every kind that other tools write.
#include "engine/exifcarry.h"
#include "support/testsupport.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::Batch;
using testsupport::ShellQuote;

namespace {

/// A profile of a real wide-gamut space, from Debian's icc-profiles-free.
const char* const kAdobeRgb = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char* const kAdobeRgbName = "Compatible with Adobe RGB (1998)";

void Must(const std::string& command) {
    auto r = testsupport::Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

/// Every tag exiftool reads of a file, as "Group:Tag" (exiftool -j -G1 -n) to its value; a
/// list's items joined by ", ".
std::map<std::string, std::string> Tags(const std::string& path) {
    const std::string script = "import json,sys\n"
                               "for k, v in json.load(sys.stdin)[0].items():\n"
                               "    v = ', '.join(map(str, v)) if isinstance(v, list) else str(v)\n"
                               "    print(k + '=' + v.replace('\\n', ' '))\n";
    auto r = testsupport::Run("exiftool -j -G1 -n -a " + ShellQuote(path) + " | /usr/bin/python3 -c " +
                              ShellQuote(script));
    std::map<std::string, std::string> tags;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) tags[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return tags;
}

std::string Get(const std::map<std::string, std::string>& tags, const std::string& key) {
    const auto it = tags.find(key);
    return it == tags.end() ? "" : it->second;
}

/// The tags the photo's data is checked by, in groups a choice keeps or leaves out together.
struct Probe {
    char group; ///< C the camera and the picture, L its location, E serials and owner outside the
                ///< maker's notes, K those inside them, M the maker's other notes, T the thumbnail
    const char* key;
    const char* value; ///< as the source has it
};
constexpr Probe kProbes[] = {
    {'C', "IFD0:Make", "Canon"},
    {'C', "IFD0:Model", "Lumen Test One"},
    {'C', "ExifIFD:DateTimeOriginal", "2026:05:04 10:11:12"},
    {'C', "IFD0:Copyright", "(c) Ann Lumen"},
    {'C', "XMP-dc:Creator", "Ann Creator"},
    {'C', "IPTC:Keywords", "alpha, beta"},
    {'L', "GPS:GPSLatitude", "48.8583"},
    {'L', "XMP-photoshop:City", "Paris"},
    {'L', "IPTC:City", "Paris"},
    {'E', "ExifIFD:SerialNumber", "SN1234"},
    {'E', "ExifIFD:LensSerialNumber", "LS777"},
    {'E', "ExifIFD:OwnerName", "Ann Owner"},
    {'E', "XMP-aux:SerialNumber", "SN1234"},
    {'K', "Canon:SerialNumber", "560012345"},
    {'K', "Canon:OwnerName", "Ann Owner"},
    {'M', "Canon:CanonFirmwareVersion", "Firmware 1.0.4"},
    {'T', "IFD1:ThumbnailLength", nullptr}, // a thumbnail, the source's or one drawn anew
};

/// camera.jpg in `dir`: 96 x 64 in Adobe RGB, stored turned (orientation 6 in EXIF and XMP),
/// with a Canon maker's note (made through Exiv2: exiftool cannot make maker's notes), the
/// probes' EXIF, XMP and IPTC (written by exiftool) and a 40 x 30 red thumbnail.
void MakeCameraJpeg(const testsupport::TempDir& dir) {
    const std::string photo = dir.File("camera.jpg");
    Must("convert -size 96x64 gradient:orange-navy -profile " + ShellQuote(kAdobeRgb) + " -quality 92 " +
         ShellQuote(photo));
    Must("convert -size 40x30 xc:red " + ShellQuote(dir.File("thumb.jpg")));
    PrepareExiv2();
    auto image = Exiv2::ImageFactory::open(photo);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Canon.SerialNumber"] = uint32_t(560012345);
    exif["Exif.Canon.OwnerName"] = "Ann Owner";
    exif["Exif.Canon.FirmwareVersion"] = "Firmware 1.0.4";
    image->writeMetadata();
    Must("exiftool -q -overwrite_original -Model='Lumen Test One' '-DateTimeOriginal=2026:05:04 10:11:12' "
         "'-Copyright=(c) Ann Lumen' -GPSLatitude=48.8583 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E "
         "-SerialNumber=SN1234 -LensSerialNumber=LS777 '-OwnerName=Ann Owner' '-XMP-dc:Creator=Ann Creator' "
         "-XMP-photoshop:City=Paris -XMP-aux:SerialNumber=SN1234 -XMP-tiff:Orientation#=6 -IPTC:Keywords=alpha "
         "-IPTC:Keywords=beta -IPTC:City=Paris -Orientation#=6 '-ThumbnailImage<=" +
         dir.File("thumb.jpg") + "' " + ShellQuote(photo));
}

class MetadataCarry : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete source_;
        delete dir_;
        source_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        // Made by the first test, not in SetUpTestSuite: a fixture that cannot be made there
        // would have every test reported skipped, a failure no one sees.
        if (!dir_) {
            dir_ = new testsupport::TempDir;
            MakeCameraJpeg(*dir_);
            source_ = new std::map<std::string, std::string>(Tags(dir_->File("camera.jpg")));
        }
        ASSERT_FALSE(HasFatalFailure()) << "the camera fixture could not be made";
        // The fixture is what the probes say, as exiftool reads it.
        for (const Probe& p : kProbes) {
            if (p.value) {
                ASSERT_EQ(Get(*source_, p.key), p.value) << "the source's " << p.key;
            }
        }
        ASSERT_NE(Get(*source_, "IFD1:ThumbnailLength"), "");
        ASSERT_EQ(Get(*source_, "ICC_Profile:ProfileDescription"), kAdobeRgbName);
    }
    static std::string Camera() { return dir_->File("camera.jpg"); }
    static testsupport::TempDir& Dir() { return *dir_; }

    static testsupport::TempDir* dir_;
    static std::map<std::string, std::string>* source_;
};
testsupport::TempDir* MetadataCarry::dir_ = nullptr;
std::map<std::string, std::string>* MetadataCarry::source_ = nullptr;

/// What the help says each output format holds, by extension.
std::map<std::string, std::string> HeldAsTheHelpSays() {
    const std::string help = Batch("--help").output;
    const size_t start = help.find("Each format holds");
    EXPECT_NE(start, std::string::npos) << help;
    // Rows of "    formats   words", the words going on (or starting) on lines of their own.
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream lines(help.substr(start));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("    ", 0) == 0) {
        const size_t text = line.find_first_not_of(' ', line[4] == ' ' ? 0 : line.find("  ", 4));
        const std::string words = text == std::string::npos || line.size() <= 24 ? "" : line.substr(text);
        if (line[4] != ' ') {
            rows.push_back({line.substr(4, line.find("  ", 4) == std::string::npos ? std::string::npos
                                                                                   : line.find("  ", 4) - 4),
                            words});
        } else if (!rows.empty()) {
            rows.back().second += (rows.back().second.empty() ? "" : " ") + words;
        }
    }
    std::map<std::string, std::string> held;
    for (const auto& [formats, words] : rows) {
        for (size_t at = 0; at < formats.size();) {
            size_t comma = formats.find(", ", at);
            if (comma == std::string::npos) comma = formats.size();
            held[formats.substr(at, comma - at)] = words;
            at = comma + 2;
        }
    }
    return held;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// A format's name as the warnings give it: its extension in capitals.
std::string Upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Into every output format: what the help says the format holds comes back in exiftool with
// the source's values, the rest is named in the report; the orientation says 1 (the pixels
// were turned upright) and the thumbnail was drawn anew from the turned pixels.
TEST_F(MetadataCarry, EveryFormatHoldsWhatTheHelpSaysAndTheReportNamesTheRest) {
    const std::map<std::string, std::string> held = HeldAsTheHelpSays();
    ASSERT_GE(held.size(), 14u);
    for (const auto& [ext, words] : held) {
        SCOPED_TRACE(ext + ": " + words);
        const std::string out = Dir().File("formats/" + ext);
        // JPEG XL keeps a profile's bytes when lossless (lossy ones it may describe its own way).
        auto r = Batch("convert -f " + ext + (ext == "jxl" ? " --lossless" : "") + " -o " + ShellQuote(out) +
                       " --report " + ShellQuote(Dir().File("formats-" + ext + ".json")) + " " +
                       ShellQuote(Camera()));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string file = out + "/camera." + ext;
        const auto tags = Tags(file);
        const bool exif = Has(words, "EXIF"), xmp = Has(words, "XMP");
        // IPTC of its own, or its fields in the XMP.
        const bool foldsIptc = Has(words, "XMP (with the fields of the IPTC)");
        const bool iptc = Has(words, "IPTC") && !foldsIptc;
        const bool thumbnail = exif && !Has(words, "its thumbnail");
        const bool makerNotes = exif && !Has(words, "maker's notes");
        for (const Probe& p : kProbes) {
            const std::string key = p.key;
            const bool kept = key.rfind("XMP", 0) == 0  ? xmp
                              : key.rfind("IPTC", 0) == 0 ? iptc
                              : p.group == 'T'            ? thumbnail
                              : p.group == 'K' || p.group == 'M' ? makerNotes
                                                                 : exif;
            if (!kept) {
                EXPECT_EQ(Get(tags, key), "") << key;
            } else if (p.value) {
                EXPECT_EQ(Get(tags, key), p.value) << key;
            } else {
                EXPECT_NE(Get(tags, key), "") << key;
            }
        }
        if (foldsIptc) {
            // The keywords and the city as the IPTC Core schema maps them.
            EXPECT_EQ(Get(tags, "XMP-dc:Subject"), "alpha, beta");
            EXPECT_EQ(Get(tags, "XMP-photoshop:City"), "Paris");
            EXPECT_TRUE(Has(r.output, "metadata: IPTC kept in the XMP only (" + Upper(ext) + " holds no IPTC)"))
                << r.output;
        }
        if (exif) {
            EXPECT_EQ(Get(tags, "IFD0:Orientation"), "1");
        }
        if (xmp) {
            EXPECT_EQ(Get(tags, "XMP-tiff:Orientation"), "1");
        }
        if (thumbnail) {
            // Drawn from the upright 64 x 96 picture (smaller than a thumbnail's side, so not
            // enlarged): no longer the source's red 40 x 30.
            Must("exiftool -b -ThumbnailImage " + ShellQuote(file) + " > " + ShellQuote(out + "/thumb.jpg"));
            const auto small = testsupport::DecodeWithPillow(out + "/thumb.jpg");
            EXPECT_EQ(small.width, 64);
            EXPECT_EQ(small.height, 96);
            ASSERT_TRUE(small.Valid());
            EXPECT_LT(small.data[0], 250) << "red no longer";
        }
        if (Has(words, "colour profile")) {
            // exiftool reads no profile from a JPEG XL code stream: djxl gives it to a PNG.
            std::string holder = file;
            if (ext == "jxl") {
                holder = out + "/back.png";
                Must("djxl " + ShellQuote(file) + " " + ShellQuote(holder) + " >/dev/null");
            }
            EXPECT_EQ(Get(Tags(holder), "ICC_Profile:ProfileDescription"), kAdobeRgbName);
        }
        // What it cannot hold of what the source has is said, on the terminal and in the report.
        std::vector<std::string> lost;
        if (!exif) lost.push_back("EXIF");
        if (!xmp) lost.push_back("XMP");
        if (!iptc && !foldsIptc) lost.push_back("IPTC");
        if (exif && !thumbnail) lost.push_back("the EXIF thumbnail");
        if (exif && !makerNotes) lost.push_back("the maker's notes");
        const std::string report = testsupport::Run("cat " + ShellQuote(Dir().File("formats-" + ext + ".json"))).output;
        for (const std::string& kind : lost) {
            EXPECT_TRUE(Has(r.output, kind)) << kind << " is not named: " << r.output;
            EXPECT_TRUE(Has(report, kind)) << kind << " is not named in the report";
        }
        EXPECT_EQ(Has(r.output, "metadata:"), !lost.empty() || foldsIptc) << r.output;
        if (foldsIptc) {
            EXPECT_TRUE(Has(report, "IPTC kept in the XMP only")) << "the report says it too";
        }
        if (ext == "gif") {
            EXPECT_TRUE(Has(r.output, "metadata: EXIF, XMP and IPTC not kept (GIF holds none)")) << r.output;
        }
    }
}

// Each choice leaves out exactly its fields and keeps the rest, in a JPEG (which holds every
// part), a PNG (its IPTC in a raw profile), a TIFF (no maker's notes, no thumbnail) and a WebP (the
// IPTC's fields in its XMP).
TEST_F(MetadataCarry, EachChoiceLeavesOutExactlyItsFields) {
    const struct {
        const char* words;
        const char* kept; ///< the probe groups left
    } cases[] = {
        {"all", "CLEKMT"},
        {"none", ""},
        {"no-location", "CET"},
        {"no-camera-serials", "CLMT"},
        {"no-maker-notes", "CLET"},
        {"no-thumbnail", "CLEKM"},
        {"no-location,no-thumbnail", "CE"},
        {"no-camera-serials,no-maker-notes,no-thumbnail", "CL"},
    };
    const struct {
        const char* ext;
        const char* holds;
        bool iptc;
    } targets[] = {{"jpg", "CLEKMT", true}, {"png", "CLEKMT", true}, {"tif", "CLE", true}, {"webp", "CLEKMT", false},
                   {"avif", "CLEKMT", false}, {"jxl", "CLEKMT", false}};
    int run = 0;
    for (const auto& t : targets) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(t.ext) + ", --metadata " + c.words);
            const std::string out = Dir().File("modes/" + std::to_string(run++));
            auto r = Batch("convert -q -f " + std::string(t.ext) + " --metadata " + c.words + " -o " + ShellQuote(out) +
                           " " + ShellQuote(Camera()));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const auto tags = Tags(out + "/camera." + t.ext);
            for (const Probe& p : kProbes) {
                const bool kept = std::string(c.kept).find(p.group) != std::string::npos &&
                                  std::string(t.holds).find(p.group) != std::string::npos &&
                                  (t.iptc || std::string(p.key).rfind("IPTC", 0) != 0);
                if (!kept) {
                    EXPECT_EQ(Get(tags, p.key), "") << p.key;
                } else if (p.value) {
                    EXPECT_EQ(Get(tags, p.key), p.value) << p.key;
                } else {
                    EXPECT_NE(Get(tags, p.key), "") << p.key;
                }
            }
            // Turned upright, the orientation is not needed: none leaves no EXIF at all.
            if (std::string(c.words) == "none") {
                for (const auto& [key, value] : tags)
                    EXPECT_TRUE(key.rfind("IFD0:", 0) != 0 || std::string(t.ext) == "tif") << key << " = " << value;
            }
            // The colour profile stays, whatever the choice. A lossy JPEG XL is decoded into
            // another space; djxl gives the profile the file holds for the original.
            std::string holder = out + "/camera." + t.ext;
            if (std::string(t.ext) == "jxl") {
                holder = out + "/original.icc";
                Must("djxl --orig_icc_out=" + ShellQuote(holder) + " " + ShellQuote(out + "/camera.jxl") + " " +
                     ShellQuote(out + "/back.png") + " >/dev/null");
            }
            EXPECT_EQ(Get(Tags(holder), "ICC_Profile:ProfileDescription"), kAdobeRgbName);
        }
    }
}

// --copyright and --artist land in the EXIF and the XMP (and the IPTC where it is carried) of
// every format that holds them, in place of the source's, beyond ASCII too; with none they
// are all that is written; from a source without metadata they are written all the same.
TEST_F(MetadataCarry, CopyrightAndArtistAreWrittenIntoExifAndXmp) {
    const std::string copyright = "© 2026 Ann Lumen", artist = "Ann Lumen";
    Must("convert -size 32x24 gradient:red-blue " + ShellQuote(Dir().File("bare.png")));
    const struct {
        const char* ext;
        bool iptc;
    } formats[] = {{"jpg", true}, {"png", true}, {"tif", true}, {"webp", false}, {"avif", false}, {"jxl", false}};
    int run = 0;
    for (const auto& f : formats) {
        for (const char* metadata : {"all", "none"}) {
            for (const std::string& source : {Camera(), Dir().File("bare.png")}) {
                SCOPED_TRACE(std::string(f.ext) + ", " + metadata + ", " + fs::path(source).filename().string());
                const std::string out = Dir().File("given/" + std::to_string(run++));
                auto r = Batch("convert -q -f " + std::string(f.ext) + " --metadata " + metadata + " --copyright " +
                               ShellQuote(copyright) + " --artist " + ShellQuote(artist) + " -o " + ShellQuote(out) +
                               " " + ShellQuote(source));
                ASSERT_EQ(r.exitCode, 0) << r.output;
                const auto tags = Tags(out + "/" + fs::path(source).stem().string() + "." + f.ext);
                EXPECT_EQ(Get(tags, "IFD0:Copyright"), copyright);
                EXPECT_EQ(Get(tags, "IFD0:Artist"), artist);
                EXPECT_EQ(Get(tags, "XMP-dc:Rights"), copyright);
                EXPECT_EQ(Get(tags, "XMP-dc:Creator"), artist);
                const bool iptc = f.iptc && source == Camera() && std::string(metadata) == "all";
                EXPECT_EQ(Get(tags, "IPTC:CopyrightNotice"), iptc ? copyright : "");
                EXPECT_EQ(Get(tags, "IPTC:By-line"), iptc ? artist : "");
                // The rest of the source's data as the choice says.
                const bool rest = source == Camera() && std::string(metadata) == "all";
                EXPECT_EQ(Get(tags, "IFD0:Model"), rest ? "Lumen Test One" : "");
            }
        }
    }
}

// A JPEG that is only turned keeps its code (the turn is lossless) and carries what the
// choice keeps, as an encoded one would: the EXIF says upright, and a choice is honoured.
TEST_F(MetadataCarry, ALosslessTurnCarriesWhatTheChoiceKeeps) {
    const struct {
        const char* options;
        const char* kept;
    } cases[] = {{"", "CLEKM"}, {"--metadata no-location", "CE"}, {"--metadata none", ""}};
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = Dir().File("turned/" + std::to_string(run++));
        auto r = Batch("rotate -f jpg --angle 90 " + std::string(c.options) + " -o " + ShellQuote(out) + " " +
                       ShellQuote(Camera()));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto tags = Tags(out + "/camera.jpg");
        for (const Probe& p : kProbes) {
            if (p.group == 'T') continue; // the thumbnail, not turned with the code, goes
            const bool kept = std::string(c.kept).find(p.group) != std::string::npos;
            EXPECT_EQ(Get(tags, p.key), kept ? p.value : "") << p.key;
        }
        EXPECT_EQ(Get(tags, "IFD1:ThumbnailLength"), "");
        if (*c.kept) {
            EXPECT_EQ(Get(tags, "IFD0:Orientation"), "1");
        }
        EXPECT_EQ(Get(tags, "ICC_Profile:ProfileDescription"), kAdobeRgbName);
    }
}

// Sources that other tools wrote carry their data on, whatever their kind: a PNG with eXIf
// and iTXt chunks (exiftool's) or ImageMagick's raw profiles, a TIFF with EXIF, XMP and IPTC
// fields, a WebP's chunks, an AVIF's and a HEIF's items, a JPEG XL's boxes.
TEST_F(MetadataCarry, EverySourceKindCarriesItsDataOn) {
    testsupport::TempDir dir;
    const std::string plain = dir.File("plain.png");
    Must("convert " + ShellQuote(Camera()) + " -strip " + ShellQuote(plain));
    Must("exiftool -q -b -EXIF " + ShellQuote(Camera()) + " > " + ShellQuote(dir.File("exif.bin")));
    Must("exiftool -q -b -XMP " + ShellQuote(Camera()) + " > " + ShellQuote(dir.File("xmp.xml")));
    const std::string copy = "exiftool -q -overwrite_original -tagsfromfile " + ShellQuote(Camera()) + " ";
    const struct {
        const char* name;
        std::string make; ///< the commands that write the source
        bool iptc;        ///< it holds the keywords too
    } sources[] = {
        {"exiftool.png", "cp " + ShellQuote(plain) + " %s && " + copy + "-exif:all -xmp:all %s", false},
        {"magick.png", "convert " + ShellQuote(Camera()) + " %s", true},
        {"tagged.tif", "convert " + ShellQuote(plain) + " %s && " + copy + "-exif:all -xmp:all -iptc:all %s", true},
        {"tagged.webp", "cwebp -quiet " + ShellQuote(plain) + " -o %s && " + copy + "-exif:all -xmp:all %s", false},
        {"tagged.avif", "avifenc -s 8 --exif " + ShellQuote(dir.File("exif.bin")) + " --xmp " +
                            ShellQuote(dir.File("xmp.xml")) + " " + ShellQuote(plain) + " %s >/dev/null",
         false},
        {"tagged.heic", "heif-enc -q 60 -o %s " + ShellQuote(Camera()) + " >/dev/null", false},
        {"tagged.jxl", "cjxl " + ShellQuote(Camera()) + " %s >/dev/null", false},
    };
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        const std::string path = dir.File(s.name);
        std::string command = s.make;
        for (size_t at; (at = command.find("%s")) != std::string::npos;) command.replace(at, 2, ShellQuote(path));
        Must(command);
        const auto given = Tags(path);
        if (fs::path(path).extension() == ".jxl") {
            // cjxl compresses the boxes with Brotli, which this exiftool does not read.
            const std::string boxes = testsupport::Run("jxlinfo -v " + ShellQuote(path)).output;
            ASSERT_TRUE(Has(boxes, "Brotli-compressed Exif metadata")) << boxes;
            ASSERT_TRUE(Has(boxes, "Brotli-compressed xml")) << boxes;
        } else {
            ASSERT_EQ(Get(given, "IFD0:Model"), "Lumen Test One") << "the source holds the camera";
        }
        const std::string out = dir.File(std::string("out-") + s.name);
        auto r = Batch("convert -q -f jpg -o " + ShellQuote(out) + " " + ShellQuote(path));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto tags = Tags(out + "/" + fs::path(s.name).stem().string() + ".jpg");
        for (const char* key : {"IFD0:Make", "IFD0:Model", "ExifIFD:DateTimeOriginal", "IFD0:Copyright", "GPS:GPSLatitude"})
            EXPECT_EQ(Get(tags, key), Get(*source_, key)) << key;
        EXPECT_EQ(Get(tags, "XMP-dc:Creator"), "Ann Creator");
        if (s.iptc) {
            EXPECT_EQ(Get(tags, "IPTC:Keywords"), "alpha, beta");
        }
    }
}

// What no format reads must still be safe to read: the metadata a save finds is bounded, and
// a JPEG's Photoshop segments with lying sizes give no IPTC rather than bytes beyond them.
TEST(JpegMetadataSegments, DamagedResourcesGiveNoIptc) {
    auto segment = [](uint8_t marker, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> s = {0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
        s.insert(s.end(), payload.begin(), payload.end());
        return s;
    };
    const std::vector<uint8_t> ps = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
    auto resource = [](uint16_t id, uint32_t size, std::vector<uint8_t> data) {
        const uint8_t head[] = {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id), 0, 0,
                                uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        std::vector<uint8_t> r(std::begin(head), std::end(head));
        r.resize(sizeof head + data.size());
        std::copy(data.begin(), data.end(), r.begin() + sizeof head);
        return r;
    };
    const std::vector<uint8_t> datasets = {0x1C, 2, 25, 0, 5, 'a', 'l', 'p', 'h', 'a'};
    const struct {
        const char* what;
        std::vector<uint8_t> resources;
        bool iptc;
    } cases[] = {
        {"one IPTC resource", resource(0x0404, 10, datasets), true},
        {"after another resource", [&] {
             auto r = resource(0x03ED, 3, {1, 2, 3});
             r.push_back(0); // padded to an even length
             auto i = resource(0x0404, 10, datasets);
             r.insert(r.end(), i.begin(), i.end());
             return r;
         }(), true},
        {"a size past the end", resource(0x0404, 0x7FFFFFF0, datasets), false},
        {"a name past the end", {'8', 'B', 'I', 'M', 4, 4, 200, 'x', 'y', 'z', 0, 0}, false},
        {"no signature", {'X', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 1, 0x1C}, false},
        {"cut short", {'8', 'B', 'I', 'M', 4}, false},
        {"an earlier resource past the end", resource(0x03ED, 0xFFFFFFFF, datasets), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> payload = ps;
        payload.insert(payload.end(), c.resources.begin(), c.resources.end());
        std::vector<uint8_t> jpeg = {0xFF, 0xD8};
        const auto app13 = segment(0xED, payload);
        jpeg.insert(jpeg.end(), app13.begin(), app13.end());
        jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, 2, 0xFF, 0xD9});
        JpegMetadata found;
        ASSERT_TRUE(ReadJpegMetadata(jpeg, found));
        EXPECT_EQ(found.iptc, c.iptc ? datasets : std::vector<uint8_t>());
        // The first bytes alone, cut before the first scan: not decided yet.
        EXPECT_FALSE(ReadJpegMetadata(std::span<const uint8_t>(jpeg).first(jpeg.size() - 6), found));
    }
}

// --metadata takes all or none alone, or no-... words joined by commas; anything else is
// refused before a file is touched, with the words it takes.
TEST(MetadataWords, TheCommandLineTakesEachChoiceAndRefusesTheRest) {
    testsupport::TempDir dir;
    Must("convert -size 8x8 xc:red " + ShellQuote(dir.File("a.jpg")));
    const struct {
        const char* words;
        bool taken;
        MetadataMode mode;
    } cases[] = {
        {"all", true, MetadataMode::All},
        {"none", true, MetadataMode::None},
        {"no-location", true, MetadataMode::NoLocation},
        {"no-camera-serials", true, MetadataMode::NoCameraSerials},
        {"no-maker-notes", true, MetadataMode::NoMakerNotes},
        {"no-thumbnail", true, MetadataMode::NoThumbnail},
        {"no-thumbnail,no-location", true, MetadataMode::NoLocation | MetadataMode::NoThumbnail},
        {"no-location,no-camera-serials,no-maker-notes,no-thumbnail", true,
         MetadataMode::NoLocation | MetadataMode::NoCameraSerials | MetadataMode::NoMakerNotes |
             MetadataMode::NoThumbnail},
        {"all,no-location", false, {}},
        {"none,no-thumbnail", false, {}},
        {"no-location,", false, {}},
        {",no-location", false, {}},
        {"", false, {}},
        {"no-gps", false, {}},
        {"NO-LOCATION", false, {}},
        {"no-location, no-thumbnail", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.words + "]");
        const auto parsed = ParseMetadataWords(c.words);
        ASSERT_EQ(parsed.has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ(*parsed, c.mode);
            EXPECT_EQ(ParseMetadataWords(MetadataModeWords(c.mode)), c.mode) << "its words read back";
        }
        const auto r = Batch("convert -f jpg --dry-run -o " + ShellQuote(dir.File("out")) + " --metadata " +
                             ShellQuote(c.words) + " " + ShellQuote(dir.File("a.jpg")));
        EXPECT_EQ(r.exitCode, c.taken ? 0 : 2) << r.output;
        if (!c.taken) {
            EXPECT_TRUE(Has(r.output, "no-location,no-camera-serials,no-maker-notes,no-thumbnail")) << r.output;
        }
    }
}
