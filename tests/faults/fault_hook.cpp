// The fault sweep's allocation hook (see fault_hook.h). The program's import table
// entries of the C runtime's and OLE Automation's allocators point here, and operator new
// and delete are replaced; all of them fall through to the real allocators unless the
// calling thread is armed and outside a stand-in call.
#include <windows.h>
#include <oleauto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "fault_hook.h"
#include "standin.h"

namespace faults {

namespace {

typedef void*(__cdecl* MallocFn)(size_t);
typedef void*(__cdecl* CallocFn)(size_t, size_t);
typedef void*(__cdecl* ReallocFn)(void*, size_t);
typedef void(__cdecl* FreeFn)(void*);
typedef char*(__cdecl* StrdupFn)(const char*);
typedef BSTR(WINAPI* SysAllocStringFn)(const OLECHAR*);
typedef BSTR(WINAPI* SysAllocStringLenFn)(const OLECHAR*, UINT);
typedef BSTR(WINAPI* SysAllocStringByteLenFn)(LPCSTR, UINT);
typedef INT(WINAPI* SysReAllocStringFn)(BSTR*, const OLECHAR*);
typedef INT(WINAPI* SysReAllocStringLenFn)(BSTR*, const OLECHAR*, UINT);
typedef void(WINAPI* SysFreeStringFn)(BSTR);
typedef HRESULT(WINAPI* VariantClearFn)(VARIANTARG*);
typedef HRESULT(WINAPI* VariantChangeTypeFn)(VARIANTARG*, const VARIANTARG*, USHORT, VARTYPE);

FARPROC Real(const char* dll, const char* name)
{
    HMODULE module = GetModuleHandleA(dll);
    if (!module)
        module = LoadLibraryA(dll);
    return module ? GetProcAddress(module, name) : NULL;
}

// Resolved on first use: operator new runs before main.
template <class Fn>
Fn RealFn(Fn& cache, const char* dll, const char* name)
{
    if (!cache)
        cache = (Fn)(void*)Real(dll, name);
    return cache;
}

MallocFn s_malloc;
CallocFn s_calloc;
ReallocFn s_realloc;
FreeFn s_free;
StrdupFn s_strdup;
SysAllocStringFn s_sysAllocString;
SysAllocStringLenFn s_sysAllocStringLen;
SysAllocStringByteLenFn s_sysAllocStringByteLen;
SysReAllocStringFn s_sysReAllocString;
SysReAllocStringLenFn s_sysReAllocStringLen;
SysFreeStringFn s_sysFreeString;
VariantClearFn s_variantClear;
VariantChangeTypeFn s_variantChangeType;

void* RealMalloc(size_t n) { return RealFn(s_malloc, "msvcrt.dll", "malloc")(n); }
void RealFree(void* p) { RealFn(s_free, "msvcrt.dll", "free")(p); }

// The armed thread and its count. Plain globals: thread-local storage of this runtime
// allocates on first use, through the very hook.
std::atomic<DWORD> s_armedThread(0);
long s_nth = 0;
long s_count = 0;
bool s_fired = false;

bool Counted()
{
    return s_armedThread.load() == GetCurrentThreadId() && !standin::InStandinCall();
}

std::atomic<DWORD> s_holdThread(0);
HANDLE s_holdReached = NULL;
HANDLE s_holdResume = NULL;
DWORD s_holdTime = 0;
std::atomic<bool> s_holdOver(false);

void HoldHere()
{
    if (s_holdThread.load() != GetCurrentThreadId() || standin::InStandinCall())
        return;
    s_holdThread.store(0);
    SetEvent(s_holdReached);
    WaitForSingleObject(s_holdResume, s_holdTime);
    s_holdOver.store(true);
}

bool FailThisOne()
{
    ++s_count;
    if (s_nth > 0 && s_count == s_nth) {
        s_fired = true;
        return true;
    }
    return false;
}

// Tracked pointers: an open-addressing table that allocates nothing.
class PointerSet
{
public:
    void Add(const void* p, void* caller0)
    {
        if (!p)
            return;
        void* callers[kCallers] = {caller0};
        Lock();
        size_t i = Slot(p);
        for (size_t n = 0; n < kSize; ++n, i = (i + 1) & (kSize - 1)) {
            if (m_slots[i] == 0 || m_slots[i] == kGone) {
                m_slots[i] = (uintptr_t)p;
                memcpy(m_callers[i], callers, sizeof(callers));
                ++m_live;
                break;
            }
        }
        Unlock();
    }
    bool Remove(const void* p)
    {
        if (!p)
            return false;
        bool found = false;
        Lock();
        size_t i = Slot(p);
        for (size_t n = 0; n < kSize && m_slots[i] != 0; ++n, i = (i + 1) & (kSize - 1)) {
            if (m_slots[i] == (uintptr_t)p) {
                m_slots[i] = kGone;
                --m_live;
                found = true;
                break;
            }
        }
        Unlock();
        return found;
    }
    long Live() const { return m_live; }
    // Where the blocks still held were allocated, as return addresses (for addr2line).
    void Print(const char* what) const
    {
        for (size_t i = 0; i < kSize; ++i) {
            if (m_slots[i] == 0 || m_slots[i] == kGone)
                continue;
            printf("%s %p allocated from", what, (void*)m_slots[i]);
            for (size_t c = 0; c < kCallers && m_callers[i][c]; ++c)
                printf(" %p", m_callers[i][c]);
            printf("\n");
        }
    }
    void Clear()
    {
        Lock();
        memset(m_slots, 0, sizeof(m_slots));
        m_live = 0;
        Unlock();
    }

private:
    static const size_t kSize = 1 << 16;
    static const size_t kCallers = 1;
    static const uintptr_t kGone = 1;
    static size_t Slot(const void* p) { return ((uintptr_t)p >> 3) * 2654435761u & (kSize - 1); }
    void Lock()
    {
        while (m_lock.test_and_set(std::memory_order_acquire))
            Sleep(0);
    }
    void Unlock() { m_lock.clear(std::memory_order_release); }

