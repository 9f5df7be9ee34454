// SPDX-License-Identifier: GPL-3.0-or-later
// What became of one listed file, and the answers to "the target exists: overwrite?".
#pragma once

#include <cstdint>
#include <string>

/// The user's answer to "the target exists: overwrite?". Skip for All skips this and every
/// later existing target and the batch goes on; Stop skips this one and ends the batch.
enum class OverwriteAnswer : int { None = -1, Yes = 0, YesForAll = 1, Skip = 2, SkipForAll = 3, Stop = 4 };

/// What became of one listed file, for front ends that tell the user which files did not
/// come out.
struct FileReport {
    enum class Outcome {
        Written,
        NotLoaded,
        Skipped,
        StepFailed, ///< read, but a step (size, rotation) could not be done: nothing written
        SaveFailed,
        Cancelled,
    };
    std::string source;
    std::string target; ///< empty when no output name was made
    Outcome outcome = Outcome::Written;
    std::string reason; ///< why it was not written; empty when written
    std::string warning; ///< what the user should know of a file that was written
    // Sizes and time, for reports that scripts read; -1 where not known (the file could not
    // be read or nothing was written).
    int64_t inputBytes = -1;
    int inputWidth = -1, inputHeight = -1; ///< the file's pixels as stored
    int64_t outputBytes = -1;
    int outputWidth = -1, outputHeight = -1;
    /// Decoding, steps and saving of this file. The next file is decoded meanwhile, so the
    /// sum over a batch may exceed its wall-clock time.
    int64_t milliseconds = 0;
    /// A planning run's word for what a run would do with the target: "write" (new),
    /// "overwrite", "ask" (the question would come), "skip", "stop" (the batch would end
    /// there); empty in a real run.
    std::string plan;
    /// The steps that changed the picture, in their order ("orient, resize"); in a planning
    /// run, those that would. Empty when none did.
    std::string chain;
    /// How the picture was read: "streamed" (its rows passed from the decoder to the encoder,
    /// never held whole), "shrink-on-load" (shrunk as its rows were decoded), "scaled decode 1/N"
    /// (decoded at a reduced scale), "lossless turn" (its code turned, nothing decoded), "whole",
    /// or "header" in a planning run; empty when it could not be read.
    std::string load;
};
