// SPDX-License-Identifier: GPL-3.0-or-later
// Stored settings are outside input: a damaged or hostile settings file reaches a batch only
// with values the pages' controls could have given.
#include "engine/steps/orientstep.h"
#include "engine/steps/resizestep.h"
#include "engine/steps/rotatestep.h"
#include "engine/steps/watermarkstep.h"
#include "settings/store.h"
#include "support/testsupport.h"

#include <QSettings>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <filesystem>

namespace {

/// A settings file of its own in a temporary folder.
struct StoredFile {
    // The member order matters: the folder must exist before the store takes a path in it, and as
    // members are destroyed in reverse, QSettings writes its pending changes before the folder
    // goes.
    testsupport::TempDir dir;
    QSettings store{QString::fromStdString(dir.File("settings.ini")), QSettings::IniFormat};
};

} // namespace

TEST(StoredSettings, NumbersAreKeptToTheirControlsRanges) {
    StoredFile f;
    const struct {
        const char* key;
        QVariant value;
    } stored[] = {
        {"Conversion Options/Width", INT_MAX},       {"Conversion Options/Height", -5},
        {"Conversion Options/Back Color", -1},       {"Conversion Options/Is Thumb", 7},
        {"Conversion Options/Number", 100000000},    {"Conversion Options/Prefix", "../../etc/x"},
        {"watermark/text pos x", INT_MIN},           {"watermark/text pos y", INT_MAX},
        {"watermark/image pos x", 2000000000},       {"watermark/shadow offset x", 99999},
        {"watermark/opacity", 300},                  {"watermark/image opacity", -1},
        {"watermark/horz align", 5},                 {"watermark/font height", INT_MIN},
        {"watermark/text color", INT_MIN},           {"watermark/font bold", 99999},
    };
    for (const auto& [key, value] : stored) f.store.setValue(key, value);

    Recipe recipe = WatermarkRecipe();
    LoadRecipe(f.store, recipe);
    const ResizeStep& c = *recipe.Find<ResizeStep>();
    EXPECT_EQ(c.width, 30000);
    EXPECT_EQ(c.height, 1);
    EXPECT_TRUE(recipe.IsOn(ResizeStep::kType));
    EXPECT_EQ(recipe.output.digits, 20);
    EXPECT_EQ(recipe.output.prefix, "NewImage"); // a prefix naming folders is not taken
    const WatermarkStep& w = *recipe.Find<WatermarkStep>();
    EXPECT_EQ(w.textPosX, -31073);
    EXPECT_EQ(w.textPosY, 31073);
    EXPECT_EQ(w.imagePosX, 31073);
    EXPECT_EQ(w.shadowOffsetX, 200);
    EXPECT_EQ(w.boxOpacity, 44); // the low byte, as stored values always were read
    EXPECT_EQ(w.imageOpacity, 100);
    EXPECT_EQ(w.horzAlign, 1);
    EXPECT_EQ(w.font.height, -2000);
    EXPECT_EQ(w.textColor, 0);
    EXPECT_EQ(w.font.weight, 1000);
}

