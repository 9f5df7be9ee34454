// EMF reader: the records are walked and validated; drawing comes next.
#include "emf.h"

#include "../bytereader.h"

namespace imaging {

namespace {
constexpr uint32_t kEmfSignature = 0x464D4520; // " EMF"
constexpr int kMaxRecords = 200'000;
} // namespace

bool SniffEmf(ByteSpan data) {
    if (data.size() < 44) return false;
    ByteReader r(data);
    if (r.U32LE() != 1) return false;
    r.Seek(40);
    return r.U32LE() == kEmfSignature;
}

bool DecodeEmf(ByteSpan data, Image& image, const DecodeParams&) {
    size_t pos = 0;
    int records = 0;
    for (;;) {
        if (data.size() - pos < 8) return image.Fail("truncated file: no end record");
        ByteReader r(data.subspan(pos));
        const uint32_t type = r.U32LE(), size = r.U32LE();
        if (size < 8 || size % 4 != 0) return image.Fail("bad record size");
        if (size > data.size() - pos) return image.Fail("truncated file: a record runs past the end");
        pos += size;
        if (type == 14) break; // end record
        if (++records > kMaxRecords) return image.Fail("too many records");
    }
    return image.Fail("EMF records of this kind are not drawn");
}

} // namespace imaging
