# Whether the computer runs on battery: UPower's OnBattery over GDBus; on Windows the system's
# GetSystemPowerStatus.
if(WIN32)
  target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PowerSource_win32.cpp)
else()
  pkg_check_modules(POWERSOURCE_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PowerSource_gio.cpp)
  target_link_libraries(platform PRIVATE PkgConfig::POWERSOURCE_GIO)
endif()
