# The bundle's signing order, without a Mac: a small project builds a launcher and a module into a bundle
# with the given MacBundle.cmake and a signing identity, with a stand-in `codesign` that logs its calls.
# The whole bundle must be signed, nested module first, after the first build, and again after a rebuild of
# the module alone: a signature step that misses that leaves the module unsigned in a broken seal, which
# library validation refuses at dlopen.
#
# cmake -DREPO=<source tree> -DWORK=<scratch folder> -P bundle_signing_check.cmake <MacBundle.cmake>
math(EXPR last "${CMAKE_ARGC} - 1")
set(mac_bundle "${CMAKE_ARGV${last}}")
if(NOT EXISTS "${mac_bundle}" OR NOT REPO OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DREPO=... -DWORK=... -P bundle_signing_check.cmake MacBundle.cmake")
endif()

file(REMOVE_RECURSE "${WORK}")
set(project ${WORK}/project)
file(MAKE_DIRECTORY ${project}/cmake ${project}/icons ${WORK}/bin)
file(COPY_FILE "${mac_bundle}" ${project}/cmake/MacBundle.cmake)
foreach(part cmake/Info.plist.in cmake/entitlements.plist icons/icon.icns)
  file(COPY_FILE ${REPO}/${part} ${project}/${part})
endforeach()
file(WRITE ${project}/launcher.c "int main(void) { return 0; }\n")
file(WRITE ${project}/module.c "int module_entry(void) { return 1; }\n")
file(WRITE ${project}/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(signing C)
set(ORVANE_PRODUCT_NAME Orvane)
set(ORVANE_BUNDLE_IDENTIFIER example.orvane.desktop)
set(ORVANE_VERSION 1.0.0)
set(ORVANE_CODESIGN_IDENTITY "Developer ID Application: Test")
include(cmake/MacBundle.cmake)
add_executable(launcher launcher.c)
add_library(module SHARED module.c)
orvane_make_app_bundle(launcher module)
]=])
set(log ${WORK}/codesign.log)
file(WRITE ${WORK}/bin/codesign "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '${log}'\n")
file(CHMOD ${WORK}/bin/codesign PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{PATH} "${WORK}/bin:$ENV{PATH}")

execute_process(COMMAND ${CMAKE_COMMAND} -G Ninja -S ${project} -B ${WORK}/build RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the signing project does not configure:\n${out}")
endif()

# Builds, then requires one signing round in the log: the module, then the bundle, then the verification.
function(build_and_expect_signing what)
  file(REMOVE ${log})
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what}: the build failed:\n${out}")
  endif()
  set(calls "")
  if(EXISTS ${log})
    file(STRINGS ${log} calls)
  endif()
  list(LENGTH calls count)
  if(NOT count EQUAL 3)
    message(FATAL_ERROR "${what}: the bundle was not signed as a whole (codesign calls: ${calls})")
  endif()
  list(GET calls 0 first)
  list(GET calls 1 second)
  list(GET calls 2 third)
  if(NOT first MATCHES "--sign .*Frameworks/libmodule" OR NOT second MATCHES "--sign .*/Orvane\\.app$"
     OR NOT third MATCHES "^--verify --strict .*/Orvane\\.app$")
    message(FATAL_ERROR "${what}: not nested code first, then the bundle, then the verification:\n${first}\n${second}\n${third}")
  endif()
endfunction()

build_and_expect_signing("the first build")
# The module alone changes, as when only the GUI sources were edited.
file(APPEND ${project}/module.c "int module_second(void) { return 2; }\n")
build_and_expect_signing("a rebuild of the module alone")
message(STATUS "signed as a whole, nested code first, after every build")
