#include "engine/pathimage.h"

#include "engine/exifcarry.h"
#include "engine/sizestep.h"

#include "imaging/codec.h"
#include "imaging/fileio.h"
#include "imaging/formattable.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

bool CPathImage::Load(const std::string& path) {
    turnedUpright_ = false;
    // The times as they were before this read touched the access time.
    struct stat st {};
    sourceDated_ = ::stat(path.c_str(), &st) == 0;
    if (sourceDated_) {
        sourceTimes_[0] = st.st_atim;
        sourceTimes_[1] = st.st_mtim;
    }
    const bool loaded = Image::Load(path, imaging::FormatFromPath(path));
    m_path = loaded ? path : std::string();
    loadWarning_ = loaded ? Warning() : std::string();
    return loaded;
}

bool CPathImage::PlainSave(const std::string& target, int formatId) {
    if (formatId < 1) return Fail("the file name's extension names no format that can be written");
    return Save(target, formatId);
}

bool CPathImage::SaveAs(const std::string& target) {
    const int formatId = imaging::FormatFromPath(target);
    if (m_path.empty() || formatId != imaging::kFormatJpeg)
        return PlainSave(target, formatId);

    // EXIF route: the source's tags travel in the new file's APP1 segment, written while
    // encoding. Only the quality applies here, not the optimised or progressive mode.
    imaging::MappedFile source;
    std::string error;
    std::vector<uint8_t> payload;
    if (!source.Open(m_path, error) ||
        !BuildExifPayload(source.Bytes(), XDpi(), YDpi(), turnedUpright_, payload, error, metadataMode_))
        return PlainSave(target, formatId);
    if (!IsValid()) return Fail("no image to write");
    imaging::EncodeParams params;
    params.codec.jpegQuality = std::clamp(JpegQuality(), 0, 100);
    params.exifApp1 = std::move(payload);
    params.iccProfile = IccProfile();
    std::vector<uint8_t> bytes;
    if (!imaging::kJpegCodec.encode(*this, bytes, params)) return PlainSave(target, formatId);
    // Written through a temporary file in the target's folder and renamed into place, so
    // that writing over the source itself can never leave it half-written.
    std::string why = imaging::SafeWriteFile(target, bytes);
    if (!why.empty()) return PlainSave(target, formatId);
    return true;
}

bool CPathImage::TurnUpright() {
    if (Orientation() == 1) return true;
    const bool swaps = Orientation() >= 5;
    if (!ApplyOrientation()) return false;
    if (swaps) std::swap(sourceWidth_, sourceHeight_);
    turnedUpright_ = true;
    return true;
}

bool CPathImage::FitToBox(int width, int height, int color, int method) {
    if (!IsValid() || width < 1 || height < 1) return false;
    imaging::Image copy;
    if (!copy.CopyFrom(*this)) return Fail(copy.LastError());
    // Sizes come from the file's own size, so that a reduced-scale decode ends at the same
    // output size as a full one.
    const int w = SourceWidth(), h = SourceHeight();
    if (w > width || h > height) {
        const PixelSize fit = FitIntoBox(w, h, width, height);
        copy.Resample(fit.width, fit.height, method);
    }
    copy.Expand(width, height, imaging::FromColorRef(imaging::ColorRef(color)));
    Transfer(copy);
    SetSourceSize(0, 0);
    return true;
}
