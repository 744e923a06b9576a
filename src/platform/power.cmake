# Suspend and resume notifications from systemd-logind's PrepareForSleep signal, over GDBus. On
# Windows the system sends them to the message window itself.
if(WIN32)
  target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PowerNotifier_win32.cpp)
else()
  pkg_check_modules(POWER_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PowerNotifier_logind.cpp)
  target_link_libraries(platform PRIVATE PkgConfig::POWER_GIO)
endif()
