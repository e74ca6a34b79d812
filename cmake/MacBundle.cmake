# The macOS application bundle: Orvane.app/Contents/{Info.plist, MacOS/<launcher>, Frameworks/<GUI module>,
# Resources/icon.icns}, and its optional signature.

set(ORVANE_CODESIGN_IDENTITY "" CACHE STRING
    "codesign identity (\"Developer ID Application: ...\"); empty leaves the bundle unsigned")

# Renders Info.plist from the build settings into `out`. Used by the bundle on macOS and by the tests
# everywhere, so both see the same file.
function(orvane_render_info_plist out executable)
  set(ORVANE_PLIST_NAME "${ORVANE_PRODUCT_NAME}")
  set(ORVANE_PLIST_EXECUTABLE "${executable}")
  set(ORVANE_PLIST_IDENTIFIER "${ORVANE_BUNDLE_IDENTIFIER}")
  set(ORVANE_PLIST_VERSION "${ORVANE_VERSION}")
  # The oldest macOS the build targets is the oldest the bundle claims to run on.
  if(CMAKE_OSX_DEPLOYMENT_TARGET)
    set(ORVANE_PLIST_MINIMUM_SYSTEM "${CMAKE_OSX_DEPLOYMENT_TARGET}")
  else()
    set(ORVANE_PLIST_MINIMUM_SYSTEM "11.0")
  endif()
  foreach(value IN ITEMS ORVANE_PLIST_NAME ORVANE_PLIST_EXECUTABLE ORVANE_PLIST_IDENTIFIER ORVANE_PLIST_VERSION)
    if("${${value}}" MATCHES "[<>&\"']")
      message(FATAL_ERROR "${value} \"${${value}}\" has a character that Info.plist would need escaped")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${out} @ONLY)
endfunction()

# Makes `launcher` the bundle's executable (named like the product, as the bundle is) and puts `module`
# (the GUI dylib) into Contents/Frameworks.
function(orvane_make_app_bundle launcher module)
  set(app ${PROJECT_BINARY_DIR}/${ORVANE_PRODUCT_NAME}.app)
  orvane_render_info_plist(${PROJECT_BINARY_DIR}/Info.plist "${ORVANE_PRODUCT_NAME}")
  # CMake fills MACOSX_BUNDLE_INFO_PLIST like configure_file; the rendered file has nothing left to fill.
  set_target_properties(${launcher} PROPERTIES
    MACOSX_BUNDLE ON
    OUTPUT_NAME "${ORVANE_PRODUCT_NAME}"
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    MACOSX_BUNDLE_INFO_PLIST ${PROJECT_BINARY_DIR}/Info.plist)
  set_target_properties(${module} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${app}/Contents/Frameworks
    INSTALL_NAME_DIR "@executable_path/../Frameworks")
  set(icon ${PROJECT_SOURCE_DIR}/icons/icon.icns)
  target_sources(${launcher} PRIVATE ${icon})
  set_source_files_properties(${icon} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)

  if(ORVANE_CODESIGN_IDENTITY)
    # The bundle is signed as a whole, as the last step, once every part of it is built: the nested module
    # first, then the bundle, both with the hardened runtime and a secure timestamp (notarization needs
    # both). A step after the launcher alone would miss a rebuild of only the module, leaving the module
    # unsigned inside a broken seal, which library validation then refuses at dlopen. The stamp depends on
    # every part, so any of them rebuilt signs everything again. No --deep: it would sign with the outer
    # options everything inside.
    set(stamp ${PROJECT_BINARY_DIR}/${ORVANE_PRODUCT_NAME}.app.signed)
    add_custom_command(OUTPUT ${stamp}
      COMMAND codesign --force --options runtime --timestamp --sign "${ORVANE_CODESIGN_IDENTITY}"
              $<TARGET_FILE:${module}>
      COMMAND codesign --force --options runtime --timestamp --sign "${ORVANE_CODESIGN_IDENTITY}"
              --entitlements ${PROJECT_SOURCE_DIR}/cmake/entitlements.plist ${app}
      COMMAND codesign --verify --strict --verbose=2 ${app}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      # A target named here is built first, and its file rebuilt makes the step run again.
      DEPENDS ${launcher} ${module} ${PROJECT_BINARY_DIR}/Info.plist ${icon} ${PROJECT_SOURCE_DIR}/cmake/entitlements.plist
      COMMENT "Signing ${ORVANE_PRODUCT_NAME}.app as ${ORVANE_CODESIGN_IDENTITY}"
      VERBATIM)
    add_custom_target(${launcher}_signature ALL DEPENDS ${stamp})
  endif()
endfunction()
