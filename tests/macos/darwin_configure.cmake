# Runs the project's CMake logic for a Darwin target, as `cmake --preset macos-dev` does on a Mac, and
# checks what it configures: the Cocoa backend and the macOS sources, and no test that needs Linux.
#
#   cmake -DSOURCE_DIR=<tree> -DWORK=<folder> [-DFROM=<text> -DTO=<text> -DPLANT_IN=<file> -DEXPECT=<text>]
#         -P darwin_configure.cmake
#
# Here: clang-19 aimed at arm64-apple-macos11, try-compiles as static libraries (nothing links without
# the SDK), install_name_tool stood in by `true`, the macOS SDK's libcurl and zlib from cmake/macos/pkgconfig
# as the preset has them, the libraries vcpkg would build taken from this machine's pkg-config and CMake
# files, and GoogleTest from a stand-in package configuration. What it cannot see: the vcpkg toolchain
# file and its triplet, the SDK's own checks (compilers, frameworks, CMAKE_OSX_SYSROOT) and everything at
# build time; docs/macos.md lists those configure paths for review on a Mac.
#
# With PLANT_IN, FROM is replaced by TO in that file of a copy of the tree, and the check must then fail
# with a message containing EXPECT.

set(build "${WORK}/build")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/gtest/lib/cmake/GTest")

set(tree "${SOURCE_DIR}")
if(PLANT_IN)
  set(tree "${WORK}/tree")
  foreach(part CMakeLists.txt CMakePresets.json cmake src tests tools loader icons)
    if(IS_DIRECTORY "${SOURCE_DIR}/${part}")
      file(COPY "${SOURCE_DIR}/${part}" DESTINATION "${tree}" PATTERN node_modules EXCLUDE)
    else()
      file(COPY "${SOURCE_DIR}/${part}" DESTINATION "${tree}")
    endif()
  endforeach()
  file(READ "${tree}/${PLANT_IN}" text)
  string(FIND "${text}" "${FROM}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PLANT_IN} no longer contains the text the planted fault replaces: ${FROM}")
  endif()
  string(REPLACE "${FROM}" "${TO}" text "${text}")
  file(WRITE "${tree}/${PLANT_IN}" "${text}")
endif()

file(WRITE "${WORK}/darwin.toolchain.cmake" "
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_C_COMPILER /usr/bin/clang-19)
set(CMAKE_CXX_COMPILER /usr/bin/clang++-19)
set(CMAKE_OBJCXX_COMPILER /usr/bin/clang++-19)
set(CMAKE_C_COMPILER_TARGET arm64-apple-macos11)
set(CMAKE_CXX_COMPILER_TARGET arm64-apple-macos11)
set(CMAKE_OBJCXX_COMPILER_TARGET arm64-apple-macos11)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_INSTALL_NAME_TOOL /bin/true)
")
file(WRITE "${WORK}/gtest/lib/cmake/GTest/GTestConfig.cmake" "
foreach(_lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::\${_lib})
    add_library(GTest::\${_lib} INTERFACE IMPORTED)
  endif()
endforeach()
")

# The cache variables of the macos-dev preset, less the vcpkg toolchain and triplet.
set(ENV{PKG_CONFIG_PATH} "${tree}/cmake/macos/pkgconfig")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${tree}" -B "${build}" -G Ninja --toolchain "${WORK}/darwin.toolchain.cmake"
          "-DCMAKE_PREFIX_PATH=${WORK}/gtest" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_OSX_ARCHITECTURES=arm64
          -DCMAKE_OSX_DEPLOYMENT_TARGET=11.0 -DORVANE_SHELL_BACKEND=cocoa -DORVANE_SANITIZE=ON -DORVANE_WERROR=ON
          -DORVANE_BUILD_BENCH=OFF
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(problems "")
if(NOT rc EQUAL 0)
  string(APPEND problems "configuring for Darwin failed:\n${out}\n${err}\n")
else()
  # What the build compiles.
  file(READ "${build}/build.ninja" ninja)
  foreach(wanted shell/cocoa/window.mm update/net/system_proxy_macos.cpp update/install/privileged_runner_macos.mm)
    string(FIND "${ninja}" "${wanted}" at)
    if(at EQUAL -1)
      string(APPEND problems "the Darwin build does not compile ${wanted}\n")
    endif()
  endforeach()
  foreach(unwanted src/shell/gtk/ _linux.cpp)
    string(FIND "${ninja}" "${unwanted}" at)
    if(NOT at EQUAL -1)
      string(APPEND problems "the Darwin build compiles ${unwanted}\n")
    endif()
  endforeach()
  # Which tests it registers: none from the folders that need Linux, none of the GTK backend.
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --show-only=json-v1 WORKING_DIRECTORY "${build}"
                  OUTPUT_VARIABLE json RESULT_VARIABLE rc)
  string(JSON count LENGTH "${json}" tests)
  set(linux_only "")
  set(unit 0)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON name GET "${json}" tests ${i} name)
      string(JSON properties GET "${json}" tests ${i} properties)
      string(JSON property_count LENGTH "${properties}")
      set(where "")
      set(labels "")
      math(EXPR last_property "${property_count} - 1")
      foreach(j RANGE ${last_property})
        string(JSON key GET "${properties}" ${j} name)
        string(JSON value GET "${properties}" ${j} value)
        if(key STREQUAL "WORKING_DIRECTORY")
          set(where "${value}")
        elseif(key STREQUAL "LABELS")
          set(labels "${value}")
        endif()
      endforeach()
      if(where MATCHES "/tests/(integration|e2e|web)(/|$)" OR name MATCHES "gtk" OR labels MATCHES "e2e|web")
        list(APPEND linux_only ${name})
      endif()
      if(labels MATCHES "unit")
        math(EXPR unit "${unit} + 1")
      endif()
    endforeach()
  endif()
  if(linux_only)
    string(APPEND problems "Linux-only tests configured for Darwin: ${linux_only}\n")
  endif()
  if(unit EQUAL 0)
    string(APPEND problems "no unit test configured for Darwin\n")
  endif()
endif()

if(NOT PLANT_IN)
  file(REMOVE_RECURSE "${WORK}")
  if(problems)
    message(FATAL_ERROR "${problems}")
  endif()
  message(STATUS "Darwin configure: the Cocoa backend and the macOS sources, ${unit} unit tests, nothing Linux-only")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
if(NOT problems)
  message(FATAL_ERROR "the planted fault was not caught: ${FROM} -> ${TO} in ${PLANT_IN}")
endif()
string(FIND "${problems}" "${EXPECT}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the check failed, but not with the expected message \"${EXPECT}\":\n${problems}")
endif()
message(STATUS "caught as expected: ${EXPECT}")
