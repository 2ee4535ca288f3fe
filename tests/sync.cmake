# Tests of the category synchronisation. Those that write Outlook's own registry list
# (HKCU ...\Office\<version>\Outlook\Categories) share one lock, since that key is real
# Outlook's and every test program of the prefix sees the same registry.
tandrel_test(test_catregistry SOURCES ${CMAKE_SOURCE_DIR}/tests/test_catregistry.cpp
  PROPERTIES RESOURCE_LOCK outlook_categories_registry)
list(APPEND TANDREL_CUSTOM_TESTS test_catregistry)
tandrel_test(test_catoutlook SOURCES ${CMAKE_SOURCE_DIR}/tests/test_catoutlook.cpp LIBS standin
  PROPERTIES RESOURCE_LOCK outlook_categories_registry)
# The sink tests run the language module, whose stop event has a fixed name: never at
# the same time as the language tests.
tandrel_test(test_storesink SOURCES ${CMAKE_SOURCE_DIR}/tests/test_storesink.cpp LIBS standin
  PROPERTIES RESOURCE_LOCK lang_registry)
list(APPEND TANDREL_CUSTOM_TESTS test_catoutlook test_storesink)
