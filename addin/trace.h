// Trace log: one diagnostic channel for the whole add-in.
#pragma once

#define TRACE_ERROR   0
#define TRACE_WARNING 1
#define TRACE_DEBUG   2
#define TRACE_CALL    3
#define TRACE_INFO    4

#ifdef __cplusplus
extern "C" {
#endif

void TraceInit(const char* section, const char* iniFile);
void TraceOpenLogFile(const char* path);
int  TraceSetLevel(int level);
void TraceSetModuleName(const char* name);
void TraceWrite(const char* file, int line, int level, const char* format, ...);
void TraceAppend(const char* file, int line, int level, const char* format, ...);
void TraceOutput(int level, const char* text);

#ifdef __cplusplus
}
#endif

// Shorthand for the common case: the caller's own file and line.
#define TRACE(level, ...) TraceWrite(__FILE__, __LINE__, (level), __VA_ARGS__)
