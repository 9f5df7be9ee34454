// SPDX-License-Identifier: GPL-3.0-or-later
// The body of fuzz_lang (see langentry.h).
#include "langentry.h"

#include "app/langtable.h"

#include <utility>

namespace fuzzentry {

std::string ReplayLangFile(std::span<const uint8_t> bytes) {
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    // Lookups the program makes: numbered sections and keys, and the language title.
    for (const auto& [section, key] : {std::pair{"language", "title"}, {"100", "1"}, {"7", "12"}}) {
        QString text = FindLangText(data, section, key);
        if (text.size() > kMaxLangText)
            return std::string("[") + section + "] " + key + " is longer than the cut";
    }
    return {};
}

} // namespace fuzzentry
