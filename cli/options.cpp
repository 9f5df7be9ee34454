#include "options.h"

#include "imaging/formattable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

std::optional<long> ParseLong(const std::string& text, long low, long high) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return std::nullopt;
    return v;
}

std::optional<std::pair<int, int>> ParsePair(const std::string& text) {
    auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    auto x = ParseLong(text.substr(0, comma), -1000000, 1000000);
    auto y = ParseLong(text.substr(comma + 1), -1000000, 1000000);
    if (!x || !y) return std::nullopt;
    return std::make_pair(int(*x), int(*y));
}

/// tl, tr, bl, br to (horizontal, vertical) alignment codes.
std::optional<std::pair<int, int>> ParseAnchor(const std::string& text) {
    static const std::map<std::string, std::pair<int, int>> kAnchors = {
        {"tl", {0, 0}}, {"tr", {1, 0}}, {"bl", {0, 1}}, {"br", {1, 1}}};
    auto it = kAnchors.find(text);
    if (it == kAnchors.end()) return std::nullopt;
    return it->second;
}

template <typename T>
std::optional<T> Choose(const std::map<std::string, T>& table, const std::string& text) {
    auto it = table.find(text);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::string DefaultOutputDir() {
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/ConvImages";
}

} // namespace

std::optional<int> ParseRrggbb(const std::string& text) {
    std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (hex.size() != 6) return std::nullopt;
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    int r = int((v >> 16) & 0xFF), g = int((v >> 8) & 0xFF), b = int(v & 0xFF);
    return r | (g << 8) | (b << 16);
}

BatchRequest DefaultRequest() {
    BatchRequest r;
    r.naming.outputDir = DefaultOutputDir();
    r.watermark.font.height = 22;
    return r;
}

bool WantsSaved(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--saved") return true;
    return false;
}

