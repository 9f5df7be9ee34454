// The options of the watermark and rotate commands.
#include "cli/options.h"
#include "cli/optionvalues.h"

#include <cerrno>
#include <cstdlib>

namespace {

using Apply = std::function<std::string(BatchRequest&, ParseState&, const std::string&)>;

/// A percentage option setting a field of the watermark.
Apply Percentage(const char* name, const char* meaning, int WatermarkSettings::*field) {
    // Captured by value because the function lives on in the option table after this call returns.
    // `name` and `meaning` are kept as bare pointers, so callers must pass string literals or
    // other text that lasts as long. The member pointer lets one body serve both opacity fields.
    return [=](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
        auto n = ParseLong(v, 0, 100);
        if (!n) return BadValue(name, v, std::string(meaning) + " between 0 and 100");
        r.watermark.*field = int(*n);
        return {};
    };
}

/// An "X,Y" option setting two fields of the watermark.
Apply Offset(const char* name, int WatermarkSettings::*x, int WatermarkSettings::*y, int limit = 0) {
    // `limit` 0 means no bound. With 200, "-200,200" is accepted and "201,0" is refused, and the
    // message names the bound only when there is one.
    return [=](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
        auto p = ParsePair(v);
        if (!p || (limit > 0 && (std::abs(p->first) > limit || std::abs(p->second) > limit)))
            return BadValue(name, v,
                            limit > 0 ? "X,Y each between -" + std::to_string(limit) + " and " + std::to_string(limit)
                                      : "X,Y");
        // Both fields are written only after the whole pair has passed, so a refused value leaves
        // the watermark as it was.
        r.watermark.*x = p->first;
        r.watermark.*y = p->second;
        return {};
    };
}

/// A corner option setting the horizontal and vertical alignment of a mark.
Apply Anchor(const char* name, int WatermarkSettings::*horizontal, int WatermarkSettings::*vertical) {
    // The pair from ParseAnchor holds the horizontal side first and the vertical second; swapping
    // the two member pointers at a call would still compile.
    return [=](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
        auto a = ParseAnchor(v);
        if (!a) return BadValue(name, v, "tl, tr, bl or br");
        r.watermark.*horizontal = a->first;
        r.watermark.*vertical = a->second;
        return {};
    };
}

/// A colour option setting a field of the watermark.
Apply Colour(const char* name, int WatermarkSettings::*field) {
    // The number is stored just as ParseRrggbb returns it, so every colour field set here shares
    // its channel order.
    return [=](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
        auto c = ParseRrggbb(v);
        if (!c) return BadValue(name, v, "RRGGBB");
        r.watermark.*field = *c;
        return {};
    };
}

} // namespace

