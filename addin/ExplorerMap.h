// The explorer sinks filed under their ids.
#pragma once

#include <windows.h>

#include <map>

#include "Tandrel_h.h"

// One reference per entry.
extern std::map<long, IExplorerSink*> g_mapExplorers;
// The last id handed out; ids are never reused.
extern long g_lLastExplorerID;

HRESULT AddExplorer(IExplorerSink* pSink, long* plID);
HRESULT RemoveExplorer(long lID);
HRESULT RemoveAllExplorers();
