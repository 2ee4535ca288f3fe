#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "LanguageFile.h"
#include "trace.h"

// A line buffer starts at 80 bytes and doubles, so a very long line costs linear time.
static const size_t LINE_START = 80;
static volatile LONG s_lLineBufferGrowths = 0;

long LanguageLineBufferGrowths()
{
    return s_lLineBufferGrowths;
}

// One character of the stream, as fgetc reads it (text mode included), without taking the
// stream's lock per character: a reader is used by one thread at a time, and a line of a
// few MiB read through fgetc took a tenth of a second per pass.
static int ReadChar(FILE* pFile)
{
    return _getc_nolock(pFile);
}

long LanguageDecimalValue(const char* pszDigits)
{
    unsigned long value = 0;
    for (const char* p = pszDigits; *p >= '0' && *p <= '9'; ++p)
        value = value * 10u + (unsigned long)(*p - '0');
    return (long)value;
}

CLanguageFile::CLanguageFile() : m_pFile(NULL), m_bEOF(FALSE), m_lLanguageID(0), m_nVersion(-1),
      m_lCharsRead(0)
{
    TraceWrite(__FILE__, __LINE__, TRACE_CALL, "");
    CTraceConstructor tracer("CLanguageFile", this);
}

CLanguageFile::~CLanguageFile()
{
    TraceWrite(__FILE__, __LINE__, TRACE_CALL, "");
    CTraceDestructor tracer("CLanguageFile", this);
    CloseFile();
}

BOOL CLanguageFile::OpenFile(const char* pszPath, const char* pszMode)
{
    TraceWrite(__FILE__, __LINE__, TRACE_CALL, "");
    CTraceFunction tracer("OpenFile");

    if (pszPath == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid file specification!\n");
        return FALSE;
    }
    if (pszMode == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid mode specification!\n");
        return FALSE;
    }
    CloseFile();

    TraceWrite(__FILE__, __LINE__, TRACE_INFO, "Opening file '%s' in mode '%s'.\n", pszPath, pszMode);
    m_pFile = fopen(pszPath, pszMode);
    m_lCharsRead = 0;
    if (m_pFile == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "fopen(%s, %s) failed!\n", pszPath, pszMode);
        return FALSE;
    }
    m_nVersion = -1;
    if (!ReadVersion()) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "ReadVersion() failed!\n");
        return FALSE;
    }
    if (!ReadLanguageID())
        return FALSE;
    return TRUE;
}

long CLanguageFile::GetLanguageID()
{
    return m_lLanguageID;
}

BOOL CLanguageFile::CloseFile()
{
    TraceWrite(__FILE__, __LINE__, TRACE_CALL, "");
    CTraceFunction tracer("CloseFile");
    if (m_pFile != NULL) {
        fclose(m_pFile);
        m_pFile = NULL;
        m_bEOF = FALSE;
    }
    return TRUE;
}

BOOL CLanguageFile::IsEOF()
{
    TraceWrite(__FILE__, __LINE__, TRACE_CALL, "");
    CTraceFunction tracer("IsEOF");
    return m_bEOF;
}

BOOL CLanguageFile::GetLine(char** ppszLine)
{
    TraceWrite(__FILE__, __LINE__, TRACE_CALL, "");
    CTraceFunction tracer("GetLine");

    if (ppszLine == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid line pointer!\n");
        return FALSE;
    }
    if (m_bEOF) {
        TraceWrite(__FILE__, __LINE__, TRACE_WARNING, "WARN: Read behind end-of-file\n");
        return TRUE;
    }

    // The caller's pointer always holds the line read so far.
    char* buffer = NULL;
    size_t size = 0;
    size_t length = 0;
    for (;;) {
        if (size - length < 2) {
            size_t newSize = size == 0 ? LINE_START : size * 2;
            char* larger = newSize > size ? (char*)calloc(newSize, 1) : NULL;
            if (larger == NULL) {
                TraceWrite(__FILE__, __LINE__, TRACE_ERROR,
                           "Failed to allocate more memory for text buffer!\n");
                free(buffer);
                *ppszLine = NULL;
                return FALSE;
            }
            InterlockedIncrement(&s_lLineBufferGrowths);
            if (buffer != NULL)
                memcpy(larger, buffer, length);
            free(buffer);
            buffer = larger;
            size = newSize;
            *ppszLine = buffer;
        }
        int ch = (m_pFile != NULL) ? ReadChar(m_pFile) : EOF;
        if (ch == EOF) {
            if (m_pFile == NULL || ferror(m_pFile)) {
                TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failed to read from file!\n");
                free(buffer);
                *ppszLine = NULL;
                return FALSE;
            }
            m_bEOF = TRUE;
            return TRUE;
        }
        ++m_lCharsRead;
        if (ch == '\r')
            continue;
        if (ch == '\n')
            return TRUE;
        buffer[length++] = (char)ch;
    }
}

