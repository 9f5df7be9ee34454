// libFuzzer target: the language-file lookup. Any bytes must give a text no longer than the
// cut, whatever the sections, keys, quotes and encodings hold.
#include "app/langtable.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // Lookups the program makes: numbered sections and keys, and the language title.
    for (const auto& [section, key] : {std::pair{"language", "title"}, {"100", "1"}, {"7", "12"}}) {
        QString text = FindLangText(bytes, section, key);
        if (text.size() > kMaxLangText) __builtin_trap();
    }
    return 0;
}
