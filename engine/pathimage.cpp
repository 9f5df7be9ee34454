// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/pathimage.h"

#include "engine/exifcarry.h"
#include "engine/sizestep.h"

#include "imaging/codec.h"
#include "imaging/exiforientation.h"
#include "imaging/fileio.h"
#include "imaging/formattable.h"
#include "imaging/limits.h"
#include "imaging/metadatablocks.h"
#include "imaging/rowring.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace {

/// Rows between the decoder and the encoder: enough that neither waits on the other row by
/// row, a few hundred kilobytes for a large photo.
constexpr int kRingRows = 32;

} // namespace

/// The decoding side of a streamed load: its own image, which decodes into the ring, on its
/// own thread.
struct CPathImage::Stream {
    std::shared_ptr<imaging::RowRing> ring = std::make_shared<imaging::RowRing>(kRingRows);
    imaging::Image producer;
    std::thread thread;
    ~Stream() {
        producer.SetAbort(true);
        ring->Abandon();
        if (thread.joinable()) thread.join();
    }
};

CPathImage::CPathImage() = default;
CPathImage::~CPathImage() { EndStream(); }

bool CPathImage::LoadStreamed(const std::string& path,
                              const std::function<bool(const imaging::RowRingHeader&)>& accepts) {
    EndStream();
    Clear();
    m_path.clear();
    auto stream = std::make_unique<Stream>();
    stream->producer.AttachRowSink(stream->ring);
    stream->thread = std::thread([image = &stream->producer, ring = stream->ring, path,
                                  cap = imaging::CurrentBufferCap()] {
        imaging::BufferCap limit(cap);
        const bool loaded = image->Load(path, imaging::FormatFromPath(path));
        ring->Finish(loaded, *image);
    });
    for (;;) {
        const auto wait = stream->ring->WaitHeader(50);
        if (wait == imaging::RowRing::Wait::Header) break;
        if (wait == imaging::RowRing::Wait::Ended || Aborted()) return false;
    }
    if (!accepts(stream->ring->Header())) return false;
    AttachRingConsumer(stream->ring);
    stream_ = std::move(stream);
    turnedUpright_ = false;
    sourceDated_ = false;
    asDecoded_ = true;
    m_path = path;
    loadWarning_ = Warning();
    return true;
}

bool CPathImage::StreamBroken() const { return stream_ && stream_->ring->Broken(); }

void CPathImage::EndStream() {
    if (!stream_) return;
    stream_.reset();
    DetachRing();
}

bool CPathImage::LoadWith(const std::string& path, const std::function<bool(int formatHint)>& decode) {
    EndStream();
    turnedUpright_ = false;
    reducedFor_.clear();
    sourceDated_ = false; // the batch gives the times it took before any read (SetSourceTimes)
    const bool loaded = decode(imaging::FormatFromPath(path));
    m_path = loaded ? path : std::string();
    loadWarning_ = loaded ? Warning() : std::string();
    return loaded;
}

bool CPathImage::Load(const std::string& path) {
    const bool loaded = LoadWith(path, [&](int hint) { return Image::Load(path, hint); });
    asDecoded_ = loaded && !HeaderOnly() && JpegScale() <= 1 && !PreviewDecode();
    return loaded;
}

bool CPathImage::LoadShrunk(const std::string& path, int width, int height, int method) {
    asDecoded_ = false;
    return LoadWith(path, [&](int hint) { return Image::LoadShrunk(path, hint, width, height, method); });
}

void CPathImage::SetLosslessTurn(const std::string& path, const CPathImage& header, int turn) {
    EndStream();
    Clear();
    const bool swaps = turn >= 5;
    SetHeader(swaps ? header.Height() : header.Width(), swaps ? header.Width() : header.Height(), header.Bpp());
    SetFormatId(imaging::kFormatJpeg);
    SetXDpi(header.XDpi());
    SetYDpi(header.YDpi());
    SetOrientation(1);
    m_path = path;
    loadWarning_ = header.Warning();
    losslessTurn_ = turn;
    turnedUpright_ = true;
    asDecoded_ = false;
    sourceWidth_ = sourceHeight_ = 0;
}

