// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/steps/watermarkstep.h"

#include "engine/pathimage.h"
#include "engine/steps/texttokens.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

// Draws a text and a picture mark on an image as one step of a chain, and holds the table through
// which the settings are typed, shown and stored. Parsers and setters write into the
// WatermarkSettings the step derives from. Apply then turns percentages into pixels, fills in the
// text's tokens, scales the picture mark and hands the result to ComposeWatermark. The mark's file
// is decoded on the first Apply and kept for later runs of the same step, so the settings have to
// be complete by then; a copied step decodes for itself.
struct WatermarkStep::Mark {
    // Makes simultaneous runs of one step wait until the first has finished decoding. The load
    // counts as done whatever LoadPictureMark returns, so a file that cannot be read is not tried
    // again for every picture. A once_flag cannot be copied or reset, which is why copies of the
    // step need a new Mark.
    std::once_flag loaded;
    imaging::Image image;
};

namespace {

using W = WatermarkSettings;
constexpr const char* kGroup = "watermark";
constexpr long long kMaxOffset = 31073; // the position fields' range
// Keeps the lowest eight bits of a stored number: 296 (0x128) becomes 40 (0x28). The two opacity
// entries of the store pass through it.
constexpr long long LowByte(long long v) { return v & 0xFF; }

// The cast is not checked, so the step handed in has to be a WatermarkStep. The table's lambdas
// rely on this, as they belong to this type alone.
WatermarkStep& Of(Step& s) { return static_cast<WatermarkStep&>(s); }
const WatermarkStep& Of(const Step& s) { return static_cast<const WatermarkStep&>(s); }

/// A value of the store only (the command line sets it through another option).
template <typename M> StepField Stored(const char* key, FieldKind kind, M W::*member, long long low = 0,
                                       long long high = 0, long long (*fromStore)(long long) = nullptr) {
    // Flags, colours and texts leave both limits at 0, while the Number and Real entries of the
    // table give theirs. The limits become doubles because the same description serves whole and
    // real fields.
    return Bound<WatermarkStep, M>({.kind = kind, .low = double(low), .high = double(high), .storeGroup = kGroup,
                                    .storeKey = key, .fromStore = fromStore},
                                   member);
}

/// A percentage typed as "P%" (decimals allowed) within [low, high]; nullopt else.
std::optional<double> ParsePercent(const std::string& text, double low, double high) {
    // The length is tested first, as back() may not be called on an empty string; it also refuses
    // a "%" with no number before it.
    if (text.size() < 2 || text.back() != '%') return std::nullopt;
    const std::string number = text.substr(0, text.size() - 1);
    // strtod would also take leading blanks, hexadecimals, exponents, "inf" and "nan". Letting
    // through just signs, digits and the point keeps those out.
    if (number.find_first_not_of("+-.0123456789") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    // strtod sets errno on a number out of its range but does not clear it on success, so an older
    // error would otherwise refuse a good value.
    errno = 0;
    const double v = std::strtod(number.c_str(), &end);
    // The end must be the end of the text: "1.2.3" and "5-3" pass the character test above, but
    // strtod stops partway through them. Both limits belong to the range, so a caller that cannot
    // use 0 has to refuse it itself.
    if (*end != '\0' || errno != 0 || !std::isfinite(v) || v < low || v > high) return std::nullopt;
    return v;
}

// %g drops trailing zeros and keeps six significant digits, so 4 is shown as "4%" and 2.5 as
// "2.5%"; the doubled sign in the format prints one percent sign.
std::string PercentText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g%%", v);
    return text;
}

/// Where an offset may be given in percent of the picture's width and height.
struct RelativeOffset {
    // While this is set, the two percentages below stand for the pixel pair of the same offset.
    // The three are passed together so that an option either supports the relative form whole or,
    // like shadow-offset, not at all.
    bool W::*on;
    double W::*x;
    double W::*y;
};

/// An "X,Y" option setting two fields (or, with `relative`, "X%,Y%" setting its percentages).
StepField Offset(const char* name, const char* help, int W::*x, int W::*y, int limit = 0,
                 std::optional<RelativeOffset> relative = std::nullopt) {
    // The lambdas outlive this call, so they capture by value. `name` is captured as a bare
    // pointer and must stay valid as long as the field does; the string literals in the table do.
    return {.name = name,
            .kind = FieldKind::Text,
            .valueName = relative ? "X,Y|X%,Y%" : "X,Y",
            .help = help,
            .get = [x, y, relative](const Step& s) -> FieldValue {
                // The arrow binds tighter than .* does, so this reads the settings member that
                // relative->on points to. The form in force is the one shown, which lets the text
                // be typed back as it stands.
                if (relative && Of(s).*relative->on)
                    return PercentText(Of(s).*relative->x) + "," + PercentText(Of(s).*relative->y);
                return std::to_string(Of(s).*x) + "," + std::to_string(Of(s).*y);
            },
            .set = nullptr,
            .parse = [name, x, y, limit, relative](Step& s, const std::string& v) -> std::string {
                // One percent sign anywhere chooses the relative form for both halves. "5%,10" is
                // therefore refused, as its second half has no sign, instead of mixing percent and
                // pixels.
                if (relative && v.find('%') != std::string::npos) {
                    // The split is at the first comma. In "2%,3%,4%" the second half is "3%,4%",
                    // which ParsePercent refuses because a comma is not among its characters.
                    const size_t comma = v.find(',');
                    const auto px =
                        comma == std::string::npos ? std::nullopt : ParsePercent(v.substr(0, comma), -100, 100);
                    const auto py =
                        comma == std::string::npos ? std::nullopt : ParsePercent(v.substr(comma + 1), -100, 100);
                    // Both halves are checked before anything is written, so a refused value
                    // changes neither the flag nor the percentages.
                    if (!px || !py)
                        return BadValue(std::string("--") + name, v,
                                        "X,Y in pixels, or X%,Y% of the picture's width and height, each between "
                                        "-100% and 100%");
                    // The pixel pair keeps its old value; ResolvedFor puts the computed pixels
                    // over it in the copy that is drawn.
                    Of(s).*relative->on = true;
                    Of(s).*relative->x = *px;
                    Of(s).*relative->y = *py;
                    return {};
                }
                auto p = ParsePair(v);
                // A limit of 0 means that no bound is tested here. With shadow-offset's limit of
                // 200, "200,-200" is accepted and "201,0" refused.
                if (!p || (limit > 0 && (std::abs(p->first) > limit || std::abs(p->second) > limit)))
                    return BadValue(std::string("--") + name, v,
                                    limit > 0 ? "X,Y each between -" + std::to_string(limit) + " and " +
                                                    std::to_string(limit)
                                              : "X,Y");
                Of(s).*x = p->first;
                Of(s).*y = p->second;
                // Pixels typed after a percentage must switch the relative form off, or
                // ResolvedFor would go on using the percentages and the new pair would have no
                // effect.
                if (relative) Of(s).*relative->on = false;
                return {};
            }};
}

/// A corner option setting the horizontal and vertical alignment of a mark.
StepField Anchor(const char* name, const char* help, int W::*horizontal, int W::*vertical) {
    return {.name = name,
            .kind = FieldKind::Choice,
            .valueName = "tl|tr|bl|br",
            .help = help,
            .choices = {{"tl", 0, "Top left", 3251}, {"tr", 1, "Top right", 3253}, {"bl", 2, "Bottom left", 3257},
                        {"br", 3, "Bottom right", 3259}},
            .get = [horizontal, vertical](const Step& s) -> FieldValue {
                // The corner is two bits, 1 for right and 2 for bottom, which gives the numbers of
                // the choices above: bottom right is 1 + 2 = 3.
                return (long long)((Of(s).*horizontal ? 1 : 0) + (Of(s).*vertical ? 2 : 0));
            },
            .set =
                [horizontal, vertical](Step& s, const FieldValue& v) {
                    // Undoes the sum made by the getter: 2 (bottom left) gives horizontal 0 and
                    // vertical 1. The value has to be one of the choices 0 to 3, since a larger
                    // one would leave more than 1 after the shift.
                    const long long corner = std::get<long long>(v);
                    Of(s).*horizontal = int(corner & 1);
                    Of(s).*vertical = int(corner >> 1);
                },
            .helpDefault = true};
}

/// A field made by one of the helpers above, with its page's label: its built-in text and its
/// key in the language files.
StepField Labelled(StepField field, int key, const char* label) {
    field.langSection = 3000;
    field.langKey = key;
    field.label = label;
    return field;
}

StepField Percentage(const char* name, const char* help, int W::*member) {
    // The typed number is a transparency: OpacityWeight turns 0 into a full weight of 255 and 100
    // into a weight of 0.
    return Bound<WatermarkStep, int>({.name = name,
                                      .kind = FieldKind::Number,
                                      .low = 0,
                                      .high = 100,
                                      .valueName = "P",
                                      .help = help,
                                      .expected = "a percentage between 0 and 100",
                                      .helpDefault = true},
                                     member);
}

/// A colour option that also switches its part of the mark on.
StepField SwitchingColour(const char* name, const char* help, int W::*colour, bool W::*on) {
    return {.name = name,
            .kind = FieldKind::Colour,
            .valueName = "RRGGBB",
            .help = help,
            .isOn = [on](const Step& s) { return Of(s).*on; },
            .turn = [on](Step& s, bool value) { Of(s).*on = value; },
            .get = FieldGetter<WatermarkStep, int>(colour),
            .set =
                [colour, on](Step& s, const FieldValue& v) {
                    Of(s).*colour = int(std::get<long long>(v));
                    // Choosing a colour is enough to have the part drawn. Switching it off through
                    // the field's `turn` leaves the colour alone, so it is still there when the
                    // part is switched on again.
                    Of(s).*on = true;
                }};
}

} // namespace

