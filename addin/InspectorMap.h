// The inspector sinks filed under their ids.
#pragma once

#include <windows.h>

#include <map>

#include "Tandrel_h.h"

// One reference per entry.
extern std::map<long, IInspectorSink*> g_mapInspectors;
// The last id handed out; ids are never reused.
extern long g_lLastInspectorID;

HRESULT AddInspector(IInspectorSink* pSink, long* plID);
HRESULT RemoveInspector(long lID);
HRESULT RemoveAllInspectors();
// Drops every sink whose inspector no longer shows the item it was connected with.
HRESULT CheckInspectors();
