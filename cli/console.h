// SPDX-License-Identifier: GPL-3.0-or-later
// The batch's lines on standard error while it runs: the progress line (on a terminal only),
// the lines said about files as they finish, and the pause while a question is asked.
#pragma once

#include <deque>
#include <mutex>
#include <string>

/// How standard error may be drawn on.
struct TerminalLook {
    bool terminal = false; ///< standard error is a terminal: a progress line may be redrawn
    bool escapes = false;  ///< escape codes are welcome there (not TERM=dumb, no NO_COLOR)
    int columns = 80;      ///< the terminal's width
};

/// What standard error is, and what the environment allows on it: escape codes only on a
/// terminal whose TERM is set and not "dumb", and only while NO_COLOR is unset.
TerminalLook LookOfStandardError();

/// The progress line as drawn over the line before it: `shown` characters of the last one
/// are wiped first (by an escape code when `look` allows, else by blanks).
std::string ProgressText(const TerminalLook& look, int number, int count, const std::string& name, size_t& shown);

/// Standard error shared by the worker threads and the question asked on the terminal. Every
/// call may come from any thread.
class Console {
public:
    /// `quiet`: no progress line.
    Console(bool quiet, const TerminalLook& look);

    /// The progress: `number` of `count` files done, the last being `path`.
    void File(int number, int count, const std::string& path);
    /// A whole line of its own (without its newline), above the progress line; kept back while
    /// a question is asked, so that the question stays as it was written.
    void Say(const std::string& line);
    /// Ends the progress line, leaving it shown.
    void EndLine();
    /// Before a question on the terminal: the progress line is wiped and nothing is drawn until
    /// Resume, so the question and its answer stay readable while the other files go on.
    void Pause();
    /// After the answer: the lines kept back, then the progress line as it stands now.
    void Resume();

private:
    void DrawLocked();
    void WipeLocked();

    const bool progress_;
    const TerminalLook look_;
    std::mutex mutex_;
    bool paused_ = false;
    size_t shown_ = 0; ///< characters of the progress line on the screen now; 0 for none
    int number_ = 0, count_ = 0;
    std::string name_;
    std::deque<std::string> held_;
};
