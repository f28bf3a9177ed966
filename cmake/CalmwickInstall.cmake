# What a system-wide install holds, under CMAKE_INSTALL_PREFIX (/usr for the package): the
# plug-ins where every host looks, the Standalone and the render tool, the desktop entry and
# icons, the manual pages and the copyright. scripts/package.sh turns it into the packages.
include(GNUInstallDirs)

set(calmwick_artefacts "${CMAKE_BINARY_DIR}/Calmwick_artefacts/${CMAKE_BUILD_TYPE}")

# Plug-ins go where hosts look, lib/vst3, lib/lv2 and lib/clap, not into Debian's multiarch library folder.
install(DIRECTORY "${calmwick_artefacts}/VST3/Calmwick.vst3" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${calmwick_artefacts}/LV2/Calmwick.lv2" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(FILES "${calmwick_artefacts}/CLAP/Calmwick.clap" DESTINATION lib/clap)
install(PROGRAMS "${calmwick_artefacts}/Standalone/Calmwick" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME calmwick)
install(TARGETS calmwick-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

install(FILES packaging/calmwick.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES packaging/calmwick.1 packaging/calmwick-render.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES packaging/copyright DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/calmwick")

# The icon in the hicolor theme at the sizes desktops ask for, scaled from the project's icon.
set(calmwick_icon_files)
foreach(size 16 24 32 48 64 128 256 512)
    set(icon "${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/calmwick.png")
    add_custom_command(OUTPUT "${icon}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps"
        COMMAND calmwick-icon-generator --resize "${PROJECT_SOURCE_DIR}/assets/CalmwickIcon.png" ${size} "${icon}"
        DEPENDS calmwick-icon-generator "${PROJECT_SOURCE_DIR}/assets/CalmwickIcon.png"
        VERBATIM)
    list(APPEND calmwick_icon_files "${icon}")
endforeach()
add_custom_target(calmwick_icons ALL DEPENDS ${calmwick_icon_files})
install(DIRECTORY "${CMAKE_BINARY_DIR}/icons/hicolor" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
