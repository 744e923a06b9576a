# Keeping the system awake during an update: a systemd-logind inhibitor lock over GDBus; on
# Windows the system's SetThreadExecutionState.
if(WIN32)
  target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ExecutionState_win32.cpp)
else()
  pkg_check_modules(KEEPAWAKE_GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
  target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ExecutionState_logind.cpp)
  target_link_libraries(platform PRIVATE PkgConfig::KEEPAWAKE_GIO)
endif()