bool CPathImage::TurnedSave(const std::string& target, std::string& why, bool& writeFailed,
                            const imaging::WriteRules& rules, imaging::WriteOutcome* outcome) {
    imaging::WriteOutcome ignored;
    imaging::WriteOutcome& out = outcome ? *outcome : ignored;
    out = {};
    writeFailed = false;
    saveWarning_.clear();
    imaging::FileBytes source;
    std::string error;
    if (!source.Open(m_path, error)) {
        writeFailed = true;
        out.error = error;
        return Fail(error);
    }
    std::vector<uint8_t> turned;
    if (!imaging::kJpegCodec.turnLossless(source.Bytes(), losslessTurn_, turned, why)) return false;
    // The metadata now says the picture is upright (the EXIF thumbnail, which was not turned,
    // goes); with all of it and nothing to add, every other segment stays as it was.
    SourceMetadata meta;
    ReadSourceMetadata(source.Bytes(), true, *this, meta);
    CarryTarget to;
    to.row = &imaging::kJpegCodec;
    to.xDpi = XDpi();
    to.yDpi = YDpi();
    to.upright = true;
    to.thumbnail = ThumbnailFate::Drop;
    CarriedMetadata carried;
    CarryMetadata(meta, metadataMode_, copyright_, artist_, to, carried);
    std::vector<uint8_t> rewritten;
    if (metadataMode_ == MetadataMode::All && copyright_.empty() && artist_.empty()) {
        if (!meta.exif.empty()) {
            // An EXIF that still said the old orientation would have viewers turn it again.
            const std::vector<uint8_t>* xmp =
                carried.xmp != meta.xmp && !meta.xmp.empty() ? &carried.xmp : nullptr;
            if (carried.exifApp1.empty() || !JpegWithExifReplaced(turned, carried.exifApp1, rewritten, xmp)) {
                why = "its EXIF data could not be made to say it is upright";
                return false;
            }
            turned.swap(rewritten);
        }
    } else if (JpegWithMetadata(turned, carried.exifApp1, carried.xmp, carried.iptc, rewritten)) {
        turned.swap(rewritten);
    }
    out = WriteSaved(target, turned, rules);
    if (out.result != imaging::WriteResult::Written) {
        writeFailed = true;
        return Fail(out.error);
    }
    return true;
}

imaging::WriteOutcome CPathImage::WriteSaved(const std::string& target, std::span<const uint8_t> bytes,
                                             const imaging::WriteRules& rules) {
    if (!keptBytes_) return imaging::SafeWrite(target, bytes, rules);
    imaging::WriteOutcome out;
    try {
        keptBytes_->assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        out.error = "out of memory";
        return out;
    }
    out.result = imaging::WriteResult::Written;
    return out;
}

void CPathImage::SetSourceStat(const struct stat& st) {
    sourceStated_ = true;
    sourceDevice_ = uint64_t(st.st_dev);
    sourceInode_ = uint64_t(st.st_ino);
    sourceBytes_ = int64_t(st.st_size);
    sourceModified_ = st.st_mtim;
}

bool CPathImage::SourceChanged(const std::string& path) const {
    struct stat st {};
    if (!sourceStated_ || ::stat(path.c_str(), &st) != 0) return true;
    return uint64_t(st.st_dev) != sourceDevice_ || uint64_t(st.st_ino) != sourceInode_ ||
           int64_t(st.st_size) != sourceBytes_ || st.st_mtim.tv_sec != sourceModified_.tv_sec ||
           st.st_mtim.tv_nsec != sourceModified_.tv_nsec;
}

bool CPathImage::CopyPictureFrom(const CPathImage& other, int index) {
    if (this == &other || index < 0 || size_t(index) > other.MoreFrames().size()) return Fail("no such page");
    if (index == 0) {
        if (!CopyFrom(other)) return false;
        MoreFrames().clear();
        return true;
    }
    if (!Image::CopyFrom(*other.MoreFrames()[size_t(index) - 1])) return false;
    CopyState(other);
    return true;
}

void CPathImage::BorrowPicture(const CPathImage& whole, imaging::Image& frame) {
    EndStream();
    Clear();
    CopyState(whole);
    SetAbort(whole.Aborted());
    Transfer(frame);
}

bool CPathImage::CopyFrom(const CPathImage& other) {
    if (this == &other) return true;
    if (!Image::CopyFrom(other)) return false;
    CopyState(other);
    return true;
}

