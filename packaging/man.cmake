# Manual pages: every page in man/ (hx-os-update.1, hx-os-update-cli.1, ...), compressed as
# Debian installs them. gzip -n keeps the output the same from build to build.
include(GNUInstallDirs)
file(GLOB _pages CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/man/*.[1-8])
set(_compressed)
foreach(_page ${_pages})
  get_filename_component(_name ${_page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" _section ${_name})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/man/${_name}.gz)
  add_custom_command(OUTPUT ${_out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
                     COMMAND gzip -9nc ${_page} > ${_out}
                     DEPENDS ${_page} VERBATIM)
  list(APPEND _compressed ${_out})
  install(FILES ${_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${_compressed})
