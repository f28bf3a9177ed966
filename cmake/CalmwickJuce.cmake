# JUCE from Debian's archive, as scripts/fetch-juce.sh unpacks it (patches/juce/README.md says
# which packages and why). Its modules are copied into the build tree and the project's own
# patches applied to that copy; JUCE's CMake functions come from the package, and its helpers
# are either built here from the modules' sources or, for juceaide, taken from bookworm.

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(calmwick_cache_home "$ENV{XDG_CACHE_HOME}")
else()
    set(calmwick_cache_home "$ENV{HOME}/.cache")
endif()
set(CALMWICK_JUCE_DIR "${calmwick_cache_home}/calmwick/juce"
    CACHE PATH "JUCE unpacked from Debian's packages (scripts/fetch-juce.sh writes it)")

function(calmwick_fail_without_juce what)
    message(FATAL_ERROR "JUCE from Debian is not in ${CALMWICK_JUCE_DIR} (${what}): "
        "run scripts/install-deps.sh, or point CALMWICK_JUCE_DIR at such a folder")
endfunction()

if(NOT EXISTS "${CALMWICK_JUCE_DIR}/.complete")
    calmwick_fail_without_juce("no .complete")
endif()
file(GLOB calmwick_juce_cmake_dirs "${CALMWICK_JUCE_DIR}/usr/lib/*/cmake/JUCE-*")
list(LENGTH calmwick_juce_cmake_dirs calmwick_juce_cmake_dir_count)
if(NOT calmwick_juce_cmake_dir_count EQUAL 1)
    calmwick_fail_without_juce("no single usr/lib/*/cmake/JUCE-* folder")
endif()
set(calmwick_juce_cmake_dir "${calmwick_juce_cmake_dirs}")
string(REGEX REPLACE ".*/JUCE-" "" CALMWICK_JUCE_VERSION "${calmwick_juce_cmake_dir}")
if(NOT CALMWICK_JUCE_VERSION VERSION_GREATER_EQUAL 9.0 OR CALMWICK_JUCE_VERSION VERSION_GREATER_EQUAL 10.0)
    message(FATAL_ERROR "Calmwick builds on JUCE 9; ${CALMWICK_JUCE_DIR} holds JUCE ${CALMWICK_JUCE_VERSION}")
endif()

# The patched copy is remade whenever the unpacked JUCE or a patch changes.
get_filename_component(calmwick_juce_real_dir "${CALMWICK_JUCE_DIR}" REALPATH)
file(GLOB calmwick_juce_patches "${PROJECT_SOURCE_DIR}/patches/juce/*.patch")
list(SORT calmwick_juce_patches)
set(calmwick_juce_fingerprint "${calmwick_juce_real_dir}")
foreach(patch_file IN LISTS calmwick_juce_patches)
    file(SHA256 "${patch_file}" patch_hash)
    get_filename_component(patch_name "${patch_file}" NAME)
    string(APPEND calmwick_juce_fingerprint "\n${patch_name} ${patch_hash}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${calmwick_juce_patches})

set(calmwick_juce_copy "${CMAKE_BINARY_DIR}/_deps/juce-${CALMWICK_JUCE_VERSION}")
set(calmwick_juce_stamp "${calmwick_juce_copy}/.patched")
set(calmwick_juce_stamp_text "")
if(EXISTS "${calmwick_juce_stamp}")
    file(READ "${calmwick_juce_stamp}" calmwick_juce_stamp_text)
endif()

find_program(CALMWICK_PATCH_PROGRAM patch REQUIRED)

# Debian ships the sources with CRLF line ends: each file a patch touches is turned to LF first,
# so that the patches stay plain text.
function(calmwick_apply_juce_patch patch_file)
    get_filename_component(patch_name "${patch_file}" NAME)
    file(STRINGS "${patch_file}" touched REGEX "^\\+\\+\\+ b/")
    foreach(line IN LISTS touched)
        string(REGEX REPLACE "^\\+\\+\\+ b/([^\t]*).*" "\\1" path "${line}")
        if(EXISTS "${calmwick_juce_copy}/modules/${path}")
            file(READ "${calmwick_juce_copy}/modules/${path}" text)
            string(REPLACE "\r\n" "\n" text "${text}")
            file(WRITE "${calmwick_juce_copy}/modules/${path}" "${text}")
        endif()
    endforeach()
    execute_process(
        COMMAND "${CALMWICK_PATCH_PROGRAM}" -p1 --forward --batch --no-backup-if-mismatch --reject-file=- -i "${patch_file}"
        WORKING_DIRECTORY "${calmwick_juce_copy}/modules"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        file(REMOVE_RECURSE "${calmwick_juce_copy}")
        message(FATAL_ERROR "The JUCE patch ${patch_name} does not apply to JUCE ${CALMWICK_JUCE_VERSION} "
            "in ${calmwick_juce_real_dir}:\n${output}")
    endif()
endfunction()

if(NOT calmwick_juce_stamp_text STREQUAL calmwick_juce_fingerprint)
    message(STATUS "Copying JUCE ${CALMWICK_JUCE_VERSION} from ${calmwick_juce_real_dir} and applying patches/juce")
    file(REMOVE_RECURSE "${calmwick_juce_copy}")
    file(COPY "${calmwick_juce_real_dir}/usr/share/juce/modules" DESTINATION "${calmwick_juce_copy}")
    foreach(patch_file IN LISTS calmwick_juce_patches)
        calmwick_apply_juce_patch("${patch_file}")
    endforeach()
    file(WRITE "${calmwick_juce_stamp}" "${calmwick_juce_fingerprint}")
endif()

# JUCE 9's CMake calls juceaide only for `header` and `binarydata` on Linux, which bookworm's
# 7.0.5 build does alike; sid's needs glibc 2.43.
if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${CALMWICK_JUCE_DIR}/bin/juceaide")
endif()

set(JUCE_MODULES_DIR "${calmwick_juce_copy}/modules" CACHE INTERNAL "The path to JUCE modules")
include("${calmwick_juce_cmake_dir}/JUCEModuleSupport.cmake")
include("${calmwick_juce_cmake_dir}/JUCEUtils.cmake")

file(GLOB calmwick_juce_module_dirs LIST_DIRECTORIES true "${JUCE_MODULES_DIR}/juce_*")
foreach(module_dir IN LISTS calmwick_juce_module_dirs)
    juce_add_module("${module_dir}" ALIAS_NAMESPACE juce)
endforeach()
message(STATUS "JUCE ${CALMWICK_JUCE_VERSION} from Debian (${calmwick_juce_real_dir})")
