// The conversion job of the resize and convert commands and of the file-manager hand-off.
#pragma once

#include "imagejob.h"

class CConvertJob : public CImageJob {
public:
    CConvertJob();
    ~CConvertJob() override = default;
};

/// The conversion procedure run on the worker thread.
void ConvertProc(CImageJob* job);
