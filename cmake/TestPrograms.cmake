# Build settings of the test programs, applied to every target named *_tests once all
# directories are added. Their own code needs no optimisation (what they test keeps the
# build's level) and only line tables for its debug information (failures and sanitizer
# reports still name file and line; the build of the tests takes a third less time), and a
# precompiled header saves parsing the test framework in every file.
function(vktm_tune_test_programs dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        if(target MATCHES "_tests$")
            target_compile_options(${target} PRIVATE -O0 -g1)
            target_precompile_headers(${target} PRIVATE
                <gtest/gtest.h> <gmock/gmock.h> <chrono> <functional> <memory> <string>
                <thread> <vector>)
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        vktm_tune_test_programs(${subdir})
    endforeach()
endfunction()

# A locale of the tests' own (no system locale beyond C is assumed) whose dates read
# 2024-01-15 10:20:30: four-digit years, so a test can tell 2035 from 1935.
function(vktm_use_test_locale target)
    set(dir ${CMAKE_BINARY_DIR}/test-locale)
    if(NOT TARGET vktm_test_locale)
        # And a Chinese one, whose own date format must survive.
        add_custom_command(OUTPUT ${dir}/en_DK.UTF-8/LC_TIME ${dir}/zh_CN.UTF-8/LC_TIME
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND localedef -i en_DK -f UTF-8 ${dir}/en_DK.UTF-8
            COMMAND localedef -i zh_CN -f UTF-8 ${dir}/zh_CN.UTF-8
            COMMENT "Building the tests' locales")
        add_custom_target(vktm_test_locale
            DEPENDS ${dir}/en_DK.UTF-8/LC_TIME ${dir}/zh_CN.UTF-8/LC_TIME)
    endif()
    add_dependencies(${target} vktm_test_locale)
    target_compile_definitions(${target} PRIVATE VKTM_TEST_LOCPATH="${dir}")
endfunction()
