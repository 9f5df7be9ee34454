// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF reader's LZW decoder: codes of a picture's image data turned into palette indices, a
// few at a time, so a frame is read line by line. Ours rather than giflib's, whose decoder
// refuses a stream whose table fills without a clear code (every other decoder goes on with
// the full table) and cannot say how many pixels a damaged stream held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace imaging {

class GifLzw {
  public:
    /// Why Read gave fewer pixels than asked for.
    enum class End {
        None,      ///< it did not: more may follow
        EndCode,   ///< the stream's end code
        OutOfData, ///< the data ran out without an end code
        BadCode,   ///< a code that names no entry (past the next free one, or a first code
                   ///< that is not a pixel)
    };

    /// `data`: the image data's sub-blocks joined (without their length bytes); the minimum
    /// code size must be 2 to 11.
    GifLzw(std::span<const uint8_t> data, int minCodeSize);

    /// Writes up to `count` indices to `out`; returns how many it wrote.
    size_t Read(uint8_t* out, size_t count);
    End Ended() const { return end_; }

  private:
    int NextCode();
    void Reset();

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    uint32_t bits_ = 0;
    int bitCount_ = 0;
    const int minCodeSize_;
    const int clear_, endCode_;
    int next_ = 0, width_ = 0, previous_ = -1;
    End end_ = End::None;
    uint16_t prefix_[4096];
    uint8_t suffix_[4096];
    uint8_t first_[4096];
    uint8_t pending_[4097]; ///< the string being written, last pixel first
    int pendingCount_ = 0;
};

} // namespace imaging
