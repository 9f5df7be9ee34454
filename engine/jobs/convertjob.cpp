/*
 * A batch job whose only work per image is the size step.
 */
#include "engine/jobs/convertjob.h"

CConvertJob::CConvertJob() { m_title = "Convert Images"; }

bool CConvertJob::TransformFile(CPathImage& image, int) { return SizeStep(image); }
