// SPDX-License-Identifier: GPL-3.0-or-later
// Rows handed from a decoder to an encoder through a few rows of memory, so that a picture
// that is only converted never exists whole: one thread decodes into a producer image, another
// encodes from a consumer image, and both see the same rows through their Row() calls.
#pragma once

#include "image.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace imaging {

/// What the producer's decoder said of its picture before its first row, and at its end.
struct RowRingHeader {
    int width = 0, height = 0, bpp = 0;
    bool alpha = false;
    int xDpi = 0, yDpi = 0;
    int orientation = 1;
    ImageFormatId formatId = kFormatUnknown;
    std::vector<Rgba> palette;
    std::vector<uint8_t> icc, exif, xmp, iptc;
    std::string warning;
    int sourceBits = 8;
    bool sourceCmyk = false;
    bool damaged = false;
};

/// Where a decoder's rows go when its picture is not held whole (Image::AttachRowSink): the
/// decoder asks for each row before it writes it and hands it on once it is written.
class RowSink {
public:
    virtual ~RowSink() = default;
    /// The row the decoder writes next; the first call comes with the producer's header.
    virtual uint8_t* ProducerRow(int y, const Image& producer) = 0;
    /// Row `y` is complete; false when the decoder must stop.
    virtual bool Produced(int y) = 0;
};

class RowRing : public RowSink {
public:
    explicit RowRing(int rows) : slots_(rows > 1 ? rows : 2) {}

    // ---- the producer's side (the decoding thread) ----
    /// The row the decoder writes next; `header` is taken on the first call. A row out of turn
    /// (an interlaced file's second pass) breaks the ring, and a scratch row is given.
    uint8_t* ProducerRow(int y, const Image& producer) override;
    /// Row `y` is complete; false when the consumer has gone (the decoder must then stop).
    bool Produced(int y) override;
    /// The decoder has returned; `ok` and the final notes decide whether the rows were the
    /// whole picture.
    void Finish(bool ok, const Image& producer);

    // ---- the consumer's side ----
    /// Waits until the first row is on its way or the decoder has ended, at most `ms`
    /// milliseconds; true when the header is there.
    enum class Wait { Header, Ended, Timeout };
    Wait WaitHeader(int ms);
    const RowRingHeader& Header() const { return header_; }
    /// Row `y` as the decoder wrote it; rows must be read in order and once, the last only
    /// after the decoder has ended cleanly. Anything else breaks the ring: a scratch row is
    /// given, and Broken() tells the encoder to stop.
    const uint8_t* ConsumerRow(int y);
    /// The consumer stops early: a waiting producer wakes and its decoder stops.
    void Abandon();

    /// Rows were given out of turn, read twice, or the decoder failed or ended with notes its
    /// header did not have: what was encoded is not the picture.
    bool Broken() const;
    /// Every row was read once and the decoder ended as its header promised.
    bool Complete() const;

private:
    uint8_t* Slot(int y) { return storage_.data() + size_t(y % slots_) * stride_; }
    /// A row that goes nowhere, once the ring is broken or abandoned; each side has its own.
    uint8_t* Scratch(std::vector<uint8_t>& row);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    int slots_;
    size_t stride_ = 0;
    std::vector<uint8_t> storage_;
    std::vector<uint8_t> producerScratch_, consumerScratch_;
    RowRingHeader header_;
    bool started_ = false;  ///< the header is taken and the slots exist
    bool ended_ = false;    ///< the decoder has returned
    bool ok_ = false;       ///< it returned true with the header's notes
    bool broken_ = false;
    bool abandoned_ = false;
    int produced_ = 0;      ///< rows [0, produced_) are complete
    int consumed_ = 0;      ///< rows [0, consumed_) the consumer is done with
    int reading_ = -1;      ///< the row the consumer holds
};

} // namespace imaging