BOOL CLanguageFile::SplitLine(const char* pszLine, char** ppszHead, char** ppszTail,
                              const char* pszSeparators)
{
    TraceWrite(__FILE__, __LINE__, TRACE_CALL, "");
    CTraceFunction tracer("SplitLine");

    if (pszLine == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid line specification!\n");
        return FALSE;
    }
    if (pszSeparators == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid separator specification!\n");
        return FALSE;
    }
    if (ppszHead == NULL || ppszTail == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid head or tail pointer!\n");
        return FALSE;
    }
    *ppszHead = NULL;
    *ppszTail = NULL;

    const char* separator = pszLine;
    while (*separator != '\0' && !IsCharIn(*separator, pszSeparators))
        ++separator;
    if (separator == pszLine) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: No head available!\n");
        return FALSE;
    }
    if (*separator == '\0') {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: No separator found!\n");
        return FALSE;
    }

    size_t headLength = (size_t)(separator - pszLine);
    *ppszHead = (char*)calloc(headLength + 1, 1);
    if (*ppszHead == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "malloc() failed: Unable to allocate head!\n");
        return FALSE;
    }
    memcpy(*ppszHead, pszLine, headLength);

    const char* rest = separator;
    while (*rest != '\0' && IsCharIn(*rest, pszSeparators))
        ++rest;
    size_t tailLength = strlen(rest);
    *ppszTail = (char*)malloc(tailLength + 1);
    if (*ppszTail == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "malloc() failed: Unable to allocate tail!\n");
        free(*ppszHead);
        *ppszHead = NULL;
        return FALSE;
    }
    memcpy(*ppszTail, rest, tailLength + 1);
    return TRUE;
}

BOOL CLanguageFile::IsCharIn(char ch, const char* pszSet)
{
    TraceWrite(__FILE__, __LINE__, TRACE_CALL, "");
    CTraceFunction tracer("IsCharIn");

    if (pszSet == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid set specisfication!\n");
        return FALSE;
    }
    for (const char* p = pszSet; *p != '\0'; ++p)
        if (*p == ch)
            return TRUE;
    return FALSE;
}

// Both forms accept the same run of digits ended by NUL, blank or TAB.
static BOOL ParseNumber(const char* pszText, long* plValue)
{
    const char* p = pszText;
    for (; *p != '\0' && *p != ' ' && *p != '\t'; ++p) {
        if (*p < '0' || *p > '9') {
            TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid number format!\n");
            return FALSE;
        }
    }
    *plValue = LanguageDecimalValue(pszText);
    return TRUE;
}

BOOL CLanguageFile::GetNumericValue(char* pszText, int* pnValue)
{
    if (pszText == NULL || pnValue == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Called with NULL argument!\n");
        return FALSE;
    }
    long value = 0;
    if (!ParseNumber(pszText, &value))
        return FALSE;
    *pnValue = (int)value;
    return TRUE;
}

BOOL CLanguageFile::GetNumericValue(char* pszText, long* plValue)
{
    if (pszText == NULL || plValue == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Called with NULL argument!\n");
        return FALSE;
    }
    return ParseNumber(pszText, plValue);
}

