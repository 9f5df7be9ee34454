// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/filetask.h"

#include "engine/losses.h"
#include "engine/metadatacarry.h"
#include "engine/naming.h"
#include "engine/pathimage.h"
#include "engine/steps/resizestep.h"
#include "imaging/codec.h"
#include "imaging/fileio.h"
#include "imaging/formattable.h"
#include "imaging/rowring.h"

#include <algorithm>
#include <set>
#include <optional>
#include <sys/stat.h>

namespace {

/// Reads `path`'s header into `header`; the row of its format, or null when it is unreadable.
const imaging::Codec* ReadHeader(CPathImage& header, const std::string& path) {
    header.SetHeaderOnly(true);
    return header.Load(path) ? imaging::CodecForId(header.FormatId()) : nullptr;
}

/// Runs `work` on every frame or page of `image`, the ones after the first before it: each
/// borrows the picture's description as it is before the work (its orientation, its source's
/// size). False, with the image saying why, when any could not be done.
bool OnEveryPicture(CPathImage& image, const std::function<bool(CPathImage&)>& work) {
    for (auto& frame : image.MoreFrames()) {
        CPathImage one;
        one.BorrowPicture(image, *frame);
        const bool done = work(one);
        frame->Transfer(one);
        if (!done) return image.Fail(one.LastError());
        if (image.Aborted()) return image.Fail("cancelled");
    }
    return work(image);
}

/// The opaque colours of a true-colour picture when there are at most `most` of them (pixels
/// under half opacity do not count: a GIF shows them through its transparent entry).
bool ExactColours(const imaging::Image& image, size_t most, std::vector<imaging::Rgba>& colours) {
    std::set<uint32_t> seen;
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* p = image.Row(y);
        const uint8_t* a = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
        for (int x = 0; x < image.Width(); ++x, p += 3) {
            if (a && a[x] < 128) continue;
            if (seen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]).second && seen.size() > most) return false;
        }
    }
    colours.clear();
    for (uint32_t c : seen) colours.push_back({uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255});
    if (colours.empty()) colours.push_back({0, 0, 0, 255}); // a picture all transparent
    return true;
}

/// The depth step on one picture (AdaptDepthForOutput); false when it changed the colours.
/// `exact`: a picture of few enough colours takes them as its palette (an animation's frames,
/// which were palette pictures and are made so again).
bool AdaptPicture(const imaging::Codec& row, imaging::Image& image, bool exact) {
    if (!image.IsValid()) return true;
    // 16-bit samples go as they are to a writer that keeps them; the others get 8 bits.
    if (image.IsDeep() && row.deepBits <= 8) image.ReduceTo8();
    const unsigned kind = !image.IsPaletted()    ? imaging::kWritesRgb
                          : image.IsGrayScale() ? imaging::kWritesGray
                                                : imaging::kWritesPalette;
    if (row.writes & kind) return true;
    if (kind == imaging::kWritesGray && (row.writes & imaging::kWritesPalette)) return true; // a gray ramp is a palette
    // Widening to true colour keeps every pixel's colour; the other ways change them.
    if (row.writes & imaging::kWritesRgb) {
        image.IncreaseBpp24();
        return true;
    }
    if (row.writes & imaging::kWritesPalette) {
        std::vector<imaging::Rgba> palette;
        // One entry stays free for the transparent pixels.
        if (exact && !image.IsPaletted() && ExactColours(image, image.HasAlpha() ? 255 : 256, palette)) {
            image.DecreaseBpp8(palette);
            return true;
        }
        palette.assign(256, imaging::Rgba{0, 0, 0, 0});
        imaging::OctreeQuantize(image, 256, 7, palette);
        for (auto& entry : palette) entry.a = 255;
        image.DecreaseBpp8(palette);
    } else if (row.writes & imaging::kWritesGray) {
        image.ConvertToGray();
    }
    return false;
}

} // namespace

int64_t FileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

FileTask::FileTask(const Recipe& recipe, bool dryRun, bool wholePictures)
    : recipe_(recipe), dryRun_(dryRun), wholePictures_(wholePictures), readsTags_(PatternReadsTags(recipe)),
      planner_(recipe) {}

