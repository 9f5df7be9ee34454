// SPDX-License-Identifier: GPL-3.0-or-later
// The words the shell's completion offers, asked of the program at completion time
// (lumenstack-batch --complete-values WHAT [COMMAND...]) so that they always match the format
// table and the option tables.
#pragma once

#include <optional>
#include <string>
#include <vector>

/// `what` is "commands" (the command words), "options" (the options a command takes; one that
/// takes a value ends with '='), or an option's name (its value words; none for a free value).
/// For "options" (and an option's words, which a watch may take fewer of), `command` is the command line's words after the program up to the one
/// completed: its first word is the command ("resize", "watch"), and after "watch" the next
/// is the command it runs. No command, or a command not known (a watch of a preset), gives the
/// options of every step. nullopt for anything else.
std::optional<std::vector<std::string>> CompletionWords(const std::string& what,
                                                        const std::vector<std::string>& command = {});
