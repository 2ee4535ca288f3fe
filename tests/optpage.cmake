# The options page in the stand-in options dialog. The program carries the add-in's
# resources (dialog 201, the type library it registers for the page's dispatch calls) and
# runs the language module.
set(OPTPAGE_RC ${CMAKE_SOURCE_DIR}/addin/res/Tandrel.rc)
set_source_files_properties(${OPTPAGE_RC} PROPERTIES OBJECT_DEPENDS "${TANDREL_RC_DEPENDS}")
tandrel_test(test_proppage SOURCES ${CMAKE_SOURCE_DIR}/tests/test_proppage.cpp ${OPTPAGE_RC} LIBS standin)
set_tests_properties(test_proppage PROPERTIES RESOURCE_LOCK "lang_registry;tandrel_typelib")
add_dependencies(test_proppage tandrel_idl)
target_include_directories(test_proppage PRIVATE ${CMAKE_SOURCE_DIR}/tests)
list(APPEND TANDREL_CUSTOM_TESTS test_proppage)
if(TARGET helpfile)
  add_dependencies(test_proppage helpfile)
  target_compile_definitions(test_proppage PRIVATE TANDREL_HELP_FILE="${DIST_DIR}/Tandrel.chm")
endif()

# The page of the real DLL: the program registers build/dist/Tandrel.dll in the prefix.
tandrel_test(test_proppage_dll SOURCES ${CMAKE_SOURCE_DIR}/tests/test_proppage_dll.cpp LIBS standin htmlhelp)
set_tests_properties(test_proppage_dll PROPERTIES
  RESOURCE_LOCK "tandrel_registration;tandrel_typelib;lang_registry")
add_dependencies(test_proppage_dll Tandrel)
if(TARGET helpfile)
  add_dependencies(test_proppage_dll helpfile)
  # Outlook's own help, which the add-in must leave open.
  set(HOST_HELP_WORK ${CMAKE_CURRENT_BINARY_DIR}/hosthelp)
  file(MAKE_DIRECTORY ${HOST_HELP_WORK})
  file(GLOB HOST_HELP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/hosthelp/*)
  add_custom_command(OUTPUT ${HOST_HELP_WORK}/host.chm
    COMMAND ${CMAKE_COMMAND} -E copy ${HOST_HELP_SOURCES} ${HOST_HELP_WORK}
    COMMAND ${CHMCMD} --no-html-scan host.hhp > chmcmd.log
    WORKING_DIRECTORY ${HOST_HELP_WORK}
    DEPENDS ${HOST_HELP_SOURCES}
    COMMENT "Compiling the host's help file for the tests")
  add_custom_target(hosthelpfile DEPENDS ${HOST_HELP_WORK}/host.chm)
  add_dependencies(test_proppage_dll hosthelpfile)
  target_compile_definitions(test_proppage_dll PRIVATE TANDREL_HOST_HELP_FILE="${HOST_HELP_WORK}/host.chm")
endif()
target_compile_definitions(test_proppage_dll PRIVATE TANDREL_DIST_DLL="${DIST_DIR}/Tandrel.dll")
list(APPEND TANDREL_CUSTOM_TESTS test_proppage_dll)