bool FileTask::Load(CPathImage& image, const std::string& path, int index, TaskTrace* trace) const {
    if (dryRun_) {
        // A plan needs the file to be one the program reads, not its pixels.
        image.SetHeaderOnly(true);
        if (trace) trace->load = "header";
        const bool loaded = image.Load(path);
        if (loaded && readsTags_) image.SetTags(ReadPhotoTags(path));
        return loaded;
    }
    // The header read below may touch the access time: the times are taken first.
    struct stat st {};
    const bool dated = ::stat(path.c_str(), &st) == 0;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    bool loaded = LoadPixels(image, path, index, !wholePictures_, true, trace);
    if (loaded && recipe_.output.page > 1) {
        // Only a document has pages after the first (its reader fails past its last).
        const imaging::Codec* row = imaging::CodecForId(image.FormatId());
        if (!row || row->sequence != imaging::Sequence::Pages)
            loaded = image.Fail("it has no page " + std::to_string(recipe_.output.page) + ": it is not a document of pages");
    }
    if (loaded) {
        image.SetSourceTimes(times, dated);
        if (dated) image.SetSourceStat(st);
    }
    if (loaded && readsTags_) image.SetTags(ReadPhotoTags(path));
    return loaded;
}

void FileTask::AskForPictures(CPathImage& image) const {
    image.SetKeepDepth(planner_.KeepsDepth());
    image.SetAllFrames(planner_.KeepsFrames());
    image.SetAllPages(planner_.KeepsPages());
    image.SetFrameIndex(recipe_.output.page > 0 ? recipe_.output.page - 1 : 0);
}

bool FileTask::LoadPixels(CPathImage& image, const std::string& path, int index, bool mayStream, bool mayTurn,
                          TaskTrace* trace) const {
    AskForPictures(image);
    const auto said = [trace](std::string way) {
        if (trace) trace->load = std::move(way);
        return true;
    };
    said("whole");
    const bool stream = mayStream && planner_.MayStream();
    const ResizeOptions* size = planner_.SizeStepFirst();
    const bool shrink = size && size->Method() != imaging::kResampleNearest;
    const bool turn = mayTurn && !wholePictures_ && planner_.MayTurnLosslessly();
    if (!stream && !shrink && !turn) return image.Load(path);
    // The header first: a file that cannot go row by row (its format, its orientation, its
    // profile, a step that changes it) is not decoded once in vain before it is decoded whole.
    CPathImage header;
    AskForPictures(header);
    const imaging::Codec* codec = ReadHeader(header, path);
    // A file of several pictures that are all wanted is read whole, at its full size.
    if (codec && codec->sequence != imaging::Sequence::None && header.FrameCount() > 1 &&
        (image.AllFrames() || image.AllPages()))
        return image.Load(path);
    // Over the sources, only a file whose name says JPEG is written as one.
    if (turn && codec && codec->turnLossless &&
        (!recipe_.output.overSources || imaging::FormatFromPath(path) == codec->id)) {
        // A JPEG the chain only turns or flips keeps its code: nothing of it is decoded.
        if (const int t = planner_.LosslessTurnOf(FactsOf(header), header.IccProfile(), index); t > 0) {
            image.SetLosslessTurn(path, header, t);
            // The steps that turn it are those that would change a picture of its header.
            if (trace) trace->steps = ChainOf(header, index);
            return said("lossless turn");
        }
    }
    if (stream) {
        imaging::RowRingHeader told;
        if (codec) {
            told.width = header.Width();
            told.height = header.Height();
            told.bpp = header.Bpp();
            told.orientation = header.Orientation();
            told.icc = header.IccProfile();
            told.formatId = header.FormatId();
        }
        if (codec && codec->streamsRows && planner_.StreamAccepts(told, index)) {
            // Streamed files start one at a time: a decoder's memory peaks before its first row
            // (a progressive JPEG's coefficients, its file's bytes), and two such peaks at
            // once would double the batch's; their rows then flow side by side.
            std::unique_lock<std::mutex> start(streamStarts_);
            if (image.LoadStreamed(path, [this, index](const imaging::RowRingHeader& h) {
                    return planner_.StreamAccepts(h, index);
                }))
                return said("streamed");
        }
        if (image.Aborted()) return false;
    }
    if (shrink) {
        const int factor = codec ? planner_.ScaleFactor(header, *codec) : 1;
        const std::optional<PixelSize> shrunk =
            mayStream && codec && codec->streamsRows ? planner_.SizeShrunkRowByRow(header, factor, index) : std::nullopt;
        if (shrunk) {
            image.SetJpegScale(factor);
            if (image.LoadShrunk(path, shrunk->width, shrunk->height, size->Method())) {
                image.SetSourceSize(header.Width(), header.Height());
                ++shrunkRowByRow_;
                return said(factor > 1 ? "shrink-on-load from 1/" + std::to_string(factor) : "shrink-on-load");
            }
            image.SetJpegScale(0);
            // Rows the shrink could not take (an interlaced file's passes): it is read whole.
            if (image.Aborted()) return false;
        }
        if (factor > 1) {
            image.SetJpegScale(factor);
            if (image.Load(path)) {
                image.SetSourceSize(header.Width(), header.Height());
                return said("scaled decode 1/" + std::to_string(factor));
            }
            if (image.Aborted()) return false;
            image.SetJpegScale(0); // a scaled decode that fails is retried at full size
        }
    }
    return image.Load(path);
}

