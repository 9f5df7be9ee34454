// The watermark batch job.
#pragma once

#include "engine/imagejob.h"
#include "engine/jobs/watermarksettings.h"

class CWatermarkJob : public CImageJob {
public:
    CWatermarkJob();

    WatermarkSettings watermark;

protected:
    bool TransformFile(CPathImage& image, int index) override;

private:
    imaging::Image mark_; ///< the picture mark, decoded once per batch
    bool markLoaded_ = false;
};
