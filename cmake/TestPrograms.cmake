# Build settings of the test programs, applied to every target named *_tests once all
# directories are added. Their own code needs no optimisation (what they test keeps the
# build's level), and a precompiled header saves parsing the test framework in every file.
function(vktm_tune_test_programs dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        if(target MATCHES "_tests$")
            target_compile_options(${target} PRIVATE -O0)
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