// The table has two runs of fields over the same settings. Those with a name come first and are
// what a user types or sees; those with a store key follow. One typed option can cover several
// stored values: text-pos, for instance, writes the pixel pair, the relative flag and the two
// percentages, and each of these has its own store entry. A new setting that is to be kept needs
// an entry in the second run as well.
const StepType WatermarkStep::kType{
    .name = "watermark",
    .title = "Watermark",
    .titleSection = 3000,
    .titleKey = 3003,
    .traits = {.changesPixels = true, .keepsDepth = true},
    .fields =
        {
            {.name = "text",
             .kind = FieldKind::Text,
             .valueName = "TEXT",
             .help = "the text (default Copyright; newlines start new lines); {name}, {date}, {date:FORMAT}, "
                     "{camera}, {w} and {h} stand for the picture's title, date taken, camera and size",
             .manual = "The text (default Copyright); a newline in it starts a new line. Tokens stand for facts "
                       "of each picture: {name} for the source's title (its name without the extension), "
                       "{date} for the date the photo was taken (EXIF DateTimeOriginal, else the file's "
                       "modification time in local time) as 2024-05-31, {date:FORMAT} for the same in a strftime(3) "
                       "FORMAT such as {date:%d.%m.%Y %H:%M}, {camera} for the camera model (EXIF Model; nothing "
                       "when the picture has none), {w} and {h} for the picture's width and height where the "
                       "watermark stands in the chain; {{ writes a brace. Anything else in braces stays as "
                       "written. Values from the file are written as plain text on one line, at most 128 "
                       "characters.",
             .langSection = 3000,
             .langKey = 3420,
             .label = "Text:",
             .multiline = true,
             .tokens = TextTokenChoices(),
             .get = [](const Step& s) -> FieldValue { return Of(s).text; },
             .set = nullptr,
             .parse = [](Step& s, const std::string& v) -> std::string {
                 // Lines are separated by CR LF in the record, as the page stores them.
                 std::string text;
                 // Every CR is dropped and every LF becomes CR LF, so "a\nb" and "a\r\nb" are
                 // stored alike and text that already has CR LF does not gain a second CR.
                 for (char c : v) {
                     if (c == '\n') text += "\r\n";
                     else if (c != '\r') text += c;
                 }
                 Of(s).text = text;
                 // An empty text switches the text mark off and any other switches it on. The test
                 // is on the converted text, so a lone CR counts as empty.
                 Of(s).hasText = !text.empty();
                 return {};
             }},
            {.name = "font",
             .kind = FieldKind::Font,
             .valueName = "FAMILY",
             .help = "font family (default: the desktop's sans font)",
             .langSection = 3000,
             .langKey = 3422,
             .label = "Font:",
             .get = [](const Step& s) -> FieldValue { return Of(s).font.faceName; },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.faceName = std::get<std::string>(v); }},
            {.name = "font-size",
             .kind = FieldKind::Text,
             .valueName = "PX|P%",
             .help = "cell height in pixels (default 22), or in percent of the picture's height (4%)",
             .langSection = 3000,
             .langKey = 3423,
             .label = "Font size (pixels, or % of the picture's height):",
             .get = [](const Step& s) -> FieldValue {
                 // A percentage above 0 takes precedence over the pixel height, here as in
                 // ResolvedFor, so the value shown is the one that will be used.
                 if (Of(s).fontSizePercent > 0) return PercentText(Of(s).fontSizePercent);
                 return std::to_string(Of(s).font.height);
             },
             .set = nullptr,
             .parse = [](Step& s, const std::string& v) -> std::string {
                 const char* expected = "pixels between 1 and 2000, or a percentage of the picture's height "
                                        "above 0% and up to 100%, such as 4%";
                 if (v.find('%') != std::string::npos) {
                     const auto p = ParsePercent(v, 0, 100);
                     // ParsePercent's range includes 0, but a stored 0 means that no percentage is
                     // set. Accepting "0%" would silently bring the pixel height back, so it is
                     // refused.
                     if (!p || *p <= 0) return BadValue("--font-size", v, expected);
                     Of(s).fontSizePercent = *p;
                     return {};
                 }
                 const auto n = ParseLong(v, 1, 2000);
                 if (!n) return BadValue("--font-size", v, expected);
                 Of(s).font.height = int(*n);
                 // Without this, a percentage given earlier would still win over the pixel height
                 // just typed. In the opposite case nothing needs clearing, because the percentage
                 // takes precedence by itself.
                 Of(s).fontSizePercent = 0;
                 return {};
             }},
            {.name = "bold",
             .kind = FieldKind::Flag,
             .help = "a bold font",
             .langSection = 3000,
             .langKey = 3424,
             .label = "Bold",
             .get = [](const Step& s) -> FieldValue { return (long long)(Of(s).font.weight >= 700); },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.weight = std::get<long long>(v) ? 700 : 400; }},
            {.name = "italic",
             .kind = FieldKind::Flag,
             .help = "an italic font",
             .langSection = 3000,
             .langKey = 3425,
             .label = "Italic",
             .get = [](const Step& s) -> FieldValue { return (long long)Of(s).font.italic; },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.italic = std::get<long long>(v) != 0; }},
            Bound<WatermarkStep, int>({.name = "text-color",
                                       .kind = FieldKind::Colour,
                                       .valueName = "RRGGBB",
                                       .help = "the text's colour",
                                       .langSection = 3000,
                                       .langKey = 3426,
                                       .label = "Text colour:",
                                       .helpDefault = true},
                                      &W::textColor),
            Labelled(Offset("text-pos",
                            "offset from the anchor corner in pixels (default 0,0), or in percent of the picture's "
                            "width and height (2%,3%)",
                            &W::textPosX, &W::textPosY, 0,
                            RelativeOffset{&W::textPosRelative, &W::textPosXPercent, &W::textPosYPercent}),
                     3427, "Text offset (X,Y in pixels, or X%,Y%):"),
            Labelled(Anchor("text-anchor", "corner the text is placed from", &W::horzAlign, &W::vertAlign), 3428,
                     "Text corner:"),
            {.name = "shadow",
             .kind = FieldKind::Colour,
             .valueName = "RRGGBB|none",
             .help = "shadow colour (default FFFFFF)",
             .langSection = 3000,
             .langKey = 3429,
             .label = "Shadow colour (or none):",
             .isOn = [](const Step& s) { return Of(s).hasShadow; },
             .turn = [](Step& s, bool on) { Of(s).hasShadow = on; },
             .get = FieldGetter<WatermarkStep, int>(&W::shadowColor),
             .set = nullptr,
             .parse = [](Step& s, const std::string& v) -> std::string {
                 if (v == "none") {
                     // The colour is kept, so switching the shadow on again brings back the one
                     // used before.
                     Of(s).hasShadow = false;
                     return {};
                 }
                 auto c = ParseRrggbb(v);
                 if (!c) return BadValue("--shadow", v, "RRGGBB or none");
                 // A colour also switches the shadow on, which undoes an earlier "none". This
                 // comes after the check, so a colour that cannot be read leaves the shadow as it
                 // was.
                 Of(s).hasShadow = true;
                 Of(s).shadowColor = *c;
                 return {};
             }},
            Labelled(Offset("shadow-offset", "the shadow's offset from the text (default 1,1)", &W::shadowOffsetX,
                            &W::shadowOffsetY, 200),
                     3430, "Shadow offset (X,Y):"),
            Labelled(SwitchingColour("box", "draw a box of this colour behind the text", &W::boxColor,
                                     &W::hasBackground),
                     3431, "Box behind the text, colour:"),
            Labelled(Percentage("box-opacity", "box transparency 0-100", &W::boxOpacity), 3432,
                     "Box transparency (%):"),
            {.name = "mark",
             .kind = FieldKind::Text,
             .valueName = "FILE",
             .help = "picture to blend in",
             .langSection = 3000,
             .langKey = 3433,
             .label = "Picture mark file:",
             .get = [](const Step& s) -> FieldValue { return Of(s).imageMark; },
             .set =
                 [](Step& s, const FieldValue& v) {
                     Of(s).imageMark = std::get<std::string>(v);
                     // Naming a file is what switches the picture mark on, and an empty name
                     // switches it off. The file is not opened here; that waits for Apply.
                     Of(s).hasImage = !Of(s).imageMark.empty();
                 }},
            Labelled(Percentage("mark-opacity", "picture transparency 0-100", &W::imageOpacity), 3434,
                     "Picture mark transparency (%):"),
            {.name = "mark-width",
             .kind = FieldKind::Text,
             .valueName = "P%",
             .help = "the picture mark's width as a share of the picture's width, its proportions kept (0%, "
                     "the default: its own size)",
             .langSection = 3000,
             .langKey = 3421,
             .label = "Picture mark width (% of the picture's width):",
             .get = [](const Step& s) -> FieldValue { return PercentText(Of(s).markWidthPercent); },
             .set = nullptr,
             .parse = [](Step& s, const std::string& v) -> std::string {
                 // Unlike the font size, 0% is accepted: MarkSizeFor takes it as the mark's own
                 // size. At 15%, a picture 800 wide gets a mark 120 wide.
                 const auto p = ParsePercent(v, 0, 100);
                 if (!p)
                     return BadValue("--mark-width", v,
                                     "a percentage of the picture's width between 0% and 100%, such as 15%");
                 Of(s).markWidthPercent = *p;
                 return {};
             }},
            Labelled(Offset("mark-pos",
                            "offset from the anchor corner in pixels (default 0,0), or in percent of the picture's "
                            "width and height (5%,5%)",
                            &W::imagePosX, &W::imagePosY, 0,
                            RelativeOffset{&W::imagePosRelative, &W::imagePosXPercent, &W::imagePosYPercent}),
                     3435, "Picture mark offset (X,Y in pixels, or X%,Y%):"),
            Labelled(Anchor("mark-anchor", "corner the picture is placed from", &W::imageHorzAlign,
                            &W::imageVertAlign),
                     3436, "Picture mark corner:"),
            // The store's values, in its order.
            Stored("hasText", FieldKind::Flag, &W::hasText),
            Stored("vert align", FieldKind::Number, &W::vertAlign, 0, 1),
            Stored("horz align", FieldKind::Number, &W::horzAlign, 0, 1),
            {.kind = FieldKind::Font,
             .storeGroup = kGroup,
             .storeKey = "font name",
             .get = [](const Step& s) -> FieldValue { return Of(s).font.faceName; },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.faceName = std::get<std::string>(v); }},
            {.kind = FieldKind::Number,
             .low = -2000,
             .high = 2000,
             .storeGroup = kGroup,
             .storeKey = "font height",
             .get = [](const Step& s) -> FieldValue { return (long long)Of(s).font.height; },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.height = int(std::get<long long>(v)); }},
            {.kind = FieldKind::Number,
             .low = 0,
             .high = 1000,
             .storeGroup = kGroup,
             .storeKey = "font bold",
             .get = [](const Step& s) -> FieldValue { return (long long)Of(s).font.weight; },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.weight = int(std::get<long long>(v)); }},
            {.kind = FieldKind::Flag,
             .storeGroup = kGroup,
             .storeKey = "font italic",
             .get = [](const Step& s) -> FieldValue { return (long long)Of(s).font.italic; },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.italic = std::get<long long>(v) != 0; }},
            {.kind = FieldKind::Flag,
             .storeGroup = kGroup,
             .storeKey = "font underline",
             .get = [](const Step& s) -> FieldValue { return (long long)Of(s).font.underline; },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.underline = std::get<long long>(v) != 0; }},
            {.kind = FieldKind::Flag,
             .storeGroup = kGroup,
             .storeKey = "font strikeout",
             .get = [](const Step& s) -> FieldValue { return (long long)Of(s).font.strikeOut; },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.strikeOut = std::get<long long>(v) != 0; }},
            Stored("text color", FieldKind::Colour, &W::textColor),
            Stored("text", FieldKind::Text, &W::text),
            Stored("hasBackground", FieldKind::Flag, &W::hasBackground),
            Stored("opacity", FieldKind::Number, &W::boxOpacity, 0, 100, LowByte),
            Stored("back color", FieldKind::Colour, &W::boxColor),
            Stored("has shadow", FieldKind::Flag, &W::hasShadow),
            Stored("shadow offset x", FieldKind::Number, &W::shadowOffsetX, -200, 200),
            Stored("shadow offset y", FieldKind::Number, &W::shadowOffsetY, -200, 200),
            Stored("shadow color", FieldKind::Colour, &W::shadowColor),
            Stored("text pos x", FieldKind::Number, &W::textPosX, -kMaxOffset, kMaxOffset),
            Stored("text pos y", FieldKind::Number, &W::textPosY, -kMaxOffset, kMaxOffset),
            Stored("has image", FieldKind::Flag, &W::hasImage),
            Stored("image horz align", FieldKind::Number, &W::imageHorzAlign, 0, 1),
            Stored("image vert align", FieldKind::Number, &W::imageVertAlign, 0, 1),
            Stored("image mark", FieldKind::Text, &W::imageMark),
            Stored("image opacity", FieldKind::Number, &W::imageOpacity, 0, 100, LowByte),
            Stored("image pos x", FieldKind::Number, &W::imagePosX, -kMaxOffset, kMaxOffset),
            Stored("image pos y", FieldKind::Number, &W::imagePosY, -kMaxOffset, kMaxOffset),
            // The sizes relative to the picture, kept after the values the page has always kept.
            Stored("font size percent", FieldKind::Real, &W::fontSizePercent, 0, 100),
            Stored("mark width percent", FieldKind::Real, &W::markWidthPercent, 0, 100),
            Stored("text pos relative", FieldKind::Flag, &W::textPosRelative),
            Stored("text pos x percent", FieldKind::Real, &W::textPosXPercent, -100, 100),
            Stored("text pos y percent", FieldKind::Real, &W::textPosYPercent, -100, 100),
            Stored("image pos relative", FieldKind::Flag, &W::imagePosRelative),
            Stored("image pos x percent", FieldKind::Real, &W::imagePosXPercent, -100, 100),
            Stored("image pos y percent", FieldKind::Real, &W::imagePosYPercent, -100, 100),
        },
    .make = MakeStepOf<WatermarkStep>,
    .helpHeading = "Watermark",
};

