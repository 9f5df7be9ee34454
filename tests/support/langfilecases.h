// SPDX-License-Identifier: GPL-3.0-or-later
// One table of language-file lookups, run against both readers of those files (the
// program's and the file-manager library's), so that the two cannot come to disagree.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// One lookup: content is the whole file byte for byte, while section and key are what the reader
// is asked for. Their case may differ from the file's, as in the row that finds [Language] through
// "language".
struct LangFileCase {
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    std::string expected; ///< UTF-8; empty when nothing is found
};

inline std::vector<LangFileCase> LangFileCases() {
    // Exactly the longest text that is kept: the row using it appends "yyy" and expects those
    // three to be dropped.
    const std::string cut(254, 'x');
    // An absent section, an absent key and an empty value all expect "". The last row shows that
    // the limit counts characters, not bytes: 253 x's and one Chinese character make 254, though
    // they take 256 bytes, and the next character is dropped whole.
    return {
        {"plain", "[1000]\n1001=Add\n", "1000", "1001", "Add"},
        {"missing section", "[2000]\n1001=Add\n", "1000", "1001", ""},
        {"missing key", "[1000]\n1002=Folder\n", "1000", "1001", ""},
        {"empty value", "[1000]\n1001=\n", "1000", "1001", ""},
        {"key of another section", "[1000]\n[2000]\n1001=Other\n", "1000", "1001", ""},
        {"blanks and CRLF", "[1000]\r\n  1001 =  Add images  \r\n", "1000", "1001", "Add images"},
        {"blanks inside the brackets, comments", "; comment\r\n[ 9000 ]\r\n; 9003=no\r\n 9003 = Größe ändern \r\n",
         "9000", "9003", "Größe ändern"},
        {"one pair of quotes removed", "[1000]\n1001=\" padded \"\n", "1000", "1001", " padded "},
        {"names ignore case", "[Language]\nTitle=English\n", "language", "title", "English"},
        {"first of two keys wins", "[1000]\n1001=one\n1001=two\n", "1000", "1001", "one"},
        {"comment line", "[1000]\n;1001=no\n1001=yes\n", "1000", "1001", "yes"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF[1000]\n1001=添加图片...\n", "1000", "1001", "添加图片..."},
        {"binary junk", "\x01\x02[1000\n\xFF\xFE=\n", "1000", "1001", ""},
        {"cut to 254 characters", "[9000]\n9003=" + cut + "yyy\n", "9000", "9003", cut},
        {"never cut inside a character", "[9000]\n9003=" + std::string(253, 'x') + "中文\n", "9000", "9003",
         std::string(253, 'x') + "中"},
    };
}

} // namespace testsupport
