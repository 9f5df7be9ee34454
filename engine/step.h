// SPDX-License-Identifier: GPL-3.0-or-later
// A step of a batch: one operation on a decoded picture, with its options declared once in a
// field table (from which the store, presets, the command line, its help and completion and the
// manual are made) and the properties from which the engine plans how each file is read.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class CPathImage;
class Step;
struct ResizeOptions;

/// A field's value as the command line, the store and the pages hand it over: a whole number
/// (numbers, flags, colours, choices), a decimal number, or a text.
using FieldValue = std::variant<long long, double, std::string>;

enum class FieldKind {
    Number, ///< a whole number within [low, high]
    Real,   ///< a decimal number strictly between low and high
    Flag,   ///< on or off, stored as 1 or 0; on the command line an option without a value
    Colour, ///< 0x00BBGGRR, typed RRGGBB
    Text,
    Choice, ///< one of `choices`: their values are stored, their words typed
    Font,   ///< a font family's name (a text), chosen from the installed fonts on a page
};

struct FieldChoice {
    const char* word; ///< the command line's word
    int value;
    const char* label = nullptr; ///< a page's built-in text
    int langKey = 0;             ///< its text in the language files (the field's section)
};

/// One option of a step. A field with a name is an option of the command line ("--" + name);
/// one with a store key is kept in the settings store and in presets. A field may be both, or
/// only one: an option that sets several stored values at once (an anchor sets two), or a
/// stored value the command line sets through another option.
struct StepField {
    const char* name = "";
    FieldKind kind = FieldKind::Number;
    double low = 0, high = 0;
    const char* storeGroup = nullptr;
    const char* storeKey = nullptr;
    const char* valueName = nullptr; ///< the value in the help: "N", "RRGGBB", "X,Y"
    const char* help = nullptr;      ///< the option's help text; null: an option left out of it
    /// The manual's text of the option, where it says more than the help (null: the help's).
    const char* manual = nullptr;
    /// What a bad value is told it should be ("an integer between 1 and 30000"); null: made
    /// from the kind and the range.
    const char* expected = nullptr;
    std::vector<FieldChoice> choices = {};
    /// A page's label of the field: its built-in text, and its section and key in the
    /// language files.
    int langSection = 0, langKey = 0;
    const char* label = nullptr;
    /// A text of several lines (a page edits it in a box of several lines).
    bool multiline = false;
    /// The tokens a text may hold ("{date}"), each with what it stands for: a page offers them.
    std::vector<FieldChoice> tokens = {};
    /// A part of the step the field's value switches on (a watermark's box by its colour): whether
    /// it is on, and switching it on or off with the value kept. Null: the field has no switch.
    std::function<bool(const Step&)> isOn = nullptr;
    std::function<void(Step&, bool)> turn = nullptr;
    /// What a stored number means, where the store keeps more than the value (null: itself).
    long long (*fromStore)(long long) = nullptr;
    std::function<FieldValue(const Step&)> get = nullptr;
    std::function<void(Step&, const FieldValue&)> set = nullptr;
    /// The command line's reading of a value, where it is not the kind's own (two numbers in
    /// one, a word beside a colour); returns an error or "".
    std::function<std::string(Step&, const std::string& value)> parse = nullptr;
    /// Whether the default is told in the help ("(default 22)"): for a field with a default
    /// worth telling.
    bool helpDefault = false;
};

/// What a step does to pictures, from which the engine decides how a file may be read.
struct StepTraits {
    bool changesPixels = true;   ///< a JPEG's own code cannot be kept once it ran
    bool changesGeometry = false;
    bool resizes = false;        ///< the size step: may shrink pictures as they are decoded
    /// A turn upright by the file's own orientation: it may come before a shrink on load,
    /// which then sees the turned sides.
    bool turnsUpright = false;
    /// A turn or flip the user asks for: where it makes whole quarter turns only, a JPEG's code
    /// may be turned as it is (Step::LosslessTurn).
    bool turns = false;
    bool wholePicture = true;    ///< it needs every row of the picture at once
    /// It works on a deep picture's 16-bit samples as they are (imaging::Image::IsDeep): the
    /// operations it calls have deep paths. Without it a deep picture is reduced to 8 bits
    /// before the step, and the file's report says so.
    bool keepsDepth = false;
};

