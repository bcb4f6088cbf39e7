#!/bin/sh
# Installs the build into a scratch prefix and data folder, checks what the
# install put there (the desktop entry opens files with the installed
# program), then runs the uninstall script the `uninstall` target runs and
# checks that exactly the user's own files are left.
#   install_uninstall.sh BUILD_DIR SOURCE_DIR MODULE_FILE_NAME [CONFIGURED_DATA_HOME]
# The install writes its manifest under a component name of its own, so the
# build folder's install_manifest.txt (a real install's) is left alone.
set -eu
export LC_ALL=C
build=$1 src=$2 module=$3 configured_data_home=${4:-}
if [ -n "$configured_data_home" ]; then
  echo "skipped: PAPYRA_DATA_HOME is set for this build; the test would install into it"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/opt/pa pyra"   # a blank in the path, as a home folder may have
share="$scratch/share"

fail() { echo "FAIL: $*"; exit 1; }

XDG_DATA_HOME="$share" cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_COMPONENT=Unspecified \
  -P "$build/cmake_install.cmake" > "$scratch/install.log"
for f in papyra papyra-read "$module" papyra.toml.example; do
  [ -f "$prefix/$f" ] || fail "install did not put $f into the prefix"
done
desktop="$share/applications/papyra.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
[ -f "$share/icons/hicolor/scalable/apps/papyra.svg" ] || fail "no icon"
# "Open with Papyra": the files go to the installed program.
grep -qx "Exec=\"$prefix/papyra\" %F" "$desktop" || fail "Exec line: $(grep '^Exec=' "$desktop")"
grep -qx 'MimeType=message/rfc822;application/vnd.ms-outlook;' "$desktop" ||
  fail "MimeType line: $(grep '^MimeType=' "$desktop" || echo none)"

# What the user put beside the program, and mail elsewhere, must stay.
printf '[window]\nwidth = 400\n' > "$prefix/papyra.toml"
printf '{"name": "Ann", "topic": "plan"}' > "$prefix/.papyra_state.json"
mkdir -p "$share/applications/other" && : > "$share/applications/other.desktop"

XDG_DATA_HOME="$share" cmake -DPAPYRA_PREFIX="$prefix" -DPAPYRA_DATA_HOME= \
  "-DPAPYRA_MANIFESTS=$build/install_manifest_Unspecified.txt" "-DPAPYRA_MODULE=$module" \
  -P "$src/cmake/uninstall.cmake" > "$scratch/uninstall.log"
rm -f "$build/install_manifest_Unspecified.txt"

left=$(cd "$scratch" && find opt share -type f | sort | tr "\n" " ")
want="opt/pa pyra/.papyra_state.json opt/pa pyra/papyra.toml share/applications/other.desktop "
[ "$left" = "$want" ] || fail "left after uninstall: $left"

# Once nothing of the user's is there either, the prefix folder goes too.
rm "$prefix/papyra.toml" "$prefix/.papyra_state.json"
cmake -DPAPYRA_PREFIX="$prefix" -DPAPYRA_DATA_HOME="$share" "-DPAPYRA_MODULE=$module" \
  -P "$src/cmake/uninstall.cmake" > /dev/null
[ ! -e "$prefix" ] || fail "empty prefix folder left"
echo "ok: install and uninstall"