namespace {

/// One stored value, under the key a settings file and a preset hold it by: older files, the
/// command line's --saved and presets made on another machine read it by that name.
struct KeyRow {
    const char* key; ///< "group/key", as written
    QVariant value;  ///< a value other than the default, within its range
    std::function<QString(const Recipe&)> get;
    std::function<void(Recipe&, const QVariant&)> set;
};

QString Text(int v) { return QString::number(v); }
QString Text(bool v) { return QString::number(v ? 1 : 0); }
QString Text(const std::string& v) { return QString::fromStdString(v); }
void Take(int& m, const QVariant& v) { m = v.toInt(); }
void Take(bool& m, const QVariant& v) { m = v.toInt() != 0; }
void Take(std::string& m, const QVariant& v) { m = v.toString().toStdString(); }
QString Text(float v) { return QString::number(double(v)); }
void Take(float& m, const QVariant& v) { m = v.toFloat(); }

template <typename M> KeyRow MarkKey(const char* key, M WatermarkSettings::*m, QVariant value) {
    return {key, value, [m](const Recipe& r) { return Text(r.Find<WatermarkStep>()->*m); },
            [m](Recipe& r, const QVariant& v) { Take(r.Find<WatermarkStep>()->*m, v); }};
}
template <typename M> KeyRow SizeKey(const char* key, M ResizeOptions::*m, QVariant value) {
    return {key, value, [m](const Recipe& r) { return Text(r.Find<ResizeStep>()->*m); },
            [m](Recipe& r, const QVariant& v) { Take(r.Find<ResizeStep>()->*m, v); }};
}
template <typename M> KeyRow OutputKey(const char* key, M OutputSettings::*m, QVariant value) {
    return {key, value, [m](const Recipe& r) { return Text(r.output.*m); },
            [m](Recipe& r, const QVariant& v) { Take(r.output.*m, v); }};
}
template <typename M> KeyRow TurnKey(const char* key, M RotateEntry::*m, QVariant value) {
    return {key, value, [m](const Recipe& r) { return Text(r.Find<RotateStep>()->common.*m); },
            [m](Recipe& r, const QVariant& v) { Take(r.Find<RotateStep>()->common.*m, v); }};
}
KeyRow SwitchKey(const char* key, const StepType& type, QVariant value) {
    return {key, value, [&type](const Recipe& r) { return Text(r.IsOn(type)); },
            [&type](Recipe& r, const QVariant& v) { r.SetOn(type, v.toInt() != 0); }};
}

/// A recipe with every step whose values the rows name: the watermark wizard's and a turn.
Recipe EveryStoredStep() {
    Recipe recipe = WatermarkRecipe();
    recipe.Add(RotateStep::kType);
    return recipe;
}

std::vector<KeyRow> StoredKeys() {
    using W = WatermarkSettings;
    using R = ResizeOptions;
    using O = OutputSettings;
    return {
        MarkKey("watermark/hasText", &W::hasText, 0),
        MarkKey("watermark/vert align", &W::vertAlign, 1),
        MarkKey("watermark/horz align", &W::horzAlign, 1),
        MarkKey("watermark/text color", &W::textColor, 0x123456),
        MarkKey("watermark/text", &W::text, "Kept here"),
        MarkKey("watermark/hasBackground", &W::hasBackground, 1),
        MarkKey("watermark/opacity", &W::boxOpacity, 100),
        MarkKey("watermark/back color", &W::boxColor, 0x345678),
        MarkKey("watermark/has shadow", &W::hasShadow, 0),
        MarkKey("watermark/shadow offset x", &W::shadowOffsetX, -200),
        MarkKey("watermark/shadow offset y", &W::shadowOffsetY, 200),
        MarkKey("watermark/shadow color", &W::shadowColor, 0x456789),
        MarkKey("watermark/text pos x", &W::textPosX, 31073),
        MarkKey("watermark/text pos y", &W::textPosY, -31073),
        MarkKey("watermark/has image", &W::hasImage, 1),
        MarkKey("watermark/image horz align", &W::imageHorzAlign, 1),
        MarkKey("watermark/image vert align", &W::imageVertAlign, 0),
        MarkKey("watermark/image mark", &W::imageMark, "/pictures/logo.png"),
        MarkKey("watermark/image opacity", &W::imageOpacity, 0),
        MarkKey("watermark/image pos x", &W::imagePosX, -31073),
        MarkKey("watermark/image pos y", &W::imagePosY, 31073),
        TurnKey("rotate/angle", &RotateEntry::angle, -3600),
        TurnKey("rotate/keep original size", &RotateEntry::keepOriginalSize, 1),
        TurnKey("rotate/background color", &RotateEntry::backgroundColor, 0x336699),
        SizeKey("Conversion Options/Width", &R::width, 30000),
        SizeKey("Conversion Options/Height", &R::height, 1),
        SizeKey("Conversion Options/Is back color", &R::fill, 1),
        SizeKey("Conversion Options/Back Color", &R::fillColor, 0x00FF00),
        SizeKey("Conversion Options/By Width", &R::byWidth, 0),
        SizeKey("Conversion Options/By Height", &R::byHeight, 1),
        SizeKey("Conversion Options/By Long Edge", &R::byLongEdge, 1),
        SizeKey("Conversion Options/Shrink Only", &R::shrinkOnly, 1),
        SizeKey("Image Options/algorithm", &R::filter, 5),
        SwitchKey("Conversion Options/Is Thumb", ResizeStep::kType, 1),
        SwitchKey("Conversion Options/Auto Orient", OrientStep::kType, 0),
        OutputKey("Conversion Options/Format", &O::formatRow, 3),
        OutputKey("Conversion Options/sRGB Output", &O::toSrgb, 1),
        {"Conversion Options/Max Size KB", 1000000, [](const Recipe& r) { return Text(r.output.codec.maxKilobytes); },
         [](Recipe& r, const QVariant& v) { r.output.codec.maxKilobytes = v.toInt(); }},
        {"Image Options/jpeg quality", 100, [](const Recipe& r) { return Text(r.output.codec.jpegQuality); },
         [](Recipe& r, const QVariant& v) { r.output.codec.jpegQuality = v.toInt(); }},
        OutputKey("Conversion Options/Directory", &O::outputDir, "/pictures/out"),
        OutputKey("Conversion Options/Prefix", &O::prefix, "Trip_"),
        OutputKey("Conversion Options/File Name Option", &O::nameOption, 2),
        OutputKey("Conversion Options/Number", &O::digits, 20),
        OutputKey("Conversion Options/Pattern Start", &O::patternStart, 999999999),
        OutputKey("Conversion Options/Keep Dates", &O::keepDates, 1),
        OutputKey("Conversion Options/Trash Originals", &O::trashOriginals, 1),
        OutputKey("Conversion Options/Workers", &O::workers, 64),
        {"Conversion Options/Metadata", 1,
         [](const Recipe& r) { return Text(r.output.metadata == MetadataMode::NoLocation ? 1 : 0); },
         [](Recipe& r, const QVariant&) { r.output.metadata = MetadataMode::NoLocation; }},
    };
}

} // namespace