bool FileTask::RunSteps(CPathImage& image, int index, int threads,
                        const std::function<void(size_t, const CPathImage&)>& beforeStep, TaskTrace* trace) const {
    if (dryRun_ || image.LosslessTurn()) return true; // a turned code's steps are its turn
    image.SetEncodeOptions(recipe_.output.codec);
    // A writer that takes true colour only (JPEG) gets it before the steps, so that marks and
    // turns are drawn in true colour; the rest of the depth step comes with the save, for the
    // format the target really has. Turns upright come first: they only move pixels.
    const int format = recipe_.output.FormatIdFor(image.FormatId());
    const imaging::Codec* row = imaging::CodecForId(format);
    bool deepened = !row || row->writes != imaging::kWritesRgb;
    StepRun run;
    run.index = index;
    run.threads = threads;
    run.source = image.m_path;
    struct timespec times[2];
    if (image.SourceTimes(times)) run.modified = times[1].tv_sec;
    std::optional<std::vector<uint8_t>> exif;
    run.exif = [&exif, &image]() -> std::span<const uint8_t> {
        // A JPEG's APP1 segment, a camera RAW's or TIFF's tags, or the block another reader kept.
        if (!exif) exif = image.m_path.empty() ? image.Exif() : ReadSourceMetadata(image.m_path, image).exif;
        return *exif;
    };
    if (trace) trace->steps.clear();
    for (size_t at = 0; at < recipe_.steps.size(); ++at) {
        const RecipeStep& s = recipe_.steps[at];
        if (!s.on) continue;
        if (beforeStep) beforeStep(at, image);
        const StepTraits& traits = s.step->Type().traits;
        if (!deepened && !traits.turnsUpright) {
            AdaptDepthForOutput(format, image);
            deepened = true;
        }
        if (s.step->LeavesAsIs(FactsOf(image), index)) continue;
        if (traits.changesPixels) image.PixelsChanged();
        if (trace) trace->steps += (trace->steps.empty() ? "" : ", ") + std::string(s.step->Type().name);
        // A step without a deep path gets 8 bits a channel, and the report says which one.
        if (!traits.keepsDepth && image.IsDeep()) {
            if (!OnEveryPicture(image, [](CPathImage& one) { return one.ReduceTo8(); })) return false;
            image.SetReducedFor(s.step->Type().name);
        }
        // Every frame of an animation and every page of a document goes through every step.
        if (image.MoreFrames().empty() ? !s.step->Apply(run, image)
                                       : !OnEveryPicture(image, [&](CPathImage& one) { return s.step->Apply(run, one); }))
            return false;
    }
    if (!deepened) AdaptDepthForOutput(format, image);
    return true;
}

void FileTask::CompleteReport(FileReport& r, const CPathImage& image, const SourceFacts& source,
                              int64_t milliseconds) const {
    r.inputBytes = source.bytes;
    r.inputWidth = source.width;
    r.inputHeight = source.height;
    if (r.outcome == FileReport::Outcome::Written && !dryRun_) {
        r.outputBytes = FileBytes(r.target);
        // An output of several was given its own size.
        if (r.outputWidth < 0) {
            r.outputWidth = image.Width();
            r.outputHeight = image.Height();
        }
    }
    r.milliseconds = milliseconds;
}

std::string FileTask::ChainOf(const CPathImage& header, int index) const {
    std::string chain;
    PictureFacts facts = FactsOf(header);
    bool known = true; // after a step that changes the picture its facts are not known: it is listed
    for (const RecipeStep& s : recipe_.steps) {
        if (!s.on) continue;
        if (known && s.step->LeavesAsIs(facts, index)) continue;
        chain += (chain.empty() ? "" : ", ") + std::string(s.step->Type().name);
        if (s.step->Type().traits.turnsUpright && facts.orientation >= 5) std::swap(facts.width, facts.height);
        facts.orientation = 1;
        if (!s.step->Type().traits.turnsUpright) known = false;
    }
    return chain;
}

