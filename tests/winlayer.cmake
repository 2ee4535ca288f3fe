# The window layer's test program carries a test dialog of its own.
tandrel_test(test_winlayer SOURCES ${CMAKE_SOURCE_DIR}/tests/test_winlayer.cpp
  ${CMAKE_SOURCE_DIR}/tests/winlayer/winlayer_test.rc PROPERTIES TIMEOUT 60)
target_include_directories(test_winlayer PRIVATE ${CMAKE_SOURCE_DIR}/tests/winlayer)
list(APPEND TANDREL_CUSTOM_TESTS test_winlayer)
