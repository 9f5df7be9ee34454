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

    bool operator==(const RotateEntry&) const = default;
};

class CRotateJob : public CImageJob {
public:
    CRotateJob();

    /// The files are the entries' paths.
    int FileCount() const override { return int(entries.size()); }
    std::string FilePath(int index) const override { return entries[size_t(index)]->path; }

    bool applyToAll = false;
    RotateEntry commonEntry;
    std::vector<std::unique_ptr<RotateEntry>> entries;

protected:
    bool TransformFile(CPathImage& image, int index) override;
    // Decoding at a reduced scale would have to foresee the turned size: not done here.
    bool ShrinksOnLoad() const override { return false; }
    /// The position in the list, loaded or not.
    int RunningNumber(int index, int) const override { return index + 1; }
};

/// Turns the image by the entry's angle (thousandths of a degree, truncated; whole turns do
/// nothing), with the entry's fill colour and size rule. False when the turn failed (the image
/// says why); a whole turn succeeds without doing anything.
bool RotateByEntry(const RotateEntry& entry, imaging::Image& image);
/// Whether the entry turns the picture at all (whole turns and less than a thousandth of a
/// degree do not).
bool TurnsPicture(const RotateEntry& entry);