    std::atomic_flag m_lock = ATOMIC_FLAG_INIT;
    uintptr_t m_slots[kSize] = {};
    void* m_callers[kSize][kCallers] = {};
    long m_live = 0;
};

PointerSet s_blocks;
PointerSet s_bstrs;

// ---- The hooks ----

void* __cdecl HookMalloc(size_t n)
{
    HoldHere();
    bool counted = Counted();
    if (counted && FailThisOne())
        return NULL;
    void* p = RealMalloc(n);
    if (counted)
        s_blocks.Add(p, __builtin_return_address(0));
    return p;
}

void* __cdecl HookCalloc(size_t count, size_t size)
{
    HoldHere();
    bool counted = Counted();
    if (counted && FailThisOne())
        return NULL;
    void* p = RealFn(s_calloc, "msvcrt.dll", "calloc")(count, size);
    if (counted)
        s_blocks.Add(p, __builtin_return_address(0));
    return p;
}

void* __cdecl HookRealloc(void* old, size_t n)
{
    bool counted = Counted();
    if (counted && FailThisOne())
        return NULL;  // the old block stays as it was
    void* p = RealFn(s_realloc, "msvcrt.dll", "realloc")(old, n);
    if (old && (p || n == 0)) {
        bool tracked = s_blocks.Remove(old);
        if (p && (tracked || counted))
            s_blocks.Add(p, __builtin_return_address(0));
    } else if (!old && counted) {
        s_blocks.Add(p, __builtin_return_address(0));
    }
    return p;
}

void __cdecl HookFree(void* p)
{
    s_blocks.Remove(p);
    RealFree(p);
}

char* __cdecl HookStrdup(const char* text)
{
    bool counted = Counted();
    if (counted && FailThisOne())
        return NULL;
    char* p = RealFn(s_strdup, "msvcrt.dll", "_strdup")(text);
    if (counted)
        s_blocks.Add(p, __builtin_return_address(0));
    return p;
}

BSTR WINAPI HookSysAllocString(const OLECHAR* text)
{
    bool counted = Counted();
    if (counted && FailThisOne())
        return NULL;
    BSTR b = RealFn(s_sysAllocString, "oleaut32.dll", "SysAllocString")(text);
    if (counted)
        s_bstrs.Add(b, __builtin_return_address(0));
    return b;
}

BSTR WINAPI HookSysAllocStringLen(const OLECHAR* text, UINT length)
{
    bool counted = Counted();
    if (counted && FailThisOne())
        return NULL;
    BSTR b = RealFn(s_sysAllocStringLen, "oleaut32.dll", "SysAllocStringLen")(text, length);
    if (counted)
        s_bstrs.Add(b, __builtin_return_address(0));
    return b;
}

BSTR WINAPI HookSysAllocStringByteLen(LPCSTR text, UINT length)
{
    bool counted = Counted();
    if (counted && FailThisOne())
        return NULL;
    BSTR b = RealFn(s_sysAllocStringByteLen, "oleaut32.dll", "SysAllocStringByteLen")(text, length);
    if (counted)
        s_bstrs.Add(b, __builtin_return_address(0));
    return b;
}

INT WINAPI HookSysReAllocString(BSTR* pb, const OLECHAR* text)
{
    bool counted = Counted();
    if (counted && FailThisOne())
        return FALSE;
    BSTR old = pb ? *pb : NULL;
    INT ok = RealFn(s_sysReAllocString, "oleaut32.dll", "SysReAllocString")(pb, text);
    if (ok && pb && *pb != old) {
        bool tracked = s_bstrs.Remove(old);
        if (tracked || counted)
            s_bstrs.Add(*pb, __builtin_return_address(0));
    }
    return ok;
}

INT WINAPI HookSysReAllocStringLen(BSTR* pb, const OLECHAR* text, UINT length)
{
    bool counted = Counted();
    if (counted && FailThisOne())
        return FALSE;
    BSTR old = pb ? *pb : NULL;
    INT ok = RealFn(s_sysReAllocStringLen, "oleaut32.dll", "SysReAllocStringLen")(pb, text, length);
    if (ok && pb && *pb != old) {
        bool tracked = s_bstrs.Remove(old);
        if (tracked || counted)
            s_bstrs.Add(*pb, __builtin_return_address(0));
    }
    return ok;
}

void WINAPI HookSysFreeString(BSTR b)
{
    s_bstrs.Remove(b);
    RealFn(s_sysFreeString, "oleaut32.dll", "SysFreeString")(b);
}

// A BSTR inside a VARIANT is freed by OLE Automation itself, past the hook.
HRESULT WINAPI HookVariantClear(VARIANTARG* value)
{
    if (value && V_VT(value) == VT_BSTR)
        s_bstrs.Remove(V_BSTR(value));
    return RealFn(s_variantClear, "oleaut32.dll", "VariantClear")(value);
}

HRESULT WINAPI HookVariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags,
                                     VARTYPE type)
{
    BSTR old = dest && V_VT(dest) == VT_BSTR ? V_BSTR(dest) : NULL;
    HRESULT hr = RealFn(s_variantChangeType, "oleaut32.dll", "VariantChangeType")(dest, source,
                                                                                 flags, type);
    if (SUCCEEDED(hr) && old && (V_VT(dest) != VT_BSTR || V_BSTR(dest) != old))
        s_bstrs.Remove(old);
    return hr;
}

void* NewBlock(size_t n, bool nothrow, void* caller)
{
    HoldHere();
    bool counted = Counted();
    void* p = (counted && FailThisOne()) ? NULL : RealMalloc(n ? n : 1);
    if (!p) {
        if (nothrow)
            return NULL;
        throw std::bad_alloc();
    }
    if (counted)
        s_blocks.Add(p, caller);
    return p;
}

void DeleteBlock(void* p)
{
    if (!p)
        return;
    s_blocks.Remove(p);
    RealFree(p);
}

// Points every import of dll!name in the program at the hook.
bool PatchImport(const char* dll, const char* name, void* hook)
{
    BYTE* base = (BYTE*)GetModuleHandleA(NULL);
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return false;
    bool found = false;
    for (IMAGE_IMPORT_DESCRIPTOR* imp = (IMAGE_IMPORT_DESCRIPTOR*)(base + dir.VirtualAddress);
         imp->Name; ++imp) {
        if (_stricmp((const char*)(base + imp->Name), dll) != 0 || imp->OriginalFirstThunk == 0)
            continue;
        IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)(base + imp->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = (IMAGE_THUNK_DATA*)(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            IMAGE_IMPORT_BY_NAME* byName = (IMAGE_IMPORT_BY_NAME*)(base + names->u1.AddressOfData);
            if (strcmp((const char*)byName->Name, name) != 0)
                continue;
            DWORD protect = 0;
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protect);
            slots->u1.Function = (ULONG_PTR)hook;
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protect, &protect);
            found = true;
        }
    }
    return found;
}

}  // namespace

