# The README, for the person who owns the instrument (getting, installing and using the tool, and
# its troubleshooting: "Using a real instrument" and "Troubleshooting"), with the pictures it
# shows, where Debian keeps a package's documentation; the hint about a missing udev rule names
# it (src/app/InstalledDocs.cpp).
include(GNUInstallDirs)
set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${HX_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/docs/screenshot.png DESTINATION ${_doc_dir}/docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/failures DESTINATION ${_doc_dir}/docs FILES_MATCHING PATTERN "*.png")
