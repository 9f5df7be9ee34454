#include "engine/jobs/rotatejob.h"

#include <cmath>

CRotateJob::CRotateJob() { m_title = "Rotating Images"; }

bool RotateByEntry(const RotateEntry& entry, imaging::Image& image) {
    const long long thousandths = static_cast<long long>(std::trunc(double(entry.angle) * 1000.0));
    if (thousandths % 360000 == 0) return false;
    imaging::Rgba fill = imaging::FromColorRef(imaging::ColorRef(entry.backgroundColor));
    fill.a = 0;
    // The kit turns clockwise for positive angles; the entry's positive angle turns the
    // picture counter-clockwise.
    return image.Rotate(-double(entry.angle), fill, entry.keepOriginalSize);
}

void CRotateJob::TransformFile(CPathImage& image, int index) {
    RotateByEntry(applyToAll ? commonEntry : *entries[size_t(index)], image);
    SizeStep(image);
}
