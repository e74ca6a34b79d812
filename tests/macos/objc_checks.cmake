# Planted faults (planted_fault.cmake) that the type-check and the checks beside it must catch, each with
# its own diagnostic:
#  - types: a misspelt required delegate selector (sdk/ marks the shell's @required), a misspelt standard
#    action, an enum value of the wrong type;
#  - availability: the type-check targets macOS 11.0 and sdk/ carries the versions Apple documents, so a
#    use of a newer API outside an @available check fails;
#  - ownership: sdk/ declares delegates and menu item targets weak, as Apple's SDK does, so a delegate that
#    nothing keeps is an error;
#  - selectors (objc_selectors.py): every method a class implements is declared by its interface, a
#    protocol it adopts or a superclass; a misspelt optional delegate method compiles and is never called.
# Included by CMakeLists.txt once ORVANE_OBJC_CLANG and ORVANE_OBJC_CHECK_FLAGS are set.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_selectors ${CMAKE_CURRENT_SOURCE_DIR}/objc_selectors.py)

file(GLOB_RECURSE _objc_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.mm)
foreach(_source IN LISTS _objc_sources)
  file(STRINGS ${_source} _implementations REGEX "^@implementation ")
  if(NOT _implementations)
    continue()
  endif()
  get_filename_component(_name ${_source} NAME_WE)
  add_test(NAME macos_objc_selectors_${_name}
           COMMAND Python3::Interpreter ${_selectors} ${ORVANE_OBJC_CLANG} ${ORVANE_OBJC_CHECK_FLAGS} ${_source})
  set_tests_properties(macos_objc_selectors_${_name} PROPERTIES LABELS macos TIMEOUT 120)
endforeach()

# name|file|text|replacement|expected diagnostic; the selector cases run objc_selectors.py instead of clang.
set(_cocoa ${PROJECT_SOURCE_DIR}/src/shell/cocoa)
set(_type_cases
    "misspelt_webkit_delegate|${_cocoa}/window.mm|didCommitNavigation:(WKNavigation*)navigation|didComitNavigation:(WKNavigation*)navigation|method 'webView:didCommitNavigation:' in protocol 'WKNavigationDelegate' not implemented"
    "misspelt_appkit_delegate|${_cocoa}/application.mm|applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender|applicationShouldTerminateAfterLastWindowClose:(NSApplication*)sender|method 'applicationShouldTerminateAfterLastWindowClosed:' in protocol"
    "wrong_enum_value|${_cocoa}/window.mm|decide(WKNavigationActionPolicyAllow)|decide(WKNavigationResponsePolicyAllow)|no matching function for call to object of type 'OnceReply<WKNavigationActionPolicy>'"
    "misspelt_standard_action|${_cocoa}/menu.mm|@selector(hideOtherApplications:)|@selector(hideOtherApplication:)|undeclared selector 'hideOtherApplication:'")
set(_type_check_cases
    "unguarded_wkdownload|${_cocoa}/window.mm|didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3))|didBecomeDownload:(WKDownload*)download|'WKDownload' is only available on macOS 11.3 or newer"
    "unguarded_activate|${_cocoa}/application.mm|if (@available(macOS 14.0, *))|if (true)|'activate' is only available on macOS 14.0 or newer"
    "unguarded_inspectable|${_cocoa}/window.mm|if (@available(macOS 13.3, *)) m_view.inspectable = YES|if (true) m_view.inspectable = YES|'setInspectable:' is only available on macOS 13.3 or newer"
    "unguarded_media_permission|${_cocoa}/window.mm|decisionHandler:(void (^)(WKPermissionDecision))decisionHandler API_AVAILABLE(macos(12.0))|decisionHandler:(void (^)(WKPermissionDecision))decisionHandler|is only available on macOS 12.0 or newer"
    "unkept_application_delegate|${_cocoa}/application.mm|application.delegate = m_delegate|application.delegate = [[OrvaneApplicationDelegate alloc] initWithApplication:this]|assigning retained object to weak property"
    "unkept_window_delegate|${_cocoa}/window.mm|m_window.delegate = m_delegate|m_window.delegate = [[OrvaneWebViewDelegate alloc] initWithWindow:this]|assigning retained object to weak property"
    "unkept_ui_delegate|${_cocoa}/window.mm|m_view.UIDelegate = m_delegate|m_view.UIDelegate = [[OrvaneWebViewDelegate alloc] initWithWindow:this]|assigning retained object to weak property"
    "unkept_menu_target|${_cocoa}/menu.mm|item.target = target|item.target = [[OrvaneMenuTarget alloc] initWithApplication:nullptr]|assigning retained object to weak property"
    "unkept_download_delegate|${_cocoa}/download.mm|download.delegate = delegate|download.delegate = [[OrvaneDownload alloc] initWithHandler:handler source:source]|assigning retained object to weak property")
set(_selector_cases
    "misspelt_confirm_panel|${_cocoa}/window.mm|runJavaScriptConfirmPanelWithMessage:(NSString*)message|runJavaScriptConfirmPanelWithMesage:(NSString*)message|-[OrvaneWebViewDelegate webView:runJavaScriptConfirmPanelWithMesage:initiatedByFrame:completionHandler:] is declared nowhere"
    "misspelt_download_redirect|${_cocoa}/download.mm|willPerformHTTPRedirection:(NSHTTPURLResponse*)response|willPerformHTTPRedirect:(NSHTTPURLResponse*)response|-[OrvaneDownload download:willPerformHTTPRedirect:newRequest:decisionHandler:] is declared nowhere"
    "misspelt_content_process_terminated|${_cocoa}/window.mm|(void)webViewWebContentProcessDidTerminate:|(void)webViewWebContentProcessDidTerminated:|-[OrvaneWebViewDelegate webViewWebContentProcessDidTerminated:] is declared nowhere"
    "misspelt_should_terminate|${_cocoa}/application.mm|(NSApplicationTerminateReply)applicationShouldTerminate:|(NSApplicationTerminateReply)applicationShouldTerminates:|-[OrvaneApplicationDelegate applicationShouldTerminates:] is declared nowhere")

function(_orvane_objc_planted prefix checker)
  foreach(_case IN LISTS ARGN)
    string(REPLACE "|" ";" _fields "${_case}")
    list(GET _fields 0 _name)
    list(GET _fields 1 _file)
    list(GET _fields 2 _from)
    list(GET _fields 3 _to)
    list(GET _fields 4 _expect)
    add_test(NAME macos_objc_planted_${prefix}${_name}
             COMMAND ${CMAKE_COMMAND} "-DCLANG=${checker}" "-DFLAGS=${ORVANE_OBJC_CHECK_FLAGS}" "-DSOURCE=${_file}"
                     "-DFROM=${_from}" "-DTO=${_to}" "-DEXPECT=${_expect}"
                     "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/planted/${prefix}${_name}"
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/planted_fault.cmake)
    set_tests_properties(macos_objc_planted_${prefix}${_name} PROPERTIES LABELS macos TIMEOUT 120)
  endforeach()
endfunction()

_orvane_objc_planted("" "${ORVANE_OBJC_CLANG}" ${_type_cases})
_orvane_objc_planted(check_ "${ORVANE_OBJC_CLANG}" ${_type_check_cases})
# planted_fault.cmake runs CLANG FLAGS SOURCE: the script takes the clang command ahead of the flags.
_orvane_objc_planted(selectors_ "${Python3_EXECUTABLE};${_selectors};${ORVANE_OBJC_CLANG}" ${_selector_cases})