// The has... flags decide which parts are on, and they are set by the option that supplies the
// content: --text, --shadow, --box and --mark. Options for position, opacity or anchor leave the
// flags alone, so they refine a part that the line or the defaults turned on.
void AddWatermarkOptions(std::vector<CliOption>& t) {
    using W = WatermarkSettings;
    t.push_back({"--text", true, [](BatchRequest& r, ParseState&, const std::string& v) {
                     // Lines are separated by CR LF in the record, as the page stores them.
                     std::string text;
                     // CR is dropped and LF becomes CR LF, so "a\nb" and "a\r\nb" both end as
                     // "a\r\nb" and existing pairs are not doubled. A CR standing alone
                     // disappears.
                     for (char c : v) {
                         if (c == '\n') text += "\r\n";
                         else if (c != '\r') text += c;
                     }
                     r.watermark.text = text;
                     // An empty value switches the text off, which matters when the defaults
                     // brought one in.
                     r.watermark.hasText = !text.empty();
                     return std::string();
                 }});
    t.push_back({"--font", true, [](BatchRequest& r, ParseState&, const std::string& v) {
                     r.watermark.font.faceName = v;
                     return std::string();
                 }});
    t.push_back({"--font-size", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     auto n = ParseLong(v, 1, 2000);
                     if (!n) return BadValue("--font-size", v, "pixels between 1 and 2000");
                     r.watermark.font.height = int(*n);
                     return {};
                 }});
    t.push_back({"--bold", false, [](BatchRequest& r, ParseState&, const std::string&) {
                     // Bold and italic can only be switched on here; without the flag the value
                     // from the defaults stays.
                     r.watermark.font.weight = 700;
                     return std::string();
                 }});
    t.push_back({"--italic", false, [](BatchRequest& r, ParseState&, const std::string&) {
                     r.watermark.font.italic = true;
                     return std::string();
                 }});
    t.push_back({"--text-color", true, Colour("--text-color", &W::textColor)});
    t.push_back({"--text-pos", true, Offset("--text-pos", &W::textPosX, &W::textPosY)});
    t.push_back({"--text-anchor", true, Anchor("--text-anchor", &W::horzAlign, &W::vertAlign), AnchorWords()});
    t.push_back({"--shadow", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     // "none" is tested before the colour is parsed. It clears just the flag and
                     // keeps the stored colour, so a shadow that came with the defaults can be
                     // turned off.
                     if (v == "none") {
                         r.watermark.hasShadow = false;
                         return {};
                     }
                     auto c = ParseRrggbb(v);
                     if (!c) return BadValue("--shadow", v, "RRGGBB or none");
                     r.watermark.hasShadow = true;
                     r.watermark.shadowColor = *c;
                     return {};
                 }});
    t.push_back({"--shadow-offset", true, Offset("--shadow-offset", &W::shadowOffsetX, &W::shadowOffsetY, 200)});
    t.push_back({"--box", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     auto c = ParseRrggbb(v);
                     if (!c) return BadValue("--box", v, "RRGGBB");
                     r.watermark.hasBackground = true;
                     r.watermark.boxColor = *c;
                     return {};
                 }});
    t.push_back({"--box-opacity", true, Percentage("--box-opacity", "a percentage", &W::boxOpacity)});
    t.push_back({"--mark", true, [](BatchRequest& r, ParseState&, const std::string& v) {
                     r.watermark.imageMark = v;
                     // As with --text, an empty value turns off a mark that came from the
                     // defaults.
                     r.watermark.hasImage = !v.empty();
                     return std::string();
                 }});
    t.push_back({"--mark-opacity", true, Percentage("--mark-opacity", "a percentage", &W::imageOpacity)});
    t.push_back({"--mark-pos", true, Offset("--mark-pos", &W::imagePosX, &W::imagePosY)});
    // The fourth member, AnchorWords(), is what the completion offers as values; the check itself
    // is done by the Anchor function.
    t.push_back({"--mark-anchor", true, Anchor("--mark-anchor", &W::imageHorzAlign, &W::imageVertAlign), AnchorWords()});
}

void AddRotateOptions(std::vector<CliOption>& t) {
    t.push_back({"--angle", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     char* end = nullptr;
                     // strtod sets errno on a range error but does not clear it on success, so an
                     // old value would make a good number look bad.
                     errno = 0;
                     double a = std::strtod(v.c_str(), &end);
                     // The empty test is needed because strtod reads nothing from "" and leaves
                     // `end` on the terminator, which would pass as 0. "90deg" fails on the
                     // leftover text. strtod also accepts "nan" and "inf": the range is written as
                     // a negated test so that NaN, for which every comparison is false, is refused
                     // too. Both bounds are exclusive; negative angles are allowed.
                     if (v.empty() || *end != '\0' || errno != 0 || !(a > -1e6 && a < 1e6))
                         return BadValue("--angle", v, "degrees");
                     r.rotation.angle = float(a);
                     return {};
                 }});
    t.push_back({"--fill", true, [](BatchRequest& r, ParseState&, const std::string& v) -> std::string {
                     auto c = ParseRrggbb(v);
                     if (!c) return BadValue("--fill", v, "RRGGBB");
                     r.rotation.backgroundColor = *c;
                     return {};
                 }});
    t.push_back({"--keep-size", false, [](BatchRequest& r, ParseState&, const std::string&) {
                     r.rotation.keepOriginalSize = true;
                     return std::string();
                 }});
}
