// SPDX-License-Identifier: GPL-3.0-or-later
// Book-keeping of the library as a whole: live objects and server locks, which decide
// whether a host may unload it.
#pragma once

namespace tobrel {

void ObjectCreated();
void ObjectDestroyed();
void LockModule();
void UnlockModule();
/// True when no object and no lock is alive.
bool CanUnload();

} // namespace tobrel
