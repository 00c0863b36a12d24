# Registers a component library into the build tree's class registry after each build, and
# into the installed registry on `cmake --install`, so programs find it with no manual step.
# The Debian package registers in its postinst instead (packaging/debian/postinst.in): the
# `registration` install component is left out of the packages.
function(vktm_register_component target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E env VKTM_REGISTRY=${VKTM_BUILD_REGISTRY}
                $<TARGET_FILE:vkregsvr> $<TARGET_FILE:${target}>
        COMMENT "Registering ${target} in the build registry"
        VERBATIM)
    add_dependencies(${target} vkregsvr)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} LIBRARY DESTINATION ${VKTM_INSTALL_PRIVATE_DIR} COMPONENT vktm)
    set_property(GLOBAL APPEND PROPERTY VKTM_COMPONENT_LIBRARIES ${target})
    install(CODE "
        set(lib \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VKTM_INSTALL_PRIVATE_DIR}/$<TARGET_FILE_NAME:${target}>\")
        execute_process(COMMAND \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vkregsvr\" \"\${lib}\"
                        RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR \"registering \${lib} failed\")
        endif()" COMPONENT registration)
endfunction()

# A helper program that a component library starts from its own folder: built beside the
# libraries and installed into the private folder with them.
function(vktm_library_helper target)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
        INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} RUNTIME DESTINATION ${VKTM_INSTALL_PRIVATE_DIR} COMPONENT vktm)
endfunction()