bool FileTask::Decide(const CPathImage& image, const std::string& source, int index, int number,
                      OrderedCommit& commit, std::vector<Decision>& decisions) const {
    std::vector<OutputVariant> variants = recipe_.output.Variants();
    if (recipe_.output.eachPage) {
        // Each page an output of its own, in every format and size.
        std::vector<OutputVariant> pages;
        const int count = int(image.MoreFrames().size()) + 1;
        for (const OutputVariant& v : variants)
            for (int page = 1; page <= count; ++page) pages.push_back({v.formatRow, v.longEdge, page});
        variants = std::move(pages);
    }
    const bool several = variants.size() > 1 || variants[0].longEdge > 0 || recipe_.output.eachPage;
    for (const OutputVariant& v : variants) {
        decisions.push_back(commit.Decide(image, source, index, number, several ? &v : nullptr));
        if (!decisions.back().goOn) return false;
    }
    return true;
}

std::vector<FileReport> FileTask::WriteAll(CPathImage& image, const std::string& source,
                                           std::vector<Decision>& decisions, int threads, OrderedCommit& commit) const {
    std::vector<FileReport> reports;
    for (Decision& d : decisions) {
        if (!d.write) {
            if (d.report) reports.push_back(std::move(*d.report));
            continue;
        }
        reports.push_back(d.variant ? WriteVariant(image, source, d, threads, commit)
                                    : Write(image, source, d, threads, commit));
        // A Cancel stops a file's outputs too; what was written stands. An output the Cancel
        // stopped in its steps or its save is cancelled, not failed: nothing is wrong with it.
        if (image.Aborted()) {
            FileReport& r = reports.back();
            if (r.outcome == FileReport::Outcome::StepFailed || r.outcome == FileReport::Outcome::SaveFailed) {
                r.outcome = FileReport::Outcome::Cancelled;
                r.reason = "cancelled";
            }
            break;
        }
    }
    return reports;
}

FileReport FileTask::WriteVariant(const CPathImage& picture, const std::string& source, const Decision& d, int threads,
                                  OrderedCommit& commit) const {
    CPathImage copy;
    copy.SetRowHook(picture.GetRowHook());
    if (!(d.variant->page > 0 ? copy.CopyPictureFrom(picture, d.variant->page - 1) : copy.CopyFrom(picture)))
        return {source, d.target, FileReport::Outcome::StepFailed, copy.LastError()};
    if (picture.Aborted()) copy.SetAbort(true);
    if (d.variant->longEdge > 0) {
        const ResizeOptions size = VariantSizing(recipe_, *d.variant);
        const SizePlan plan = PlanSizeStep(size, copy.Width(), copy.Height());
        if (plan.resamples) {
            copy.PixelsChanged();
            if (!OnEveryPicture(copy, [&](CPathImage& one) {
                    return one.Resample(plan.size.width, plan.size.height, size.Method(), threads);
                }))
                return {source, d.target, FileReport::Outcome::StepFailed, copy.LastError()};
        }
    }
    FileReport report = Write(copy, source, d, threads, commit);
    if (report.outcome == FileReport::Outcome::Written) {
        report.outputWidth = copy.Width();
        report.outputHeight = copy.Height();
    }
    return report;
}

