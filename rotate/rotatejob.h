// The rotate batch job: one rotation record per listed image, or one common record.
#pragma once

#include "engine/imagejob.h"

#include <memory>
#include <string>
#include <vector>

struct RotateEntry {
    bool keepOriginalSize = false;
    int backgroundColor = 0x00FFFFFF;
    /// Degrees as set on the page: positive turns the picture counter-clockwise.
    float angle = 0.0f;
    std::string path;
};

class CRotateJob : public CImageJob {
public:
    CRotateJob();
    ~CRotateJob() override = default;

    bool applyToAll = false;
    RotateEntry commonEntry;
    std::vector<std::unique_ptr<RotateEntry>> entries;
};

/// Turns the image by the entry's angle (thousandths of a degree, truncated; whole turns do
/// nothing), with the entry's fill colour and size rule. False when nothing was done.
bool RotateByEntry(const RotateEntry& entry, imaging::Image& image);

void RotateProc(CImageJob* job);
