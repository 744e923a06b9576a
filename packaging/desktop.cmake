# Desktop integration of the tool: the menu entry and its icon in every size the window uses.
# Included from packaging/CMakeLists.txt; the executable itself is installed by src/gui.
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/hx-os-update.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_size 16 24 32 48 64 128)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/hx-os-update-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME hx-os-update.png)
endforeach()