FileReport FileTask::Write(CPathImage& image, const std::string& source, const Decision& decision, int threads,
                           OrderedCommit& commit) const {
    // Its rules widen as the user allows what they refused, for every later try at this output.
    Decision d = decision;
    if (image.LosslessTurn()) {
        std::string why;
        bool writeFailed = false;
        // The turned code carries the metadata the choice keeps, as an encoded one would.
        image.SetMetadataMode(recipe_.output.metadata);
        image.SetCopyrightAndArtist(recipe_.output.copyright, recipe_.output.artist);
        imaging::WriteOutcome outcome;
        const bool overSource = recipe_.output.overSources && imaging::SameFile(d.target, source);
        std::string refused;
        auto turn = [&] {
            if (!overSource) return image.TurnedSave(d.target, why, writeFailed, d.rules, &outcome);
            imaging::WriteOutcome kept;
            refused = SaveOverSource(image, source, d.rules, outcome,
                                     [&] { return image.TurnedSave(d.target, why, writeFailed, d.rules, &kept); });
            return refused.empty();
        };
        bool turned = turn();
        while (!turned && RefusedByRules(outcome)) {
            std::string skipped;
            if (!commit.Reconsider(d.target, outcome.result, d.rules, skipped))
                return {source, d.target, FileReport::Outcome::Skipped, skipped};
            turned = turn();
        }
        // A turn that could be made but not written over the source is the file's failure; one
        // that could not be made is decoded and encoded below.
        if (!turned && overSource && why.empty()) return {source, d.target, FileReport::Outcome::SaveFailed, refused};
        if (turned) {
            std::string warning = d.warning;
            if (!outcome.notice.empty()) warning += (warning.empty() ? "" : "; ") + outcome.notice;
            commit.Publish(image, source, d.target, warning);
            return {source, d.target, FileReport::Outcome::Written, {}, warning};
        }
        if (writeFailed) return {source, d.target, FileReport::Outcome::SaveFailed, image.LastError()};
        // Its code could not be turned as it is: the picture is decoded, turned and encoded.
        struct timespec times[2];
        const bool dated = image.SourceTimes(times);
        image.ClearLosslessTurn();
        if (!LoadPixels(image, source, d.index, false, false))
            return {source, {}, FileReport::Outcome::NotLoaded, image.LastError()};
        image.SetSourceTimes(times, dated);
        if (!RunSteps(image, d.index, threads)) return {source, {}, FileReport::Outcome::StepFailed, image.LastError()};
        Decision encoded = d;
        // What the decode found (damaged data that the turn refused) is the file's news too.
        if (!image.LoadWarning().empty() && encoded.warning.find(image.LoadWarning()) == std::string::npos)
            encoded.warning = image.LoadWarning() + (encoded.warning.empty() ? "" : "; ") + encoded.warning;
        encoded.warning += std::string(encoded.warning.empty() ? "" : "; ") +
                           "turned by decoding and encoding it again, not losslessly: " + why;
        FileReport report = WriteDecided(image, source, encoded, commit);
        report.load = "whole";
        return report;
    }
    if (!image.Streamed()) return WriteDecided(image, source, d, commit);
    const imaging::Codec* row = imaging::CodecForId(imaging::FormatFromPath(d.target));
    if (row && row->readsRowsOnce && row->readsRowsOnce(image.EncodeOptions())) {
        bool readAgain = false;
        FileReport report = WriteDecided(image, source, d, commit, &readAgain);
        if (!image.StreamBroken() && report.outcome == FileReport::Outcome::Written) ++rowByRow_;
        if ((!image.StreamBroken() && !readAgain) || image.Aborted()) return report;
    }
    // The rows could not make the file (a target format that reads its picture otherwise, a
    // file damaged past its header, a note only its end gave, a file the write's rules refused
    // and the user then allowed): nothing was written from them, and the file is read whole
    // and saved as any other. Its load's notes replace the header's at the head of the warning.
    const std::string headerWarning = image.LoadWarning();
    struct timespec times[2];
    const bool dated = image.SourceTimes(times);
    image.EndStream();
    if (!LoadPixels(image, source, d.index, false)) return {source, {}, FileReport::Outcome::NotLoaded, image.LastError()};
    image.SetSourceTimes(times, dated);
    if (!RunSteps(image, d.index, threads)) return {source, {}, FileReport::Outcome::StepFailed, image.LastError()};
    Decision whole = d;
    std::string rest = d.warning.substr(std::min(headerWarning.size(), d.warning.size()));
    if (rest.rfind("; ", 0) == 0) rest.erase(0, 2);
    whole.warning = image.LoadWarning();
    if (!rest.empty()) whole.warning += (whole.warning.empty() ? "" : "; ") + rest;
    FileReport report = WriteDecided(image, source, whole, commit);
    report.load = "whole";
    return report;
}

