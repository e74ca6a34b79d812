# GoogleTest as the tests link it. Debian's prebuilt library speaks libstdc++'s ABI, so a libc++ build
# compiles GoogleTest from the sources Debian ships (package googletest) with the project's own flags.
macro(orvane_find_gtest)
  if(ORVANE_LIBCXX)
    if(NOT TARGET GTest::gtest)
      set(_orvane_gtest_src /usr/src/googletest)
      if(NOT EXISTS ${_orvane_gtest_src}/CMakeLists.txt)
        message(FATAL_ERROR "The libc++ build needs GoogleTest's sources in ${_orvane_gtest_src} (Debian package googletest)")
      endif()
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      add_subdirectory(${_orvane_gtest_src} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
      foreach(_orvane_gtest_lib gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${_orvane_gtest_lib})
          add_library(GTest::${_orvane_gtest_lib} ALIAS ${_orvane_gtest_lib})
        endif()
      endforeach()
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
endmacro()

# orvane_add_test(NAME <name> LABELS <labels...> SOURCES <files...> LIBS <targets...> [ARGS <args...>])
# A GoogleTest executable registered as one ctest test.
function(orvane_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS;ARGS" ${ARGN})
  orvane_find_gtest()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               ORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# orvane_add_fuzzer(NAME <name> SOURCES <files...> LIBS <targets...>): a libFuzzer target (ORVANE_FUZZ only).
function(orvane_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVANE_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  # scripts/test.sh runs every fuzz_* found directly in <build>/tests/fuzz.
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/fuzz)
endfunction()

# orvane_linux_only(): at the top of a folder whose targets and tests need Linux (namespaces, GTK,
# WebKitGTK, Xvfb, Linux-only calls). Elsewhere the rest of the folder is skipped; on Linux the folder is
# marked, so that the Darwin portability lane (tests/macos/portability.cmake) leaves it out.
macro(orvane_linux_only)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
  endif()
  set_property(DIRECTORY PROPERTY ORVANE_LINUX_ONLY TRUE)
endmacro()
