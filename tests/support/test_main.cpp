// Test programs run their tests on an OLE thread, as Outlook's user-interface thread is.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    OleInitialize(NULL);
    int result = RUN_ALL_TESTS();
    OleUninitialize();
    return result;
}
