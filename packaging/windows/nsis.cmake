# The Windows installer, made by CPack's NSIS generator (Debian's nsis, makensis) from every
# install rule of the project: `cpack -G NSIS` in the build folder (scripts/build-windows.sh
# runs it). Both programs go into "Program Files\Vell Karsto HX OS Update\bin", the window
# program gets a Start-menu entry, and Windows' list of programs names the uninstaller.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME hx-os-update)
set(CPACK_PACKAGE_VENDOR ${HX_VENDOR})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "install a new OS into a Vell Karsto HX over USB")
set(CPACK_PACKAGE_FILE_NAME hx-os-update-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${HX_PRODUCT}")
# The same folder under the same key on every update: a new version replaces the old one.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "${HX_PRODUCT}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer for 64-bit programs: it runs where they run (a 32-bit one would need the
# system's 32-bit layer, which a 64-bit-only wine lacks) and sees the 64-bit registry.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_DISPLAY_NAME "${HX_PRODUCT}")
set(CPACK_NSIS_PACKAGE_NAME "${HX_PRODUCT}")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/src/gui/res/appicon.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/src/gui/res/appicon.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\hx-os-update.exe)
# The Start-menu entry: the window program, by the tool's name.
set(CPACK_NSIS_EXECUTABLES_DIRECTORY bin)
set(CPACK_PACKAGE_EXECUTABLES hx-os-update "${HX_PRODUCT}")
# An older version is uninstalled first, without asking.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_EXECUTABLE makensis)
# The programs without their debug information: a tenth of the size.
set(CPACK_STRIP_FILES ON)

include(CPack)
