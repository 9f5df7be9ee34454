#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Adds a rotation (irot) or a mirror (imir) property to the primary image of a HEIF file,
as a phone does for a photo taken sideways; heif-enc has no option for either.

usage: heif_add_transform.py IN.heic OUT.heic irot|imir VALUE

irot VALUE is the number of quarter turns anticlockwise (0-3), imir VALUE the mirror axis
(0 top-to-bottom, 1 left-to-right). The property joins the item property container and the
primary item's associations (marked essential); the boxes holding them grow, and the item
locations that point past the metadata move by the bytes added.
"""
import struct
import sys


def boxes(buf, start, end):
    found = []
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", buf[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", buf[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        found.append((kind.decode("latin1"), at, size, header))
        at += size
    return found


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind.encode("latin1")) + payload


def uint(buf, at, size):
    return int.from_bytes(buf[at:at + size], "big") if size else 0


def main():
    src, dst, kind, value = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    data = open(src, "rb").read()
    top = boxes(data, 0, len(data))
    meta = next(b for b in top if b[0] == "meta")
    _, meta_at, meta_size, meta_header = meta
    children = boxes(data, meta_at + meta_header + 4, meta_at + meta_size)
    named = {b[0]: b for b in children}

    _, pitm_at, _, pitm_header = named["pitm"]
    pitm_version = data[pitm_at + pitm_header]
    primary = uint(data, pitm_at + pitm_header + 4, 2 if pitm_version == 0 else 4)

    _, iprp_at, iprp_size, iprp_header = named["iprp"]
    props = boxes(data, iprp_at + iprp_header, iprp_at + iprp_size)
    # Rebuild in order: ipco grows by the new property, ipma gains its association.
    rebuilt = b""
    for name, at, size, header in props:
        payload = data[at + header:at + size]
        if name == "ipco":
            index = len(boxes(data, at + header, at + size)) + 1
            payload += box(kind, bytes([value]))
        elif name == "ipma":
            version, flags = payload[0], uint(payload, 1, 3)
            wide = flags & 1
            count = uint(payload, 4, 4)
            out = bytearray(payload[:8])
            p = 8
            for _ in range(count):
                id_size = 2 if version < 1 else 4
                item = uint(payload, p, id_size)
                n = payload[p + id_size]
                assoc_size = 2 if wide else 1
                assoc = payload[p + id_size + 1:p + id_size + 1 + n * assoc_size]
                p += id_size + 1 + n * assoc_size
                if item == primary:
                    assoc += (0x8000 | index).to_bytes(2, "big") if wide else bytes([0x80 | index])
                    n += 1
                out += item.to_bytes(id_size, "big") + bytes([n]) + assoc
            payload = bytes(out)
        rebuilt += box(name, payload)
    new_iprp = box("iprp", rebuilt)
    delta = len(new_iprp) - iprp_size

    # Item locations: offsets into the file past the metadata move by delta.
    _, iloc_at, iloc_size, iloc_header = named["iloc"]
    iloc = bytearray(data[iloc_at:iloc_at + iloc_size])
    p = iloc_header
    version = iloc[p]
    p += 4
    offset_size, length_size = iloc[p] >> 4, iloc[p] & 15
    base_size, index_size = iloc[p + 1] >> 4, (iloc[p + 1] & 15) if version in (1, 2) else 0
    p += 2
    items = uint(iloc, p, 2 if version < 2 else 4)
    p += 2 if version < 2 else 4
    for _ in range(items):
        p += 2 if version < 2 else 4
        method = 0
        if version in (1, 2):
            method = uint(iloc, p, 2) & 15
            p += 2
        p += 2  # data reference index
        base = uint(iloc, p, base_size)
        base_at = p
        p += base_size
        extents = uint(iloc, p, 2)
        p += 2
        shift_base = method == 0 and base_size and base > meta_at
        if shift_base:
            iloc[base_at:base_at + base_size] = (base + delta).to_bytes(base_size, "big")
        for _ in range(extents):
            p += index_size
            offset = uint(iloc, p, offset_size)
            if method == 0 and not shift_base and offset > meta_at:
                iloc[p:p + offset_size] = (offset + delta).to_bytes(offset_size, "big")
            p += offset_size + length_size

    body = b""
    for name, at, size, header in children:
        if name == "iprp":
            body += new_iprp
        elif name == "iloc":
            body += bytes(iloc)
        else:
            body += data[at:at + size]
    full = data[meta_at + meta_header:meta_at + meta_header + 4] + body
    new_meta = box("meta", full)
    out = data[:meta_at] + new_meta + data[meta_at + meta_size:]
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