FileReport FileTask::WriteDecided(CPathImage& image, const std::string& source, Decision& d, OrderedCommit& commit,
                                  bool* readAgain) const {
    const std::string& target = d.target;
    std::string warning = d.warning;
    const int format = imaging::FormatFromPath(target);
    const imaging::Codec* row = imaging::CodecForId(format);
    const bool overSource = recipe_.output.overSources && imaging::SameFile(target, source);
    if (row) {
        // What the output cannot keep of its source is said, before the save changes it.
        const OutputLosses losses = LossesOf(image, *row, recipe_.output, d.variant ? d.variant->page : 0);
        if (overSource) {
            if (!image.DecodedWhole())
                return {source, target, FileReport::Outcome::SaveFailed,
                        "kept the source as it is: it was not read whole (" + image.LoadWarning() + ")"};
            if (!losses.all.empty()) {
                std::string lost;
                for (const std::string& loss : losses.all) lost += (lost.empty() ? "" : "; ") + loss;
                return {source, target, FileReport::Outcome::SaveFailed,
                        "kept the source as it is: the output would lose " + lost};
            }
        }
        for (const std::string& loss : losses.told) warning += (warning.empty() ? "" : "; ") + loss;
    }
    // Colours: kept in their profile where the format holds one, else (or when asked)
    // converted to sRGB, so that they look right wherever the file is shown.
    if (!image.IccProfile().empty() && (recipe_.output.toSrgb || !row || !row->holdsIcc)) {
        image.PixelsChanged();
        if (!image.ConvertToSrgb()) return {source, target, FileReport::Outcome::StepFailed, image.LastError()};
    }
    AdaptDepthForOutput(format, image);
    image.SetMetadataMode(recipe_.output.metadata);
    image.SetCopyrightAndArtist(recipe_.output.copyright, recipe_.output.artist);
    imaging::WriteOutcome outcome;
    std::string refused;
    auto save = [&] {
        if (!overSource) return image.SaveAs(target, d.rules, &outcome);
        imaging::WriteOutcome kept;
        refused = SaveOverSource(image, source, d.rules, outcome, [&] { return image.SaveAs(target, d.rules, &kept); });
        return refused.empty();
    };
    bool saved = save();
    while (!saved && RefusedByRules(outcome)) {
        std::string skipped;
        if (!commit.Reconsider(target, outcome.result, d.rules, skipped))
            return {source, target, FileReport::Outcome::Skipped, skipped};
        // A picture that comes row by row gave its rows to the refused file: the caller reads
        // it again.
        if (image.Streamed()) {
            if (readAgain) *readAgain = true;
            return {source, target, FileReport::Outcome::SaveFailed, outcome.error};
        }
        saved = save();
    }
    if (!saved) return {source, target, FileReport::Outcome::SaveFailed, overSource ? refused : image.LastError()};
    if (!image.SaveWarning().empty()) warning += (warning.empty() ? "" : "; ") + image.SaveWarning();
    if (!outcome.notice.empty()) warning += (warning.empty() ? "" : "; ") + outcome.notice;
    commit.Publish(image, source, target, warning);
    return {source, target, FileReport::Outcome::Written, {}, warning};
}

std::string SaveOverSource(CPathImage& image, const std::string& source, const imaging::WriteRules& rules,
                           imaging::WriteOutcome& out, const std::function<bool()>& save) {
    out = {};
    // The new file is made in memory and looked at before it replaces anything.
    std::vector<uint8_t> bytes;
    image.KeepSavedBytes(&bytes);
    const bool saved = save();
    image.KeepSavedBytes(nullptr);
    if (!saved) return image.LastError().empty() ? std::string("the file could not be made") : image.LastError();
    imaging::FileBytes old;
    std::string error;
    if (!old.Open(source, error)) return "kept the source as it is: it could not be read again (" + error + ")";
    if (const unsigned lost = MetadataKinds(old.Bytes()) & ~MetadataKinds(bytes))
        return "kept the source as it is: the output would lose its " + MetadataNames(lost);
    // Last of all, so that a file changed meanwhile (still being copied in, edited elsewhere)
    // is seen as late as can be before it would be replaced.
    if (image.SourceChanged(source)) return "kept the source as it is: it changed on disk after it was read";
    out = imaging::SafeWrite(source, bytes, rules);
    return out.result == imaging::WriteResult::Written ? std::string() : out.error;
}

ResizeOptions VariantSizing(const Recipe& recipe, const OutputVariant& variant) {
    // The size rules of the chain's own size step, where it has one (its filter, shrink
    // only), with this output's long edge.
    ResizeOptions size;
    if (const Step* step = recipe.Find(ResizeStep::kType)) size = *step->Sizing();
    size.fill = false;
    size.byLongEdge = true;
    // The long edge alone: a percentage or the short edge would come before it.
    size.percent = 0;
    size.byShortEdge = false;
    size.byWidth = size.byHeight = false;
    size.width = variant.longEdge;
    return size;
}

void AdaptDepthForOutput(int formatId, CPathImage& image) {
    const imaging::Codec* row = imaging::CodecForId(formatId);
    if (!row || !image.IsValid()) return;
    const bool frames = !image.MoreFrames().empty();
    bool same = AdaptPicture(*row, image, frames);
    for (auto& frame : image.MoreFrames()) same = AdaptPicture(*row, *frame, frames) && same;
    if (!same) image.PixelsChanged();
}
