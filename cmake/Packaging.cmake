# Debian packages through CPack (scripts/package.sh): one package per install component.
#   vktm      the command line, vkregsvr, the runtime and component libraries (/usr/lib/vktm)
#   vktm-gui  the window
#   vktm-sim  the simulated terminal line
get_property(registered GLOBAL PROPERTY VKTM_COMPONENT_LIBRARIES)
set(VKTM_REGISTERED_LIBRARIES)
foreach(target IN LISTS registered)
    string(APPEND VKTM_REGISTERED_LIBRARIES
           " /usr/${VKTM_INSTALL_PRIVATE_DIR}/$<TARGET_FILE_NAME:${target}>")
endforeach()
string(STRIP "${VKTM_REGISTERED_LIBRARIES}" VKTM_REGISTERED_LIBRARIES)
# FreeTDS as Debian installs it (tdsodbc), registered by postinst as the driver "SQL Server" the
# console connects with; the description marks the registration as the package's own.
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(VKTM_FREETDS_LIBRARY /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc/libtdsodbc.so)
else()
    set(VKTM_FREETDS_LIBRARY /usr/lib/odbc/libtdsodbc.so)
endif()
set(VKTM_ODBC_DESCRIPTION "FreeTDS, registered by the vktm package")
set(package_dir ${CMAKE_BINARY_DIR}/packaging/debian)
foreach(script postinst postrm)
    # Read, not configured: a change must still configure the tree again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${CMAKE_SOURCE_DIR}/packaging/debian/${script}.in)
    file(READ ${CMAKE_SOURCE_DIR}/packaging/debian/${script}.in text)
    string(CONFIGURE "${text}" text @ONLY)
    file(GENERATE OUTPUT ${package_dir}/${script} CONTENT "${text}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/triggers.in ${package_dir}/triggers @ONLY)
# The collection service's options are the admin's to change.
file(WRITE ${package_dir}/conffiles "/etc/default/vktm-collect\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vktm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VKTM_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "vktm developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL vktm vktm-sim)
if(VKTM_GUI)
    list(APPEND CPACK_COMPONENTS_ALL vktm-gui)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VKTM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vktm.example.org/)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries live in a private folder: the package's own and, for the window, the build's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${VKTM_INSTALL_PRIVATE_DIR}
                                                ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_VKTM_PACKAGE_NAME vktm)
set(CPACK_DEBIAN_VKTM_PACKAGE_SECTION utils)
# adduser makes the collection's system user (postinst).
set(CPACK_DEBIAN_VKTM_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_VKTM_PACKAGE_RECOMMENDS "tdsodbc, libsqliteodbc")
set(CPACK_DEBIAN_VKTM_PACKAGE_SUGGESTS "odbc-postgresql")
set(CPACK_DEBIAN_VKTM_PACKAGE_CONTROL_EXTRA ${package_dir}/postinst ${package_dir}/postrm
                                            ${package_dir}/triggers ${package_dir}/conffiles)
set(CPACK_COMPONENT_VKTM_DESCRIPTION
    "test and maintenance console for fee-collection terminals
vktm runs single commands on the card-payment terminals of a multi-drop
serial line, reached through a local serial port (RS-485 adapter) or a
network serial converter: state, version, clock, task number, categories,
card key, trade collection, voice, font and firmware downloads. It books
collected trades in the card-system database through ODBC and imports
operation logs.

This package holds the command-line console, the component runtime and
libraries, and vkregsvr, which registers component libraries.")

set(CPACK_DEBIAN_VKTM-GUI_PACKAGE_NAME vktm-gui)
set(CPACK_DEBIAN_VKTM-GUI_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_VKTM-GUI_DEPENDS vktm)
# Qt's own dialogs and buttons in Chinese.
set(CPACK_DEBIAN_VKTM-GUI_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_COMPONENT_VKTM-GUI_DESCRIPTION
    "test and maintenance console for fee-collection terminals (window)
The operators' window of vktm: link settings and terminal state on top,
one page per group of terminal commands, database imports, file downloads
with progress, and a log box that can be saved.")

set(CPACK_DEBIAN_VKTM-SIM_PACKAGE_NAME vktm-sim)
set(CPACK_DEBIAN_VKTM-SIM_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_VKTM-SIM_DESCRIPTION
    "simulated line of fee-collection terminals for vktm
vktm-sim plays a multi-drop line of terminals, reached as a network serial
converter on a loopback address or as a pseudo-terminal. It paces bytes at
a chosen baud rate and injects faults; demos, tests and benchmarks of vktm
use it.")

include(CPack)