/// What a file's header says of its picture: enough to know, before its pixels are decoded,
/// whether a step will change it.
struct PictureFacts {
    int width = 0, height = 0; ///< as stored (before any turn)
    int bpp = 24;
    bool alpha = false;
    int orientation = 1;
};

/// What a step is given besides the picture.
struct StepRun {
    int index = 0;   ///< the file's place in the list
    int threads = 1; ///< threads the step may use for this picture
    /// The file the picture was read from; empty when it came from elsewhere (a page's sample).
    std::string source;
    /// The source's modification time, as the batch took it before reading the file.
    std::optional<std::time_t> modified;
    /// Reads the EXIF the picture carries, as a TIFF structure ("II" or "MM" first); empty
    /// when it has none. The engine reads it only for a step that asks (Exif()), once a file.
    std::function<std::span<const uint8_t>()> exif;
    std::span<const uint8_t> Exif() const { return exif ? exif() : std::span<const uint8_t>(); }
};

/// A kind of step: its name, texts, properties and options, and how to make one.
struct StepType {
    const char* name;   ///< the word presets and the plan use ("resize", "flip")
    const char* title;  ///< the step's built-in name, for pages and menus
    int titleSection = 0, titleKey = 0;
    StepTraits traits;
    std::vector<StepField> fields;
    std::unique_ptr<Step> (*make)();
    /// Where the store keeps whether the step is on; null: a step is on when it is in a chain.
    const char* enabledGroup = nullptr;
    const char* enabledKey = nullptr;
    /// An option that switches the step off ("no-auto-orient"), with its help; null: none.
    const char* offOption = nullptr;
    const char* offHelp = nullptr;
    const char* offManual = nullptr;
    /// The rules that look at several options after the command line gave `given` (their
    /// names): they may switch the step on; `fromStore` says the other values came from the
    /// store or a preset, not from the defaults. An error or "". Null: none.
    std::string (*finish)(Step& step, bool& on, const std::set<std::string>& given, bool fromStore) = nullptr;
    /// The help's heading of the step's options.
    const char* helpHeading = nullptr;
};

class Step {
public:
    virtual ~Step() = default;
    virtual const StepType& Type() const = 0;
    /// A step of the same kind with the same options (nothing it has cached).
    virtual std::unique_ptr<Step> Clone() const = 0;
    /// Whether a picture of these facts, the file at `index`, comes out of the step as it went
    /// in: the engine then neither runs it nor counts the pixels as changed, and may pass the
    /// rows from the decoder to the encoder.
    virtual bool LeavesAsIs(const PictureFacts& facts, int index) const = 0;
    /// Whether the step changes every picture, whatever its header says: the engine then does
    /// not read a file's header to find out whether the chain leaves it as it is.
    virtual bool ChangesEveryPicture() const { return false; }
    /// Runs the step on the picture. False when it cannot be done (the image says why): the
    /// file is then not written.
    virtual bool Apply(const StepRun& run, CPathImage& image) const = 0;
    /// What the step makes of a picture's size, told before it runs (a plan, the output page's
    /// list of names): `facts` become the picture's after the step. False when only running it
    /// tells. A step that keeps the geometry keeps the facts.
    virtual bool PlanSize(PictureFacts& facts, int index) const {
        (void)facts;
        (void)index;
        return !Type().traits.changesGeometry;
    }
    /// The turn or flip the step makes of a picture of these facts, as the EXIF orientation
    /// (2 to 8) that says a picture stored so is made upright by it; 1 for none; 0 when the
    /// step does more than move pixels (a JPEG's code can then not be turned as it is).
    virtual int LosslessTurn(const PictureFacts& facts, int index) const { return 0; }
    /// The size step's options; null for every other step.
    virtual const ResizeOptions* Sizing() const { return nullptr; }
};

