#include "engine/steps/watermarkstep.h"

#include "engine/pathimage.h"

#include <cstdlib>
#include <mutex>

struct WatermarkStep::Mark {
    std::once_flag loaded;
    imaging::Image image;
};

namespace {

using W = WatermarkSettings;
constexpr const char* kGroup = "watermark";
constexpr long long kMaxOffset = 31073; // the position fields' range
constexpr long long LowByte(long long v) { return v & 0xFF; }

WatermarkStep& Of(Step& s) { return static_cast<WatermarkStep&>(s); }
const WatermarkStep& Of(const Step& s) { return static_cast<const WatermarkStep&>(s); }

/// A value of the store only (the command line sets it through another option).
template <typename M> StepField Stored(const char* key, FieldKind kind, M W::*member, long long low = 0,
                                       long long high = 0, long long (*fromStore)(long long) = nullptr) {
    return Bound<WatermarkStep, M>({.kind = kind, .low = double(low), .high = double(high), .storeGroup = kGroup,
                                    .storeKey = key, .fromStore = fromStore},
                                   member);
}

/// An "X,Y" option setting two fields.
StepField Offset(const char* name, const char* help, int W::*x, int W::*y, int limit = 0) {
    return {.name = name,
            .kind = FieldKind::Text,
            .valueName = "X,Y",
            .help = help,
            .get = [x, y](const Step& s) -> FieldValue {
                return std::to_string(Of(s).*x) + "," + std::to_string(Of(s).*y);
            },
            .set = nullptr,
            .parse = [name, x, y, limit](Step& s, const std::string& v) -> std::string {
                auto p = ParsePair(v);
                if (!p || (limit > 0 && (std::abs(p->first) > limit || std::abs(p->second) > limit)))
                    return BadValue(std::string("--") + name, v,
                                    limit > 0 ? "X,Y each between -" + std::to_string(limit) + " and " +
                                                    std::to_string(limit)
                                              : "X,Y");
                Of(s).*x = p->first;
                Of(s).*y = p->second;
                return {};
            }};
}

/// A corner option setting the horizontal and vertical alignment of a mark.
StepField Anchor(const char* name, const char* help, int W::*horizontal, int W::*vertical) {
    return {.name = name,
            .kind = FieldKind::Choice,
            .valueName = "tl|tr|bl|br",
            .help = help,
            .choices = {{"tl", 0}, {"tr", 1}, {"bl", 2}, {"br", 3}},
            .get = [horizontal, vertical](const Step& s) -> FieldValue {
                return (long long)((Of(s).*horizontal ? 1 : 0) + (Of(s).*vertical ? 2 : 0));
            },
            .set =
                [horizontal, vertical](Step& s, const FieldValue& v) {
                    const long long corner = std::get<long long>(v);
                    Of(s).*horizontal = int(corner & 1);
                    Of(s).*vertical = int(corner >> 1);
                },
            .helpDefault = true};
}

StepField Percentage(const char* name, const char* help, int W::*member) {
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
            .get = FieldGetter<WatermarkStep, int>(colour),
            .set =
                [colour, on](Step& s, const FieldValue& v) {
                    Of(s).*colour = int(std::get<long long>(v));
                    Of(s).*on = true;
                }};
}

} // namespace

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
             .help = "the text (default Copyright; newlines start new lines)",
             .multiline = true,
             .get = [](const Step& s) -> FieldValue { return Of(s).text; },
             .set = nullptr,
             .parse = [](Step& s, const std::string& v) -> std::string {
                 // Lines are separated by CR LF in the record, as the page stores them.
                 std::string text;
                 for (char c : v) {
                     if (c == '\n') text += "\r\n";
                     else if (c != '\r') text += c;
                 }
                 Of(s).text = text;
                 Of(s).hasText = !text.empty();
                 return {};
             }},
            {.name = "font",
             .kind = FieldKind::Font,
             .valueName = "FAMILY",
             .help = "font family (default: the desktop's sans font)",
             .get = [](const Step& s) -> FieldValue { return Of(s).font.faceName; },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.faceName = std::get<std::string>(v); }},
            {.name = "font-size",
             .kind = FieldKind::Number,
             .low = 1,
             .high = 2000,
             .valueName = "PX",
             .help = "cell height in pixels (default 22)",
             .expected = "pixels between 1 and 2000",
             .get = [](const Step& s) -> FieldValue { return (long long)Of(s).font.height; },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.height = int(std::get<long long>(v)); }},
            {.name = "bold",
             .kind = FieldKind::Flag,
             .help = "a bold font",
             .get = [](const Step& s) -> FieldValue { return (long long)(Of(s).font.weight >= 700); },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.weight = std::get<long long>(v) ? 700 : 400; }},
            {.name = "italic",
             .kind = FieldKind::Flag,
             .help = "an italic font",
             .get = [](const Step& s) -> FieldValue { return (long long)Of(s).font.italic; },
             .set = [](Step& s, const FieldValue& v) { Of(s).font.italic = std::get<long long>(v) != 0; }},
            Bound<WatermarkStep, int>({.name = "text-color",
                                       .kind = FieldKind::Colour,
                                       .valueName = "RRGGBB",
                                       .help = "the text's colour",
                                       .helpDefault = true},
                                      &W::textColor),
            Offset("text-pos", "offset from the anchor corner (default 0,0)", &W::textPosX, &W::textPosY),
            Anchor("text-anchor", "corner the text is placed from", &W::horzAlign, &W::vertAlign),
            {.name = "shadow",
             .kind = FieldKind::Colour,
             .valueName = "RRGGBB|none",
             .help = "shadow colour (default FFFFFF)",
             .get = FieldGetter<WatermarkStep, int>(&W::shadowColor),
             .set = nullptr,
             .parse = [](Step& s, const std::string& v) -> std::string {
                 if (v == "none") {
                     Of(s).hasShadow = false;
                     return {};
                 }
                 auto c = ParseRrggbb(v);
                 if (!c) return BadValue("--shadow", v, "RRGGBB or none");
                 Of(s).hasShadow = true;
                 Of(s).shadowColor = *c;
                 return {};
             }},
            Offset("shadow-offset", "the shadow's offset from the text (default 1,1)", &W::shadowOffsetX,
                   &W::shadowOffsetY, 200),
            SwitchingColour("box", "draw a box of this colour behind the text", &W::boxColor, &W::hasBackground),
            Percentage("box-opacity", "box transparency 0-100", &W::boxOpacity),
            {.name = "mark",
             .kind = FieldKind::Text,
             .valueName = "FILE",
             .help = "picture to blend in",
             .get = [](const Step& s) -> FieldValue { return Of(s).imageMark; },
             .set =
                 [](Step& s, const FieldValue& v) {
                     Of(s).imageMark = std::get<std::string>(v);
                     Of(s).hasImage = !Of(s).imageMark.empty();
                 }},
            Percentage("mark-opacity", "picture transparency 0-100", &W::imageOpacity),
            Offset("mark-pos", "offset from the anchor corner (default 0,0)", &W::imagePosX, &W::imagePosY),
            Anchor("mark-anchor", "corner the picture is placed from", &W::imageHorzAlign, &W::imageVertAlign),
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
        },
    .make = MakeStepOf<WatermarkStep>,
    .helpHeading = "Watermark",
};

WatermarkStep::WatermarkStep() : mark_(std::make_shared<Mark>()) {
    // The help's default, wherever the step comes from: a command, a chain, the steps page.
    font.height = kDefaultFontHeight;
}

WatermarkStep::WatermarkStep(const WatermarkStep& other)
    : Step(other), WatermarkSettings(other), mark_(std::make_shared<Mark>()) {}

WatermarkStep& WatermarkStep::operator=(const WatermarkStep& other) {
    static_cast<WatermarkSettings&>(*this) = other;
    mark_ = std::make_shared<Mark>();
    return *this;
}

bool WatermarkStep::LeavesAsIs(const PictureFacts&, int) const {
    return !(hasText && !text.empty()) && !(hasImage && !imageMark.empty());
}

bool WatermarkStep::Apply(const StepRun&, CPathImage& image) const {
    // The marks go on the picture as the chain has made it so far (the sized one in the
    // watermark batch), so they keep their size in pixels whatever the source.
    std::call_once(mark_->loaded, [this] { LoadPictureMark(*this, mark_->image); });
    const int w = image.Width(), h = image.Height();
    return ComposeWatermark(*this, &mark_->image, image, w - 1, h - 1, w - 1, h - 1);
}
