// SPDX-License-Identifier: GPL-3.0-or-later
#include "giflzw.h"

namespace imaging {

namespace {
constexpr int kTableSize = 4096; // 12-bit codes
}

GifLzw::GifLzw(std::span<const uint8_t> data, int minCodeSize)
    : data_(data), minCodeSize_(minCodeSize), clear_(1 << minCodeSize), endCode_(clear_ + 1) {
    for (int i = 0; i < clear_; ++i) {
        prefix_[i] = 0;
        suffix_[i] = uint8_t(i);
        first_[i] = uint8_t(i);
    }
    Reset();
}

void GifLzw::Reset() {
    next_ = clear_ + 2;
    width_ = minCodeSize_ + 1;
    previous_ = -1;
}

int GifLzw::NextCode() {
    while (bitCount_ < width_) {
        if (pos_ >= data_.size()) return -1;
        bits_ |= uint32_t(data_[pos_++]) << bitCount_;
        bitCount_ += 8;
    }
    const int code = int(bits_ & ((1u << width_) - 1));
    bits_ >>= width_;
    bitCount_ -= width_;
    return code;
}

size_t GifLzw::Read(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (pendingCount_ > 0) {
            out[done++] = pending_[--pendingCount_];
            continue;
        }
        if (end_ != End::None) break;
        const int code = NextCode();
        if (code < 0) {
            end_ = End::OutOfData;
            break;
        }
        if (code == clear_) {
            Reset();
            continue;
        }
        if (code == endCode_) {
            end_ = End::EndCode;
            break;
        }
        int string = code;
        if (previous_ < 0) {
            // After a clear only a pixel can come.
            if (code >= clear_) {
                end_ = End::BadCode;
                break;
            }
        } else if (code < next_) {
            if (next_ < kTableSize) {
                prefix_[next_] = uint16_t(previous_);
                suffix_[next_] = first_[code];
                first_[next_] = first_[previous_];
                ++next_;
            }
        } else if (code == next_ && next_ < kTableSize) {
            // The string being made: the previous one and its own first pixel.
            prefix_[next_] = uint16_t(previous_);
            suffix_[next_] = first_[previous_];
            first_[next_] = first_[previous_];
            ++next_;
        } else {
            end_ = End::BadCode;
            break;
        }
        // Codes widen as the table fills; a full table keeps 12-bit codes and takes no more
        // entries until a clear code comes, which need not come at all.
        if (next_ == (1 << width_) && width_ < 12) ++width_;
        previous_ = code;
        while (string >= clear_) {
            pending_[pendingCount_++] = suffix_[string];
            string = prefix_[string];
        }
        pending_[pendingCount_++] = uint8_t(string);
    }
    return done;
}

} // namespace imaging
