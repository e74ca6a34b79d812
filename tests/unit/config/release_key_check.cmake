# A build meant for users must not trust the published test key: configuring with ORVANE_RELEASE_BUILD and
# no key, or with the test key itself, fails; with another key it goes through the key check.
file(READ "${SOURCE_DIR}/tests/fixtures/update_test_key.pub.b64" test_key)
string(STRIP "${test_key}" test_key)

function(probe name expect_fail)
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${dir}" -G Ninja -DORVANE_RELEASE_BUILD=ON
            -DORVANE_BUILD_GUI=OFF -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF ${PROBE_SETTINGS} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${dir}")
  if(expect_fail)
    if(rc EQUAL 0)
      message(FATAL_ERROR "${name}: configure succeeded but must refuse")
    endif()
    if(NOT err MATCHES "maker")
      message(FATAL_ERROR "${name}: refused for another reason:\n${err}")
    endif()
  elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: configure failed:\n${err}")
  endif()
endfunction()

probe(no_key TRUE)
probe(test_key TRUE "-DORVANE_UPDATE_PUBKEY=${test_key}")
# Any other well-formed key is accepted (this one is just a different 152-character text).
probe(own_key FALSE "-DORVANE_UPDATE_PUBKEY=dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBCg==")
