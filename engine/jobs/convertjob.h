// The conversion job of the resize and convert commands and of the file-manager hand-off.
#pragma once

#include "engine/imagejob.h"

class CConvertJob : public CImageJob {
public:
    CConvertJob();

protected:
    bool TransformFile(CPathImage& image, int index) override;
    bool PassesPixelsThrough() const override { return true; }
};
