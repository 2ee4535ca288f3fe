#include <windows.h>
#include <share.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "trace.h"

// Module-wide trace settings, written once on process attach.
int g_nTraceLevel = TRACE_CALL;
const char* g_pszTraceModule = "";
FILE* g_pTraceFile = NULL;

static const int TRACE_BUFFER = 8192;
static const int TRACE_PIECE = 1024;  // wsprintf's own limit, NUL included

void TraceSetModuleName(const char* name)
{
    g_pszTraceModule = name;
}

int TraceSetLevel(int level)
{
    int previous = g_nTraceLevel;
    g_nTraceLevel = level;
    return previous;
}

void TraceOpenLogFile(const char* path)
{
    FILE* file = _fsopen(path, "w", _SH_DENYWR);
    // A second process holding the log gets the next free numbered name.
    for (int n = 0; file == NULL && n < 100; ++n) {
        char numbered[260];
        snprintf(numbered, sizeof(numbered), "%s%d", path, n);
        file = _fsopen(numbered, "w", _SH_DENYWR);
    }
    if (file != NULL)
        g_pTraceFile = file;
}

void TraceInit(const char* section, const char* iniFile)
{
    TraceSetModuleName(section);
    TraceSetLevel((int)GetPrivateProfileIntA(section, "DebugLevel", 0, iniFile));
    char buffer[256];
    memset(buffer, 0, sizeof(buffer));
    GetPrivateProfileStringA(section, "DebugFile", "", buffer, sizeof(buffer), iniFile);
    if (buffer[0] != '\0')
        TraceOpenLogFile(buffer);
}

void TraceOutput(int level, const char* text)
{
    (void)level;
    OutputDebugStringA(text);
    if (g_pTraceFile != NULL) {
        fprintf(g_pTraceFile, "%s", text);
        fflush(g_pTraceFile);
    }
}

static const char* LevelLetter(int level)
{
    switch ((unsigned)level) {
    case TRACE_ERROR:   return "E";
    case TRACE_WARNING: return "W";
    case TRACE_DEBUG:   return "D";
    case TRACE_CALL:    return "C";
    case TRACE_INFO:    return "I";
    default:            return NULL;
    }
}

void TraceWrite(const char* file, int line, int level, const char* format, ...)
{
    DWORD lastError = GetLastError();
    if (level > g_nTraceLevel)
        return;

    const char* letter = LevelLetter(level);
    if (letter == NULL) {
        TraceWrite(__FILE__, __LINE__, TRACE_ERROR,
                   "*** **** Undefined trace level %i used -> using specifier 'U'!\n", level);
        letter = "U";
    }

    const char* name = strrchr(file, '\\');
    name = name ? name + 1 : file;

    SYSTEMTIME now;
    GetLocalTime(&now);

    char buffer[TRACE_BUFFER];
    int length = wsprintfA(buffer, "%02d:%02d:%02d %s[%s-%s:%d] ", now.wHour, now.wMinute,
                           now.wSecond, letter, g_pszTraceModule, name, line);
    if (length < 0)
        length = 0;
    va_list args;
    va_start(args, format);
    wvsprintfA(buffer + length, format, args);
    va_end(args);

    TraceOutput(level, buffer);
    SetLastError(lastError);
}

void TraceAppend(const char* file, int line, int level, const char* format, ...)
{
    (void)file;
    (void)line;
    DWORD lastError = GetLastError();
    if (level <= g_nTraceLevel) {
        char buffer[TRACE_BUFFER];
        va_list args;
        va_start(args, format);
        wvsprintfA(buffer, format, args);
        va_end(args);
        TraceOutput(level, buffer);
    }
    SetLastError(lastError);
}
