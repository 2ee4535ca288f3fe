# The window layer's test program carries a test dialog of its own.
# The allocation hook fails the window table's insert.
tandrel_test(test_winlayer SOURCES ${CMAKE_SOURCE_DIR}/tests/test_winlayer.cpp
  ${CMAKE_SOURCE_DIR}/tests/winlayer/winlayer_test.rc ${CMAKE_SOURCE_DIR}/tests/faults/fault_hook.cpp
  LIBS standin PROPERTIES TIMEOUT 60)
target_include_directories(test_winlayer PRIVATE ${CMAKE_SOURCE_DIR}/tests/winlayer
  ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/faults)
list(APPEND TANDREL_CUSTOM_TESTS test_winlayer)
