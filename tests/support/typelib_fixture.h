// For programs that link addin/res/Tandrel.rc: registers the add-in's type library from
// the program's own resources for the length of the program, as the DLL's registration
// does, and unregisters it at the end. Such programs take the ctest lock tandrel_typelib.
//   static ::testing::Environment* const s_env =
//       ::testing::AddGlobalTestEnvironment(new TypeLibEnvironment);
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "ComModule.h"
#include "Tandrel_h.h"
#include "helpers.h"

class TypeLibEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_hInstance = GetModuleHandleA(NULL);
        g_ComModule.Init(NULL, g_hInstance, &LIBID_Tandrel);
        ASSERT_HRESULT_SUCCEEDED(g_ComModule.RegisterTypeLib());
    }
    void TearDown() override
    {
        g_ComModule.Term();
        EXPECT_HRESULT_SUCCEEDED(g_ComModule.UnRegisterTypeLib());
    }
};
