# The add-in shell through the real DLL, as Outlook and the installer reach it: the
# programs load build/dist/Tandrel.dll and register it in the prefix (the class, the type
# library and Outlook's add-in key), so they take the registration and type-library
# locks; the start-up runs the language module, whose stop event has a fixed name.
set(SHELL_DLL_DEFS TANDREL_DIST_DLL="${DIST_DIR}/Tandrel.dll")

tandrel_test(test_dll_registration SOURCES ${CMAKE_SOURCE_DIR}/tests/test_dll_registration.cpp)
set_tests_properties(test_dll_registration PROPERTIES RESOURCE_LOCK "tandrel_registration;tandrel_typelib")
add_dependencies(test_dll_registration Tandrel)
target_compile_definitions(test_dll_registration PRIVATE ${SHELL_DLL_DEFS})

tandrel_test(test_dll_addin SOURCES ${CMAKE_SOURCE_DIR}/tests/test_dll_addin.cpp LIBS standin)
set_tests_properties(test_dll_addin PROPERTIES
  RESOURCE_LOCK "tandrel_registration;tandrel_typelib;lang_registry")
add_dependencies(test_dll_addin Tandrel)
target_compile_definitions(test_dll_addin PRIVATE ${SHELL_DLL_DEFS})

# Whether COM may unload the DLL: a program of its own, since the DLL may stay loaded.
tandrel_test(test_dll_unload SOURCES ${CMAKE_SOURCE_DIR}/tests/test_dll_unload.cpp LIBS standin)
set_tests_properties(test_dll_unload PROPERTIES
  RESOURCE_LOCK "tandrel_registration;tandrel_typelib;lang_registry")
add_dependencies(test_dll_unload Tandrel)
target_compile_definitions(test_dll_unload PRIVATE ${SHELL_DLL_DEFS})

# The sinks that the add-in never connects, in this program's own copy of the code.
tandrel_test(test_event_sinks SOURCES ${CMAKE_SOURCE_DIR}/tests/test_event_sinks.cpp LIBS standin)

# The add-in object in this program's own copy: it starts the language module.
tandrel_test(test_addin_object SOURCES ${CMAKE_SOURCE_DIR}/tests/test_addin_object.cpp LIBS standin
  PROPERTIES RESOURCE_LOCK lang_registry)
# Its watch-failure start shows a message box.
set_property(TEST test_addin_object APPEND PROPERTY RESOURCE_LOCK desktop)

list(APPEND TANDREL_CUSTOM_TESTS test_dll_registration test_dll_addin test_dll_unload test_event_sinks
  test_addin_object)
