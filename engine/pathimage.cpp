#include "engine/pathimage.h"

#include "engine/exifcarry.h"
#include "engine/sizestep.h"

#include "imaging/codec.h"
#include "imaging/exiforientation.h"
#include "imaging/fileio.h"
#include "imaging/formattable.h"
#include "imaging/limits.h"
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
    // The EXIF now says the picture is upright (its thumbnail, which was not turned, goes);
    // with all of the metadata every other segment stays as it was.
    std::vector<uint8_t> payload, rewritten;
    const bool hasExif = !FindExifSegment(source.Bytes()).empty();
    if (metadataMode_ == MetadataMode::All) {
        if (hasExif) {
            // An EXIF that still said the old orientation would have viewers turn it again.
            if (!BuildExifPayload(source.Bytes(), XDpi(), YDpi(), true, payload, error, metadataMode_) ||
                !JpegWithExifReplaced(turned, payload, rewritten)) {
                why = "its EXIF data could not be made to say it is upright";
                return false;
            }
            turned.swap(rewritten);
        }
    } else if (BuildExifPayload(source.Bytes(), XDpi(), YDpi(), true, payload, error, metadataMode_) &&
               JpegWithExif(turned, payload, rewritten)) {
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

bool CPathImage::SaveAs(const std::string& target, const imaging::WriteRules& rules, imaging::WriteOutcome* outcome) {
    imaging::WriteOutcome ignored;
    imaging::WriteOutcome& out = outcome ? *outcome : ignored;
    out = {};
    saveWarning_.clear();
    const int formatId = imaging::FormatFromPath(target);
    const imaging::Codec* row = imaging::CodecForId(formatId);
    if (m_path.empty() || !row || !row->encode || !row->holdsExif) return PlainSave(target, formatId, rules, out);

    // EXIF route: the source's tags travel into the new file, written while encoding. A JPEG
    // source's come from its APP1 segment, another's from the block its reader kept. Only the
    // quality applies here, not JPEG's optimised or progressive mode.
    // A JPEG's camera data lies before its first scan: unless its own code may be kept, its
    // first bytes are enough (a 16 MB photo is not read a second time for 20 KB of tags).
    const bool mayKeepCode = asDecoded_ && row->recompressJpeg && row->recompressField &&
                             EncodeOptions().*row->recompressField != 0;
    imaging::FileBytes source;
    std::string error;
    std::vector<uint8_t> payload;
    if (!source.OpenStart(m_path, mayKeepCode ? SIZE_MAX : imaging::kHeaderStartBytes, error)) return PlainSave(target, formatId, rules, out);
    auto bytes = source.Bytes();
    const bool jpegSource = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    if (!source.Whole() && !(jpegSource && ExifSegmentDecided(bytes))) {
        if (!source.Open(m_path, error)) return PlainSave(target, formatId, rules, out);
        bytes = source.Bytes();
    }
    if (jpegSource || imaging::kRawCodec.sniff(bytes)) {
        // A camera RAW's tags are read from the file itself, as Exiv2 knows its layouts.
        if (!BuildExifPayload(bytes, XDpi(), YDpi(), turnedUpright_, payload, error, metadataMode_))
            return PlainSave(target, formatId, rules, out);
    } else {
        if (Exif().empty()) return PlainSave(target, formatId, rules, out);
        // The pixels lie as Orientation() says: a block that says otherwise (a HEIF photo
        // whose container turned it, with the camera's tag still in its EXIF) is corrected,
        // so that no viewer turns the result a second time.
        const bool upright = turnedUpright_ || (Orientation() == 1 && imaging::ExifOrientation(Exif()) != 1);
        if (!BuildExifPayloadFromBlock(Exif(), XDpi(), YDpi(), upright, payload, error, metadataMode_))
            return PlainSave(target, formatId, rules, out);
    }
    if (!IsValid()) return Fail("no image to write");
    if (jpegSource && asDecoded_ && row->recompressJpeg && row->recompressField &&
        EncodeOptions().*row->recompressField != 0) {
        if (KeepJpegCode(*row, bytes, payload, target, rules, out)) return true;
        // The rules' refusal stands for every way of writing the file: another way must not
        // replace what they keep.
        if (RefusedByRules(out)) return Fail(out.error);
    }
    imaging::EncodeParams params;
    params.codec = EncodeOptions();
    params.codec.jpegQuality = std::clamp(JpegQuality(), 0, 100);
    params.codec.jpegFlags = 0;
    params.exifApp1 = std::move(payload);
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
                              const std::vector<uint8_t>& payload, const std::string& target,
                              const imaging::WriteRules& rules, imaging::WriteOutcome& out) {
    // All of the metadata is the JPEG as it is, which the new file gives back byte for byte;
    // less is the JPEG with its own metadata segments replaced by what the save carries.
    std::vector<uint8_t> rewritten;
    if (metadataMode_ != MetadataMode::All) {
        if (!JpegWithExif(jpeg, payload, rewritten)) {
            saveWarning_ = "the JPEG's markers are damaged, so its pixels were encoded instead of its own code";
            return false;
        }
        jpeg = rewritten;
    }
    std::vector<uint8_t> encoded;
    std::string why;
    if (!row.recompressJpeg(jpeg, encoded, EncodeOptions(), why)) {
        saveWarning_ = why + ": its pixels were encoded instead";
        return false;
    }
    out = WriteSaved(target, encoded, rules);
    return out.result == imaging::WriteResult::Written;
}

bool RefusedByRules(const imaging::WriteOutcome& outcome) {
    return outcome.result == imaging::WriteResult::TargetExists ||
           outcome.result == imaging::WriteResult::ReadOnlyTarget;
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
