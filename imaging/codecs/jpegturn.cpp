// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG turns and flips made on the coded blocks, without decoding (TurboJPEG's transform):
// the picture loses nothing, and every marker of the file stays.
#include "imaging/codec.h"

#include <turbojpeg.h>

#include <memory>

namespace imaging {

namespace {

/// The transform that makes a picture stored with EXIF orientation `o` upright; -1 for 1.
int TransformOf(int orientation) {
    switch (orientation) {
    case 2: return TJXOP_HFLIP;
    case 3: return TJXOP_ROT180;
    case 4: return TJXOP_VFLIP;
    case 5: return TJXOP_TRANSPOSE;
    case 6: return TJXOP_ROT90;
    case 7: return TJXOP_TRANSVERSE;
    case 8: return TJXOP_ROT270;
    default: return TJXOP_NONE;
    }
}

} // namespace

bool TurnJpegLosslessly(ByteSpan jpeg, int orientation, std::vector<uint8_t>& out, std::string& why) {
    out.clear();
    if (jpeg.empty()) {
        why = "no JPEG to turn";
        return false;
    }
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitTransform(), tjDestroy);
    if (!handle) {
        why = "the JPEG transform could not start";
        return false;
    }
    tjtransform transform{};
    transform.op = TransformOf(orientation);
    // An edge of partial blocks would stay where it is (or be cut off): the caller decodes and
    // encodes such a picture instead.
    transform.options = TJXOPT_PERFECT;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int rc = tjTransform(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), 1, &buffer, &size,
                               &transform, 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, tjFree);
    if (rc != 0 || !buffer) {
        const std::string said = tjGetErrorStr2(handle.get());
        why = said.find("not perfect") != std::string::npos || said.find("perfect") != std::string::npos
                  ? "its sides are not whole blocks of the JPEG's code"
                  : "the JPEG's code could not be turned (" + said + ")";
        return false;
    }
    out.assign(buffer, buffer + size);
    return true;
}

} // namespace imaging
