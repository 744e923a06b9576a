# What every Windows program of the tool carries besides its own resources: the manifest
# (per-monitor DPI awareness, common controls 6, asInvoker), the version resource and the icon
# "APPICON" that Explorer, the Start menu and the taskbar show.
#   hx_windows_resources(<target> <description> <file name>)
set(HX_VENDOR Tamsel)
set(HX_PRODUCT "Vell Karsto HX OS Update")

function(hx_windows_resources target description file)
  set(HX_RC_NAME ${target})
  set(HX_RC_FILE ${file})
  set(HX_RC_DESCRIPTION "${description}")
  set(HX_RC_VENDOR ${HX_VENDOR})
  set(HX_RC_PRODUCT "${HX_PRODUCT}")
  set(HX_RC_ICON ${PROJECT_SOURCE_DIR}/src/gui/res/appicon.ico)
  set(HX_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)
  set(HX_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0)
  set(HX_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/hx-os-update.manifest ${HX_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
                              OBJECT_DEPENDS "${HX_RC_MANIFEST};${HX_RC_ICON}")
endfunction()
