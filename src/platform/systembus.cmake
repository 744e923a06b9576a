# The private system-bus connection that the Linux services over GDBus share (keep-awake, power
# notifications, the power source). Windows asks the system itself.
if(NOT WIN32)
  pkg_check_modules(SYSTEMBUS_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SystemBus_gio.cpp)
  target_link_libraries(platform PRIVATE PkgConfig::SYSTEMBUS_GIO)
endif()
