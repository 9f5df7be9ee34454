// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/console.h"

#include "cli/optionvalues.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

TerminalLook LookOfStandardError() {
    TerminalLook look;
    look.terminal = ::isatty(STDERR_FILENO) == 1;
    const char* term = std::getenv("TERM");
    // NO_COLOR counts whenever it is set, even empty: a user who set it at all asked for no
    // escape codes, and drawing the progress without them costs nothing.
    look.escapes = look.terminal && term && *term && std::strcmp(term, "dumb") != 0 && !std::getenv("NO_COLOR");
    winsize size {};
    if (look.terminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) look.columns = size.ws_col;
    return look;
}

namespace {

/// The end of `text` in at most `room` bytes, not starting inside a UTF-8 sequence.
std::string Tail(const std::string& text, size_t room) {
    if (text.size() <= room) return text;
    if (room <= 3) return std::string(room, '.');
    size_t from = text.size() - (room - 3);
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    return "..." + text.substr(from);
}

} // namespace

std::string ProgressText(const TerminalLook& look, int number, int count, const std::string& name, size_t& shown) {
    const int width = 30;
    const int filled = count > 0 ? number * width / count : width;
    std::string line = "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '-') + "] " +
                       std::to_string(number) + " / " + std::to_string(count) + "  ";
    // One column short of the width: a line that fills it would wrap on some terminals, and
    // the carriage return would then go back to the second row only.
    const size_t room = look.columns > 1 ? size_t(look.columns - 1) : 1;
    if (line.size() > room) line.resize(room);
    line += Tail(Printable(name), room - line.size());
    std::string out = "\r";
    if (look.escapes) {
        out += "\033[K" + line;
    } else {
        out += line;
        if (shown > line.size()) out += std::string(shown - line.size(), ' ');
    }
    // What the next line must wipe: the blanks after this one are blank already.
    shown = line.size();
    return out;
}

Console::Console(bool quiet, const TerminalLook& look) : progress_(!quiet && look.terminal), look_(look) {}

void Console::File(int number, int count, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    number_ = number;
    count_ = count;
    name_ = path;
    if (progress_ && !paused_) DrawLocked();
}

void Console::Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused_) {
        held_.push_back(line);
        return;
    }
    WipeLocked();
    std::fprintf(stderr, "%s\n", line.c_str());
    if (progress_ && count_ > 0) DrawLocked();
    std::fflush(stderr);
}

void Console::EndLine() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_ > 0) std::fputc('\n', stderr);
    shown_ = 0;
    std::fflush(stderr);
}

void Console::Pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    WipeLocked();
    paused_ = true;
    std::fflush(stderr);
}

void Console::Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
    for (const std::string& line : held_) std::fprintf(stderr, "%s\n", line.c_str());
    held_.clear();
    if (progress_ && count_ > 0) DrawLocked();
    std::fflush(stderr);
}

void Console::DrawLocked() {
    std::fputs(ProgressText(look_, number_, count_, name_, shown_).c_str(), stderr);
    std::fflush(stderr);
}

void Console::WipeLocked() {
    if (shown_ == 0) return;
    if (look_.escapes) std::fputs("\r\033[K", stderr);
    else std::fprintf(stderr, "\r%s\r", std::string(shown_, ' ').c_str());
    shown_ = 0;
}
