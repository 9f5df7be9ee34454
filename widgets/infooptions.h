// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's --help and --version: answered on the terminal before any window
// system is touched, so they work without a display.
#pragma once

/// When the command line holds -h, --help or --version (before any "--"), prints the help or
/// the version to standard output, in the language the program's windows would speak, and
/// returns the exit status: 0, or 1 when standard output could not be written. Returns -1 when
/// the program is to start as usual. Makes no QApplication and writes no settings.
int AnswerInfoOption(int argc, char** argv);
