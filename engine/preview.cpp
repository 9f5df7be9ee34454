// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/preview.h"

#include "engine/filetask.h"
#include "engine/pathimage.h"
#include "imaging/codec.h"

bool PreviewRecipe(const Recipe& recipe, int index, CPathImage& before, CPathImage& after, int64_t* bytes,
                   std::string& problem, std::vector<std::pair<int, int>>* sizes) {
    if (index < 0 || size_t(index) >= recipe.files.size()) {
        problem = "no picture to show";
        return false;
    }
    // Whole pictures: a preview holds both, never passes rows on nor keeps a JPEG's code.
    const FileTask task(recipe, false, true);
    if (!task.Load(after, recipe.files[size_t(index)], index)) {
        problem = after.LastError();
        return false;
    }
    if (!before.CopyFrom(after)) {
        problem = before.LastError();
        return false;
    }
    if (sizes) sizes->assign(recipe.steps.size(), {0, 0});
    const auto told = [sizes](size_t at, const CPathImage& image) {
        if (sizes) (*sizes)[at] = {image.Width(), image.Height()};
    };
    if (!task.RunSteps(after, index, 1, told)) {
        problem = after.LastError();
        return false;
    }
    if (!bytes) return true;
    // The file as the save would make it: colours, depth, the writer and its options.
    CPathImage saved;
    if (!saved.CopyFrom(after)) return true;
    const int format = recipe.output.FormatIdFor(after.FormatId());
    const imaging::Codec* row = imaging::CodecForId(format);
    if (!row || !row->encode) return true;
    if (!saved.IccProfile().empty() && (recipe.output.toSrgb || !row->holdsIcc)) saved.ConvertToSrgb();
    AdaptDepthForOutput(format, saved);
    std::vector<uint8_t> encoded;
    if (saved.Encode(encoded, format)) *bytes = int64_t(encoded.size());
    return true;
}
