// Defaults of a batch taken from the user's stored settings (--saved).
#pragma once

struct BatchRequest;

/// Replaces the request's settings by those last stored by Lumenstack's pages.
void LoadSavedDefaults(BatchRequest& request);
