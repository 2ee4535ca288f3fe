// Resource ids of Tandrel.dll.
#pragma once

// ---- String table ----

// ---- Registration scripts and type library ----

// ---- Dialogs, controls, icons and bitmaps ----
