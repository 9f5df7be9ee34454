// The words the shell's completion offers, asked of the program at completion time
// (lumenstack-batch --complete-values WHAT) so that they always match the format table and
// the option tables.
#pragma once

#include <optional>
#include <string>
#include <vector>

/// `what` is "commands" (the command words), "options" (every option of the batch commands;
/// one that takes a value ends with '='), or an option's name (its value words; none for a
/// free value). nullopt for anything else.
std::optional<std::vector<std::string>> CompletionWords(const std::string& what);
