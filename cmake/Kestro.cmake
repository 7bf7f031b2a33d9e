# Helpers shared by every folder's CMakeLists.txt.

# A package: <Name>.so in the program's folder, hidden symbols, bound to itself,
# so that only the connect function is exported.
function(kx_add_package name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${KX_BIN_DIR}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN/lib" INSTALL_RPATH "$ORIGIN/lib")
  # Only the connect function leaves the package, whatever templates the code instantiates.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/package.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/package.map)
  target_link_libraries(${name} PRIVATE kxglue ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY KX_PACKAGES ${name})
endfunction()

# One of our own shared libraries (one per process): bin/lib/lib<name>.so.
function(kx_add_shared_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${KX_LIB_DIR}
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# A program in the program's folder, finding our libraries in lib/.
function(kx_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN/lib" INSTALL_RPATH "$ORIGIN/lib")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# The tests of a window-test program start through tests/support/own_display.sh,
# which gives each its own X server.
function(kx_run_on_own_display name)
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/own_display.sh)
endfunction()

# A GoogleTest program; its tests run from the build tree with their own
# temporary XDG folders (see tests/support). OWN_DISPLAY: each run of it gets an
# X server of its own (it grabs the screen); SERIAL: its tests run alone (they
# keep every core busy or fill disks); LONG: its tests start before the others,
# so that the run does not end waiting for them; DEPENDS: targets it runs.
function(kx_add_test name)
  cmake_parse_arguments(ARG "SERIAL;OWN_DISPLAY;LONG" "" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    BUILD_RPATH "${KX_LIB_DIR}" INSTALL_RPATH "${KX_LIB_DIR}")
  target_link_libraries(${name} PRIVATE kxtestsupport GTest::gtest GTest::gmock ${ARG_LIBS})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  if(ARG_OWN_DISPLAY)
    kx_run_on_own_display(${name})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    TEST_LIST ${name}_TESTS
    DISCOVERY_TIMEOUT 60)
  # A sanitizer build runs every test, the window and outside-reader ones included.
  if(KX_SANITIZE)
    list(APPEND ARG_LABELS sanitize)
    set_property(GLOBAL APPEND PROPERTY KX_SANITIZE_TESTS ${name})
  endif()
  # Properties go on after discovery: a list handed through PROPERTIES is flattened.
  set(props "")
  if(ARG_LABELS)
    string(APPEND props " LABELS \"${ARG_LABELS}\"")
  endif()
  if(ARG_SERIAL)
    string(APPEND props " RUN_SERIAL TRUE")
  endif()
  # A fresh build has no record of past run times; the cost puts these first.
  if(ARG_LONG)
    string(APPEND props " COST 100000")
  endif()
  if(props)
    kx_set_discovered_test_properties(${name} "${props}")
  endif()
endfunction()

# Sets properties (" NAME VALUE ...") on the tests discovered from the program
# `name`, whose gtest_discover_tests names TEST_LIST ${name}_TESTS.
function(kx_set_discovered_test_properties name props)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${script}
    "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