ParseResult ParseBatchArguments(const std::string& command, const std::vector<std::string>& args,
                                const BatchRequest& defaults) {
    ParseResult result;
    BatchRequest r = defaults;
    if (command == "convert" || command == "resize") r.kind = BatchKind::Convert;
    else if (command == "watermark") r.kind = BatchKind::Watermark;
    else if (command == "rotate") r.kind = BatchKind::Rotate;
    else return {std::nullopt, false, "unknown command '" + command + "'"};

    bool widthGiven = false, heightGiven = false, byGiven = false;
    using Handler = std::function<std::string(const std::string&)>; // returns an error or ""
    auto bad = [](const std::string& option, const std::string& value, const std::string& expected) {
        return "invalid value '" + value + "' for " + option + " (expected " + expected + ")";
    };

    const std::map<std::string, Handler> withValue = {
        {"--format", [&](const std::string& v) -> std::string {
             for (size_t i = 0; i < imaging::kOutputFormats.size(); ++i) {
                 const auto& row = imaging::kOutputFormats[i];
                 if (v == row.extension + 1) {
                     r.conversion.formatId = row.formatId;
                     r.conversion.extension = row.extension;
                     return {};
                 }
             }
             return bad("--format", v, "bmp jpg gif png tif tga pcx wbmp wmf ras pnm pgx");
         }},
        {"--output", [&](const std::string& v) -> std::string {
             if (v.empty()) return "--output needs a folder";
             r.naming.outputDir = v;
             return {};
         }},
        {"--name", [&](const std::string& v) -> std::string {
             auto o = Choose<int>({{"title", 0}, {"full", 1}, {"number", 2}}, v);
             if (!o) return bad("--name", v, "title, full or number");
             if (r.naming.nameOption != 3) r.naming.nameOption = *o;
             return {};
         }},
        {"--prefix", [&](const std::string& v) -> std::string {
             if (v.find('/') != std::string::npos) return "--prefix may not contain '/'";
             r.naming.prefix = v;
             return {};
         }},
        {"--digits", [&](const std::string& v) -> std::string {
             auto n = ParseLong(v, 1, 20);
             if (!n) return bad("--digits", v, "an integer between 1 and 20");
             r.naming.digits = int(*n);
             return {};
         }},
        {"--width", [&](const std::string& v) -> std::string {
             auto n = ParseLong(v, 1, 30000);
             if (!n) return bad("--width", v, "an integer between 1 and 30000");
             r.conversion.width = int(*n);
             widthGiven = true;
             return {};
         }},
        {"--height", [&](const std::string& v) -> std::string {
             auto n = ParseLong(v, 1, 30000);
             if (!n) return bad("--height", v, "an integer between 1 and 30000");
             r.conversion.height = int(*n);
             heightGiven = true;
             return {};
         }},
        {"--by", [&](const std::string& v) -> std::string {
             auto o = Choose<bool>({{"width", true}, {"height", false}}, v);
             if (!o) return bad("--by", v, "width or height");
             r.conversion.byWidth = *o;
             r.conversion.byHeight = !*o;
             byGiven = true;
             return {};
         }},
        {"--background", [&](const std::string& v) -> std::string {
             auto c = ParseRrggbb(v);
             if (!c) return bad("--background", v, "RRGGBB");
             r.conversion.backColor = *c;
             return {};
         }},
        {"--filter", [&](const std::string& v) -> std::string {
             auto m = Choose<int>({{"nearest", 1}, {"bilinear", 2}, {"bilinear2", 2}, {"bicubic", 4},
                                   {"bicubic2", 5}, {"bspline", 3}, {"lanczos", 6}, {"hermite", 8},
                                   {"lanczos3", imaging::kResampleLanczos3}},
                                  v);
             if (!m) return bad("--filter", v, "nearest, bilinear, bilinear2, bicubic, bicubic2, bspline, lanczos, lanczos3 or hermite");
             r.conversion.interpolation = *m;
             return {};
         }},
        {"--quality", [&](const std::string& v) -> std::string {
             auto n = ParseLong(v, 0, 100);
             if (!n) return bad("--quality", v, "an integer between 0 and 100");
             r.conversion.jpegQuality = int(*n);
             return {};
         }},
        {"--jpeg", [&](const std::string& v) -> std::string {
             auto m = Choose<int>({{"baseline", 0}, {"progressive", 16}, {"optimized", 8}}, v);
             if (!m) return bad("--jpeg", v, "baseline, progressive or optimized");
             r.conversion.jpegFlags = *m;
             return {};
         }},
        {"--gif", [&](const std::string& v) -> std::string {
             auto m = Choose<int>({{"lzw", 0}, {"none", 1}, {"rle", 2}}, v);
             if (!m) return bad("--gif", v, "lzw, none or rle");
             r.conversion.gifCompression = *m;
             return {};
         }},
        {"--tiff", [&](const std::string& v) -> std::string {
             auto m = Choose<int>({{"auto", 0}, {"none", 1}, {"rle", 2}, {"fax", 4}, {"packbits", 32773},
                                   {"jpeg", 7}, {"lzw", 5}},
                                  v);
             if (!m) return bad("--tiff", v, "auto, none, rle, fax, packbits, jpeg or lzw");
             r.conversion.tiffCompression = *m;
             return {};
         }},
        {"--if-exists", [&](const std::string& v) -> std::string {
             auto m = Choose<IfExists>({{"ask", IfExists::Ask}, {"overwrite", IfExists::Overwrite},
                                        {"skip", IfExists::Skip}, {"stop", IfExists::Stop}},
                                       v);
             if (!m) return bad("--if-exists", v, "ask, overwrite, skip or stop");
             r.ifExists = *m;
             return {};
         }},
        // watermark
        {"--text", [&](const std::string& v) -> std::string {
             // Lines are separated by CR LF in the record, as the page stores them.
             std::string text;
             for (char c : v) {
                 if (c == '\n') text += "\r\n";
                 else if (c != '\r') text += c;
             }
             r.watermark.text = text;
             r.watermark.hasText = !text.empty();
             return {};
         }},
        {"--font", [&](const std::string& v) -> std::string {
             r.watermark.font.faceName = v;
             return {};
         }},
        {"--font-size", [&](const std::string& v) -> std::string {
             auto n = ParseLong(v, 1, 2000);
             if (!n) return bad("--font-size", v, "pixels between 1 and 2000");
             r.watermark.font.height = int(*n);
             return {};
         }},
        {"--text-color", [&](const std::string& v) -> std::string {
             auto c = ParseRrggbb(v);
             if (!c) return bad("--text-color", v, "RRGGBB");
             r.watermark.textColor = *c;
             return {};
         }},
        {"--text-pos", [&](const std::string& v) -> std::string {
             auto p = ParsePair(v);
             if (!p) return bad("--text-pos", v, "X,Y");
             r.watermark.textPosX = p->first;
             r.watermark.textPosY = p->second;
             return {};
         }},
        {"--text-anchor", [&](const std::string& v) -> std::string {
             auto a = ParseAnchor(v);
             if (!a) return bad("--text-anchor", v, "tl, tr, bl or br");
             r.watermark.horzAlign = a->first;
             r.watermark.vertAlign = a->second;
             return {};
         }},
        {"--shadow", [&](const std::string& v) -> std::string {
             if (v == "none") {
                 r.watermark.hasShadow = false;
                 return {};
             }
             auto c = ParseRrggbb(v);
             if (!c) return bad("--shadow", v, "RRGGBB or none");
             r.watermark.hasShadow = true;
             r.watermark.shadowColor = *c;
             return {};
         }},
        {"--shadow-offset", [&](const std::string& v) -> std::string {
             auto p = ParsePair(v);
             if (!p || std::abs(p->first) > 200 || std::abs(p->second) > 200)
                 return bad("--shadow-offset", v, "X,Y each between -200 and 200");
             r.watermark.shadowOffsetX = p->first;
             r.watermark.shadowOffsetY = p->second;
             return {};
         }},
        {"--box", [&](const std::string& v) -> std::string {
             auto c = ParseRrggbb(v);
             if (!c) return bad("--box", v, "RRGGBB");
             r.watermark.hasBackground = true;
             r.watermark.boxColor = *c;
             return {};
         }},
        {"--box-opacity", [&](const std::string& v) -> std::string {
             auto n = ParseLong(v, 0, 100);
             if (!n) return bad("--box-opacity", v, "a percentage between 0 and 100");
             r.watermark.boxOpacity = int(*n);
             return {};
         }},
        {"--mark", [&](const std::string& v) -> std::string {
             r.watermark.imageMark = v;
             r.watermark.hasImage = !v.empty();
             return {};
         }},
        {"--mark-opacity", [&](const std::string& v) -> std::string {
             auto n = ParseLong(v, 0, 100);
             if (!n) return bad("--mark-opacity", v, "a percentage between 0 and 100");
             r.watermark.imageOpacity = int(*n);
             return {};
         }},
        {"--mark-pos", [&](const std::string& v) -> std::string {
             auto p = ParsePair(v);
             if (!p) return bad("--mark-pos", v, "X,Y");
             r.watermark.imagePosX = p->first;
             r.watermark.imagePosY = p->second;
             return {};
         }},
        {"--mark-anchor", [&](const std::string& v) -> std::string {
             auto a = ParseAnchor(v);
             if (!a) return bad("--mark-anchor", v, "tl, tr, bl or br");
             r.watermark.imageHorzAlign = a->first;
             r.watermark.imageVertAlign = a->second;
             return {};
         }},
        // rotate
        {"--angle", [&](const std::string& v) -> std::string {
             char* end = nullptr;
             errno = 0;
             double a = std::strtod(v.c_str(), &end);
             if (v.empty() || *end != '\0' || errno != 0 || !(a > -1e6 && a < 1e6))
                 return bad("--angle", v, "degrees");
             r.rotation.angle = float(a);
             return {};
         }},
        {"--fill", [&](const std::string& v) -> std::string {
             auto c = ParseRrggbb(v);
             if (!c) return bad("--fill", v, "RRGGBB");
             r.rotation.backgroundColor = *c;
             return {};
         }},
    };
    const std::map<std::string, std::function<void()>> flags = {
        {"--overwrite-sources", [&] { r.naming.nameOption = 3; }},
        {"--png-interlace", [&] { r.conversion.pngInterlace = 1; }},
        {"--bold", [&] { r.watermark.font.weight = 700; }},
        {"--italic", [&] { r.watermark.font.italic = true; }},
        {"--keep-size", [&] { r.rotation.keepOriginalSize = true; }},
        {"--saved", [&] { r.useSaved = true; }},
        {"-q", [&] { r.quiet = true; }},
        {"--quiet", [&] { r.quiet = true; }},
    };
    const std::map<std::string, std::string> shortNames = {{"-f", "--format"}, {"-o", "--output"}};

    bool onlyPaths = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (onlyPaths || a.empty() || a[0] != '-' || a == "-") {
            r.paths.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPaths = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            result.showHelp = true;
            return result;
        }
        std::string value;
        bool inlineValue = false;
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            inlineValue = true;
        }
        if (auto s = shortNames.find(a); s != shortNames.end()) a = s->second;
        if (auto f = flags.find(a); f != flags.end()) {
            if (inlineValue) return {std::nullopt, false, a + " takes no value"};
            f->second();
            continue;
        }
        auto h = withValue.find(a);
        if (h == withValue.end()) return {std::nullopt, false, "unknown option '" + args[i] + "'"};
        if (!inlineValue) {
            if (i + 1 >= args.size()) return {std::nullopt, false, a + " needs a value"};
            value = args[++i];
        }
        std::string error = h->second(value);
        if (!error.empty()) return {std::nullopt, false, error};
    }

    if (widthGiven || heightGiven) {
        r.conversion.resize = true;
        if (!byGiven) {
            // One side given: that side is the fixed one; both given: width first.
            r.conversion.byWidth = widthGiven;
            r.conversion.byHeight = !widthGiven;
        }
    }
    if (r.conversion.backColor >= 0 && r.conversion.resize && !(widthGiven && heightGiven) && !r.useSaved)
        return {std::nullopt, false, "--background needs both --width and --height"};
    if (r.paths.empty()) return {std::nullopt, false, "no file or folder given"};
    result.request = r;
    return result;
}

