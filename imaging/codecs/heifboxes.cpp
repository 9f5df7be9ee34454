// SPDX-License-Identifier: GPL-3.0-or-later
#include "heifboxes.h"

#include "../bytereader.h"

#include <cstring>

namespace imaging::heifboxes {

namespace {

// Finds a HEIF file's primary item and collects its type, its rotate, mirror and crop steps, and
// the group that carries its id. Children splits a byte range into boxes and is called again on a
// box's body to go one level down; Find picks a box by type. ReadPrimaryItem first gets the
// primary id from pitm, because the later lookups in iinf, ipma and grpl all compare against it.
// Box bodies are views into the caller's bytes, while the result holds copies.
struct Box {
    std::string type;
    ByteSpan body; ///< after the header (a full box's version and flags included)
};

/// The boxes in `data`, in order; stops at the first one that does not fit.
std::vector<Box> Children(ByteSpan data) {
    std::vector<Box> boxes;
    ByteReader in(data);
    while (in.Remaining() >= 8) {
        const size_t start = in.Pos();
        uint64_t size = in.U32BE();
        Box box;
        box.type.resize(4);
        in.Read(box.type.data(), 4);
        // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of
        // `data`.
        if (size == 1) {
            const uint64_t high = in.U32BE();
            size = (high << 32) | in.U32BE();
        } else if (size == 0) {
            size = data.size() - start;
        }
        const size_t header = in.Pos() - start;
        // The size counts the header too: with an 8-byte header, size 24 leaves a 16-byte body. A
        // smaller size than the header would wrap the subtraction below.
        if (in.Failed() || size < header || size > data.size() - start) break;
        box.body = data.subspan(in.Pos(), size_t(size) - header);
        in.Seek(start + size_t(size));
        boxes.push_back(box);
    }
    return boxes;
}

// The first match wins; the pointer is good only while `boxes` lives.
const Box* Find(const std::vector<Box>& boxes, const char* type) {
    for (const Box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

} // namespace

PrimaryItem ReadPrimaryItem(ByteSpan data) {
    PrimaryItem item;
    const std::vector<Box> top = Children(data);
    const Box* meta = Find(top, "meta");
    if (!meta || meta->body.size() < 4) return item;
    // meta is a full box, so its children start after 4 bytes of version and flags.
    const std::vector<Box> inMeta = Children(meta->body.subspan(4));

    const Box* pitm = Find(inMeta, "pitm");
    if (!pitm || pitm->body.size() < 4) return item;
    ByteReader p(pitm->body);
    const uint8_t pitmVersion = p.U8();
    p.Skip(3);
    const uint32_t primary = pitmVersion == 0 ? p.U16BE() : p.U32BE();
    if (p.Failed()) return item;

    if (const Box* iinf = Find(inMeta, "iinf"); iinf && iinf->body.size() >= 4) {
        // Only the width of the entry count matters here; the count itself is not read, as
        // Children walks to the end.
        const size_t countBytes = iinf->body[0] == 0 ? 2 : 4;
        if (iinf->body.size() >= 4 + countBytes)
            for (const Box& infe : Children(iinf->body.subspan(4 + countBytes))) {
                if (infe.type != "infe" || infe.body.size() < 4) continue;
                ByteReader e(infe.body);
                const uint8_t version = e.U8();
                e.Skip(3);
                if (version < 2) continue; // no item type before version 2
                const uint32_t id = version == 2 ? e.U16BE() : e.U32BE();
                e.Skip(2); // protection index
                std::string type(4, '\0');
                if (!e.Read(type.data(), 4)) continue;
                if (id == primary) item.type = type;
            }
    }

    if (const Box* iprp = Find(inMeta, "iprp")) {
        const std::vector<Box> inIprp = Children(iprp->body);
        const Box* ipco = Find(inIprp, "ipco");
        // Every property is kept, even of unused types, because ipma refers to them by position.
        const std::vector<Box> properties = ipco ? Children(ipco->body) : std::vector<Box>{};
        for (const Box& ipma : inIprp) {
            if (ipma.type != "ipma" || ipma.body.size() < 8) continue;
            ByteReader a(ipma.body);
            const uint8_t version = a.U8();
            const uint32_t flags = (uint32_t(a.U8()) << 16) | (uint32_t(a.U8()) << 8) | a.U8();
            const uint32_t entries = a.U32BE();
            // The count comes from the file, so a failed read must also end the loop.
            for (uint32_t i = 0; i < entries && !a.Failed(); ++i) {
                const uint32_t id = version < 1 ? a.U16BE() : a.U32BE();
                const int count = a.U8();
                for (int k = 0; k < count && !a.Failed(); ++k) {
                    // The top bit is a flag, not part of the index: byte 0x83 gives index 3, which
                    // is properties[2]. Index 0 means no property.
                    const uint32_t index = (flags & 1) ? (a.U16BE() & 0x7FFFu) : (a.U8() & 0x7Fu);
                    if (id != primary || index == 0 || index > properties.size()) continue;
                    const Box& prop = properties[index - 1];
                    Transform t;
                    if (prop.type == "irot" && !prop.body.empty()) {
                        t.kind = Transform::Rotate;
                        t.quarterTurns = prop.body[0] & 3;
                    } else if (prop.type == "imir" && !prop.body.empty()) {
                        t.kind = Transform::Mirror;
                        t.axis = prop.body[0] & 1;
                    } else if (prop.type == "clap" && prop.body.size() >= 32) {
                        t.kind = Transform::Crop;
                        ByteReader c(prop.body);
                        // Fields 4 and 6, the offset numerators, are signed: 0xFFFFFFFE reads as
                        // -2 there, but as 4294967294 elsewhere.
                        for (int n = 0; n < 8; ++n)
                            t.clap[n] = (n == 4 || n == 6) ? int64_t(c.I32BE()) : int64_t(c.U32BE());
                    } else {
                        continue;
                    }
                    item.transforms.push_back(t);
                }
            }
        }
    }

    if (const Box* grpl = Find(inMeta, "grpl"))
        for (const Box& group : Children(grpl->body)) {
            ByteReader g(group.body);
            g.Skip(4); // version and flags
            const uint32_t id = g.U32BE();
            if (!g.Failed() && id == primary) item.groupType = group.type;
        }
    // Set even when no type or transform turned up; only the primary id is required.
    item.found = true;
    return item;
}

} // namespace imaging::heifboxes