void CPathImage::CopyState(const CPathImage& other) {
    CopyDescription(other);
    sourceStated_ = other.sourceStated_;
    sourceDevice_ = other.sourceDevice_;
    sourceInode_ = other.sourceInode_;
    sourceBytes_ = other.sourceBytes_;
    sourceModified_ = other.sourceModified_;
    m_path = other.m_path;
    loadWarning_ = other.loadWarning_;
    turnedUpright_ = other.turnedUpright_;
    asDecoded_ = other.asDecoded_;
    metadataMode_ = other.metadataMode_;
    copyright_ = other.copyright_;
    artist_ = other.artist_;
    sourceDated_ = other.sourceDated_;
    sourceTimes_[0] = other.sourceTimes_[0];
    sourceTimes_[1] = other.sourceTimes_[1];
    sourceWidth_ = other.sourceWidth_;
    sourceHeight_ = other.sourceHeight_;
    reducedFor_ = other.reducedFor_;
}

bool CPathImage::PlainSave(const std::string& target, int formatId, const imaging::WriteRules& rules,
                           imaging::WriteOutcome& out) {
    out = {};
    if (formatId < 1) return Fail(out.error = "the file name's extension names no format that can be written");
    const imaging::Codec* row = imaging::CodecForId(formatId);
    if (!row || !row->encode || !row->qualityField || EncodeOptions().maxKilobytes <= 0)
    {
        if (!keptBytes_) return Save(target, formatId, rules, &out);
        if (!Encode(*keptBytes_, formatId)) {
            out.error = LastError();
            return false;
        }
        out.result = imaging::WriteResult::Written;
        return true;
    }
    if (!IsValid()) return Fail(out.error = "no image to write");
    imaging::EncodeParams params;
    params.codec = EncodeOptions();
    if (row->holdsIcc) params.iccProfile = IccProfile();
    std::vector<uint8_t> encoded;
    if (!EncodeWithin(*row, params, encoded)) {
        out.error = LastError();
        return false;
    }
    out = WriteSaved(target, encoded, rules);
    return out.result == imaging::WriteResult::Written || Fail(out.error);
}

bool CPathImage::EncodeWithin(const imaging::Codec& row, imaging::EncodeParams params, std::vector<uint8_t>& out) {
    const uint64_t limit = uint64_t(std::max(params.codec.maxKilobytes, 0)) * 1024;
    const bool lossless = row.losslessField && params.codec.*row.losslessField != 0;
    if (limit == 0 || !row.qualityField || lossless) return row.encode(*this, out, params);
    int& quality = params.codec.*row.qualityField;
    quality = std::clamp(quality, 0, 100);
    if (!row.encode(*this, out, params)) return false;
    if (out.size() <= limit) return true;
    // The file shrinks as the quality falls: halve the range below the chosen quality for
    // the highest one that fits.
    int low = 0, high = quality - 1, best = -1;
    std::vector<uint8_t> candidate, smallest;
    while (low <= high) {
        quality = (low + high) / 2;
        if (!row.encode(*this, candidate, params)) return false;
        if (candidate.size() <= limit) {
            best = quality;
            out.swap(candidate);
            low = quality + 1;
        } else {
            if (quality == 0) smallest.swap(candidate);
            high = quality - 1;
        }
    }
    if (best >= 0) return true;
    // The range reached quality 0, unless the chosen quality was 0 itself: then `out` is it.
    if (!smallest.empty()) out.swap(smallest);
    saveWarning_ = "even the lowest quality gives " + std::to_string((out.size() + 1023) / 1024) + " KB, more than the " +
                   std::to_string(limit / 1024) + " KB asked for";
    return true;
}

void CPathImage::NoteSaveWarning(const std::string& text) {
    if (text.empty() || saveWarning_.find(text) != std::string::npos) return;
    saveWarning_ += (saveWarning_.empty() ? "" : "; ") + text;
}

void CPathImage::Carry(const SourceMetadata& source, const imaging::Codec& row, CarriedMetadata& carried) const {
    CarryTarget to;
    to.row = &row;
    to.xDpi = XDpi();
    to.yDpi = YDpi();
    // The pixels lie as Orientation() says: a block a reader kept that says otherwise (a HEIF
    // photo whose container turned it, with the camera's tag still in its EXIF) is corrected,
    // so that no viewer turns the result a second time. A file's own tags (JPEG, TIFF, RAW)
    // say what its reader took the orientation from.
    to.upright = turnedUpright_ || (!MetadataInFile(*this) && Orientation() == 1 && !source.exif.empty() &&
                                    imaging::ExifOrientation(source.exif) != 1);
    // A thumbnail shows the pixels as decoded; once they changed it is drawn again from them.
    // A picture that comes row by row is as decoded, and is never whole to draw one from.
    to.thumbnail = asDecoded_ || Streamed() ? ThumbnailFate::Keep : ThumbnailFate::Renew;
    to.newThumbnail = [this] { return ThumbnailJpeg(); };
    CarryMetadata(source, metadataMode_, copyright_, artist_, to, carried);
}

