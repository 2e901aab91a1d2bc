# Debian's hardening of optimised builds, as dpkg-buildflags gives it for hardening=+all: fortify, stack protector,
# format checks, relro and bindnow (PIE is the compiler's default). Its -g and -O2 are left to the build type, and
# its file prefix map to the build's own (CMakeLists.txt). Debug builds go without (fortify needs optimisation), and
# so do the sanitizer and fuzz builds, which bring checks of their own. The kernels' own flags come after these and
# win.
option(QUILLMIC_HARDENING "Build optimised builds with Debian's hardening flags" ON)
if(NOT QUILLMIC_HARDENING OR QUILLMIC_SANITIZE OR QUILLMIC_FUZZ)
  return()
endif()
find_program(QUILLMIC_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(quillmic_debian_flags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env
                          "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
                          "DEB_${kind}_MAINT_STRIP=-g -O2" ${QUILLMIC_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

quillmic_debian_flags(CPPFLAGS cppflags)
quillmic_debian_flags(CFLAGS cflags)
quillmic_debian_flags(CXXFLAGS cxxflags)
quillmic_debian_flags(LDFLAGS ldflags)
set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
foreach(flag ${cppflags})
  add_compile_options($<${optimised}:${flag}>)
endforeach()
foreach(flag ${cflags})
  add_compile_options($<$<AND:${optimised},$<COMPILE_LANGUAGE:C>>:${flag}>)
endforeach()
foreach(flag ${cxxflags})
  add_compile_options($<$<AND:${optimised},$<COMPILE_LANGUAGE:CXX>>:${flag}>)
endforeach()
foreach(flag ${ldflags})
  add_link_options($<${optimised}:${flag}>)
endforeach()
message(STATUS "Hardening: ${cppflags} ${cxxflags} ${ldflags}")