TEST(StoredSettings, ValuesInRangeArriveUnchanged) {
    StoredFile f;
    WatermarkStep w;
    w.textPosX = -31073;
    w.imagePosY = 17;
    w.shadowOffsetY = -200;
    w.boxOpacity = 0;
    w.imageOpacity = 100;
    w.font.height = -22;
    w.textColor = 0xFFFFFF;
    SaveStep(f.store, w);
    WatermarkStep back;
    LoadStep(f.store, back);
    EXPECT_EQ(back.textPosX, w.textPosX);
    EXPECT_EQ(back.imagePosY, w.imagePosY);
    EXPECT_EQ(back.shadowOffsetY, w.shadowOffsetY);
    EXPECT_EQ(back.boxOpacity, w.boxOpacity);
    EXPECT_EQ(back.imageOpacity, w.imageOpacity);
    EXPECT_EQ(back.font.height, w.font.height);
    EXPECT_EQ(back.textColor, w.textColor);
    // Under the names the file holds them by, not only back through the same table.
    EXPECT_EQ(f.store.value("watermark/text pos x").toInt(), -31073);
    EXPECT_EQ(f.store.value("watermark/image pos y").toInt(), 17);
    EXPECT_EQ(f.store.value("watermark/shadow offset y").toInt(), -200);
    EXPECT_EQ(f.store.value("watermark/opacity").toInt(), 0);
    EXPECT_EQ(f.store.value("watermark/image opacity").toInt(), 100);
    EXPECT_EQ(f.store.value("watermark/font height").toInt(), -22);
    EXPECT_EQ(f.store.value("watermark/text color").toInt(), 0xFFFFFF);
}

// Each value a wizard keeps, at the ends of its range where it has one, written under its
// key and read from a file that holds that key, both ways.
TEST(StoredSettings, EveryValueIsKeptUnderItsOwnKey) {
    const std::vector<KeyRow> rows = StoredKeys();
    {
        // Written by the program: each key holds its value.
        StoredFile f;
        Recipe recipe = EveryStoredStep();
        for (const KeyRow& row : rows) row.set(recipe, row.value);
        SaveRecipe(f.store, recipe);
        for (const KeyRow& row : rows)
            EXPECT_EQ(f.store.value(row.key).toString(), row.value.toString()) << row.key;
    }
    {
        // A file written elsewhere (an older version, a preset): each value read from its key.
        StoredFile f;
        for (const KeyRow& row : rows) f.store.setValue(row.key, row.value);
        Recipe recipe = EveryStoredStep();
        LoadRecipe(f.store, recipe);
        for (const KeyRow& row : rows) EXPECT_EQ(row.get(recipe), row.value.toString()) << row.key;
    }
}

