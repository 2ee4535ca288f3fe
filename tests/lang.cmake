# The language tests that write the machine-wide language registry (fixed key names)
# must not run at the same time as each other.
foreach(name test_langlist test_langmodule)
  tandrel_test(${name} SOURCES ${CMAKE_SOURCE_DIR}/tests/${name}.cpp
    PROPERTIES RESOURCE_LOCK lang_registry TIMEOUT 120)
  list(APPEND TANDREL_CUSTOM_TESTS ${name})
endforeach()
