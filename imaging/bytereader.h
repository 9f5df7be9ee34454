// SPDX-License-Identifier: GPL-3.0-or-later
// Bounds-checked reading of little- and big-endian fields from a byte span, for the codecs
// that parse their formats themselves. A read past the end sets the failure flag and yields 0
// instead of touching memory outside the span.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace imaging {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    size_t Size() const { return data_.size(); }
    size_t Pos() const { return pos_; }
    size_t Remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }
    bool Failed() const { return failed_; }
    bool AtEnd() const { return pos_ >= data_.size(); }

    /// Moves to an absolute offset; an offset past the end fails.
    bool Seek(size_t pos) {
        if (pos > data_.size()) return Fail();
        pos_ = pos;
        return true;
    }
    bool Skip(size_t n) {
        if (n > Remaining()) return Fail();
        pos_ += n;
        return true;
    }

    uint8_t U8() {
        if (Remaining() < 1) return Fail(), 0;
        return data_[pos_++];
    }
    uint16_t U16LE() {
        if (Remaining() < 2) return Fail(), 0;
        uint16_t v = uint16_t(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    uint16_t U16BE() {
        if (Remaining() < 2) return Fail(), 0;
        uint16_t v = uint16_t((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t U32LE() {
        if (Remaining() < 4) return Fail(), 0;
        uint32_t v = uint32_t(data_[pos_]) | (uint32_t(data_[pos_ + 1]) << 8) |
                     (uint32_t(data_[pos_ + 2]) << 16) | (uint32_t(data_[pos_ + 3]) << 24);
        pos_ += 4;
        return v;
    }
    uint32_t U32BE() {
        if (Remaining() < 4) return Fail(), 0;
        uint32_t v = (uint32_t(data_[pos_]) << 24) | (uint32_t(data_[pos_ + 1]) << 16) |
                     (uint32_t(data_[pos_ + 2]) << 8) | uint32_t(data_[pos_ + 3]);
        pos_ += 4;
        return v;
    }
    int32_t I32LE() { return int32_t(U32LE()); }
    int32_t I32BE() { return int32_t(U32BE()); }
    int16_t I16LE() { return int16_t(U16LE()); }
    int16_t I16BE() { return int16_t(U16BE()); }

    /// Copies n bytes out; fails (copying nothing) when fewer remain.
    bool Read(void* out, size_t n) {
        if (n > Remaining()) return Fail();
        if (n) std::memcpy(out, data_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    /// A view of the next n bytes, advancing past them; empty and failed when fewer remain.
    std::span<const uint8_t> Take(size_t n) {
        if (n > Remaining()) return Fail(), std::span<const uint8_t>{};
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    std::span<const uint8_t> Rest() const {
        return pos_ <= data_.size() ? data_.subspan(pos_) : std::span<const uint8_t>{};
    }

private:
    bool Fail() {
        failed_ = true;
        return false;
    }
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool failed_ = false;
};

/// Little helpers for writers.
inline void PutU8(std::vector<uint8_t>& o, uint32_t v) { o.push_back(uint8_t(v)); }
inline void PutU16LE(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
inline void PutU32LE(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}
inline void PutU16BE(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}
inline void PutU32BE(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 3; i >= 0; --i) o.push_back(uint8_t(v >> (8 * i)));
}

} // namespace imaging
