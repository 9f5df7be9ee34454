// SPDX-License-Identifier: GPL-3.0-or-later
// Colour profiles: keeping the profile a file names, and converting pixels from it to sRGB
// with Little CMS.
#include "imaging/image.h"
#include "imaging/limits.h"
#include "imaging/ops/colourtransform.h"

#include <lcms2.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace imaging {

namespace {

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformCloser {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformCloser>;

Profile OpenProfile(const std::vector<uint8_t>& bytes) {
    return Profile(cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size())));
}

void SilenceLittleCms() {
    // Little CMS reports damaged profiles through a process-wide handler: the reasons are
    // ours to give, so it stays quiet.
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(nullptr); });
}

} // namespace

void Image::SetIccProfile(std::vector<uint8_t> profile) {
    icc_.clear();
    if (profile.empty()) return;
    if (profile.size() > CurrentLimits().maxIccProfile) {
        AddDamage("the colour profile is larger than the limit and was dropped");
        return;
    }
    SilenceLittleCms();
    const Profile open = OpenProfile(profile);
    if (!open) {
        AddDamage("the colour profile is damaged and was dropped");
        return;
    }
    icc_ = std::move(profile);
}

bool Image::ConvertToSrgb() {
    if (icc_.empty()) return true;
    if (!IsValid()) return Fail("no image");
    SilenceLittleCms();
    const Profile source = OpenProfile(icc_);
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!source || !srgb) return Fail("the colour profile cannot be read");
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    const bool gray = space == cmsSigGrayData;
    if (space != cmsSigRgbData && !gray) {
        // A profile for another kind of colour (CMYK, Lab) does not describe these pixels.
        AddWarning("the colour profile does not fit the picture's colours and was dropped");
        icc_.clear();
        return true;
    }
    const cmsUInt32Number in = gray ? TYPE_GRAY_8 : TYPE_RGB_8;
    const Transform transform(
        cmsCreateTransform(source.get(), in, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
    if (!transform) return Fail("the colour profile cannot be used");
    // Deep pictures are converted at their own 16 bits.
    Transform deep;
    if (!gray && (bpp_ == 48 || std::any_of(moreFrames_.begin(), moreFrames_.end(),
                                             [](const auto& f) { return f->bpp_ == 48; }))) {
        deep.reset(cmsCreateTransform(source.get(), TYPE_RGB_16, srgb.get(), TYPE_RGB_16, INTENT_PERCEPTUAL, 0));
        if (!deep) return Fail("the colour profile cannot be used");
    }
    if (bpp_ >= 24 && gray) {
        AddWarning("a gray colour profile on a colour picture was dropped");
        icc_.clear();
        return true;
    }
    // The frames or pages after the first are in the same profile as the first.
    auto convert = [&](Image& picture) {
        if (picture.bpp_ == 48) {
            for (int y = 0; y < picture.height_; ++y) {
                cmsDoTransform(deep.get(), picture.Row(y), picture.Row(y), cmsUInt32Number(picture.width_));
                if (!ReportRow(y, picture.height_)) return false;
            }
        } else if (picture.bpp_ == 24) {
            for (int y = 0; y < picture.height_; ++y) {
                cmsDoTransform(transform.get(), picture.Row(y), picture.Row(y), cmsUInt32Number(picture.width_));
                if (!ReportRow(y, picture.height_)) return false;
            }
        } else {
            // A palette picture: its colours are converted, the indices stay.
            for (Rgba& c : picture.palette_) {
                uint8_t in3[3] = {c.r, c.g, c.b}, out3[3];
                uint8_t grayIn = uint8_t((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
                cmsDoTransform(transform.get(), gray ? static_cast<void*>(&grayIn) : in3, out3, 1);
                c.r = out3[0], c.g = out3[1], c.b = out3[2];
            }
        }
        picture.icc_.clear();
        return true;
    };
    if (!convert(*this)) return Fail("cancelled");
    for (auto& frame : moreFrames_)
        if (frame->IsValid() && !convert(*frame)) return Fail("cancelled");
    return true;
}

void* CmykToSrgbTransform(const std::vector<uint8_t>& profile, bool inverted) {
    SilenceLittleCms();
    const Profile source = OpenProfile(profile);
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!source || !srgb || cmsGetColorSpace(source.get()) != cmsSigCmykData) return nullptr;
    // Adobe's writers store CMYK inverted (255 = no ink), which Little CMS calls "reversed".
    return cmsCreateTransform(source.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.get(), TYPE_RGB_8,
                              INTENT_PERCEPTUAL, 0);
}

void ConvertCmykRow(void* transform, const uint8_t* cmyk, uint8_t* rgb, int width) {
    cmsDoTransform(transform, cmyk, rgb, cmsUInt32Number(width));
}

void FreeTransform(void* transform) {
    if (transform) cmsDeleteTransform(transform);
}

} // namespace imaging
