# The Debian package (cpack -G DEB in the build tree): tarnwick and tarnwick-cli in /usr/bin, the
# desktop entry that puts the window in the menus and in "Open with" for videos, the icon as SVG
# and rendered PNGs, manual pages, and the copyright and changelog files Debian asks for.
# Dependencies come from the binaries (dpkg-shlibdeps), plus Qt's platform plugins, which no
# binary links to; ffmpeg is recommended: without it the window offers to download a build.
include(GNUInstallDirs)

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(staged ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS tarnwick tarnwick-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging_dir}/linux/tarnwick.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_dir}/icons/tarnwick.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The PNG sizes of the icon theme, rendered from the SVG (librsvg's rsvg-convert).
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    set(icon_sizes 16 22 24 32 48 64 128 256)
    set(icon_pngs)
    foreach(size ${icon_sizes})
        list(APPEND icon_pngs ${staged}/icons/tarnwick-${size}.png)
        install(FILES ${staged}/icons/tarnwick-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME tarnwick.png)
    endforeach()
    add_custom_command(OUTPUT ${icon_pngs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}/icons
        COMMAND ${CMAKE_COMMAND} -DRSVG_CONVERT=${RSVG_CONVERT} -DSVG=${packaging_dir}/icons/tarnwick.svg
            -DOUT=${staged}/icons "-DSIZES=${icon_sizes}" -P ${PROJECT_SOURCE_DIR}/cmake/render_icon.cmake
        DEPENDS ${packaging_dir}/icons/tarnwick.svg ${PROJECT_SOURCE_DIR}/cmake/render_icon.cmake
        VERBATIM)
    add_custom_target(icon_pngs ALL DEPENDS ${icon_pngs})
else()
    message(STATUS "rsvg-convert not found: the package carries the SVG icon only")
endif()

# Manual pages, compressed as Debian wants them; tarnwick-cli's is made from its --help.
find_program(GZIP gzip REQUIRED)
set(man_pages ${staged}/man/tarnwick.1.gz)
add_custom_command(OUTPUT ${staged}/man/tarnwick.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}/man
    COMMAND ${GZIP} -9nc ${packaging_dir}/linux/tarnwick.1 > ${staged}/man/tarnwick.1.gz
    DEPENDS ${packaging_dir}/linux/tarnwick.1 VERBATIM)
find_program(HELP2MAN help2man)
if(HELP2MAN)
    add_custom_command(OUTPUT ${staged}/man/tarnwick-cli.1.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}/man
        COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section 1
            --name "remove the silent gaps from videos, without a window"
            --output ${staged}/man/tarnwick-cli.1 $<TARGET_FILE:tarnwick-cli>
        COMMAND ${GZIP} -9nf ${staged}/man/tarnwick-cli.1
        DEPENDS tarnwick-cli VERBATIM)
    list(APPEND man_pages ${staged}/man/tarnwick-cli.1.gz)
else()
    message(STATUS "help2man not found: the package has no manual page for tarnwick-cli")
endif()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# copyright and the changelog (a native package's changelog.gz) in the package's doc folder.
configure_file(${packaging_dir}/linux/changelog.in ${staged}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${staged}/doc/changelog.gz
    COMMAND ${GZIP} -9nkf ${staged}/doc/changelog
    DEPENDS ${staged}/doc/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${staged}/doc/changelog.gz)
install(FILES ${packaging_dir}/linux/copyright ${staged}/doc/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "${TARNWICK_PUBLISHER}")
set(CPACK_PACKAGE_CONTACT "Tarnwick developers <tarnwick@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "removes the silent gaps from a video with one button")
# The summary above is the synopsis line; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tarnwick finds where the sound of a video is quiet, keeps the stretches
between the quiet parts with a short margin on each side, and joins them
into a shorter video. A small window (tarnwick) picks the input and the
output, previews the cut and lets you tune it; tarnwick-cli does the same
from the command line, in batches, and can write the cut as a timeline for
a video editor instead.
.
All media work is done by the FFmpeg tools, run as separate programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
include(CPack)
