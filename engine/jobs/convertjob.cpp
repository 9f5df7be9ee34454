#include "engine/jobs/convertjob.h"

CConvertJob::CConvertJob() { m_title = "Convert Images"; }

void CConvertJob::TransformFile(CPathImage& image, int) { SizeStep(image); }
