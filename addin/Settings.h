// Per-user settings: the update mode, and per Outlook profile the shared-list identity
// and the first-run flag, kept in memory and under HKEY_CURRENT_USER.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#define UPDATE_MANUAL  0
#define UPDATE_AUTO    1
#define UPDATE_REQUEST 2

#define REG_TANDREL_KEY               "Software\\Morvane\\Tandrel"
#define REG_TANDREL_UDPATE_MODE       "UpdateMode"
#define REG_NO_FIRST_RUN_DLG          "NoFirstRunDlg"
#define REG_TANDREL_ENTRYID_ITEM      "ItemEntryID"
#define REG_TANDREL_STORE_RECORD_KEY  "StoreRecordKey"

class CSettings {
public:
    CSettings();
    virtual ~CSettings();

    HRESULT Reset();
    HRESULT GetAutoUpdateMode(long* plMode);
    HRESULT SetAutoUpdateMode(long lMode);
    // Get hands out a new owned copy (release it with FreeSBinary); Set copies.
    HRESULT GetItemEntryId(SBinary** ppEntryId);
    HRESULT SetItemEntryId(SBinary* pEntryId);
    HRESULT GetStoreRecordKey(SBinary** ppRecordKey);
    HRESULT SetStoreRecordKey(SBinary* pRecordKey);
    HRESULT SetNoFirstRunDlg();
    DWORD GetNoFirstRunDlg();
    HRESULT SaveSettings();
    HRESULT LoadSettings();

private:
    CSettings(const CSettings&);
    CSettings& operator=(const CSettings&);

    long m_lUpdateMode;
    SBinary* m_pItemEntryId;
    SBinary* m_pStoreRecordKey;
    DWORD m_dwNoFirstRunDlg;
};

extern CSettings g_Settings;