// Runs the real program on a damaged settings file, so loading, naming and resizing are checked
// together.
TEST(StoredSettings, ASavedBatchWritesOnlyIntoItsFolder) {
    testsupport::TempDir dir;
    const std::string config = dir.File("config");
    std::filesystem::create_directories(config + "/Vellorin");
    {
        // The inner scope is needed: the QSettings destructor writes the file, and the separate
        // process started below can read only what is on disk.
        QSettings store(QString::fromStdString(config + "/Vellorin/Lumenstack.ini"), QSettings::IniFormat);
        store.setValue("Conversion Options/File Name Option", 2);
        // Taken literally from inside out, this prefix would put the result one folder up, as
        // escaped0001.png beside a.png.
        store.setValue("Conversion Options/Prefix", "../escaped");
        store.setValue("Conversion Options/Width", INT_MAX);
        store.setValue("Conversion Options/Is Thumb", 1);
    }
    auto made = testsupport::Run("convert -size 300x4 gradient:red-blue " + testsupport::ShellQuote(dir.File("a.png")));
    ASSERT_EQ(made.exitCode, 0);
    // Both variables point into the temporary folder, so --saved reads the file made above and not
    // the settings of whoever runs the tests.
    auto r = testsupport::Run("env HOME=" + testsupport::ShellQuote(dir.Path().string()) +
                              " XDG_CONFIG_HOME=" + testsupport::ShellQuote(config) + " " +
                              testsupport::ShellQuote(testsupport::BinDir() + "/lumenstack-batch") +
                              " convert -q --saved -f png -o " + testsupport::ShellQuote(dir.File("out")) + " " +
                              testsupport::ShellQuote(dir.File("a.png")) + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.File("escaped0001.png")));
    // The missing escaped file alone would also pass if nothing had been written; this shows the
    // picture was made, under the fallback prefix.
    EXPECT_TRUE(std::filesystem::exists(dir.File("out/NewImage0001.png"))) << r.output;
    // The width came to 30000 at most, never to a wrapped or reduced size.
    EXPECT_EQ(testsupport::DecodeWithPillow(dir.File("out/NewImage0001.png")).width, 30000);
}

// The pattern is kept beside "File Name Option", whose stored numbers mean what they always
// did: a store written before patterns existed reads as it did, and one written with a
// pattern still says one of the three schemes to a reader that knows only those.
TEST(StoredSettings, APatternIsKeptBesideTheStoredSchemeWhoseValuesKeepTheirMeaning) {
    const struct {
        std::vector<std::pair<const char*, QVariant>> stored;
        int option;
        const char* pattern;
        int start;
    } cases[] = {
        {{}, kNameAfterTitle, "{date}_{name}", 1},
        {{{"File Name Option", 1}}, kNameAfterFullName, "{date}_{name}", 1},
        {{{"File Name Option", 2}}, kNameNumbered, "{date}_{name}", 1},
        {{{"File Name Option", 4}}, kNameNumbered, "{date}_{name}", 1}, // 4 is not the pattern here
        {{{"File Name Option", 7}}, kNameNumbered, "{date}_{name}", 1},
        {{{"File Name Option", 1}, {"Pattern Naming", 1}, {"Name Pattern", "{date:%Y}/{n:3}"}, {"Pattern Start", 5}},
         kNamePattern, "{date:%Y}/{n:3}", 5},
        {{{"File Name Option", 0}, {"Pattern Naming", 0}, {"Name Pattern", "{n}"}}, kNameAfterTitle, "{n}", 1},
        {{{"Pattern Naming", 1}, {"Pattern Start", -3}}, kNamePattern, "{date}_{name}", 0},
        {{{"Pattern Naming", 1}, {"Pattern Start", 2000000000}}, kNamePattern, "{date}_{name}", kMaxPatternStart},
        {{{"Pattern Naming", "yes"}}, kNameAfterTitle, "{date}_{name}", 1}, // not a number: not set
    };
    for (const auto& c : cases) {
        StoredFile f;
        for (const auto& [key, value] : c.stored) f.store.setValue(QString("Conversion Options/") + key, value);
        OutputSettings o;
        LoadOutputChoices(f.store, o);
        EXPECT_EQ(o.nameOption, c.option) << c.stored.size();
        EXPECT_EQ(o.pattern, c.pattern);
        EXPECT_EQ(o.patternStart, c.start);
    }
}

