// SPDX-License-Identifier: GPL-3.0-or-later
// The per-file part of a batch: a listed file read as its recipe allows, its chain of steps
// run, and its output written, each result checked. Several files may be at it at once.
#pragma once

#include "engine/commit.h"
#include "engine/filereport.h"
#include "engine/loadplan.h"
#include "engine/recipe.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CPathImage;

/// What a report says of the source besides the outcome.
struct SourceFacts {
    int64_t bytes = -1;
    int width = -1, height = -1;
};

/// How a file went through its task, for a front end that tells it (lumenstack-batch -v): the
/// words of FileReport::load and FileReport::chain.
struct TaskTrace {
    std::string load;
    std::string steps;
};

class FileTask {
public:
    /// `wholePictures`: every picture is read whole (CImageJob::m_wholePictures).
    FileTask(const Recipe& recipe, bool dryRun, bool wholePictures = false);

    /// Reads a listed file into `image` as its recipe allows (row by row, shrunk as it is
    /// decoded, at a reduced scale, or whole), its times taken first; a plan reads its header
    /// only. False when it cannot be read (the image says why). `trace`, when given, learns how
    /// it was read.
    bool Load(CPathImage& image, const std::string& path, int index, TaskTrace* trace = nullptr) const;
    /// Runs the chain on a loaded picture: each step that changes it, in order, with a writer
    /// of true colour only given true colour after the turns upright. `threads` is what the
    /// picture may use. False when a step could not be done (the image says why).
    /// `beforeStep` is told of each step switched on (its place in the chain) and the picture it
    /// is given, before it runs. `trace`, when given, learns the steps that ran.
    bool RunSteps(CPathImage& image, int index, int threads,
                  const std::function<void(size_t, const CPathImage&)>& beforeStep = {},
                  TaskTrace* trace = nullptr) const;
    /// Writes the decided target: colours and depth as the format needs, the file, then the
    /// commit's publishing. A file whose rows could not make the output is read whole again.
    /// A target that appeared since the decision, or one write-protected, is asked about
    /// (OrderedCommit::Reconsider): skipped, or written on the user's yes.
    FileReport Write(CPathImage& image, const std::string& source, const Decision& decision, int threads,
                     OrderedCommit& commit) const;
    /// Decides where each output of a loaded file goes, in list order, into `decisions`; false
    /// when Stop ended the batch at one of them (the ones after are not decided).
    bool Decide(const CPathImage& image, const std::string& source, int index, int number, OrderedCommit& commit,
                std::vector<Decision>& decisions) const;
    /// Writes every decided output of a file and gives their reports (the others' reports as
    /// the decisions made them), in the decisions' order. One output is written from the
    /// picture itself; several each from a copy sized and converted for it.
    std::vector<FileReport> WriteAll(CPathImage& image, const std::string& source, std::vector<Decision>& decisions,
                                     int threads, OrderedCommit& commit) const;
    /// The names of the steps that would change a picture of this header, in their order, for
    /// a plan ("orient, resize, flip"): a turn upright only for a photo stored sideways.
    std::string ChainOf(const CPathImage& header, int index) const;
    /// Fills in the sizes and the time of a report.
    void CompleteReport(FileReport& report, const CPathImage& image, const SourceFacts& source,
                        int64_t milliseconds) const;

    /// How many files were written row by row, and how many pictures were shrunk as their rows
    /// were decoded.
    int RowByRowFiles() const { return rowByRow_; }
    int ShrunkRowByRow() const { return shrunkRowByRow_; }

private:
    /// Sets what of a file of several pictures a load reads: every frame or page where the
    /// outputs keep them, the page asked for.
    void AskForPictures(CPathImage& image) const;
    /// `mayTurn`: a JPEG the chain only turns may be turned without decoding.
    bool LoadPixels(CPathImage& image, const std::string& path, int index, bool mayStream, bool mayTurn = true,
                    TaskTrace* trace = nullptr) const;
    /// One output of several: the chain's result copied, given its long edge, and written.
    FileReport WriteVariant(const CPathImage& picture, const std::string& source, const Decision& decision,
                            int threads, OrderedCommit& commit) const;
    /// Writes a picture that is ready for its target. A write the decision's rules refused is
    /// put to the commit's questions and, where the user allows it, tried again with the rules
    /// widened (kept in `decision`); a picture that came row by row cannot be tried again from
    /// its rows, and sets `readAgain` instead.
    FileReport WriteDecided(CPathImage& image, const std::string& source, Decision& decision, OrderedCommit& commit,
                            bool* readAgain = nullptr) const;

    const Recipe& recipe_;
    const bool dryRun_;
    const bool wholePictures_;
    /// The naming pattern reads the photos' tags: each file's are read with it, side by side
    /// with the other files, not while the batch names the files in list order.
    const bool readsTags_;
    LoadPlanner planner_;
    mutable std::atomic<int> rowByRow_{0};
    mutable std::atomic<int> shrunkRowByRow_{0};
    /// Held by a streamed load until its first row (see LoadPixels).
    mutable std::mutex streamStarts_;
};

/// The size of a file in bytes; -1 when it cannot be had.
int64_t FileBytes(const std::string& path);

/// Writes over `source` what `save` makes (a save of `image`, whose bytes are kept rather than
/// written), once the new file keeps every kind of metadata the source held and the source is
/// still the file that was read (SetSourceStat), under `rules`: empty when written, else why
/// the source stays as it was, `out` telling a refusal by the rules (to be asked about) from
/// the others.
std::string SaveOverSource(CPathImage& image, const std::string& source, const imaging::WriteRules& rules,
                           imaging::WriteOutcome& out, const std::function<bool()>& save);

/// The size rules an output of another long edge (OutputVariant::longEdge) is made by: the
/// chain's size step's (its filter, shrink only) with that long edge.
ResizeOptions VariantSizing(const Recipe& recipe, const OutputVariant& variant);

/// The depth step: an image of a kind the format's writer does not take becomes one it does
/// (WriteKinds of its row): raised to 24 bits (JPEG, Sun raster, PNM from a palette),
/// quantised to 256 colours (GIF from true colour), or made gray (PGX); every frame or page.
void AdaptDepthForOutput(int formatId, CPathImage& image);
