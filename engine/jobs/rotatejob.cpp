#include "engine/jobs/rotatejob.h"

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
    return RotateByEntry(applyToAll ? commonEntry : *entries[size_t(index)], image) && SizeStep(image);
}
