# The CLAP plug-in: the project's own wrapper (source/clap) around the shared code, built against
# the CLAP headers that Debian's dpf-source installs (scripts/install-deps.sh). Only their clap/
# folder reaches the include path, through a link in the build tree; nothing of the package is kept here.
set(CALMWICK_CLAP_HEADERS "/usr/share/dpf/distrho/src/clap" CACHE PATH "The CLAP headers, from Debian's dpf-source")
if(NOT EXISTS "${CALMWICK_CLAP_HEADERS}/entry.h")
    message(FATAL_ERROR "No CLAP headers in ${CALMWICK_CLAP_HEADERS}: run scripts/install-deps.sh (Debian's dpf-source)")
endif()
set(calmwick_clap_include "${CMAKE_BINARY_DIR}/clap-include")
file(MAKE_DIRECTORY "${calmwick_clap_include}")
file(CREATE_LINK "${CALMWICK_CLAP_HEADERS}" "${calmwick_clap_include}/clap" SYMBOLIC)

add_library(Calmwick_CLAP MODULE
    source/clap/ClapEditor.cpp
    source/clap/ClapEntry.cpp
    source/clap/ClapMessageLoop.cpp
    source/clap/ClapParameters.cpp
    source/clap/ClapPlugin.cpp)
calmwick_use_shared_code(Calmwick_CLAP)
target_include_directories(Calmwick_CLAP SYSTEM PRIVATE "${calmwick_clap_include}")
# Beside the other formats.
set_target_properties(Calmwick_CLAP PROPERTIES
    OUTPUT_NAME Calmwick
    PREFIX ""
    SUFFIX .clap
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Calmwick_artefacts/$<CONFIG>/CLAP"
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
# clap_entry is all a host needs; everything else, the C++ library's templates included, stays inside.
file(WRITE "${CMAKE_BINARY_DIR}/clap-exports.map" "{ global: clap_entry; local: *; };\n")
target_link_options(Calmwick_CLAP PRIVATE -Wl,--no-undefined "-Wl,--version-script=${CMAKE_BINARY_DIR}/clap-exports.map")
set_property(TARGET Calmwick_CLAP APPEND PROPERTY LINK_DEPENDS "${CMAKE_BINARY_DIR}/clap-exports.map")
add_dependencies(Calmwick_All Calmwick_CLAP)
