# Installs Pruneva the way a Linux desktop program lies: the program in bin/, its own files
# (sounds, pictures, help) in share/pruneva/, the desktop entry, the icon in the hicolor
# theme and the manual page. Each user's purge list, log and temp folder live in
# $XDG_DATA_HOME/pruneva, so the installed folders are only read:
#   cmake --install build --prefix ~/.local     (for one user)
#   sudo cmake --install build                  (for everyone, under /usr/local)
# The program knows an installed copy by bin/pruneva with share/pruneva/ beside bin, so
# these folder names are fixed rather than taken from GNUInstallDirs.

install(TARGETS pruneva RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION share/pruneva
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/share/icons ${CMAKE_SOURCE_DIR}/share/man DESTINATION share
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The desktop entry starts the program by its full path, so it works whether or not the
# prefix's bin/ is on the PATH; only the install step knows the prefix (it may be given
# to `cmake --install`), so the entry is written then. The icon is named, from the theme.
install(CODE "set(PRUNEVA_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/pruneva.desktop\")")
install(CODE [[
  set(program "${CMAKE_INSTALL_PREFIX}/bin/pruneva")
  # Exec: the path in double quotes, with ", `, $ and \ escaped inside them, then every \
  # doubled as in any value, and % doubled as field codes would take it.
  set(exec "${program}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  set(plain "${program}")
  string(REPLACE "\\" "\\\\" plain "${plain}")
  file(READ "${PRUNEVA_DESKTOP_TEMPLATE}" entry)
  # The lines are marked first and filled in by plain replacement, which takes the paths literally.
  string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=@PRUNEVA_EXEC@" entry "${entry}")
  string(REGEX REPLACE "\nTryExec=[^\n]*" "\nTryExec=@PRUNEVA_PROGRAM@" entry "${entry}")
  string(REPLACE "@PRUNEVA_EXEC@" "\"${exec}\"" entry "${entry}")
  string(REPLACE "@PRUNEVA_PROGRAM@" "${plain}" entry "${entry}")
  set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/pruneva.desktop")
  message(STATUS "Installing: ${target}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
  file(WRITE "${target}" "${entry}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
]])
