// For the tests of the store sink: what may still reach a sink after its end.
#pragma once

#include <windows.h>

#include <new>

#include "StoreSink.h"

// A sink in memory of its own that becomes inaccessible once the sink is destroyed: any
// later use of it ends the test program instead of reading stale memory.
class GuardedSink
{
public:
    explicit GuardedSink(IDispatch* application)
    {
        m_memory = VirtualAlloc(NULL, sizeof(CStoreSink), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        m_sink = new (m_memory) CStoreSink;
        m_sink->SetApplication(application);
    }
    ~GuardedSink()
    {
        Destroy();
        VirtualFree(m_memory, 0, MEM_RELEASE);
    }
    CStoreSink* Get() { return m_sink; }
    void Destroy()
    {
        if (!m_sink)
            return;
        m_sink->~CStoreSink();
        m_sink = NULL;
        DWORD old = 0;
        VirtualProtect(m_memory, sizeof(CStoreSink), PAGE_NOACCESS, &old);
    }

private:
    void* m_memory = NULL;
    CStoreSink* m_sink = NULL;
};
