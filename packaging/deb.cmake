# The Debian package, made of every install rule of the project: `cpack -G DEB` in the build
# folder. Included last of the fragments (the name sorts after the others), so that it sees what
# they set.
include(GNUInstallDirs)
set(PACKAGE_MAINTAINER "Tamsel OS update team <os-update@tamsel.example>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME ${HX_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR Tamsel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "install a new OS into a Vell Karsto HX over USB")
# Debian wraps nothing: lines of at most 79 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop tool that installs the operating system it carries into the Vell\n\
Karsto HX keyboard instrument over USB. It shows the version the instrument\n\
runs beside the carried one, sends the new OS while the instrument's display\n\
shows the progress, and checks that the instrument boots it.\n\
The package brings the window program, the console program for the same\n\
update, a udev rule that gives the user at the computer access to the\n\
instrument, the menu entry, AppStream metainfo and manual pages.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs are stripped; their debug information goes into hx-os-update-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The udev rule lives outside the prefix: stage the whole tree under DESTDIR, with /usr as the
# prefix whatever the build's own install prefix is.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)

configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/postinst.in ${CMAKE_CURRENT_BINARY_DIR}/debian/postinst @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/postrm.in ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/debian/postinst ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What Debian asks of every package's documentation folder.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
                   COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
                           > ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${HX_PACKAGE_NAME})

include(CPack)
