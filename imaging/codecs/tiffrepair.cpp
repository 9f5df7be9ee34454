// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiffrepair.h"

#include <algorithm>
#include <set>

namespace imaging::tiffrepair {

namespace {

// Walks the directories of a TIFF or BigTIFF file on its own, before or beside libtiff, and works
// out byte patches that make a page readable. The input is left untouched: BitsPerSamplePatches
// and CompressionPatch return replacement bytes with their file offsets, and ApplyPatches lays
// them over each block as it is read. Both finders go through Reader, which handles the byte order
// and the bounds.
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kShort = 3, kLong = 4;

// Bounds-checked reads in the file's byte order.
class Reader {
  public:
    Reader(ByteSpan d, bool big) : d_(d), big_(big) {}
    // Compares by subtraction, since at + n could wrap with offsets taken from the file.
    bool Has(uint64_t at, uint64_t n) const { return at <= d_.size() && n <= d_.size() - at; }
    // Out of range gives 0, which the directory walks take as the end of the chain. Bytes 01 02
    // read as 0x0102 in a big-endian file and 0x0201 in a little-endian one.
    uint64_t Get(uint64_t at, int n) const {
        if (!Has(at, uint64_t(n))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint64_t byte = d_[size_t(at) + size_t(big_ ? i : n - 1 - i)];
            v = (v << 8) | byte;
        }
        return v;
    }
    void Put(std::vector<uint8_t>& out, uint64_t v, int n) const {
        for (int i = 0; i < n; ++i) {
            const int shift = 8 * (big_ ? n - 1 - i : i);
            out.push_back(uint8_t(v >> shift));
        }
    }