bool Install()
{
    static bool s_installed = false;
    static bool s_ok = false;
    if (s_installed)
        return s_ok;
    s_installed = true;
    // Resolve the real functions before the imports point at the hooks.
    RealFn(s_malloc, "msvcrt.dll", "malloc");
    RealFn(s_calloc, "msvcrt.dll", "calloc");
    RealFn(s_realloc, "msvcrt.dll", "realloc");
    RealFn(s_free, "msvcrt.dll", "free");
    RealFn(s_strdup, "msvcrt.dll", "_strdup");
    RealFn(s_sysAllocString, "oleaut32.dll", "SysAllocString");
    RealFn(s_sysAllocStringLen, "oleaut32.dll", "SysAllocStringLen");
    RealFn(s_sysAllocStringByteLen, "oleaut32.dll", "SysAllocStringByteLen");
    RealFn(s_sysReAllocString, "oleaut32.dll", "SysReAllocString");
    RealFn(s_sysReAllocStringLen, "oleaut32.dll", "SysReAllocStringLen");
    RealFn(s_sysFreeString, "oleaut32.dll", "SysFreeString");
    RealFn(s_variantClear, "oleaut32.dll", "VariantClear");
    RealFn(s_variantChangeType, "oleaut32.dll", "VariantChangeType");
    standin::InStandinCall();  // its per-thread state exists before any hook asks
    bool ok = PatchImport("msvcrt.dll", "malloc", (void*)&HookMalloc);
    ok = PatchImport("msvcrt.dll", "calloc", (void*)&HookCalloc) && ok;
    ok = PatchImport("msvcrt.dll", "realloc", (void*)&HookRealloc) && ok;
    ok = PatchImport("msvcrt.dll", "free", (void*)&HookFree) && ok;
    PatchImport("msvcrt.dll", "_strdup", (void*)&HookStrdup);  // not every program has these
    PatchImport("msvcrt.dll", "strdup", (void*)&HookStrdup);
    ok = PatchImport("oleaut32.dll", "SysAllocString", (void*)&HookSysAllocString) && ok;
    ok = PatchImport("oleaut32.dll", "SysAllocStringLen", (void*)&HookSysAllocStringLen) && ok;
    PatchImport("oleaut32.dll", "SysAllocStringByteLen", (void*)&HookSysAllocStringByteLen);
    PatchImport("oleaut32.dll", "SysReAllocString", (void*)&HookSysReAllocString);
    PatchImport("oleaut32.dll", "SysReAllocStringLen", (void*)&HookSysReAllocStringLen);
    ok = PatchImport("oleaut32.dll", "SysFreeString", (void*)&HookSysFreeString) && ok;
    PatchImport("oleaut32.dll", "VariantClear", (void*)&HookVariantClear);
    PatchImport("oleaut32.dll", "VariantChangeType", (void*)&HookVariantChangeType);
    s_ok = ok;
    return ok;
}