void CLanguageFile::Rewind()
{
    rewind(m_pFile);
    m_lCharsRead = 0;
}

void CLanguageFile::SeekChars(long lChars)
{
    Rewind();
    while (m_lCharsRead < lChars && ReadChar(m_pFile) != EOF)
        ++m_lCharsRead;
}

BOOL CLanguageFile::ReadVersion()
{
    TraceWrite(__FILE__, __LINE__, TRACE_CALL, "");
    CTraceFunction tracer("ReadVersion");

    if (m_pFile == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: File not open!\n");
        return FALSE;
    }
    Rewind();
    char* line = NULL;
    if (!GetLine(&line)) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "GetLine() failed!\n");
        return FALSE;
    }
    if (line == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: GetLine() returned NULL!\n");
        return FALSE;
    }

    BOOL result = FALSE;
    char* keyword = strstr(line, "L_VER:");
    if (line[0] != ';') {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid file format!\n");
    } else if (keyword == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid file format (2)t!\n");
    } else if (keyword[6] == '\0') {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid file format(3)!\n");
    } else if (!GetNumericValue(keyword + 6, &m_nVersion)) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "GetNumericValue() failed!\n");
    } else {
        result = TRUE;
    }
    free(line);
    return result;
}

BOOL CLanguageFile::ReadLanguageID()
{
    TraceWrite(__FILE__, __LINE__, TRACE_CALL, "");
    CTraceFunction tracer("ReadLanguageID");

    if (m_pFile == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: File not open!\n");
        return FALSE;
    }
    long position = m_lCharsRead;
    Rewind();

    BOOL result = FALSE;
    for (;;) {
        char* line = NULL;
        if (!GetLine(&line)) {
            TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "GetLine() failed!\n");
            break;
        }
        if (line == NULL) {
            TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: GetLine() returned NULL!\n");
            break;
        }
        if (line[0] != ';') {
            free(line);
            break;
        }
        char* keyword = strstr(line, "L_ID:");
        if (keyword == NULL) {
            free(line);
            continue;
        }
        if (keyword[5] == '\0')
            TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid file format(3)!\n");
        else if (!GetNumericValue(keyword + 5, &m_lLanguageID))
            TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "GetNumericValue() failed!\n");
        else
            result = TRUE;
        free(line);
        break;
    }
    SeekChars(position);
    return result;
}

BOOL CLanguageFile::IsCapableToLoad(const char* pszPath, long* plLanguageID)
{
    TraceWrite(__FILE__, __LINE__, TRACE_CALL, "");
    CTraceFunction tracer("IsCapableToLoad");

    FILE* savedFile = m_pFile;
    int savedVersion = m_nVersion;
    long savedLanguageID = m_lLanguageID;
    long savedCharsRead = m_lCharsRead;

    if (pszPath == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "Failure: Invalid file specification!\n");
        return FALSE;
    }
    TraceWrite(__FILE__, __LINE__, TRACE_INFO, "Opening file '%s' in mode 'r'.\n", pszPath);
    m_pFile = fopen(pszPath, "r");
    m_lCharsRead = 0;
    BOOL result = FALSE;
    if (m_pFile == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "fopen(%s, 'r') failed!\n", pszPath);
    } else {
        m_nVersion = -1;
        if (!ReadVersion()) {
            TraceWrite(__FILE__, __LINE__, TRACE_ERROR, "ReadVersion() failed!\n");
        } else if (ReadLanguageID()) {
            if (m_nVersion != 0)
                TraceWrite(__FILE__, __LINE__, TRACE_WARNING,
                           "WARNING: Unable to load language file \"%s\" for language %ld; Version number %d unsupported!\n",
                           pszPath, m_lLanguageID, m_nVersion);
            else
                result = TRUE;
            if (plLanguageID != NULL)
                *plLanguageID = m_lLanguageID;
        }
        fclose(m_pFile);
    }
    m_pFile = savedFile;
    m_nVersion = savedVersion;
    m_lLanguageID = savedLanguageID;
    m_lCharsRead = savedCharsRead;
    return result;
}
