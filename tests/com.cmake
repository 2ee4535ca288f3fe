# COM layer tests. The programs carry the add-in's resources (its type library), or test
# registry scripts of their own, as the DLL would.
set(COM_ADDIN_RC ${CMAKE_SOURCE_DIR}/addin/res/Tandrel.rc)
set_source_files_properties(${COM_ADDIN_RC} PROPERTIES OBJECT_DEPENDS "${TANDREL_RC_DEPENDS}")
set(COM_TEST_RC ${CMAKE_SOURCE_DIR}/tests/com/registrar_test.rc)
set_source_files_properties(${COM_TEST_RC} PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/tests/com/registrar_test.rgs)

# Programs that register the type library take this lock, and so must every program
# that needs it registered.
tandrel_test(test_com_typelib SOURCES ${CMAKE_SOURCE_DIR}/tests/test_com_typelib.cpp ${COM_ADDIN_RC}
  PROPERTIES RESOURCE_LOCK tandrel_typelib)
add_dependencies(test_com_typelib tandrel_idl Tandrel)
target_compile_definitions(test_com_typelib PRIVATE TANDREL_DLL_FILE="$<TARGET_FILE:Tandrel>")

tandrel_test(test_com_dispatch SOURCES ${CMAKE_SOURCE_DIR}/tests/test_com_dispatch.cpp ${COM_ADDIN_RC}
  PROPERTIES RESOURCE_LOCK tandrel_typelib)
add_dependencies(test_com_dispatch tandrel_idl)

tandrel_test(test_com_registrar SOURCES ${CMAKE_SOURCE_DIR}/tests/test_com_registrar.cpp ${COM_TEST_RC})
target_include_directories(test_com_registrar PRIVATE ${CMAKE_SOURCE_DIR}/tests/com)

list(APPEND TANDREL_CUSTOM_TESTS test_com_typelib test_com_dispatch test_com_registrar)

# The add-in's own registry scripts write the product's keys: programs that register
# the class or Outlook's add-in key take this lock.
tandrel_test(test_com_addin_scripts SOURCES ${CMAKE_SOURCE_DIR}/tests/test_com_addin_scripts.cpp ${COM_ADDIN_RC}
  PROPERTIES RESOURCE_LOCK tandrel_registration)
add_dependencies(test_com_addin_scripts tandrel_idl)
list(APPEND TANDREL_CUSTOM_TESTS test_com_addin_scripts)
