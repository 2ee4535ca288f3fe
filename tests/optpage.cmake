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
