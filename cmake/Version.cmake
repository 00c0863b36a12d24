# vktm_version: the header vktm_version.h with VKTM_VERSION_TEXT, e.g. "1.0.0 (git 1a2b3c4)",
# refreshed at every build so a new commit or an edited file shows without reconfiguring.
find_package(Git QUIET)
set(VKTM_VERSION_DIR ${CMAKE_BINARY_DIR}/generated/version)
set(VKTM_VERSION_HEADER ${VKTM_VERSION_DIR}/vktm_version.h)
add_custom_target(vktm_version_header
    COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DOUTPUT=${VKTM_VERSION_HEADER} -DGIT=${GIT_EXECUTABLE}
            -P ${CMAKE_CURRENT_LIST_DIR}/WriteVersion.cmake
    BYPRODUCTS ${VKTM_VERSION_HEADER}
    COMMENT "Checking the version text"
    VERBATIM)
add_library(vktm_version INTERFACE)
target_include_directories(vktm_version INTERFACE ${VKTM_VERSION_DIR})
add_dependencies(vktm_version vktm_version_header)
