// SPDX-License-Identifier: GPL-3.0-or-later
// An image of the imaging kit that remembers the file it was loaded from, with the save that
// carries a JPEG or camera RAW source's EXIF data into a JPEG target, and the fit-into-box step.
#pragma once

#include "engine/exifcarry.h"
#include "engine/metadatacarry.h"
#include "engine/phototags.h"
#include "imaging/codec.h"
#include "imaging/fileio.h"
#include "imaging/image.h"

#include <ctime>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace imaging {
struct RowRingHeader;
}

/// Whether a write ended because its rules refused it (a target that exists or appeared, a
/// write-protected one), not because it failed.
bool RefusedByRules(const imaging::WriteOutcome& outcome);

class CPathImage : public imaging::Image {
public:
    CPathImage();
    ~CPathImage() override;

    /// Loads with the extension's format as hint, then by content. Sets m_path on success and
    /// empties it on failure.
    bool Load(const std::string& path);
    /// Opens `path` for a save that takes its rows straight from the decoder, so that the
    /// picture never exists whole: decoding runs on a thread of its own and waits, a few rows
    /// in, until the save reads them. True once the decoder's header is read and `accepts`
    /// takes it; false when the file cannot go this way (a reader that does not write its
    /// rows in order, a failure before the first row, a header refused), and nothing is then
    /// held: the caller loads the file whole.
    bool LoadStreamed(const std::string& path, const std::function<bool(const imaging::RowRingHeader&)>& accepts);
    /// The pixels are a decoder's stream (LoadStreamed) that no save has finished yet.
    bool Streamed() const { return stream_ != nullptr; }
    /// The stream could not be the whole picture after all (damaged past its header, a note
    /// only the file's end gave, read twice): whatever was encoded from it must not stand.
    bool StreamBroken() const;
    /// Stops the stream and empties the image.
    void EndStream();

    /// A copy of `other` with everything a save takes from it (its source file, the load's
    /// notes, whether its pixels are as decoded and were turned upright, the source's times);
    /// no stream, no hooks. False on no memory.
    bool CopyFrom(const CPathImage& other);
    /// A copy of one picture of `other`, its frame or page `index` (0 the first), as CopyFrom
    /// gives the rest; no frames after it. False on no memory or no such picture.
    bool CopyPictureFrom(const CPathImage& other, int index);
    /// Takes over `frame`'s pixels (which is left empty) with everything else as `whole` has
    /// it, so that a step runs on one frame or page of `whole` as it would on `whole` itself;
    /// frame->Transfer(*this) gives them back.
    void BorrowPicture(const CPathImage& whole, imaging::Image& frame);

    /// Makes this image a JPEG file to be turned without decoding (Codec::turnLossless): the
    /// header of `path` as it will be once turned as orientation `turn` says (2 to 8, or 1 for
    /// a copy), no pixels. A save then writes the turned code (TurnedSave).
    void SetLosslessTurn(const std::string& path, const CPathImage& header, int turn);
    /// The turn a save makes of the file's code; 0 when the image holds pixels as usual.
    int LosslessTurn() const { return losslessTurn_; }
    void ClearLosslessTurn() { losslessTurn_ = 0; }
    /// Writes the source's code turned to `target`, every marker kept and the EXIF saying the
    /// picture is upright (with the metadata the save carries). False with the reason in `why`
    /// when its code cannot be turned as it is (sides that are not whole blocks): nothing was
    /// written, and the picture must be decoded and encoded instead; a failure to write says
    /// so in LastError() and sets `writeFailed`. Written under `rules`; `outcome`, when given,
    /// tells a refusal by them from a failure and carries the notice of a file written.
    bool TurnedSave(const std::string& target, std::string& why, bool& writeFailed,
                    const imaging::WriteRules& rules = {}, imaging::WriteOutcome* outcome = nullptr);

    /// Loads shrunk to width x height as the rows are decoded (Image::LoadShrunk), with the
    /// extension's format as hint; the image then holds the shrunk picture in true colour.
    bool LoadShrunk(const std::string& path, int width, int height, int method);

    /// Writes to `target` in the format its extension names. The source's metadata goes with
    /// it where the format holds it (CarryMetadata: EXIF with XResolution/YResolution of this
    /// image in the EXIF sub-directory and Orientation 1 when the pixels are upright, XMP,
    /// IPTC), as the metadata mode says; what the format cannot hold is said in
    /// SaveWarning(). When writing with it fails the plain save follows. False when nothing
    /// could be written; LastError() tells why.
    /// Every way of writing goes under `rules`, and a refusal by them ends the save: no other
    /// way is tried. `outcome`, when given, tells such a refusal from a failure, and carries the
    /// notice of a file written (a link written through, a set-user-ID bit dropped).
    bool SaveAs(const std::string& target, const imaging::WriteRules& rules = {},
                imaging::WriteOutcome* outcome = nullptr);
    /// Turns the pixels upright by the orientation the file gave (ApplyOrientation), keeping
    /// the stored size's meaning; a later JPEG save with the source's EXIF says orientation 1.
    bool TurnUpright();
    /// Scales down (never up) to fit width x height, keeping proportions, then pads to exactly
    /// that size with the colour (0x00BBGGRR), an odd spare pixel going right and bottom; the
    /// resample may use `threads` threads and stops at a Cancel. False (the image says why) on
    /// an empty image, a box side below 1, or a resample or padding that could not be done.
    bool FitToBox(int width, int height, int color, int method, int threads = 1);

    /// Width and height of the file as stored, when it was decoded at a reduced scale; 0 when
    /// the image holds the file's full size. The size step computes from these so that the
    /// output sizes do not depend on the decoding scale.
    int SourceWidth() const { return sourceWidth_ > 0 ? sourceWidth_ : Width(); }
    int SourceHeight() const { return sourceHeight_ > 0 ? sourceHeight_ : Height(); }
    void SetSourceSize(int w, int h) {
        sourceWidth_ = w;
        sourceHeight_ = h;
    }

