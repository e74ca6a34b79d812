# The bundle's signing step (bundle_signing_check.cmake), and the same check failing on a planted fault: a
# signature step that does not depend on the module, so that a rebuild of the module alone is not signed.
set(_signing_check -P ${CMAKE_CURRENT_SOURCE_DIR}/bundle_signing_check.cmake)
add_test(NAME macos_bundle_signing
         COMMAND ${CMAKE_COMMAND} -DREPO=${PROJECT_SOURCE_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/signing
                 ${_signing_check} ${PROJECT_SOURCE_DIR}/cmake/MacBundle.cmake)
add_test(NAME macos_bundle_signing_planted_module_not_a_dependency
         COMMAND ${CMAKE_COMMAND} "-DCLANG=${CMAKE_COMMAND}"
                 "-DFLAGS=-DREPO=${PROJECT_SOURCE_DIR};-DWORK=${CMAKE_CURRENT_BINARY_DIR}/planted/signing_work;${_signing_check}"
                 -DSOURCE=${PROJECT_SOURCE_DIR}/cmake/MacBundle.cmake "-DFROM=DEPENDS \${launcher} \${module}"
                 "-DTO=DEPENDS \${launcher}"
                 "-DEXPECT=a rebuild of the module alone: the bundle was not signed as a whole"
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/planted/signing -P ${CMAKE_CURRENT_SOURCE_DIR}/planted_fault.cmake)
set_tests_properties(macos_bundle_signing macos_bundle_signing_planted_module_not_a_dependency
                     PROPERTIES LABELS macos TIMEOUT 300)
