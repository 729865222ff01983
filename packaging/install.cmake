# The program's installation on Linux: the executable, its desktop entry
# (which registers the folivox link scheme and the ten book types for it) and
# its icon. Included once, from wherever the build takes it in.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(folivox_packaging_dir "${CMAKE_CURRENT_LIST_DIR}")
# The program target is made after the areas; its file is known when the
# build is generated.
install(PROGRAMS "$<TARGET_FILE:folivox>" DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET folivox_page_extension)
  install(TARGETS folivox_page_extension LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/folivox/web-extensions")
endif()
install(FILES "${folivox_packaging_dir}/folivox.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
# The logo has no icon-theme size of its own; pixmaps takes any.
install(FILES "${PROJECT_SOURCE_DIR}/src/desktop_window/page/logo.png"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/pixmaps" RENAME folivox.png OPTIONAL)
# Desktops look the link scheme and the book types up in the applications
# folder's cache; a staged install (DESTDIR) leaves that to the package.
set(folivox_install_code [[
  find_program(FOLIVOX_UPDATE_DESKTOP_DATABASE update-desktop-database)
  set(folivox_applications "${CMAKE_INSTALL_PREFIX}/@FOLIVOX_DATADIR@/applications")
  if(FOLIVOX_UPDATE_DESKTOP_DATABASE AND NOT DEFINED ENV{DESTDIR})
    execute_process(COMMAND "${FOLIVOX_UPDATE_DESKTOP_DATABASE}" -q "${folivox_applications}")
  elseif(NOT DEFINED ENV{DESTDIR})
    message(STATUS "update-desktop-database not found: ${folivox_applications}/mimeinfo.cache not refreshed")
  endif()
]])
set(FOLIVOX_DATADIR "${CMAKE_INSTALL_DATADIR}")
string(CONFIGURE "${folivox_install_code}" folivox_install_code @ONLY)
install(CODE "${folivox_install_code}")
