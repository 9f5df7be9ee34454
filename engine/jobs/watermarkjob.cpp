#include "engine/jobs/watermarkjob.h"

CWatermarkJob::CWatermarkJob() { m_title = "Making watermarks"; }

bool CWatermarkJob::TransformFile(CPathImage& image, int) {
    // The marks go on the sized image, so they keep their size in pixels whatever the source.
    if (!SizeStep(image)) return false;
    image.PixelsChanged();
    std::call_once(markLoaded_, [this] { LoadPictureMark(watermark, mark_); });
    const int w = image.Width(), h = image.Height();
    ComposeWatermark(watermark, &mark_, image, w - 1, h - 1, w - 1, h - 1);
    return true;
}