// The Mark starts out empty, so making a step reads no file. This constructor, the copy
// constructor and the assignment below each give mark_ an object, and Apply uses it without
// testing for null.
WatermarkStep::WatermarkStep() : mark_(std::make_shared<Mark>()) {
    // The help's default, wherever the step comes from: a command, a chain, the steps page.
    font.height = kDefaultFontHeight;
}

// Copies the settings but not the decoded picture. The copy may be given another file before it
// runs, and a shared Mark whose flag is already spent would go on drawing the first one.
WatermarkStep::WatermarkStep(const WatermarkStep& other)
    : Step(other), WatermarkSettings(other), mark_(std::make_shared<Mark>()) {}

WatermarkStep& WatermarkStep::operator=(const WatermarkStep& other) {
    // The cast selects the assignment of the settings alone; assigning to *this without it would
    // call this operator again without end.
    static_cast<WatermarkSettings&>(*this) = other;
    // The new settings may name another file, so the picture decoded for the old ones is let go
    // and the next Apply loads afresh.
    mark_ = std::make_shared<Mark>();
    return *this;
}

bool WatermarkStep::LeavesAsIs(const PictureFacts&, int) const {
    return !(hasText && !text.empty()) && !(hasImage && !imageMark.empty());
}

bool WatermarkStep::Apply(const StepRun& run, CPathImage& image) const {
    // The marks go on the picture as the chain has made it so far (the sized one in the
    // watermark batch): sizes in pixels stay so whatever the source, relative ones are taken
    // of this picture.
    std::call_once(mark_->loaded, [this] { LoadPictureMark(*this, mark_->image); });
    const int w = image.Width(), h = image.Height();
    // Works on a copy because the step is const and serves pictures of other sizes too: the
    // percentages have to be resolved anew for each one.
    WatermarkSettings drawn = ResolvedFor(*this, w, h);
    // Tokens are replaced before ComposeWatermark measures the text, so the block, its box and a
    // right alignment fit what is really drawn. The result can be empty, as with "{camera}" on a
    // picture without EXIF; then the picture mark alone is drawn.
    if (drawn.hasText) drawn.text = ExpandTokens(text, run, w, h);
    // Local to this run, so scaling never alters the decoded mark that other runs share. It is
    // declared here because `mark` may point to it until the drawing below is done.
    imaging::Image scaled;
    const imaging::Image* mark = nullptr;
    if (!MarkFor(*this, &mark_->image, w, scaled, mark))
        return image.Fail("the watermark picture cannot be scaled to " + PercentText(markWidthPercent) +
                          " of the picture's width: " + scaled.LastError());
    // The anchors are the last column and row, not the width and height: 799 and 599 for a picture
    // of 800 x 600. A bottom-anchored text with an offset of 0 thus has its last row on row 599,
    // inside the picture.
    return ComposeWatermark(drawn, mark, image, w - 1, h - 1, w - 1, h - 1);
}
