// The watermark batch job.
#pragma once

#include "engine/imagejob.h"
#include "engine/jobs/watermarksettings.h"

#include <mutex>

class CWatermarkJob : public CImageJob {
public:
    CWatermarkJob();

    WatermarkSettings watermark;

protected:
    bool TransformFile(CPathImage& image, int index) override;

private:
    imaging::Image mark_; ///< the picture mark, decoded once per batch (by whichever worker comes first)
    std::once_flag markLoaded_;
};
