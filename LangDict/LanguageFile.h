// Reader of one .lng language file: header check, line reader, line splitter.
#pragma once

#include <windows.h>
#include <stdio.h>

class CLanguageFile
{
public:
    CLanguageFile();
    virtual ~CLanguageFile();

    // Virtual operations; their order is the class's virtual table.
    virtual BOOL ReadLanguageID();
    virtual BOOL GetNumericValue(char* pszText, int* pnValue);
    virtual BOOL GetNumericValue(char* pszText, long* plValue);
    virtual BOOL ReadVersion();
    virtual BOOL IsCharIn(char ch, const char* pszSet);
    virtual BOOL IsCapableToLoad(const char* pszPath, long* plLanguageID);
    virtual BOOL SplitLine(const char* pszLine, char** ppszHead, char** ppszTail,
                           const char* pszSeparators);

    BOOL OpenFile(const char* pszPath, const char* pszMode);
    long GetLanguageID();
    BOOL CloseFile();
    BOOL IsEOF();
    BOOL GetLine(char** ppszLine);

protected:
    FILE* m_pFile;
    BOOL m_bEOF;
    long m_lLanguageID;
    int m_nVersion;

private:
    // Characters read since the last rewind: the text-mode runtime cannot tell a position
    // in a file with bare LF line ends, so a position is restored by reading up to it.
    long m_lCharsRead;
    void Rewind();
    void SeekChars(long lChars);
};

// Decimal value of a run of digits, wrapping modulo 2^32 as the file format defines it.
// Stops at the first byte that is not a digit.
long LanguageDecimalValue(const char* pszDigits);

// How many line buffers were allocated or grown so far, in this process; lets a test see
// that a long line costs few allocations.
long LanguageLineBufferGrowths();
