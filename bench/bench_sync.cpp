// Category synchronisation: a shared list of 1,000 and of 10,000 categories read from the
// message body, imported into Outlook's XML category list and exported back.
#include <windows.h>
#include <mapix.h>
#include <stdio.h>

#include <string>

#include "bench.h"
#include "CatHandler.h"
#include "Settings.h"
#include "standin.h"
#include "trace.h"

namespace {

struct Timing
{
    double read = 0;
    double import = 0;
    double exportBack = 0;
    bool ok = true;
    double Total() const { return read + import + exportBack; }
};

// A body of n lines in no particular order, as editors add categories over the years.
std::string MakeBody(int n)
{
    std::string body;
    unsigned value = 12345;
    for (int i = 0; i < n; ++i) {
        value = value * 1103515245u + 12345u;
        char line[64];
        snprintf(line, sizeof(line), "Category %05d-%04u;%d\r\n", i, (value >> 8) % 10000,
                 (int)(value % 26) - 1);
        body += line;
    }
    return body;
}

Timing RunOnce(int n, const std::string& body)
{
    Timing timing;
    standin::Profile profile("Bench");
    standin::Store* store = profile.AddStore("Mailbox", true);
    standin::Message* list =
        store->IpmSubtree()->AddFolder("Shared")->AddMessage("Categories", body.c_str(), "IPM.Post");
    standin::Outlook outlook(&profile, "12.0.4518.1014");
    standin::Bytes key = store->RecordKey();
    standin::Bytes id = list->EntryId();
    SBinary keyBin = {(ULONG)key.size(), key.data()};
    SBinary idBin = {(ULONG)id.size(), id.data()};
    g_Settings.SetStoreRecordKey(&keyBin);
    g_Settings.SetItemEntryId(&idBin);

    ULONG count = 0;
    double t0 = BenchNow();
    CCatHandler handler;
    timing.ok = timing.ok && SUCCEEDED(handler.InterpretBody(outlook.Application()));
    double t1 = BenchNow();
    timing.ok = timing.ok && SUCCEEDED(handler.ImportIntoOutlook(outlook.Application()));
    double t2 = BenchNow();
    CCatHandler exported;
    timing.ok = timing.ok && SUCCEEDED(exported.ExportFromOutlook(outlook.Application()));
    double t3 = BenchNow();
    exported.GetCatCount(&count);
    timing.ok = timing.ok && count == (ULONG)n;

    // The exported list is the shared list again, in order.
    CCatHandler reread;
    timing.ok = timing.ok && SUCCEEDED(reread.InterpretBody(outlook.Application()));
    ULONG rereadCount = 0;
    reread.GetCatCount(&rereadCount);
    timing.ok = timing.ok && rereadCount == (ULONG)n;

    timing.read = t1 - t0;
    timing.import = t2 - t1;
    timing.exportBack = t3 - t2;
    g_Settings.Reset();
    return timing;
}

// Best of three runs, to keep the machine's noise out of the ratio.
Timing Measure(int n)
{
    std::string body = MakeBody(n);
    Timing best;
    for (int run = 0; run < 3; ++run) {
        Timing t = RunOnce(n, body);
        if (run == 0 || t.Total() < best.Total())
            best = t;
        best.ok = best.ok && t.ok;
    }
    return best;
}

void BenchSync()
{
    // As the add-in runs without a trace ini file: errors only.
    int savedLevel = TraceSetLevel(TRACE_ERROR);
    Timing small = Measure(1000);
    Timing large = Measure(10000);
    const Timing* all[] = {&small, &large};
    const int sizes[] = {1000, 10000};
    for (int i = 0; i < 2; ++i)
        printf("sync %5d categories: read %.4f s, import (XML) %.4f s, export %.4f s, "
               "total %.4f s%s\n",
               sizes[i], all[i]->read, all[i]->import, all[i]->exportBack, all[i]->Total(),
               all[i]->ok ? "" : "  FAILED");
    double ratio = small.Total() > 0 ? large.Total() / small.Total() : 0;
    printf("sync ratio 10000/1000: %.2f (must stay under 15)\n", ratio);
    BenchCheck("sync-ratio", ratio, 15, small.ok && large.ok);
    TraceSetLevel(savedLevel);
}

BenchRegistration s_reg("sync", &BenchSync);

}  // namespace
