# The first-run dialog and the about box, run from the add-in's own resources (the
# programs carry Tandrel.rc) with the shipped English texts.
set(WINUI_ADDIN_RC ${CMAKE_SOURCE_DIR}/addin/res/Tandrel.rc)
set_source_files_properties(${WINUI_ADDIN_RC} PROPERTIES OBJECT_DEPENDS "${TANDREL_RC_DEPENDS}")
foreach(name test_firstrundlg test_dlginfo)
  tandrel_test(${name} SOURCES ${CMAKE_SOURCE_DIR}/tests/${name}.cpp ${WINUI_ADDIN_RC}
    PROPERTIES RESOURCE_LOCK lang_registry TIMEOUT 120)
  add_dependencies(${name} tandrel_idl)
  list(APPEND TANDREL_CUSTOM_TESTS ${name})
endforeach()