/// A step of the step type `T` (the type's `make`).
template <typename T> std::unique_ptr<Step> MakeStepOf() { return std::make_unique<T>(); }

/// Reads a field of a step's options (`Options` is the step class, `member` its field).
template <typename S, typename M> std::function<FieldValue(const Step&)> FieldGetter(M S::*member) {
    return [member](const Step& s) -> FieldValue {
        const M& v = static_cast<const S&>(s).*member;
        if constexpr (std::is_same_v<M, std::string>) return v;
        else if constexpr (std::is_floating_point_v<M>) return double(v);
        else return static_cast<long long>(v);
    };
}
template <typename S, typename M> std::function<void(Step&, const FieldValue&)> FieldSetter(M S::*member) {
    return [member](Step& s, const FieldValue& value) {
        M& v = static_cast<S&>(s).*member;
        if constexpr (std::is_same_v<M, std::string>) {
            if (auto t = std::get_if<std::string>(&value)) v = *t;
        } else if constexpr (std::is_floating_point_v<M>) {
            if (auto d = std::get_if<double>(&value)) v = M(*d);
            else if (auto n = std::get_if<long long>(&value)) v = M(*n);
        } else {
            if (auto n = std::get_if<long long>(&value)) v = static_cast<M>(*n);
            else if (auto d = std::get_if<double>(&value)) v = static_cast<M>(*d);
        }
    };
}
/// A field bound to a member of the step class `S`.
template <typename S, typename M> StepField Bound(StepField field, M S::*member) {
    field.get = FieldGetter<S>(member);
    field.set = FieldSetter<S>(member);
    return field;
}

/// A number field bound to a member of `S`, kept in the store under `group`/`key`, labelled by
/// text `langKey` of the steps' language section: the shape of most steps' numeric fields.
template <typename S, typename M>
StepField StoredNumber(M S::*member, FieldKind kind, double low, double high, const char* group, const char* key,
                       int langKey, const char* label) {
    return Bound<S, M>({.kind = kind,
                        .low = low,
                        .high = high,
                        .storeGroup = group,
                        .storeKey = key,
                        .langSection = 3000,
                        .langKey = langKey,
                        .label = label},
                       member);
}

/// The option's name on the command line: "--" and the field's name.
std::string OptionName(const StepField& field);

// Readers of the command line's values, shared by the steps' and the output's options. Each
// gives nullopt for a malformed value.
/// A whole decimal number within [low, high].
std::optional<long> ParseLong(const std::string& text, long low, long high);
/// "X,Y", each within +-limit.
std::optional<std::pair<int, int>> ParsePair(const std::string& text, int limit = 1000000);
/// tl, tr, bl, br to (horizontal, vertical) alignment codes.
std::optional<std::pair<int, int>> ParseAnchor(const std::string& text);
/// The words ParseAnchor takes.
std::vector<std::string> AnchorWords();
/// "RRGGBB" (optionally with a leading '#') to 0x00BBGGRR.
std::optional<int> ParseRrggbb(const std::string& text);
/// "invalid value 'V' for OPTION (expected WHAT)".
std::string BadValue(const std::string& option, const std::string& value, const std::string& expected);

/// The field's value as the command line would type it (numbers, colours as RRGGBB, a
/// choice's word, a flag's "on"/"off").
std::string FieldText(const StepField& field, const FieldValue& value);
/// Reads a typed value for a field: the field's own reading, else its kind's; an error or "".
std::string ParseFieldValue(const StepField& field, Step& step, const std::string& text);
/// The field of a step type with this option name ("width"), or null.
const StepField* FindField(const StepType& type, const std::string& name);
