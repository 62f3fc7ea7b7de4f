# pw_add_test(<name> SOURCES <files...> LIBRARIES <targets...>)
# A QtTest executable run by ctest, headless, with its own empty home so that
# no test can read or change the settings of the person running it.
function(pw_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test pwtestsupport ${ARG_LIBRARIES})
    add_test(NAME ${name} COMMAND ${name})
    set(home "${CMAKE_CURRENT_BINARY_DIR}/${name}.home")
    file(MAKE_DIRECTORY "${home}" "${home}/runtime")
    file(CHMOD "${home}/runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${home}/runtime;HOME=${home};XDG_CONFIG_HOME=${home}/.config;POSTWICK_CONFIG_DIR=${home}/.config/Vorlan/Postwick V2.0"
        TIMEOUT 300)
endfunction()
