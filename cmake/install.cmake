# Installs Pruneva as one folder of its own: the program next to its pictures, sounds and
# help, plus a desktop entry. The program keeps the user's purge.txt, Errors.txt and temp
# folder there too, so the folder must be the user's: `cmake --install build --prefix ~/Pruneva`.

# Without a prefix of the user's choosing, the folder is ~/Pruneva: a system prefix such as
# /usr/local would scatter the program's files and is not writable by its user.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/Pruneva" CACHE PATH "The program folder Pruneva is installed into" FORCE)
endif()

install(TARGETS pruneva RUNTIME DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION .
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The desktop entry names the program and its icon by their full paths, which only the
# install step knows (the prefix may be given to `cmake --install`), so it is written then.
install(CODE "set(PRUNEVA_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/pruneva.desktop\")")
install(CODE [[
  set(folder "${CMAKE_INSTALL_PREFIX}")
  # Exec: the path in double quotes, with ", `, $ and \ escaped inside them, then every \
  # doubled as in any value, and % doubled as field codes would take it.
  set(exec "${folder}/pruneva")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  set(plain "${folder}")
  string(REPLACE "\\" "\\\\" plain "${plain}")
  file(READ "${PRUNEVA_DESKTOP_TEMPLATE}" entry)
  # The lines are marked first and filled in by plain replacement, which takes the paths literally.
  string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=@PRUNEVA_EXEC@" entry "${entry}")
  string(REGEX REPLACE "\nTryExec=[^\n]*" "\nTryExec=@PRUNEVA_FOLDER@/pruneva" entry "${entry}")
  string(REGEX REPLACE "\nIcon=[^\n]*" "\nIcon=@PRUNEVA_FOLDER@/pruneva.png" entry "${entry}")
  string(REPLACE "@PRUNEVA_EXEC@" "\"${exec}\"" entry "${entry}")
  string(REPLACE "@PRUNEVA_FOLDER@" "${plain}" entry "${entry}")
  set(target "$ENV{DESTDIR}${folder}/pruneva.desktop")
  message(STATUS "Installing: ${target}")
  file(WRITE "${target}" "${entry}")
  # Executable, so that a file manager or the desktop starts it when it is opened.
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
]])
