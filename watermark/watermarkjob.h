// The watermark batch job.
#pragma once

#include "engine/imagejob.h"
#include "watermarksettings.h"

class CWatermarkJob : public CImageJob {
public:
    CWatermarkJob();
    ~CWatermarkJob() override = default;

    WatermarkSettings watermark;
};

// Requires `job` to be a CWatermarkJob, because it is downcast without a check.
void WatermarkProc(CImageJob* job);
