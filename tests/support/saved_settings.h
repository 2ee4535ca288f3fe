// The settings that an earlier session of the add-in saved in the user's registry: the
// shared list to watch, the store it is in, and the update mode; a start then shows no
// first-run dialog. Written by this program's own copy of the settings code, for the
// profile of that Outlook's Application.
#pragma once

#include <windows.h>
#include <mapix.h>

#include "Settings.h"
#include "sandbox.h"
#include "standin.h"

inline HRESULT SaveEarlierSettings(IDispatch* application, standin::Message* list, standin::Store* store, long mode)
{
    standin::AddinScope scope(application);
    g_Settings.Reset();
    standin::Bytes id = list->EntryId(), key = store->RecordKey();
    SBinary idBin = {(ULONG)id.size(), id.data()}, keyBin = {(ULONG)key.size(), key.data()};
    g_Settings.SetItemEntryId(&idBin);
    g_Settings.SetStoreRecordKey(&keyBin);
    g_Settings.SetAutoUpdateMode(mode);
    HRESULT hr = g_Settings.SaveSettings();
    g_Settings.Reset();
    return hr;
}
