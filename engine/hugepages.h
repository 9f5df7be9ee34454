// Large pictures on huge pages: how the programs start.
#pragma once

/// Starts the program again, at once and with the same arguments, with glibc told to ask the
/// kernel for huge pages for its large blocks, where the kernel gives them only on request.
/// Call it first thing in main(), before any thread or window. Returns (and the program runs
/// on as it is) when that is already so, cannot be so, or the new start fails.
void RestartWithHugePages(char** argv);
