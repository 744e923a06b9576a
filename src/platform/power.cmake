# Suspend and resume notifications from systemd-logind's PrepareForSleep signal, over GDBus.
pkg_check_modules(POWER_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PowerNotifier_logind.cpp)
target_link_libraries(platform PRIVATE PkgConfig::POWER_GIO)
