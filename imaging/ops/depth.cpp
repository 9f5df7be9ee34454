// SPDX-License-Identifier: GPL-3.0-or-later
// Colour depth changes (palette to RGB and back) and the octree colour quantiser.
#include "imaging/hugepages.h"
#include "imaging/image.h"
#include "imaging/limits.h"
#include "imaging/ops/palettematch.h"

#include <algorithm>
#include <new>

namespace imaging {

bool Image::IncreaseBpp24() {
    if (!IsValid()) return Fail("no image");
    if (bpp_ == 48) return ReduceTo8();
    if (bpp_ == 24) return true;
    std::string why = CheckImageSize(width_, height_, 3);
    if (!why.empty()) return Fail(why);

    // Palette transparency (GIF, PNG tRNS) would be lost in plain RGB, so it moves into the
    // alpha plane, combined with any alpha plane the image already has.
    std::array<Rgba, 256> pal{};
    bool paletteAlpha = false;
    for (size_t i = 0; i < 256; ++i) {
        pal[i] = i < palette_.size() ? palette_[i] : Rgba{0, 0, 0, 255};
        if (pal[i].a != 255) paletteAlpha = true;
    }
    std::vector<uint8_t> rgb, alpha;
    try {
        ReserveAdvised(rgb, size_t(width_) * size_t(height_) * 3);
        rgb.resize(size_t(width_) * size_t(height_) * 3);
        if (paletteAlpha || HasAlpha()) {
            if (HasAlpha())
                alpha = alpha_;
            else
                alpha.assign(size_t(width_) * size_t(height_), 255);
        }
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    for (int y = 0; y < height_; ++y) {
        const uint8_t* s = Row(y);
        uint8_t* d = rgb.data() + size_t(y) * size_t(width_) * 3;
        for (int x = 0; x < width_; ++x) {
            const Rgba& c = pal[s[x]];
            d[3 * x] = c.r, d[3 * x + 1] = c.g, d[3 * x + 2] = c.b;
        }
        if (paletteAlpha) {
            uint8_t* a = alpha.data() + size_t(y) * size_t(width_);
            for (int x = 0; x < width_; ++x) a[x] = uint8_t(a[x] * pal[s[x]].a / 255);
        }
        if (!ReportRow(y, height_)) return Fail("cancelled"); // the image stays as it was
    }
    pixels_ = std::move(rgb);
    alpha_ = std::move(alpha);
    palette_.clear();
    bpp_ = 24;
    return true;
}

bool Image::ConvertToGray() {
    if (!IsValid()) return Fail("no image");
    if (!ReduceTo8()) return false;
    if (IsGrayScale() && bpp_ == 8) return true;
    std::vector<uint8_t> gray;
    try {
        gray.resize(size_t(width_) * size_t(height_));
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    // ITU-R BT.601 luma, the weights other tools use for a gray version of a colour picture.
    auto luma = [](int r, int g, int b) { return uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000); };
    std::array<uint8_t, 256> fromIndex{};
    for (size_t i = 0; i < palette_.size() && i < 256; ++i)
        fromIndex[i] = luma(palette_[i].r, palette_[i].g, palette_[i].b);
    for (int y = 0; y < height_; ++y) {
        const uint8_t* s = Row(y);
        uint8_t* d = gray.data() + size_t(y) * size_t(width_);
        if (bpp_ == 24)
            for (int x = 0; x < width_; ++x) d[x] = luma(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
        else
            for (int x = 0; x < width_; ++x) d[x] = fromIndex[s[x]];
        if (!ReportRow(y, height_)) return Fail("cancelled"); // the image stays as it was
    }
    pixels_ = std::move(gray);
    bpp_ = 8;
    palette_.resize(256);
    for (int i = 0; i < 256; ++i) palette_[size_t(i)] = Rgba{uint8_t(i), uint8_t(i), uint8_t(i), 255};
    return true;
}

bool Image::DecreaseBpp8(const std::vector<Rgba>& palette) {
    if (!IsValid()) return Fail("no image");
    if (!ReduceTo8()) return false;
    if (palette.empty() || palette.size() > 256) return Fail("the palette must hold 1 to 256 colours");
    std::vector<uint8_t> indices;
    try {
        indices.resize(size_t(width_) * size_t(height_));
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    ops::PaletteMatcher matcher(palette);
    std::array<uint8_t, 256> map{}; // a palette image is mapped entry by entry
    if (bpp_ != 24)
        for (size_t i = 0; i < 256; ++i) map[i] = matcher.Nearest(i < palette_.size() ? palette_[i] : Rgba{});
    for (int y = 0; y < height_; ++y) {
        const uint8_t* s = Row(y);
        uint8_t* d = indices.data() + size_t(y) * size_t(width_);
        if (bpp_ == 24) {
            for (int x = 0; x < width_; ++x) d[x] = matcher.Nearest(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
        } else {
            for (int x = 0; x < width_; ++x) d[x] = map[s[x]];
        }
        if (!ReportRow(y, height_)) return Fail("cancelled"); // the image stays as it was
    }
    pixels_ = std::move(indices);
    palette_ = palette;
    bpp_ = 8;
    return true;
}

namespace {

/// An octree over RGB: level L splits on bit 7 - L of each channel. Leaves sum the colours
/// that reach them; when there are more leaves than wanted, the deepest internal node is
/// folded into a single leaf. Nodes live in one pool and are reused after folding.
class Octree {
public:
    Octree(int maxColors, int depth) : maxColors_(maxColors), depth_(depth), reducible_(size_t(depth)) {
        root_ = NewNode(0);
    }

    void Add(int r, int g, int b, uint64_t n) {
        int node = root_;
        for (int level = 0;; ++level) {
            Node& cur = nodes_[size_t(node)];
            if (cur.leaf) {
                cur.count += n, cur.r += uint64_t(r) * n, cur.g += uint64_t(g) * n, cur.b += uint64_t(b) * n;
                break;
            }
            int shift = 7 - level;
            int child = (((r >> shift) & 1) << 2) | (((g >> shift) & 1) << 1) | ((b >> shift) & 1);
            int next = cur.child[child];
            if (next < 0) {
                next = NewNode(level + 1);
                nodes_[size_t(node)].child[child] = next; // NewNode may move the pool
            }
            node = next;
        }
        while (leaves_ > maxColors_) Reduce();
    }

    void Fill(std::vector<Rgba>& palette) {
        size_t i = 0;
        Collect(root_, palette, i);
    }

private:
    struct Node {
        uint64_t count = 0, r = 0, g = 0, b = 0;
        int child[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        bool leaf = false;
    };

    int NewNode(int level) {
        int id;
        if (!free_.empty()) {
            id = free_.back();
            free_.pop_back();
            nodes_[size_t(id)] = Node{};
        } else {
            id = int(nodes_.size());
            nodes_.emplace_back();
        }
        if (level >= depth_) {
            nodes_[size_t(id)].leaf = true;
            ++leaves_;
        } else {
            reducible_[size_t(level)].push_back(id);
        }
        return id;
    }

    void Reduce() {
        int level = depth_ - 1;
        while (level > 0 && reducible_[size_t(level)].empty()) --level;
        if (reducible_[size_t(level)].empty()) return; // only the root is left
        int id = reducible_[size_t(level)].back();
        reducible_[size_t(level)].pop_back();
        Node& n = nodes_[size_t(id)];
        int merged = 0;
        for (int& c : n.child) {
            if (c < 0) continue;
            const Node& ch = nodes_[size_t(c)];
            n.count += ch.count, n.r += ch.r, n.g += ch.g, n.b += ch.b;
            free_.push_back(c);
            c = -1;
            ++merged;
        }
        n.leaf = true;
        leaves_ -= merged - 1;
    }

    void Collect(int id, std::vector<Rgba>& palette, size_t& i) {
        const Node& n = nodes_[size_t(id)];
        if (n.leaf) {
            if (n.count > 0 && i < palette.size()) {
                palette[i++] = Rgba{uint8_t((n.r + n.count / 2) / n.count), uint8_t((n.g + n.count / 2) / n.count),
                                    uint8_t((n.b + n.count / 2) / n.count), 255};
            }
            return;
        }
        for (int c : n.child)
            if (c >= 0) Collect(c, palette, i);
    }

    int maxColors_;
    int depth_;
    int root_ = -1;
    int leaves_ = 0;
    std::vector<Node> nodes_;
    std::vector<int> free_;
    std::vector<std::vector<int>> reducible_;
};

} // namespace

bool OctreeQuantize(const Image& image, int maxColors, int colorBits, std::vector<Rgba>& palette) {
    if (!image.IsValid() || maxColors < 1 || maxColors > 256) return false;
    if (image.IsDeep()) {
        // The colours of its 8-bit reduction, which a palette picture is made of.
        Image reduced;
        return reduced.CopyFrom(image) && reduced.ReduceTo8() && OctreeQuantize(reduced, maxColors, colorBits, palette);
    }
    colorBits = std::clamp(colorBits, 1, 8);
    try {
        Octree tree(maxColors, colorBits);
        const auto& pal = image.Palette();
        for (int y = 0; y < image.Height(); ++y) {
            const uint8_t* p = image.Row(y);
            // runs of one colour go in as one addition
            int lastR = -1, lastG = -1, lastB = -1;
            uint64_t run = 0;
            for (int x = 0; x < image.Width(); ++x) {
                int r, g, b;
                if (image.Bpp() == 24) {
                    r = p[3 * x], g = p[3 * x + 1], b = p[3 * x + 2];
                } else {
                    Rgba c = p[x] < pal.size() ? pal[p[x]] : Rgba{};
                    r = c.r, g = c.g, b = c.b;
                }
                if (r == lastR && g == lastG && b == lastB) {
                    ++run;
                    continue;
                }
                if (run) tree.Add(lastR, lastG, lastB, run);
                lastR = r, lastG = g, lastB = b, run = 1;
            }
            if (run) tree.Add(lastR, lastG, lastB, run);
        }
        // Unused entries are opaque black: an entry with alpha 0 would be taken for the
        // transparent index by the GIF and PNG writers.
        palette.assign(size_t(maxColors), Rgba{0, 0, 0, 255});
        tree.Fill(palette);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace imaging
