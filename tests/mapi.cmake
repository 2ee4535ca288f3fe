# Tests of the MAPI layer: they run against the stand-in profile and the test mapi32.dll.
# Registry state stays inside each program (HKEY_CURRENT_USER redirected per test).
foreach(t test_standin test_settings test_mapi_helpers test_location test_item_props)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/${t}.cpp)
    tandrel_test(${t} SOURCES ${CMAKE_SOURCE_DIR}/tests/${t}.cpp LIBS standin)
    list(APPEND TANDREL_CUSTOM_TESTS ${t})
  endif()
endforeach()