  private:
    ByteSpan d_;
    bool big_;
};

struct Entry {
    // Stays 0 while the tag has not been found; no entry can start there, inside the file header.
    uint64_t at = 0; // offset of the entry
    uint16_t type = 0;
    uint64_t count = 0;
    uint64_t valueAt = 0; // where the values are: inside the entry or at its offset
};

} // namespace

std::vector<Patch> BitsPerSamplePatches(ByteSpan data, int maxPages, std::string& note) {
    std::vector<Patch> patches;
    note.clear();
    if (data.size() < 8) return patches;
    const bool big = data[0] == 'M';
    if ((data[0] != 'I' && data[0] != 'M') || data[1] != data[0]) return patches;
    const Reader in(data, big);
    const uint64_t version = in.Get(2, 2);
    if (version != 42 && version != 43) return patches;
    const bool bigTiff = version == 43;
    const int countSize = bigTiff ? 8 : 2, fieldSize = bigTiff ? 8 : 4,
              entrySize = bigTiff ? 20 : 12;
    uint64_t ifd = bigTiff ? in.Get(8, 8) : in.Get(4, 4);
    std::set<uint64_t> seen;
    // A directory offset met before ends the walk, so a chain that loops back cannot be followed
    // again.
    for (int page = 0; page < maxPages && ifd != 0 && seen.insert(ifd).second; ++page) {
        const uint64_t entries = in.Get(ifd, countSize);
        const uint64_t first = ifd + uint64_t(countSize);
        // The extra fieldSize covers the link to the next directory, which follows the last entry.
        if (entries > 4096 || !in.Has(first, entries * uint64_t(entrySize) + uint64_t(fieldSize)))
            break;
        Entry bits, samples;
        for (uint64_t i = 0; i < entries; ++i) {
            const uint64_t at = first + i * uint64_t(entrySize);
            const uint64_t tag = in.Get(at, 2);
            if (tag != kBitsPerSample && tag != kSamplesPerPixel) continue;
            Entry e;
            e.at = at;
            e.type = uint16_t(in.Get(at + 2, 2));
            e.count = in.Get(at + 4, fieldSize);
            const uint64_t valueField = at + 4 + uint64_t(fieldSize);
            const uint64_t width = e.type == kShort ? 2 : e.type == kLong ? 4 : 0;
            // Three shorts take 6 bytes: too many for the 4-byte field of a classic file, so the
            // field holds their offset, but they fit within BigTIFF's 8.
            e.valueAt =
                e.count * width <= uint64_t(fieldSize) ? valueField : in.Get(valueField, fieldSize);
            (tag == kBitsPerSample ? bits : samples) = e;
        }
        // Advanced before the checks below, so that each continue moves on to the next page.
        ifd = in.Get(first + entries * uint64_t(entrySize), fieldSize);

        const uint64_t bitsWidth = bits.type == kShort ? 2 : bits.type == kLong ? 4 : 0;
        const uint64_t spp =
            samples.at && samples.count == 1 && (samples.type == kShort || samples.type == kLong)
                ? in.Get(samples.valueAt, samples.type == kShort ? 2 : 4)
                : 1;
        // Only a list that is too short for the samples is replaced, such as 3 values for 4
        // samples; a single value or a full list is left alone.
        if (!bits.at || !bitsWidth || bits.count <= 1 || bits.count >= spp) continue;
        if (!in.Has(bits.valueAt, bits.count * bitsWidth)) continue;
        const uint64_t value = in.Get(bits.valueAt, int(bitsWidth));
        // The listed values must all be equal and fit a short, otherwise there is no one depth to
        // give the remaining samples.
        bool agree = value > 0 && value <= 0xFFFF;
        for (uint64_t i = 1; i < bits.count && agree; ++i)
            agree = in.Get(bits.valueAt + i * bitsWidth, int(bitsWidth)) == value;
        if (!agree) continue;
        // Type, count and value of the entry: one short, for every sample.
        Patch patch;
        // Starts after the 2-byte tag, which stays as it is.
        patch.offset = bits.at + 2;
        in.Put(patch.bytes, kShort, 2);
        in.Put(patch.bytes, 1, fieldSize);
        in.Put(patch.bytes, value, 2);
        // Pads the value field with zeros to its full width, so no old offset bytes remain: 2 + 4
        // + 4 = 10 bytes in a classic file, 2 + 8 + 8 = 18 in BigTIFF.
        patch.bytes.resize(patch.bytes.size() + size_t(fieldSize) - 2, 0);
        patches.push_back(std::move(patch));
        // The note describes the first patched page only, however many are patched.
        if (note.empty())
            note = "the BitsPerSample field lists " + std::to_string(bits.count) + " values for " +
                   std::to_string(spp) + " samples; all taken as " + std::to_string(value) +
                   " bits";
    }
    return patches;
}

// Finds the Compression value of the page, counted from 0, and returns a patch for its two bytes.
// An offset of 0 means there is nothing to patch.
Patch CompressionPatch(ByteSpan data, int page, uint16_t compression) {
    constexpr uint16_t kCompression = 259;
    Patch patch;
    if (data.size() < 8 || (data[0] != 'I' && data[0] != 'M') || data[1] != data[0]) return patch;
    const bool big = data[0] == 'M';
    const Reader in(data, big);
    const uint64_t version = in.Get(2, 2);
    if (version != 42 && version != 43) return patch;
    const bool bigTiff = version == 43;
    const int countSize = bigTiff ? 8 : 2, fieldSize = bigTiff ? 8 : 4, entrySize = bigTiff ? 20 : 12;
    uint64_t ifd = bigTiff ? in.Get(8, 8) : in.Get(4, 4);
    std::set<uint64_t> seen;
    // Follows one link per page skipped; page 0 uses the header's link directly.
    for (int i = 0; i < page && ifd != 0 && seen.insert(ifd).second; ++i) {
        const uint64_t entries = in.Get(ifd, countSize);
        if (entries > 4096) return patch;
        ifd = in.Get(ifd + uint64_t(countSize) + entries * uint64_t(entrySize), fieldSize);
    }
    if (ifd == 0) return patch;
    const uint64_t entries = in.Get(ifd, countSize);
    const uint64_t first = ifd + uint64_t(countSize);
    if (entries > 4096 || !in.Has(first, entries * uint64_t(entrySize))) return patch;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t at = first + i * uint64_t(entrySize);
        if (in.Get(at, 2) != kCompression || in.Get(at + 2, 2) != kShort || in.Get(at + 4, fieldSize) != 1) continue;
        patch.offset = at + 4 + uint64_t(fieldSize);
        in.Put(patch.bytes, compression, 2);
        return patch;
    }
    return patch;
}

void ApplyPatches(const std::vector<Patch>& patches, uint64_t offset, uint8_t* out, size_t count) {
    for (const Patch& p : patches) {
        // Only the overlap is copied, as a patch may straddle two reads: with 10 bytes at 110, a
        // read of 16 from 100 takes the first 6 and the read from 116 the other 4.
        const uint64_t from = std::max(offset, p.offset);
        const uint64_t to = std::min(offset + count, p.offset + p.bytes.size());
        for (uint64_t i = from; i < to; ++i)
            out[i - offset] = p.bytes[size_t(i - p.offset)];
    }
}

} // namespace imaging::tiffrepair
