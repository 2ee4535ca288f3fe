// Scope tracers of the language library: entry line on construction, exit line on
// destruction, both at the call-trace level.
#pragma once

#include <windows.h>
#include "../addin/trace.h"

class CTraceFunction
{
public:
    explicit CTraceFunction(const char* name) : m_pszName(name)
    {
        TraceAppend(__FILE__, __LINE__, TRACE_CALL, "-->%s()\n", m_pszName);
    }
    ~CTraceFunction()
    {
        TraceAppend(__FILE__, __LINE__, TRACE_CALL, "[0x%lx] <--%s()\n", GetCurrentThreadId(),
                    m_pszName);
    }

private:
    const char* m_pszName;
};

class CTraceFunctionResult
{
public:
    CTraceFunctionResult(const char* name, const long* result) : m_pszName(name), m_pResult(result)
    {
        TraceAppend(__FILE__, __LINE__, TRACE_CALL, "-->%s()\n", m_pszName);
    }
    ~CTraceFunctionResult()
    {
        TraceAppend(__FILE__, __LINE__, TRACE_CALL, "[0x%lx] <--%s(), ret = %lx\n",
                    GetCurrentThreadId(), m_pszName, *m_pResult);
    }

private:
    const char* m_pszName;
    const long* m_pResult;
};

class CTraceConstructor
{
public:
    CTraceConstructor(const char* className, const void* object)
        : m_pszName(className), m_pObject(object)
    {
        TraceAppend(__FILE__, __LINE__, TRACE_CALL, "-->%s::%s(%08lx)\n", m_pszName, m_pszName,
                    (unsigned long)(ULONG_PTR)m_pObject);
    }
    ~CTraceConstructor()
    {
        TraceAppend(__FILE__, __LINE__, TRACE_CALL, "[0x%lx] <--%s::%s()\n", GetCurrentThreadId(),
                    m_pszName, m_pszName);
    }

private:
    const char* m_pszName;
    const void* m_pObject;
};

class CTraceDestructor
{
public:
    CTraceDestructor(const char* className, const void* object)
        : m_pszName(className), m_pObject(object)
    {
        TraceAppend(__FILE__, __LINE__, TRACE_CALL, "-->%s::~%s(%08lx)\n", m_pszName, m_pszName,
                    (unsigned long)(ULONG_PTR)m_pObject);
    }
    ~CTraceDestructor()
    {
        TraceAppend(__FILE__, __LINE__, TRACE_CALL, "[0x%lx] <--%s::~%s()\n", GetCurrentThreadId(),
                    m_pszName, m_pszName);
    }

private:
    const char* m_pszName;
    const void* m_pObject;
};
