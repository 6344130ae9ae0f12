# Helpers shared by every folder's CMakeLists.txt.

# chordova_unit_test(NAME name SOURCES a_test.cpp ... LIBS lib ... [LABELS extra ...])
# A GoogleTest executable whose cases run as one ctest test labelled "unit";
# unit tests also run under the sanitizers.
function(chordova_unit_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    CHORDOVA_TESTDATA_DIR="${CHORDOVA_TESTDATA_DIR}"
    CHORDOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "unit;${T_LABELS}")
endfunction()

# Tests that measure timing on a real sound server: run alone, so a loaded
# machine does not starve the server and the recorder.
set(CHORDOVA_SERIAL_TESTS engine_pulse_tests metronome_pulse_tests platform_audio_pulse_tests playback_system_tests
    packs_prepare_system_tests)

# chordova_system_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# Like a unit test, but uses real outside parts (a sound server, a browser, the
# built program); not run under the sanitizers.
function(chordova_system_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    CHORDOVA_TESTDATA_DIR="${CHORDOVA_TESTDATA_DIR}"
    CHORDOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CHORDOVA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "system;${T_LABELS}")
  if(T_NAME IN_LIST CHORDOVA_SERIAL_TESTS)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# chordova_ui_bench(NAME name SOURCES_OF folder)
# A benchmark of the interface's code: <name>.ts bundled by Vite with the
# folder's vite.config.mjs into <build>/<name>.mjs for node, again whenever
# a source in ui/src/<folder> changes.
function(chordova_ui_bench)
  cmake_parse_arguments(B "" "NAME;SOURCES_OF" "" ${ARGN})
  find_program(CHORDOVA_NPM npm REQUIRED)
  set(out ${CMAKE_CURRENT_BINARY_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/src/${B_SOURCES_OF}/*.ts)
  list(FILTER sources EXCLUDE REGEX "\\.test\\.ts$")
  add_custom_command(
    OUTPUT ${out}/${B_NAME}.mjs
    COMMAND ${CMAKE_COMMAND} -E env CHORDOVA_BENCH_OUT=${out}
            ${CHORDOVA_NPM} exec --no-install -- vite build --config ${CMAKE_CURRENT_SOURCE_DIR}/vite.config.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${B_NAME}.ts ${CMAKE_CURRENT_SOURCE_DIR}/vite.config.mjs
            ${CMAKE_SOURCE_DIR}/tools/bench/common/bench_bundle.mjs ${sources}
    COMMENT "Bundling ${B_NAME}"
    VERBATIM)
  add_custom_target(${B_NAME} DEPENDS ${out}/${B_NAME}.mjs)
  add_dependencies(benchmarks ${B_NAME})
endfunction()
