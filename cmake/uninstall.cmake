# Removes what the install put, run by the `uninstall` target (or as
#   cmake -DPAPYRA_PREFIX=<folder> [-DPAPYRA_DATA_HOME=<dir>] [-DPAPYRA_MANIFESTS=<files>]
#         -DPAPYRA_MODULE=<module file name> -P uninstall.cmake):
# every file the install manifests list, and the files an install puts under
# the prefix and the data folder, so that an install made from another build
# folder, or one whose manifest is gone, goes too. What the user made beside
# the program (papyra.toml, .papyra_state.json) and the mail folders are kept;
# the prefix folder goes only once it is empty.

if(NOT PAPYRA_PREFIX)
  message(FATAL_ERROR "uninstall: PAPYRA_PREFIX is not set")
endif()
get_filename_component(prefix "${PAPYRA_PREFIX}" ABSOLUTE)

set(files
  "${prefix}/papyra"
  "${prefix}/papyra-read"
  "${prefix}/papyra.toml.example")
if(PAPYRA_MODULE)
  list(APPEND files "${prefix}/${PAPYRA_MODULE}")
endif()

if(UNIX AND NOT APPLE)
  # The same choice of folder as at install time.
  if(PAPYRA_DATA_HOME)
    set(data_home "${PAPYRA_DATA_HOME}")
  elseif(DEFINED ENV{XDG_DATA_HOME} AND IS_ABSOLUTE "$ENV{XDG_DATA_HOME}")
    set(data_home "$ENV{XDG_DATA_HOME}")
  else()
    set(data_home "$ENV{HOME}/.local/share")
  endif()
  list(APPEND files
    "${data_home}/applications/papyra.desktop"
    "${data_home}/icons/hicolor/scalable/apps/papyra.svg")
endif()

foreach(manifest IN LISTS PAPYRA_MANIFESTS)
  if(EXISTS "${manifest}")
    file(STRINGS "${manifest}" listed)
    list(APPEND files ${listed})
  endif()
endforeach()
list(REMOVE_DUPLICATES files)

set(removed 0)
foreach(file IN LISTS files)
  # A link counts as the file it stands for here: the install writes none.
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    if(IS_DIRECTORY "${file}" AND NOT IS_SYMLINK "${file}")
      continue()
    endif()
    file(REMOVE "${file}")
    message(STATUS "Removed ${file}")
    math(EXPR removed "${removed} + 1")
  endif()
endforeach()

if(IS_DIRECTORY "${prefix}")
  file(GLOB left LIST_DIRECTORIES true "${prefix}/*" "${prefix}/.*")
  if(left)
    foreach(entry IN LISTS left)
      message(STATUS "Kept ${entry}")
    endforeach()
  else()
    file(REMOVE_RECURSE "${prefix}")  # empty: nothing of the user's goes with it
    message(STATUS "Removed ${prefix}")
  endif()
endif()
if(removed EQUAL 0)
  message(STATUS "Nothing of Papyra's was installed under ${prefix}")
endif()
