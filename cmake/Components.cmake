# Registers a component library into the build tree's class registry after each build, and
# into the installed registry on install, so programs find it with no manual step.
function(vktm_register_component target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E env VKTM_REGISTRY=${VKTM_BUILD_REGISTRY}
                $<TARGET_FILE:vkregsvr> $<TARGET_FILE:${target}>
        COMMENT "Registering ${target} in the build registry"
        VERBATIM)
    add_dependencies(${target} vkregsvr)
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(CODE "
        set(lib \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>\")
        execute_process(COMMAND \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vkregsvr\" \"\${lib}\"
                        RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR \"registering \${lib} failed\")
        endif()")
endfunction()
