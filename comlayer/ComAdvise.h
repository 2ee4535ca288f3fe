// Advise and unadvise a sink on an object's connection point for one outgoing
// interface, found through the object's IConnectionPointContainer.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

// pUnkCP: the source object; pUnk: the sink (its IUnknown); the cookie goes to *pdw.
HRESULT AtlAdvise(IUnknown* pUnkCP, IUnknown* pUnk, REFIID iid, DWORD* pdw);
HRESULT AtlUnadvise(IUnknown* pUnkCP, REFIID iid, DWORD dw);