TEST(StoredSettings, SavingAPatternLeavesTheStoredSchemeAsItWas) {
    StoredFile f;
    OutputSettings o;
    o.nameOption = kNameAfterFullName;
    SaveOutputChoices(f.store, o);
    o.nameOption = kNamePattern;
    o.pattern = "{camera}/{name}_{n:4}";
    o.patternStart = 42;
    SaveOutputChoices(f.store, o);
    EXPECT_EQ(f.store.value("Conversion Options/File Name Option").toInt(), kNameAfterFullName);
    EXPECT_EQ(f.store.value("Conversion Options/Pattern Naming").toInt(), 1);
    OutputSettings read;
    LoadOutputChoices(f.store, read);
    EXPECT_EQ(read.nameOption, kNamePattern);
    EXPECT_EQ(read.pattern, "{camera}/{name}_{n:4}");
    EXPECT_EQ(read.patternStart, 42);
    // Back to a scheme: the pattern stays kept for the next time, not used.
    read.nameOption = kNameNumbered;
    SaveOutputChoices(f.store, read);
    OutputSettings again;
    LoadOutputChoices(f.store, again);
    EXPECT_EQ(again.nameOption, kNameNumbered);
    EXPECT_EQ(again.pattern, "{camera}/{name}_{n:4}");
}

// The window's "skip the files whose output exists" is what --saved takes when --if-exists is not
// given; --if-exists on the line decides over it.
TEST(StoredSettings, SkippingExistingOutputsIsTakenBySavedAndDecidedByIfExists) {
    testsupport::TempDir dir;
    const std::string config = dir.File("config");
    std::filesystem::create_directories(config + "/Vellorin");
    {
        QSettings store(QString::fromStdString(config + "/Vellorin/Lumenstack.ini"), QSettings::IniFormat);
        store.setValue("Conversion Options/Skip Existing", 1);
    }
    ASSERT_EQ(testsupport::Run("convert -size 30x20 xc:red " + testsupport::ShellQuote(dir.File("a.png"))).exitCode, 0);
    const struct {
        const char* options;
        bool replaced;
        const char* said; // in the output
        bool asked;       // the question came (and found no terminal to be asked on)
    } cases[] = {
        {"", false, "1 skipped", false},
        {"--if-exists overwrite", true, "1 written", false},
        {"--if-exists skip", false, "1 skipped", false},
        {"--if-exists ask", false, "1 skipped", true},
    };
    for (const auto& c : cases) {
        const std::string out = dir.File("out");
        std::filesystem::create_directories(out);
        testsupport::WriteBytes(out + "/a.png", {1, 2, 3});
        auto r = testsupport::Run("setsid -w env HOME=" + testsupport::ShellQuote(dir.Path().string()) +
                                  " XDG_CONFIG_HOME=" + testsupport::ShellQuote(config) + " " +
                                  testsupport::ShellQuote(testsupport::BinDir() + "/lumenstack-batch") +
                                  " convert --saved -f png " + c.options + " -o " + testsupport::ShellQuote(out) + " " +
                                  testsupport::ShellQuote(dir.File("a.png")) + " </dev/null 2>&1");
        EXPECT_EQ(r.exitCode, 0) << c.options << "\n" << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << c.options << "\n" << r.output;
        // Skipped because the settings say so, not for want of a terminal to ask on, unless the
        // line asked for the question.
        EXPECT_EQ(r.output.find("no terminal to ask") != std::string::npos, c.asked) << c.options << "\n" << r.output;
        EXPECT_EQ(testsupport::DecodeWithPillow(out + "/a.png").Valid(), c.replaced) << c.options;
    }
}
