# quillmic_add_test(NAME <name> LABELS <label>... SOURCES <file>... [LIBS <target>...] [ENV <VAR=value>...]
#                   [TIMEOUT <seconds>] [ARGS <argument>...] [WRAPPER <program>])
#   builds the executable <name> and runs it as the test <name>.
# quillmic_add_test_run(NAME <name> TARGET <executable> LABELS <label>... [ENV ...] [TIMEOUT ...] [ARGS ...]
#                       [WRAPPER ...])
#   runs an executable built elsewhere as one more test, e.g. with other arguments or environment.
# Labels: unit (no display, no sound server), x11, audio, engine, e2e, wayland; a test with any label but unit and
# engine runs under scripts/with-test-desktop, unless WRAPPER names a program that brings up what it needs instead
# (scripts/with-test-wayland, dbus-run-session).
find_package(GTest REQUIRED)

# scripts/test runs the unit tests in the sanitizer build only; its optimised build leaves them out (those of the
# engines, whose kernels take other paths when optimised, stay in both).
option(QUILLMIC_UNIT_TESTS "Build the unit tests that are not engine tests" ON)

function(quillmic_add_test_run)
  cmake_parse_arguments(T "" "NAME;TARGET;TIMEOUT;WRAPPER" "LABELS;ENV;ARGS" ${ARGN})
  # A test that needs a display or a sound server gets a private desktop of its own, so such tests run side by side.
  set(desktop_labels ${T_LABELS})
  list(REMOVE_ITEM desktop_labels unit engine)
  if(T_WRAPPER)
    add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_TARGET}> ${T_ARGS})
  elseif(desktop_labels)
    add_test(NAME ${T_NAME} COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-test-desktop $<TARGET_FILE:${T_TARGET}> ${T_ARGS})
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_TARGET} ${T_ARGS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  # Engine tests choose kernels by measuring them, and would otherwise remember the choice in the user's state folder.
  if("engine" IN_LIST T_LABELS AND NOT "${T_ENV}" MATCHES "XDG_STATE_HOME=")
    list(APPEND T_ENV "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state")
  endif()
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

function(quillmic_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;WRAPPER" "LABELS;SOURCES;LIBS;ENV;ARGS" ${ARGN})
  # Left out, the executable still exists (outside "all", no test), so a test folder's own settings on it still apply.
  set(left_out "")
  if(NOT QUILLMIC_UNIT_TESTS AND "unit" IN_LIST T_LABELS AND NOT "engine" IN_LIST T_LABELS)
    set(left_out EXCLUDE_FROM_ALL)
  endif()
  add_executable(${T_NAME} ${left_out} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE QUILLMIC_SHARED_FIXTURES="${CMAKE_SOURCE_DIR}/../shared/fixtures"
                                               QUILLMIC_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                               QUILLMIC_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(left_out)
    return()
  endif()
  quillmic_add_test_run(NAME ${T_NAME} TARGET ${T_NAME} LABELS ${T_LABELS} ENV ${T_ENV} TIMEOUT ${T_TIMEOUT}
                        ARGS ${T_ARGS} WRAPPER ${T_WRAPPER})
endfunction()