    /// The source file's access and modification times as the batch took them before reading
    /// it (SetSourceTimes); false when they could not be had or no batch gave them.
    bool SourceTimes(struct timespec (&times)[2]) const {
        times[0] = sourceTimes_[0];
        times[1] = sourceTimes_[1];
        return sourceDated_;
    }
    void SetSourceTimes(const struct timespec (&times)[2], bool known) {
        sourceTimes_[0] = times[0];
        sourceTimes_[1] = times[1];
        sourceDated_ = known;
    }
    /// What the batch saw of the source file before reading it (its device, inode, size and
    /// modification time), for a save over it to check that it is still the file that was read.
    void SetSourceStat(const struct stat& st);
    /// Whether `path` is no longer the file whose stat was taken (SetSourceStat): another file,
    /// another size or time, or gone; also true when no stat was taken.
    bool SourceChanged(const std::string& path) const;

    /// While set, a save keeps its file's bytes in `into` instead of writing them (null: saves
    /// write), so that the caller can look at the file before it stands anywhere.
    void KeepSavedBytes(std::vector<uint8_t>* into) { keptBytes_ = into; }

    /// True while the pixels are exactly as the file decoded them at full size: a save may then
    /// keep a JPEG source's own code, where the target's writer is asked to (JPEG XL). Each
    /// step that changes them says so (PixelsChanged); a load at a reduced scale never counts.
    bool PixelsAsDecoded() const { return asDecoded_; }
    void PixelsChanged() { asDecoded_ = false; }

    /// The step (its name) before which a deep picture was reduced to 8 bits a channel, for its
    /// report; empty when none was.
    const std::string& ReducedFor() const { return reducedFor_; }
    void SetReducedFor(std::string step) { reducedFor_ = std::move(step); }

    /// The source's tags a name pattern uses, when the batch read them with the file; null
    /// when it did not.
    const PhotoTags* Tags() const { return tags_ ? &*tags_ : nullptr; }
    void SetTags(PhotoTags tags) { tags_ = std::move(tags); }

    /// What of the source's metadata a save carries, and the copyright and artist it writes
    /// into the EXIF and XMP (empty: none).
    void SetMetadataMode(MetadataMode mode) { metadataMode_ = mode; }
    void SetCopyrightAndArtist(std::string copyright, std::string artist) {
        copyright_ = std::move(copyright);
        artist_ = std::move(artist);
    }

    /// A JPEG thumbnail of the pixels as they are now, its long edge kThumbnailSide, for the
    /// EXIF of a save whose source had one; empty on an empty image or no memory.
    std::vector<uint8_t> ThumbnailJpeg() const;
    static constexpr int kThumbnailSide = 160;

    /// What the last save noticed without failing (a size target out of reach); empty else.
    const std::string& SaveWarning() const { return saveWarning_; }

    /// The load's warning (Image::Warning), kept through the operations that follow it.
    const std::string& LoadWarning() const { return loadWarning_; }

    std::string m_path;

private:
    /// The part every load shares: the stream ended, the flags of the last picture cleared,
    /// and the path and the load's notes kept when `decode` (given the extension's format)
    /// succeeds.
    bool LoadWith(const std::string& path, const std::function<bool(int formatHint)>& decode);
    /// The description and every flag of `other`, not its pixels.
    void CopyState(const CPathImage& other);
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::string loadWarning_;
    bool turnedUpright_ = false;
    bool asDecoded_ = false;
    MetadataMode metadataMode_ = MetadataMode::All;
    std::string copyright_, artist_;
    bool sourceDated_ = false;
    struct timespec sourceTimes_[2] = {};
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    int losslessTurn_ = 0;
    std::string saveWarning_;
    std::string reducedFor_;
    bool sourceStated_ = false;
    uint64_t sourceDevice_ = 0, sourceInode_ = 0;
    int64_t sourceBytes_ = 0;
    struct timespec sourceModified_ = {};
    std::vector<uint8_t>* keptBytes_ = nullptr;
    std::optional<PhotoTags> tags_;
    /// Puts a save's bytes at `target` under `rules` (SafeWrite), or keeps them
    /// (KeepSavedBytes: always Written then, the rules not asked).
    imaging::WriteOutcome WriteSaved(const std::string& target, std::span<const uint8_t> bytes,
                                     const imaging::WriteRules& rules);
    bool PlainSave(const std::string& target, int formatId, const imaging::WriteRules& rules,
                   imaging::WriteOutcome& out);
    /// Encodes for `row`; with a size target (EncodeOptions().maxKilobytes) and a lossy row,
    /// at the highest quality up to the chosen one whose file fits, found by halving the
    /// range (at most eight encodes, in memory). When even the lowest does not fit, that
    /// smallest file is kept and SaveWarning() says so.
    bool EncodeWithin(const imaging::Codec& row, imaging::EncodeParams params, std::vector<uint8_t>& out);
    /// Writes the JPEG source's own code through the row's lossless recompression, with the
    /// metadata the save carries; false (saveWarning_ telling why, when the writer refused
    /// it) when the pixels must be encoded instead, or when the write failed or was refused
    /// (`out` tells which).
    bool KeepJpegCode(const imaging::Codec& row, std::span<const uint8_t> jpeg, const CarriedMetadata& carried,
                      const std::string& target, const imaging::WriteRules& rules, imaging::WriteOutcome& out);
    /// What a save of this image to `row` carries of `source`.
    void Carry(const SourceMetadata& source, const imaging::Codec& row, CarriedMetadata& carried) const;
    void NoteSaveWarning(const std::string& text);
};
