// SPDX-License-Identifier: GPL-3.0-or-later
// Carrying a source's XMP packet and IPTC datasets into a new file, through Exiv2: what the
// metadata choice drops left out, the orientation and the copyright and artist made to say
// what the new file is.
#pragma once

#include "engine/metadatamode.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

/// What a save changes in the XMP and IPTC besides what the mode drops.
struct XmpRewrite {
    /// The pixels were turned upright: an orientation the XMP states says 1.
    bool upright = false;
    /// dc:rights and dc:creator in the XMP (a packet is made for them when the source has
    /// none), the Copyright Notice and By-line in IPTC that is carried; unchanged when empty.
    std::string copyright, artist;
    /// IPTC datasets for a format that holds XMP but no IPTC: their fields go into the XMP
    /// under the properties the IPTC Core schema maps them to, where the packet has none of
    /// its own. Empty: nothing to fold in.
    std::vector<uint8_t> iptc;
};

/// The XMP packet for the new file from the source's (`packet`; empty for none): as it is when
/// nothing in it changes, else rewritten without what the mode drops (with None: nothing but
/// the copyright and artist given). `out` is empty when nothing is left. False with a reason
/// when the packet cannot be parsed (nothing of it is then carried).
bool RewriteXmp(std::span<const uint8_t> packet, MetadataMode mode, const XmpRewrite& how, std::vector<uint8_t>& out,
                std::string& error);

/// The IPTC datasets for the new file from the source's (empty for none; no datasets are made
/// for a source without them): as they are when nothing in them changes, else without what
/// the mode drops and with the copyright and artist given. `out` is empty when nothing is
/// left. False with a reason when they cannot be parsed.
bool RewriteIptc(std::span<const uint8_t> datasets, MetadataMode mode, const XmpRewrite& how,
                 std::vector<uint8_t>& out, std::string& error);
