# The edit-categories dialog and the colour controls: real dialogs from the built DLL's
# resources, driven on the test's thread. They start the language module (its stop event
# has a fixed name) from the project's language files.
tandrel_test(test_editcat SOURCES ${CMAKE_SOURCE_DIR}/tests/test_editcat.cpp LIBS standin
  PROPERTIES RESOURCE_LOCK lang_registry)
add_dependencies(test_editcat Tandrel)
list(APPEND TANDREL_CUSTOM_TESTS test_editcat)