const char* UsageText() {
    return "Usage: lumenstack-batch COMMAND [OPTIONS] PATH...\n"
           "\n"
           "Commands:\n"
           "  info FILE...          print each file's size, depth and format (header only)\n"
           "  convert, resize       convert and/or resize images\n"
           "  watermark             stamp a text and/or a picture on images\n"
           "  rotate                turn images by an angle\n"
           "\n"
           "A PATH is an image file or a folder; a folder adds its files (not sub-folders)\n"
           "whose extension names a known image format.\n"
           "\n"
           "Output:\n"
           "  -f, --format EXT      bmp jpg gif png tif tga pcx wbmp wmf ras pnm pgx (default bmp)\n"
           "  -o, --output DIR      output folder, created with its parents (default ~/ConvImages)\n"
           "  --name title|full|number  name after the source's title (default), its full name,\n"
           "                        or a prefix and a running number\n"
           "  --prefix TEXT         prefix for --name number (default NewImage)\n"
           "  --digits N            digits of the running number, 1-20 (default 4)\n"
           "  --overwrite-sources   write each result over its source file\n"
           "  --if-exists ask|overwrite|skip|stop\n"
           "                        an existing target: ask (on a terminal; otherwise skip),\n"
           "                        overwrite, skip it, or stop the batch (default ask)\n"
           "\n"
           "Size:\n"
           "  --width N, --height N resize, keeping proportions (1-30000); with both, the width\n"
           "                        decides unless --by height\n"
           "  --by width|height     which side decides a proportional resize\n"
           "  --background RRGGBB   fit into width x height and pad with this colour\n"
           "  --filter NAME         nearest bilinear bilinear2 bicubic bicubic2 bspline lanczos\n"
           "                        (radius 6) lanczos3 (radius 3) hermite (default bilinear2)\n"
           "\n"
           "Codec options:\n"
           "  --quality N           JPEG quality 0-100 (default 70)\n"
           "  --jpeg baseline|progressive|optimized\n"
           "  --gif lzw|none|rle    GIF compression\n"
           "  --png-interlace       interlaced PNG\n"
           "  --tiff auto|none|rle|fax|packbits|jpeg|lzw\n"
           "\n"
           "Watermark:\n"
           "  --text TEXT           the text (default Copyright; newlines start new lines)\n"
           "  --font FAMILY         font family (default: the desktop's sans font)\n"
           "  --font-size PX        cell height in pixels (default 22)\n"
           "  --bold, --italic\n"
           "  --text-color RRGGBB   (default FF32A0)\n"
           "  --text-pos X,Y        offset from the anchor corner (default 0,0)\n"
           "  --text-anchor tl|tr|bl|br  corner the text is placed from (default tl)\n"
           "  --shadow RRGGBB|none  shadow colour (default FFFFFF)\n"
           "  --shadow-offset X,Y   (default 1,1)\n"
           "  --box RRGGBB          draw a box of this colour behind the text\n"
           "  --box-opacity P       box transparency 0-100 (default 40)\n"
           "  --mark FILE           picture to blend in\n"
           "  --mark-opacity P      picture transparency 0-100 (default 30)\n"
           "  --mark-pos X,Y        offset from the anchor corner (default 0,0)\n"
           "  --mark-anchor tl|tr|bl|br  (default bl)\n"
           "\n"
           "Rotate:\n"
           "  --angle DEG           positive turns counter-clockwise\n"
           "  --keep-size           keep the source's width and height\n"
           "  --fill RRGGBB         colour of uncovered areas (default FFFFFF)\n"
           "\n"
           "Other:\n"
           "  --saved               options not given take the values last stored by Lumenstack\n"
           "  -q, --quiet           no progress display\n"
           "  -h, --help            show this help\n"
           "\n"
           "Exit status: 0 when every file was written or deliberately skipped, 1 when any\n"
           "failed, 2 for a usage error.\n";
}
