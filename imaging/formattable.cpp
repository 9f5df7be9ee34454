#include "formattable.h"

#include <string>

namespace imaging {

ImageFormatId FormatFromPath(std::string_view path) {
    // The last dot of the whole path, not of the file name: "my.folder/file" yields an
    // extension holding a slash, which matches nothing.
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return -1;
    std::string ext(path.substr(dot + 1));
    if (ext.empty()) return -1;
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    static constexpr struct {
        const char* ext;
        ImageFormatId id;
    } kTable[] = {
        {"bmp", 1},  {"jpg", 3},  {"jpeg", 3}, {"gif", 2},  {"png", 4},
        {"ico", 5},  {"tiff", 6}, {"tif", 6},  {"tga", 7},  {"pcx", 8},
        {"wbmp", 9}, {"wmf", 10}, {"emf", 10}, {"psd", 16}, {"pcd", 17},
    };
    for (const auto& row : kTable)
        if (ext == row.ext) return row.id;
    return -1;
}

const std::array<OutputFormatEntry, 12> kOutputFormats = {{
    {false, 1, "Windows Bitmap (*.bmp)", ".bmp"},
    {true, 3, "JEPG Image (*.jpg,*.jpeg)", ".jpg"},
    {true, 2, "Graphics Interchange Format(*.gif)", ".gif"},
    {true, 4, "Portable NetWork Graphics(*.png)", ".png"},
    {true, 6, "Tag Image File Format(*.tif,*.tiff)", ".tif"},
    {false, 7, "Targa Files(*.tga)", ".tga"},
    {false, 8, "ZSoft Publisher's Paintbrush(*.pcx)", ".pcx"},
    {false, 9, "Wireless Bitmap(*.wbmp)", ".wbmp"},
    {false, 10, "Windows (Enhanced)Metafile Format(*.wmf,*.emf)", ".wmf"},
    {false, 15, "RAS File(*.ras)", ".ras"},
    {false, 14, "PNM File(*.pnm)", ".pnm"},
    {false, 13, "PGX File(*.pgx)", ".pgx"},
}};

const std::array<FileFilterEntry, 18> kInputFileFilter = {{
    {"All Support Image Files",
     "*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.tif;*.tiff;*.tga;*.pcx;*.wbmp;*.wmf;*.emf;*.j2k;*.jp2;*.jbg;"
     "*.psd;*.pcd;*.ico;*.cur"},
    {"Windows Bitmap Files(*.bmp)", "*.bmp"},
    {"JPEG Files(*.jpg,*.jpeg)", "*.jpg;*.jpeg"},
    {"Graphics Interchange Format(*.gif)", "*.gif"},
    {"Portable NetWork Graphics(*.png)", "*.png"},
    {"Tag Image File Format(*.tif,*.tiff)", "*.tif;*.tiff"},
    {"Targa Files(*.tga)", "*.tga"},
    {"ZSoft Publisher's Paintbrush(*.pcx)", "*.pcx"},
    {"Wireless Bitmap(*.wbmp)", "*.wbmp"},
    {"Windows (Enhanced)Metafile Format(*.wmf,*.emf)", "*.wmf;*.emf"},
    {"RAS File(*.ras)", "*.ras"},
    {"PNM File(*.pnm)", "*.pnm"},
    {"PGX File(*.pgx)", "*.pgx"},
    {"Photoshop Image(*.psd)", "*.psd"},
    {"Kodak PhotoCD Image(*.pcd)", "*.pcd"},
    {"Icon File(*.ico)", "*.ico"},
    {"Cursor File(*.cur)", "*.cur"},
    {"All Files(*.*)", "*.*"},
}};

} // namespace imaging
