# Tests of the MAPI layer: they run against the stand-in profile and the test mapi32.dll.
tandrel_test(test_standin SOURCES ${CMAKE_SOURCE_DIR}/tests/test_standin.cpp LIBS standin)
list(APPEND TANDREL_CUSTOM_TESTS test_standin)
