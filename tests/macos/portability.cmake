# Two checks of what macOS builds, run here: libcurl's version floor (below), and the Darwin portability
# lane after it.
#
# The Darwin portability lane: every C++ source that macOS builds, type-checked with clang and libc++ in
# strict POSIX/X-Open mode (no _GNU_SOURCE, so glibc declares none of its GNU extensions, as Darwin has
# none), with __linux__ and __GLIBC__ gone and __APPLE__ defined (darwin_prelude.hpp), against Darwin's
# declarations in darwin/ ahead of glibc's headers. A project file that includes a header only Linux has
# fails as well (darwin_lane.py). Linux-only code lives in files named for Linux or in
# `#if defined(__linux__)` branches, which the lane does not read.
#
# The sources come from the build itself, once every folder is configured: each target's SOURCES, less
# the GTK backend (src/shell/gtk), files named for Linux, folders marked by orvane_linux_only() and targets
# with the ORVANE_LINUX_ONLY property; plus every source under src/ that this build leaves out (the macOS
# ones), checked with the flags of the target in its folder. A new file therefore joins the lane by
# being built.
#
# What it cannot see: Darwin's declarations beyond darwin/ (an interface glibc declares in POSIX mode
# and Darwin lacks is caught only where darwin_prelude.hpp poisons it), libc++'s availability markings for
# the deployment target, and anything at link or run time.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# A planted fault is one string "name|file|from|to|expect", no field holding | or a semicolon (CMake's list
# separator): the macro sets _name, _file, _from, _to and _expect from it.
macro(orvane_split_planted_case case)
  string(REPLACE "|" ";" _fields "${case}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _file)
  list(GET _fields 2 _from)
  list(GET _fields 3 _to)
  list(GET _fields 4 _expect)
endmacro()

# libcurl's version floor: macOS 11's own libcurl is 7.64.1, and a newer option is refused there at run
# time (a newer function does not even load). Every curl name in a file that includes curl's headers must
# be in curl's table of symbols (tests/data/curl) at or below the floor, or carry the run-time check marker.
set(_curl_table ${PROJECT_SOURCE_DIR}/tests/data/curl/symbols-in-versions)
set(_curl_floor_command ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/curl_floor.py --table ${_curl_table}
                        --floor 7.64.1)
file(GLOB_RECURSE _curl_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.hpp
     ${PROJECT_SOURCE_DIR}/src/*.mm ${PROJECT_SOURCE_DIR}/tools/*.cpp ${PROJECT_SOURCE_DIR}/tools/*.hpp)
add_test(NAME macos_curl_floor COMMAND ${_curl_floor_command} ${_curl_sources})
set_tests_properties(macos_curl_floor PROPERTIES LABELS macos TIMEOUT 60)
# Planted: an option and a function newer than the floor, each without a run-time check.
set(_http_client ${PROJECT_SOURCE_DIR}/src/update/net/http_client.cpp)
set(_curl_planted
    "protocols_str|${_http_client}|k_option_protocols = CURLOPT_PROTOCOLS|k_option_protocols = CURLOPT_PROTOCOLS_STR|CURLOPT_PROTOCOLS_STR (7.85.0) is newer than libcurl 7.64.1"
    "url_strerror|${_http_client}|curl_easy_strerror(rc)}|curl_url_strerror(CURLUE_OK)}|curl_url_strerror (7.80.0) is newer than libcurl 7.64.1")
foreach(_case IN LISTS _curl_planted)
  orvane_split_planted_case("${_case}")
  add_test(NAME macos_curl_floor_planted_${_name}
           COMMAND ${CMAKE_COMMAND} "-DCLANG=${_curl_floor_command}" "-DFLAGS=" "-DSOURCE=${_file}"
                   "-DFROM=${_from}" "-DTO=${_to}" "-DEXPECT=${_expect}"
                   "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/planted/curl_${_name}" -P ${CMAKE_CURRENT_SOURCE_DIR}/planted_fault.cmake)
  set_tests_properties(macos_curl_floor_planted_${_name} PROPERTIES LABELS macos TIMEOUT 60)
endforeach()

if(NOT ORVANE_BUILD_GUI)
  # The lane needs the whole build's targets; the GUI-free builds (libcxx, fuzz) leave the GUI out.
  return()
endif()
# The project's CMake logic run for a Darwin target (darwin_configure.cmake says how, and what it cannot
# see): it must configure, compile the macOS sources, and register no test that needs Linux. Planted: a
# Linux-only folder and the GTK backend's tests left ungated.
add_test(NAME macos_darwin_configure
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/darwin-configure
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/darwin_configure.cmake)
set_tests_properties(macos_darwin_configure PROPERTIES LABELS macos TIMEOUT 600)
set(_configure_planted
    "linux_folder|tests/integration/CMakeLists.txt|orvane_linux_only()||Linux-only tests configured for Darwin: instance_integration_tests"
    "gtk_tests|tests/unit/shell/CMakeLists.txt|if(NOT ORVANE_BUILD_GUI OR NOT ORVANE_SHELL_BACKEND STREQUAL \"gtk\")|if(NOT ORVANE_BUILD_GUI)|Linux-only tests configured for Darwin: shell_gtk_model_test")
foreach(_case IN LISTS _configure_planted)
  orvane_split_planted_case("${_case}")
  add_test(NAME macos_darwin_configure_planted_${_name}
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/planted/darwin_configure_${_name} "-DPLANT_IN=${_file}"
                   "-DFROM=${_from}" "-DTO=${_to}" "-DEXPECT=${_expect}" -P ${CMAKE_CURRENT_SOURCE_DIR}/darwin_configure.cmake)
  set_tests_properties(macos_darwin_configure_planted_${_name} PROPERTIES LABELS macos TIMEOUT 600)
endforeach()

find_program(ORVANE_DARWIN_LANE_CLANG NAMES clang++-19)
if(NOT ORVANE_DARWIN_LANE_CLANG OR NOT EXISTS /usr/lib/llvm-19/include/c++/v1/version)
  add_test(NAME macos_portable_tools COMMAND ${CMAKE_COMMAND} -E echo
           "clang-19 or libc++-19-dev is missing: run scripts/bootstrap.sh")
  set_tests_properties(macos_portable_tools PROPERTIES LABELS macos WILL_FAIL TRUE)
  return()
endif()
# Cached: the lane is defined once every folder is configured, in the top folder's scope.
set(ORVANE_DARWIN_LANE_DIR ${CMAKE_CURRENT_SOURCE_DIR} CACHE INTERNAL "")
set(ORVANE_DARWIN_LANE_WORK ${CMAKE_CURRENT_BINARY_DIR} CACHE INTERNAL "")
set(ORVANE_DARWIN_LANE_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "")
set(_lane_dir ${CMAKE_CURRENT_SOURCE_DIR})
set(ORVANE_DARWIN_LANE_BASE_FLAGS
    -std=c++23 -stdlib=libc++ -Wall -Wextra -Werror -Wno-missing-field-initializers
    -U_GNU_SOURCE -D_POSIX_C_SOURCE=200809L -D_XOPEN_SOURCE=700 -isystem ${_lane_dir}/darwin)

# The prelude reads the whole C++ library once; every file then starts from its precompiled form.
set(_lane_pch ${CMAKE_CURRENT_BINARY_DIR}/darwin_prelude.pch)
add_custom_command(
  OUTPUT ${_lane_pch}
  COMMAND ${ORVANE_DARWIN_LANE_CLANG} ${ORVANE_DARWIN_LANE_BASE_FLAGS} -x c++-header ${_lane_dir}/darwin_prelude.hpp
          -o ${_lane_pch}
  DEPENDS ${_lane_dir}/darwin_prelude.hpp
  COMMENT "Precompiling the Darwin portability lane's prelude"
  VERBATIM)
add_custom_target(orvane_darwin_lane_prelude ALL DEPENDS ${_lane_pch})
set(ORVANE_DARWIN_LANE_FLAGS ${ORVANE_DARWIN_LANE_BASE_FLAGS} -fsyntax-only -include-pch ${_lane_pch}
    CACHE INTERNAL "")

# Whether a source is built on macOS as far as its name and folder tell.
function(_orvane_darwin_lane_wants source out)
  file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR} ${source})
  if(NOT source MATCHES "\\.(cpp|cc|c)$" OR _relative MATCHES "^src/shell/gtk/" OR _relative MATCHES "(^|[/_.-])linux[/_.-]")
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(_orvane_darwin_lane_targets dir out)
  set(_found)
  get_property(_linux_only DIRECTORY ${dir} PROPERTY ORVANE_LINUX_ONLY)
  if(NOT _linux_only)
    get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND _found ${_targets})
    get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(_subdir IN LISTS _subdirs)
      _orvane_darwin_lane_targets(${_subdir} _more)
      list(APPEND _found ${_more})
    endforeach()
  endif()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# One test per target: its sources with its own include folders and definitions.
function(_orvane_darwin_lane_test target sources)
  set(_includes "$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,INCLUDE,.>")
  set(_definitions "$<FILTER:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>,INCLUDE,.>")
  add_test(NAME macos_portable_${target}
           COMMAND ${ORVANE_DARWIN_LANE_PYTHON} ${ORVANE_DARWIN_LANE_DIR}/darwin_lane.py ${ORVANE_DARWIN_LANE_CLANG}
                   ${ORVANE_DARWIN_LANE_FLAGS}
                   "$<$<BOOL:${_includes}>:-I$<JOIN:${_includes},;-I>>"
                   "$<$<BOOL:${_definitions}>:-D$<JOIN:${_definitions},;-D>>" ${sources}
           COMMAND_EXPAND_LISTS)
  set_tests_properties(macos_portable_${target} PROPERTIES LABELS macos TIMEOUT 600)
endfunction()

function(orvane_define_darwin_lane)
  _orvane_darwin_lane_targets(${PROJECT_SOURCE_DIR} _targets)
  set(_covered)
  set(_lane_targets)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    get_target_property(_linux_only ${_target} ORVANE_LINUX_ONLY)
    if(_type MATCHES "^(INTERFACE_LIBRARY|UTILITY)$" OR _linux_only)
      continue()
    endif()
    get_target_property(_dir ${_target} SOURCE_DIR)
    if(_dir MATCHES "/src/shell/gtk$")
      continue()
    endif()
    get_target_property(_sources ${_target} SOURCES)
    set(_wanted)
    foreach(_source IN LISTS _sources)
      if(_source MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(_absolute ${_source} ABSOLUTE BASE_DIR ${_dir})
      _orvane_darwin_lane_wants(${_absolute} _wants)
      if(_wants)
        list(APPEND _wanted ${_absolute})
      endif()
    endforeach()
    if(_wanted)
      list(APPEND _covered ${_wanted})
      set(_lane_${_target} ${_wanted})
      list(APPEND _lane_targets ${_target})
    endif()
  endforeach()

  # Sources this build leaves out but macOS builds: with the flags of a target of their folder.
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
  foreach(_source IN LISTS _all)
    _orvane_darwin_lane_wants(${_source} _wants)
    if(NOT _wants OR _source IN_LIST _covered)
      continue()
    endif()
    get_filename_component(_folder ${_source} DIRECTORY)
    set(_home)
    foreach(_target IN LISTS _lane_targets)
      get_target_property(_dir ${_target} SOURCE_DIR)
      if(_dir STREQUAL _folder)
        set(_home ${_target})
        break()
      endif()
    endforeach()
    if(NOT _home)
      message(FATAL_ERROR "The Darwin portability lane finds no target in the folder of ${_source}")
    endif()
    list(APPEND _lane_${_home} ${_source})
  endforeach()

  foreach(_target IN LISTS _lane_targets)
    _orvane_darwin_lane_test(${_target} "${_lane_${_target}}")
  endforeach()

  # The lane catches what macOS would refuse: each planted fault fails it with its own diagnostic.
  set(_src ${PROJECT_SOURCE_DIR}/src)
  set(_planted
      "gnu_strerror_r|${_src}/base/error.cpp|strerror_text(strerror_r(e, buf, sizeof buf), buf)|strerror_r(e, buf, sizeof buf)|cannot initialize a variable of type 'const char *' with an rvalue of type 'int'"
      "pipe2_in_portable_code|${_src}/base/posix_io.cpp|if (::pipe(fds) != 0)|if (::pipe2(fds, O_CLOEXEC) != 0)|no member named 'pipe2' in the global namespace"
      "unguarded_linux_flag|${PROJECT_SOURCE_DIR}/tests/support/standin_process.cpp|::socket(AF_INET, SOCK_STREAM, 0)|::socket(AF_INET, SOCK_CLOEXEC, 0)|use of undeclared identifier 'SOCK_CLOEXEC'"
      "linux_header|${_src}/update/install/unpack.cpp|#include <fcntl.h>|#include <fcntl.h>\n#include <sys/sendfile.h>|includes <sys/sendfile.h>, which only Linux has"
      "linux_flag_in_apple_branch|${_src}/update/install/exchange.cpp|RENAME_SWAP|RENAME_EXCHANGE|use of undeclared identifier 'RENAME_EXCHANGE'"
      "wrong_argument_type|${_src}/base/executable_path.cpp|_NSGetExecutablePath(buffer.data(), &size)|_NSGetExecutablePath(buffer.data(), size)|_NSGetExecutablePath")
  foreach(_case IN LISTS _planted)
    orvane_split_planted_case("${_case}")
    set(_owner)
    foreach(_target IN LISTS _lane_targets)
      if(_file IN_LIST _lane_${_target})
        set(_owner ${_target})
      endif()
    endforeach()
    if(NOT _owner)
      message(FATAL_ERROR "The planted fault ${_name} names ${_file}, which the Darwin portability lane does not check")
    endif()
    set(_includes "$<FILTER:$<TARGET_PROPERTY:${_owner},INCLUDE_DIRECTORIES>,INCLUDE,.>")
    set(_definitions "$<FILTER:$<TARGET_PROPERTY:${_owner},COMPILE_DEFINITIONS>,INCLUDE,.>")
    add_test(NAME macos_portable_planted_${_name}
             COMMAND ${CMAKE_COMMAND}
                     "-DCLANG=${ORVANE_DARWIN_LANE_PYTHON};${ORVANE_DARWIN_LANE_DIR}/darwin_lane.py;${ORVANE_DARWIN_LANE_CLANG}"
                     "-DFLAGS=${ORVANE_DARWIN_LANE_FLAGS};$<$<BOOL:${_includes}>:-I$<JOIN:${_includes},;-I>>;$<$<BOOL:${_definitions}>:-D$<JOIN:${_definitions},;-D>>"
                     "-DSOURCE=${_file}" "-DFROM=${_from}" "-DTO=${_to}" "-DEXPECT=${_expect}"
                     "-DWORK=${ORVANE_DARWIN_LANE_WORK}/planted/portable_${_name}"
                     -P ${ORVANE_DARWIN_LANE_DIR}/planted_fault.cmake)
    set_tests_properties(macos_portable_planted_${_name} PROPERTIES LABELS macos TIMEOUT 300)
  endforeach()
endfunction()

# Once the last folder is configured, so that every target is known.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL orvane_define_darwin_lane)
