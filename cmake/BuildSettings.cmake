# Every host, identity value and key of the application is a cache variable read here and nowhere else.
# The values reach the code through one generated header (src/config/build_settings.hpp).

set(ORVANE_PRODUCT_NAME "Orvane" CACHE STRING "Product name")
set(ORVANE_VERSION "0.1.5" CACHE STRING "Product version (a semantic version)")
# The product domain fixes the rest: left empty, the two app hosts are "app." and "admin." one label below
# it and the bundle identifier is its labels reversed followed by "desktop", so that setting the domain
# alone gives a build whose start page, allow-list, update endpoint and instance socket agree.
set(ORVANE_PRODUCT_DOMAIN "orvane.example" CACHE STRING "Product's registrable domain")
set(ORVANE_CLIENT_APP_HOST "" CACHE STRING "Host of the client app origin (empty: app.<product domain>)")
set(ORVANE_ADMIN_APP_HOST "" CACHE STRING "Host of the admin app origin (empty: admin.<product domain>)")
set(ORVANE_BUNDLE_IDENTIFIER "" CACHE STRING "Bundle identifier (empty: product domain reversed + desktop)")
set(ORVANE_ASSET_SCHEME "orvane" CACHE STRING "Custom URL scheme serving the start page")
set(ORVANE_PROVIDER_CHECKOUT_HOST "checkout.stripe.com" CACHE STRING "Payment provider checkout host")
set(ORVANE_PROVIDER_BILLING_HOST "billing.stripe.com" CACHE STRING "Payment provider billing host")
set(ORVANE_PROVIDER_HOOKS_HOST "hooks.stripe.com" CACHE STRING "Payment provider hooks host")
set(ORVANE_PROVIDER_DOMAIN "stripe.com" CACHE STRING "Payment provider's registrable domain")
set(ORVANE_PROVIDER_NETWORK_DOMAIN "stripe.network" CACHE STRING "Payment provider's network domain")
set(ORVANE_PACKAGE_NAME "orvane-desktop" CACHE STRING "Package name")
set(ORVANE_PACKAGE_DESCRIPTION "Orvane for Mac and Windows" CACHE STRING "Package description")

# The update public key: Base64 of a minisign public-key file. The development default is the test key
# whose secret half is published in tests/fixtures/, so a release build must name the maker's own key.
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/update_test_key.pub.b64" _orvane_test_pubkey)
string(STRIP "${_orvane_test_pubkey}" _orvane_test_pubkey)
set(ORVANE_UPDATE_PUBKEY "" CACHE STRING "Update public key (Base64 of a minisign .pub file); empty = test key")
option(ORVANE_RELEASE_BUILD "A build meant for users: refuses the published test key" OFF)
if(ORVANE_UPDATE_PUBKEY STREQUAL "")
  if(ORVANE_RELEASE_BUILD)
    message(FATAL_ERROR "A release build needs the maker's update public key: -DORVANE_UPDATE_PUBKEY=<Base64 of minisign .pub>")
  endif()
  set(ORVANE_EFFECTIVE_UPDATE_PUBKEY "${_orvane_test_pubkey}")
else()
  if(ORVANE_RELEASE_BUILD AND ORVANE_UPDATE_PUBKEY STREQUAL _orvane_test_pubkey)
    message(FATAL_ERROR "ORVANE_UPDATE_PUBKEY is the published test key; a release build needs the maker's own key")
  endif()
  set(ORVANE_EFFECTIVE_UPDATE_PUBKEY "${ORVANE_UPDATE_PUBKEY}")
endif()

if(NOT ORVANE_PRODUCT_DOMAIN MATCHES "^[a-z0-9-]+(\\.[a-z0-9-]+)+$")
  message(FATAL_ERROR "ORVANE_PRODUCT_DOMAIN must be a lower-case ASCII domain of at least two labels "
                      "(got '${ORVANE_PRODUCT_DOMAIN}')")
endif()
if(ORVANE_CLIENT_APP_HOST STREQUAL "")
  set(ORVANE_CLIENT_APP_HOST "app.${ORVANE_PRODUCT_DOMAIN}")
endif()
if(ORVANE_ADMIN_APP_HOST STREQUAL "")
  set(ORVANE_ADMIN_APP_HOST "admin.${ORVANE_PRODUCT_DOMAIN}")
endif()
if(ORVANE_BUNDLE_IDENTIFIER STREQUAL "")
  string(REPLACE "." ";" _orvane_labels "${ORVANE_PRODUCT_DOMAIN}")
  list(REVERSE _orvane_labels)
  list(APPEND _orvane_labels desktop)
  list(JOIN _orvane_labels "." ORVANE_BUNDLE_IDENTIFIER)
endif()

# The allow-list admits the product domain's hosts, and the page-load hook and the View menu tell the two
# apps apart by host: an app host elsewhere would open in the system browser, and one equal to the other
# would make the two apps one.
string(REPLACE "." "\\." _orvane_domain_pattern "${ORVANE_PRODUCT_DOMAIN}")
foreach(_v ORVANE_CLIENT_APP_HOST ORVANE_ADMIN_APP_HOST)
  if(NOT "${${_v}}" MATCHES "^[a-z0-9-]+\\.${_orvane_domain_pattern}$")
    message(FATAL_ERROR "${_v} must be one label below the product domain ${ORVANE_PRODUCT_DOMAIN}, "
                        "such as app.${ORVANE_PRODUCT_DOMAIN} (got '${${_v}}')")
  endif()
endforeach()
if(ORVANE_CLIENT_APP_HOST STREQUAL ORVANE_ADMIN_APP_HOST)
  message(FATAL_ERROR "ORVANE_CLIENT_APP_HOST and ORVANE_ADMIN_APP_HOST must differ (both are '${ORVANE_CLIENT_APP_HOST}')")
endif()

foreach(_v ORVANE_PRODUCT_DOMAIN ORVANE_CLIENT_APP_HOST ORVANE_ADMIN_APP_HOST ORVANE_ASSET_SCHEME
           ORVANE_PROVIDER_CHECKOUT_HOST ORVANE_PROVIDER_BILLING_HOST ORVANE_PROVIDER_HOOKS_HOST
           ORVANE_PROVIDER_DOMAIN ORVANE_PROVIDER_NETWORK_DOMAIN)
  if(NOT "${${_v}}" MATCHES "^[a-z0-9.-]+$")
    message(FATAL_ERROR "${_v} must be lower-case ASCII (got '${${_v}}')")
  endif()
endforeach()

# The two origins, made here and nowhere else: the configuration record takes them (and its hosts from
# them), and so do the start page's script and the web tests.
set(ORVANE_CLIENT_APP_ORIGIN "https://${ORVANE_CLIENT_APP_HOST}")
set(ORVANE_ADMIN_APP_ORIGIN "https://${ORVANE_ADMIN_APP_HOST}")
