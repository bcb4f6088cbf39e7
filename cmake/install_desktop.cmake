# Runs at install time, when the final prefix is known (`--prefix` included):
# writes the .desktop entry pointing at the installed executable and installs
# it with the icon into the user's data folder.

if(PAPYRA_DATA_HOME)
  set(data_home "${PAPYRA_DATA_HOME}")
elseif(DEFINED ENV{XDG_DATA_HOME} AND IS_ABSOLUTE "$ENV{XDG_DATA_HOME}")
  set(data_home "$ENV{XDG_DATA_HOME}")
else()
  set(data_home "$ENV{HOME}/.local/share")
endif()

get_filename_component(exe "${CMAKE_INSTALL_PREFIX}/papyra" ABSOLUTE)

# Exec takes a quoted argument: inside the quotes " ` $ and \ are escaped with
# a backslash, and since the value is itself a string whose backslashes are
# escaped, each of those backslashes is written twice. "%" is doubled.
set(quoted "${exe}")
string(REPLACE "\\" "\\\\\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
string(REPLACE "`" "\\\\`" quoted "${quoted}")
string(REPLACE "$" "\\\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(PAPYRA_DESKTOP_EXEC "\"${quoted}\"")
# TryExec is a plain string: only its backslashes need escaping.
string(REPLACE "\\" "\\\\" PAPYRA_DESKTOP_TRYEXEC "${exe}")

configure_file("${PAPYRA_DESKTOP_TEMPLATE}" "${PAPYRA_STAGING}/papyra.desktop" @ONLY)
file(INSTALL DESTINATION "${data_home}/applications" TYPE FILE FILES "${PAPYRA_STAGING}/papyra.desktop")
file(INSTALL DESTINATION "${data_home}/icons/hicolor/scalable/apps" TYPE FILE FILES "${PAPYRA_ICON}")
