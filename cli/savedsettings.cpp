#include "cli/savedsettings.h"

#include "cli/options.h"

#include "settings/store.h"

void LoadSavedDefaults(BatchRequest& request) {
    auto store = settingsroot::Open();
    request.conversion = LoadConversionSettings(*store);
    request.naming = LoadNamingSettings(*store);
    LoadWatermarkSettings(*store, request.watermark);
    if (request.watermark.font.height == 0) request.watermark.font.height = 22;
    request.useSaved = true;
}
