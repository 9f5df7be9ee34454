#include "engine/filetask.h"

#include "engine/naming.h"
#include "engine/pathimage.h"
#include "engine/steps/resizestep.h"
#include "imaging/codec.h"
#include "imaging/fileio.h"
#include "imaging/formattable.h"
#include "imaging/rowring.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>

namespace {

/// Reads `path`'s header into `header`; the row of its format, or null when it is unreadable.
const imaging::Codec* ReadHeader(CPathImage& header, const std::string& path) {
    header.SetHeaderOnly(true);
    return header.Load(path) ? imaging::CodecForId(header.FormatId()) : nullptr;
}

/// The EXIF the picture carries, as a TIFF structure: a JPEG's APP1 segment, a camera RAW's
/// tags, or the block another reader kept; empty when there is none or it cannot be read.
std::vector<uint8_t> SourceExif(const CPathImage& image) {
    if (!image.Exif().empty()) return image.Exif();
    if (image.m_path.empty()) return {};
    imaging::FileBytes file;
    std::string error;
    // A JPEG's tags lie before its first scan: its first bytes are enough, as for a save.
    if (!file.OpenStart(image.m_path, imaging::kHeaderStartBytes, error)) return {};
    auto bytes = file.Bytes();
    const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    if (!file.Whole() && !(jpeg && ExifSegmentDecided(bytes))) {
        if (!file.Open(image.m_path, error)) return {};
        bytes = file.Bytes();
    }
    if (jpeg) {
        const auto segment = FindExifSegment(bytes);
        return segment.size() > 6 ? std::vector<uint8_t>(segment.begin() + 6, segment.end()) : std::vector<uint8_t>();
    }
    std::vector<uint8_t> payload;
    if (!imaging::kRawCodec.sniff(bytes) || !BuildExifPayload(bytes, 96, 96, false, payload, error) ||
        payload.size() <= 6)
        return {};
    return std::vector<uint8_t>(payload.begin() + 6, payload.end());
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
    const bool loaded = LoadPixels(image, path, index, !wholePictures_, true, trace);
    if (loaded) image.SetSourceTimes(times, dated);
    if (loaded && readsTags_) image.SetTags(ReadPhotoTags(path));
    return loaded;
}

bool FileTask::LoadPixels(CPathImage& image, const std::string& path, int index, bool mayStream, bool mayTurn,
                          TaskTrace* trace) const {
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
    const imaging::Codec* codec = ReadHeader(header, path);
    if (turn && codec && codec->turnLossless) {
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
    const int format = recipe_.output.FormatId();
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
        if (!exif) exif = SourceExif(image);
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
        if (!s.step->Apply(run, image)) return false;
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
    const std::vector<OutputVariant> variants = recipe_.output.Variants();
    const bool several = variants.size() > 1 || variants[0].longEdge > 0;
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
    if (!copy.CopyFrom(picture)) return {source, d.target, FileReport::Outcome::StepFailed, copy.LastError()};
    if (picture.Aborted()) copy.SetAbort(true);
    if (d.variant->longEdge > 0) {
        const ResizeOptions size = VariantSizing(recipe_, *d.variant);
        const SizePlan plan = PlanSizeStep(size, copy.Width(), copy.Height());
        if (plan.resamples) {
            copy.PixelsChanged();
            if (!copy.Resample(plan.size.width, plan.size.height, size.Method(), threads))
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
        imaging::WriteOutcome outcome;
        bool turned = image.TurnedSave(d.target, why, writeFailed, d.rules, &outcome);
        while (!turned && RefusedByRules(outcome)) {
            std::string skipped;
            if (!commit.Reconsider(d.target, outcome.result, d.rules, skipped))
                return {source, d.target, FileReport::Outcome::Skipped, skipped};
            turned = image.TurnedSave(d.target, why, writeFailed, d.rules, &outcome);
        }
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
    // Colours: kept in their profile where the format holds one, else (or when asked)
    // converted to sRGB, so that they look right wherever the file is shown.
    const imaging::Codec* row = imaging::CodecForId(format);
    if (!image.IccProfile().empty() && (recipe_.output.toSrgb || !row || !row->holdsIcc)) {
        image.PixelsChanged();
        if (!image.ConvertToSrgb()) return {source, target, FileReport::Outcome::StepFailed, image.LastError()};
    }
    AdaptDepthForOutput(format, image);
    image.SetMetadataMode(recipe_.output.metadata);
    imaging::WriteOutcome outcome;
    bool saved = image.SaveAs(target, d.rules, &outcome);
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
        saved = image.SaveAs(target, d.rules, &outcome);
    }
    if (!saved) return {source, target, FileReport::Outcome::SaveFailed, image.LastError()};
    if (!image.SaveWarning().empty()) warning += (warning.empty() ? "" : "; ") + image.SaveWarning();
    if (!outcome.notice.empty()) warning += (warning.empty() ? "" : "; ") + outcome.notice;
    commit.Publish(image, source, target, warning);
    return {source, target, FileReport::Outcome::Written, {}, warning};
}

ResizeOptions VariantSizing(const Recipe& recipe, const OutputVariant& variant) {
    // The size rules of the chain's own size step, where it has one (its filter, shrink
    // only), with this output's long edge.
    ResizeOptions size;
    if (const Step* step = recipe.Find(ResizeStep::kType)) size = *step->Sizing();
    size.fill = false;
    size.byLongEdge = true;
    size.byWidth = size.byHeight = false;
    size.width = variant.longEdge;
    return size;
}

void AdaptDepthForOutput(int formatId, CPathImage& image) {
    const imaging::Codec* row = imaging::CodecForId(formatId);
    if (!row || !image.IsValid()) return;
    const unsigned kind = !image.IsPaletted()    ? imaging::kWritesRgb
                          : image.IsGrayScale() ? imaging::kWritesGray
                                                : imaging::kWritesPalette;
    if (row->writes & kind) return;
    if (kind == imaging::kWritesGray && (row->writes & imaging::kWritesPalette)) return; // a gray ramp is a palette
    // Widening to true colour keeps every pixel's colour; the other ways change them.
    if (row->writes & imaging::kWritesRgb) {
        image.IncreaseBpp24();
        return;
    }
    image.PixelsChanged();
    if (row->writes & imaging::kWritesPalette) {
        std::vector<imaging::Rgba> palette(256, imaging::Rgba{0, 0, 0, 0});
        imaging::OctreeQuantize(image, 256, 7, palette);
        for (auto& entry : palette) entry.a = 255;
        image.DecreaseBpp8(palette);
    } else if (row->writes & imaging::kWritesGray) {
        image.ConvertToGray();
    }
}
