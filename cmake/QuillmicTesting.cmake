# quillmic_add_test(NAME <name> LABELS <label>... SOURCES <file>... [LIBS <target>...] [ENV <VAR=value>...]
#                   [TIMEOUT <seconds>] [WRAPPER <program>])
# Labels: unit (no display, no sound server), x11, audio, engine, e2e, wayland.
# WRAPPER runs the test through a program that brings up what it needs (scripts/with-test-wayland).
find_package(GTest REQUIRED)

function(quillmic_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;WRAPPER" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE QUILLMIC_SHARED_FIXTURES="${CMAKE_SOURCE_DIR}/../shared/fixtures"
                                               QUILLMIC_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                               QUILLMIC_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(T_WRAPPER)
    add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()
