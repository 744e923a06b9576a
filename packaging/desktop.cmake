# Desktop integration of the tool: the menu entry, the AppStream metainfo that lets software
# centres list the tool (and offer it when an instrument of the maker is plugged in), and the
# icon, scalable and in every size the window uses. Included from packaging/CMakeLists.txt; the
# executables themselves are installed by src/gui and src/cli.
include(GNUInstallDirs)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/${DESKTOP_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The modalias names the vendor id as the kernel writes it: four upper-case hex digits.
string(TOUPPER "${UDEV_VENDOR_ID}" METAINFO_VENDOR_ID)
configure_file(${CMAKE_CURRENT_LIST_DIR}/${DESKTOP_APP_ID}.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/${DESKTOP_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${DESKTOP_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

foreach(_size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/hx-os-update-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME hx-os-update.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/hx-os-update.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
