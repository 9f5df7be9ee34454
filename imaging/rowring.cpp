// SPDX-License-Identifier: GPL-3.0-or-later
#include "rowring.h"

#include <algorithm>
#include <chrono>

namespace imaging {

// Passes rows from a decoding thread to an encoding thread through a ring of slots, under one
// mutex and one condition variable. The first ProducerRow call fills the header and allocates the
// slots; each row then goes through ProducerRow, Produced and ConsumerRow in turn. Finish settles
// whether the rows were the whole picture, and the last row is held back until then. Broken and
// abandoned are never cleared, and either one makes both row calls return scratch memory instead
// of waiting.
uint8_t* RowRing::Scratch(std::vector<uint8_t>& row) {
    if (row.size() < std::max<size_t>(stride_, 1)) row.assign(std::max<size_t>(stride_, 1), 0);
    return row.data();
}

uint8_t* RowRing::ProducerRow(int y, const Image& producer) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!started_) {
        header_.width = producer.Width();
        header_.height = producer.Height();
        header_.bpp = producer.Bpp();
        header_.alpha = producer.HasAlpha();
        header_.xDpi = producer.XDpi();
        header_.yDpi = producer.YDpi();
        header_.orientation = producer.Orientation();
        header_.formatId = producer.FormatId();
        header_.palette = producer.Palette();
        header_.icc = producer.IccProfile();
        header_.exif = producer.Exif();
        header_.xmp = producer.Xmp();
        header_.iptc = producer.Iptc();
        header_.warning = producer.Warning();
        header_.sourceBits = producer.SourceBits();
        header_.sourceCmyk = producer.SourceCmyk();
        header_.damaged = !producer.DecodedWhole();
        stride_ = producer.Stride();
        try {
            storage_.assign(stride_ * size_t(slots_), 0);
        } catch (const std::bad_alloc&) {
            broken_ = true;
        }
        started_ = true;
        changed_.notify_all();
    }
    if (y != produced_) broken_ = true;
    // Keeps the writer off the row the consumer still holds: with 4 slots and row 3 held, rows up
    // to 6 may be written, while row 7 would land in slot 3 again and has to wait.
    changed_.wait(lock, [&] { return broken_ || abandoned_ || y < consumed_ + slots_; });
    if (broken_ || abandoned_) return Scratch(producerScratch_);
    return Slot(y);
}

bool RowRing::Produced(int y) {
    std::lock_guard<std::mutex> lock(lock_);
    if (y == produced_) ++produced_;
    else broken_ = true;
    changed_.notify_all();
    return !broken_ && !abandoned_;
}

void RowRing::Finish(bool ok, const Image& producer) {
    std::lock_guard<std::mutex> lock(lock_);
    ended_ = true;
    // A note that only the end of the file gave (a damaged tail) or a picture that stopped
    // short means the rows were not the whole story: the caller reads the file again whole.
    ok_ = ok && started_ && produced_ == header_.height && producer.Warning() == header_.warning &&
          producer.Orientation() == header_.orientation;
    // A decoder that ends before its first row leaves the ring unbroken; ended_ alone tells
    // WaitHeader.
    if (started_ && !ok_) broken_ = true;
    changed_.notify_all();
}

RowRing::Wait RowRing::WaitHeader(int ms) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return started_ || ended_; });
    // A decoder that failed before its first row (or whose slots could not be had) gave no
    // usable header.
    if (started_ && !broken_) return Wait::Header;
    return ended_ || broken_ ? Wait::Ended : Wait::Timeout;
}

const uint8_t* RowRing::ConsumerRow(int y) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!started_ || y != reading_ + 1) broken_ = true;
    if (broken_) {
        changed_.notify_all();
        return Scratch(consumerScratch_);
    }
    reading_ = y;
    // Asking for row y gives back the rows before it, so a producer waiting for a slot can go on
    // before this call waits itself.
    consumed_ = y;
    changed_.notify_all();
    const bool last = y == header_.height - 1;
    // The last row waits for Finish even when it is already written, since ok_ is not known
    // before.
    changed_.wait(lock, [&] { return broken_ || abandoned_ || ended_ || (!last && produced_ > y); });
    if (!broken_ && last && !ok_) broken_ = true;
    if (broken_ || abandoned_ || produced_ <= y) {
        broken_ = true;
        changed_.notify_all();
        return Scratch(consumerScratch_);
    }
    return Slot(y);
}

void RowRing::Abandon() {
    std::lock_guard<std::mutex> lock(lock_);
    abandoned_ = true;
    changed_.notify_all();
}

bool RowRing::Broken() const {
    std::lock_guard<std::mutex> lock(lock_);
    return broken_;
}

bool RowRing::Complete() const {
    std::lock_guard<std::mutex> lock(lock_);
    // ConsumerRow breaks the ring on a skipped or repeated row, so holding the last one proves
    // that all were read.
    return ended_ && ok_ && !broken_ && reading_ == header_.height - 1;
}

} // namespace imaging
