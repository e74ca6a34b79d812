# The product domain fixes the hosts and the bundle identifier unless they are given, and an app host given
# explicitly must sit one label below the domain: configure a GUI-free, test-free tree with each set of
# values and read back the generated settings header, or the refusal.

function(probe name expect)
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${dir}" -G Ninja -DORVANE_BUILD_GUI=OFF
            -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF ${PROBE_SETTINGS} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "refused")
    file(REMOVE_RECURSE "${dir}")
    if(rc EQUAL 0)
      message(FATAL_ERROR "${name}: configure succeeded but must refuse")
    endif()
    if(NOT err MATCHES "one label below the product domain|must differ")
      message(FATAL_ERROR "${name}: refused for another reason:\n${err}")
    endif()
    return()
  endif()
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE "${dir}")
    message(FATAL_ERROR "${name}: configure failed:\n${err}")
  endif()
  file(READ "${dir}/generated/config/build_settings.hpp" header)
  file(REMOVE_RECURSE "${dir}")
  # expect: "client|admin|bundle identifier"
  string(REPLACE "|" ";" want "${expect}")
  list(GET want 0 client)
  list(GET want 1 admin)
  list(GET want 2 bundle)
  foreach(pair "client_app_host=${client}" "admin_app_host=${admin}" "bundle_identifier=${bundle}")
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 key)
    list(GET kv 1 value)
    string(FIND "${header}" "${key} = \"${value}\";" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: expected ${key} = \"${value}\" in the generated header:\n${header}")
    endif()
  endforeach()
endfunction()

probe(defaults "app.orvane.example|admin.orvane.example|example.orvane.desktop")
probe(domain_only "app.example.net|admin.example.net|net.example.desktop" -DORVANE_PRODUCT_DOMAIN=example.net)
probe(three_labels "app.shop.example.co.uk|admin.shop.example.co.uk|uk.co.example.shop.desktop"
      -DORVANE_PRODUCT_DOMAIN=shop.example.co.uk)
probe(explicit_hosts "portal.example.net|ops.example.net|com.maker.orvane"
      -DORVANE_PRODUCT_DOMAIN=example.net -DORVANE_CLIENT_APP_HOST=portal.example.net
      -DORVANE_ADMIN_APP_HOST=ops.example.net -DORVANE_BUNDLE_IDENTIFIER=com.maker.orvane)
probe(client_on_another_domain refused -DORVANE_PRODUCT_DOMAIN=example.net -DORVANE_CLIENT_APP_HOST=app.orvane.example)
probe(admin_two_labels_below refused -DORVANE_PRODUCT_DOMAIN=example.net -DORVANE_ADMIN_APP_HOST=a.admin.example.net)
probe(client_is_the_domain refused -DORVANE_PRODUCT_DOMAIN=example.net -DORVANE_CLIENT_APP_HOST=example.net)
probe(lookalike_suffix refused -DORVANE_PRODUCT_DOMAIN=example.net -DORVANE_CLIENT_APP_HOST=app.badexample.net)
probe(same_host_twice refused -DORVANE_PRODUCT_DOMAIN=example.net -DORVANE_CLIENT_APP_HOST=app.example.net
      -DORVANE_ADMIN_APP_HOST=app.example.net)