bool CPathImage::SaveAs(const std::string& target, const imaging::WriteRules& rules, imaging::WriteOutcome* outcome) {
    imaging::WriteOutcome ignored;
    imaging::WriteOutcome& out = outcome ? *outcome : ignored;
    out = {};
    saveWarning_.clear();
    const int formatId = imaging::FormatFromPath(target);
    const imaging::Codec* row = imaging::CodecForId(formatId);
    if (m_path.empty() || !row || !row->encode) return PlainSave(target, formatId, rules, out);

    // The source's metadata travels into the new file where its format holds it; what it
    // cannot hold is said. A JPEG's lies before its first scan: unless its own code may be
    // kept, its first bytes are enough (a 16 MB photo is not read a second time for 20 KB of
    // tags). Other readers keep what their files hold with the pixels.
    const bool mayKeepCode = asDecoded_ && row->recompressJpeg && row->recompressField &&
                             EncodeOptions().*row->recompressField != 0;
    imaging::FileBytes source;
    std::string error;
    SourceMetadata meta;
    if (MetadataInFile(*this)) {
        if (!source.OpenStart(m_path, mayKeepCode ? SIZE_MAX : imaging::kHeaderStartBytes, error))
            return PlainSave(target, formatId, rules, out);
        if (!ReadSourceMetadata(source.Bytes(), source.Whole(), *this, meta)) {
            if (!source.Open(m_path, error)) return PlainSave(target, formatId, rules, out);
            ReadSourceMetadata(source.Bytes(), true, *this, meta);
        }
    } else {
        ReadSourceMetadata({}, true, *this, meta);
    }
    CarriedMetadata carried;
    Carry(meta, *row, carried);
    for (const std::string& warning : carried.warnings) NoteSaveWarning(warning);
    auto bytes = source.Bytes();
    const bool jpegSource = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    if (jpegSource && mayKeepCode && IsValid()) {
        if (KeepJpegCode(*row, bytes, carried, target, rules, out)) return true;
        // The rules' refusal stands for every way of writing the file: another way must not
        // replace what they keep.
        if (RefusedByRules(out)) return Fail(out.error);
    }
    if (carried.Empty()) return PlainSave(target, formatId, rules, out);

    if (!IsValid()) return Fail("no image to write");
    imaging::EncodeParams params;
    params.codec = EncodeOptions();
    // The EXIF route of a source with EXIF (or a JPEG's, or a RAW's) takes the quality alone,
    // not JPEG's optimised or progressive mode, as it always did.
    if (meta.exifRoute || !meta.exif.empty()) {
        params.codec.jpegQuality = std::clamp(JpegQuality(), 0, 100);
        params.codec.jpegFlags = 0;
    }
    params.exifApp1 = std::move(carried.exifApp1);
    params.xmp = std::move(carried.xmp);
    params.iptc = std::move(carried.iptc);
    if (row->holdsIcc) params.iccProfile = IccProfile();
    // A picture that comes row by row goes to disk as it is encoded (no size target here).
    if (Streamed() && !keptBytes_) {
        if (SaveEncoded(target, *row, std::move(params), rules, &out)) return true;
        return !RefusedByRules(out) && PlainSave(target, formatId, rules, out);
    }
    std::vector<uint8_t> encoded;
    if (!EncodeWithin(*row, params, encoded)) return PlainSave(target, formatId, rules, out);
    // Written through a temporary file in the target's folder and renamed into place, so
    // that writing over the source itself can never leave it half-written.
    out = WriteSaved(target, encoded, rules);
    if (out.result == imaging::WriteResult::Written) return true;
    if (RefusedByRules(out)) return Fail(out.error);
    return PlainSave(target, formatId, rules, out);
}

