// Large pictures on huge pages: how the programs start.
#pragma once

/// Starts the program again, at once and with the same arguments, with glibc told to ask the
/// kernel for huge pages for its large blocks, where the kernel gives them only on request.
/// Call it before any thread or window is made, and before anything is done or printed that
/// the second start would do again. Returns (and the program runs on as it is) when that is
/// already so, cannot be so, or the new start fails.
void RestartWithHugePages(char** argv);