void Arm(long nth)
{
    s_nth = nth;
    s_count = 0;
    s_fired = false;
    s_armedThread.store(GetCurrentThreadId());
}

long Disarm()
{
    s_armedThread.store(0);
    return s_count;
}

bool Fired() { return s_fired; }
long LiveBlocks() { return s_blocks.Live(); }
long LiveBstrs() { return s_bstrs.Live(); }

void PrintLive()
{
    s_blocks.Print("block");
    s_bstrs.Print("BSTR");
}

void ForgetLive()
{
    s_blocks.Clear();
    s_bstrs.Clear();
}

void HoldNextAllocation(HANDLE reached, HANDLE resume, DWORD milliseconds)
{
    s_holdReached = reached;
    s_holdResume = resume;
    s_holdTime = milliseconds;
    s_holdOver.store(false);
    s_holdThread.store(GetCurrentThreadId());
}

bool HoldOver() { return s_holdOver.load(); }
void EndHold() { s_holdThread.store(0); }

}  // namespace faults

// The program's operator new and delete: the add-in's code and the C++ library's
// containers allocate through them.
void* operator new(size_t n) { return faults::NewBlock(n, false, __builtin_return_address(0)); }
void* operator new[](size_t n) { return faults::NewBlock(n, false, __builtin_return_address(0)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return faults::NewBlock(n, true, __builtin_return_address(0)); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return faults::NewBlock(n, true, __builtin_return_address(0)); }
void operator delete(void* p) noexcept { faults::DeleteBlock(p); }
void operator delete[](void* p) noexcept { faults::DeleteBlock(p); }
void operator delete(void* p, size_t) noexcept { faults::DeleteBlock(p); }
void operator delete[](void* p, size_t) noexcept { faults::DeleteBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { faults::DeleteBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { faults::DeleteBlock(p); }
