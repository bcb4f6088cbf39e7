# Installation. The settings file papyra.toml and the state file
# .papyra_state.json live next to the executable, so Papyra goes into a folder
# its user can write: by default a per-user application folder, never a
# system one. Override with -DCMAKE_INSTALL_PREFIX=... or
# `cmake --install build --prefix ...`.

# The default prefix is chosen once per build folder; a prefix the user set
# explicitly is kept.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR
   (NOT PAPYRA_PREFIX_CHOSEN AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
  if(WIN32)
    file(TO_CMAKE_PATH "$ENV{LOCALAPPDATA}/Programs/Papyra" papyra_default_prefix)
  elseif(APPLE)
    set(papyra_default_prefix "$ENV{HOME}/Applications/Papyra")
  else()
    set(papyra_default_prefix "$ENV{HOME}/.local/opt/papyra")
  endif()
  set(CMAKE_INSTALL_PREFIX "${papyra_default_prefix}" CACHE PATH "Install folder (must be writable by the user)" FORCE)
endif()
set(PAPYRA_PREFIX_CHOSEN ON CACHE INTERNAL "")

# The executable at the top of the prefix: that folder is the application
# directory where papyra.toml is looked for.
install(TARGETS papyra papyra_window papyra-read RUNTIME DESTINATION . LIBRARY DESTINATION .)
# An example only; an existing papyra.toml is never touched.
install(FILES ${PROJECT_SOURCE_DIR}/data/papyra.toml.example DESTINATION .)

if(UNIX AND NOT APPLE)
  # Empty: $XDG_DATA_HOME, else ~/.local/share, decided when installing.
  set(PAPYRA_DATA_HOME "" CACHE PATH "Where the .desktop entry and the icon go (default: the user's data folder)")
  install(CODE "
    set(PAPYRA_DATA_HOME \"${PAPYRA_DATA_HOME}\")
    set(PAPYRA_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/papyra.desktop.in\")
    set(PAPYRA_ICON \"${PROJECT_SOURCE_DIR}/data/papyra.svg\")
    set(PAPYRA_STAGING \"${PROJECT_BINARY_DIR}/desktop\")
  ")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_desktop.cmake)
endif()

# `cmake --build build --target uninstall` removes what the install put (see
# uninstall.cmake): the files of this build folder's manifest and those an
# install puts under the prefix and the data folder.
if(NOT DEFINED PAPYRA_DATA_HOME)
  set(PAPYRA_DATA_HOME "")
endif()
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} "-DPAPYRA_PREFIX=${CMAKE_INSTALL_PREFIX}" "-DPAPYRA_DATA_HOME=${PAPYRA_DATA_HOME}"
          "-DPAPYRA_MANIFESTS=${PROJECT_BINARY_DIR}/install_manifest.txt"
          "-DPAPYRA_MODULE=$<TARGET_FILE_NAME:papyra_window>" -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing the installed Papyra"
  VERBATIM)