bool CPathImage::KeepJpegCode(const imaging::Codec& row, std::span<const uint8_t> jpeg,
                              const CarriedMetadata& carried, const std::string& target,
                              const imaging::WriteRules& rules, imaging::WriteOutcome& out) {
    // All of the metadata is the JPEG as it is, which the new file gives back byte for byte;
    // less (or more: a copyright) is the JPEG with its own metadata segments replaced by what
    // the save carries.
    std::vector<uint8_t> rewritten;
    if (metadataMode_ != MetadataMode::All || !copyright_.empty() || !artist_.empty()) {
        if (!JpegWithMetadata(jpeg, carried.exifApp1, carried.xmp, carried.iptc, rewritten)) {
            NoteSaveWarning("the JPEG's markers are damaged, so its pixels were encoded instead of its own code");
            return false;
        }
        jpeg = rewritten;
    }
    std::vector<uint8_t> encoded;
    std::string why;
    if (!row.recompressJpeg(jpeg, encoded, EncodeOptions(), why)) {
        NoteSaveWarning(why + ": its pixels were encoded instead");
        return false;
    }
    out = WriteSaved(target, encoded, rules);
    return out.result == imaging::WriteResult::Written;
}

bool RefusedByRules(const imaging::WriteOutcome& outcome) {
    return outcome.result == imaging::WriteResult::TargetExists ||
           outcome.result == imaging::WriteResult::ReadOnlyTarget;
}

std::vector<uint8_t> CPathImage::ThumbnailJpeg() const {
    if (!IsValid() || Streamed()) return {};
    const int w = Width(), h = Height();
    const double scale = double(kThumbnailSide) / std::max(w, h);
    const int tw = std::max(1, int(std::lround(w * std::min(scale, 1.0))));
    const int th = std::max(1, int(std::lround(h * std::min(scale, 1.0))));
    imaging::Image thumb;
    if (!thumb.Create(tw, th, 24)) return {};
    // Each thumbnail pixel is the mean of its block of the picture: one pass over the pixels,
    // and no aliasing from a shrink of a hundred times.
    const std::vector<imaging::Rgba>& palette = Palette();
    std::vector<uint32_t> sums(size_t(tw) * 3);
    std::vector<uint32_t> counts(static_cast<size_t>(tw));
    for (int ty = 0; ty < th; ++ty) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
        const int y0 = int(int64_t(ty) * h / th), y1 = std::max(y0 + 1, int(int64_t(ty + 1) * h / th));
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = Row(y);
            for (int x = 0; x < w; ++x) {
                const size_t tx = size_t(int64_t(x) * tw / w);
                imaging::Rgba c;
                if (Bpp() == 24) c = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
                else if (row[x] < palette.size()) c = palette[row[x]];
                sums[3 * tx] += c.r;
                sums[3 * tx + 1] += c.g;
                sums[3 * tx + 2] += c.b;
                ++counts[tx];
            }
        }
        uint8_t* out = thumb.Row(ty);
        for (int tx = 0; tx < tw; ++tx)
            for (int c = 0; c < 3; ++c)
                out[3 * tx + c] = uint8_t(counts[size_t(tx)] ? (sums[3 * size_t(tx) + c] + counts[size_t(tx)] / 2) /
                                                                    counts[size_t(tx)]
                                                              : 0);
    }
    imaging::EncodeParams params;
    params.codec.jpegQuality = 75;
    std::vector<uint8_t> jpeg;
    if (!imaging::kJpegCodec.encode(thumb, jpeg, params)) return {};
    return jpeg;
}

bool CPathImage::TurnUpright() {
    if (Orientation() == 1) return true;
    const bool swaps = Orientation() >= 5;
    if (!ApplyOrientation()) return false;
    asDecoded_ = false;
    if (swaps) std::swap(sourceWidth_, sourceHeight_);
    turnedUpright_ = true;
    return true;
}

bool CPathImage::FitToBox(int width, int height, int color, int method, int threads) {
    if (!IsValid()) return Fail("no image to fit");
    if (width < 1 || height < 1) return Fail("the box to fit into has a side below 1 pixel");
    // Sizes come from the file's own size, so that a reduced-scale decode ends at the same
    // output size as a full one.
    const int w = SourceWidth(), h = SourceHeight();
    if (w > width || h > height) {
        const PixelSize fit = FitIntoBox(w, h, width, height);
        if (!Resample(fit.width, fit.height, method, threads)) return false;
    }
    if (!Expand(width, height, imaging::FromColorRef(imaging::ColorRef(color)))) return false;
    asDecoded_ = false;
    SetSourceSize(0, 0);
    return true;
}
