#include "engine/jobs/rotatejob.h"

#include <algorithm>
#include <cmath>

CRotateJob::CRotateJob() { m_title = "Rotating Images"; }

bool TurnsPicture(const RotateEntry& entry) {
    const long long thousandths = static_cast<long long>(std::trunc(double(entry.angle) * 1000.0));
    return thousandths % 360000 != 0;
}

bool RotateByEntry(const RotateEntry& entry, imaging::Image& image) {
    if (!TurnsPicture(entry)) return true;
    imaging::Rgba fill = imaging::FromColorRef(imaging::ColorRef(entry.backgroundColor));
    fill.a = 0;
    // The kit turns clockwise for positive angles; the entry's positive angle turns the
    // picture counter-clockwise.
    return image.Rotate(-double(entry.angle), fill, entry.keepOriginalSize);
}

bool CRotateJob::TransformFile(CPathImage& image, int index) {
    const RotateEntry& entry = applyToAll ? commonEntry : *entries[size_t(index)];
    image.PixelsChanged();
    // On a palette the uncovered corners would take the nearest entry to the fill colour
    // (white became dark green): a palette without that colour is turned in true colour, and
    // the save step brings it back to the output's depth.
    if (image.IsPaletted() && TurnsPicture(entry)) {
        const imaging::Rgba fill = imaging::FromColorRef(imaging::ColorRef(entry.backgroundColor));
        const auto& palette = image.Palette();
        const bool inPalette = std::any_of(palette.begin(), palette.end(), [&](const imaging::Rgba& c) {
            return c.r == fill.r && c.g == fill.g && c.b == fill.b;
        });
        if (!inPalette && !image.IncreaseBpp24()) return false;
    }
    return RotateByEntry(entry, image) && SizeStep(image);
}
