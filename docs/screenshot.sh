#!/usr/bin/env bash
# Renders the real strip under Xvfb with a window manager (openbox) and its
# own temporary settings, in four states at the default size and again at the
# least height: idle, with a result, during a batch, and with a failure. The
# pictures go to a folder (default build/screenshots) to be looked at;
# docs/screenshot.png is refreshed from the one with a result at the default
# size. Needs Xvfb, openbox, xdotool, ImageMagick's import and an emoji font
# (fonts-noto-color-emoji) for the drop zone's icon.
#   docs/screenshot.sh [build folder [picture folder]]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SHOTS=${2:-$BUILD/screenshots}
for tool in Xvfb openbox xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$SHOTS"
SHOTS=$(cd "$SHOTS" && pwd)
WORK=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

cp "$BUILD/src/papyra" "$BUILD/src/libpapyra_window.so" "$BUILD/src/papyra-read" "$WORK/"
cat > "$WORK/papyra.toml" <<TOML
[paths]
inbox = "$WORK/inbox"
outbox = "$WORK/inbox/outbox"

[window]
always_on_top = false
TOML
printf '{"name": "Ann Lee", "topic": "Migration plan"}' > "$WORK/.papyra_state.json"

# message NAME SUBJECT [LINES]: a message as a mail program saves it.
message() {
  local body=""
  for ((i = 0; i < ${3:-0}; i++)); do body+="Line $i of the quarterly figures, with the notes on each item."$'\n'; done
  cat <<EML
From: Dana Whitfield <dana@example.com>
To: Ann Lee <ann@example.com>
Subject: $2
Date: Thu, 07 Mar 2024 09:12:00 +0100
Content-Type: text/plain; charset=utf-8

Hi Ann,

Attached are the Q3 numbers. Travel is 12% over plan, tooling is
under. Can we settle the two open items before Friday?

1. Move the conference budget to Q4
2. Approve the second build server

$body
Thanks,
Dana

--
Dana Whitfield | Finance
Sent from my iPhone
EML
}

# until SECONDS COMMAND...: waits until the command succeeds.
until_ok() {
  local limit=$(( $1 * 10 )); shift
  for ((n = 0; n < limit; n++)); do "$@" && return 0; sleep 0.1; done
  echo "screenshot.sh: timed out waiting for: $*" >&2
  return 1
}
# A whole file appears in the inbox at once.
save() { message "$1" "$2" "${3:-0}" > "$WORK/.$1.tmp" && mv "$WORK/.$1.tmp" "$WORK/inbox/$1.eml"; }
documents() { find "$WORK/inbox/outbox" -maxdepth 1 -name '*.md' 2>/dev/null | wc -l; }
at_least() { [ "$(documents)" -ge "$1" ]; }
shot() { sleep 0.4; import -window "$WIN" "$SHOTS/$1.png"; echo "  $1.png"; }

export DISPLAY=:$(( 90 + RANDOM % 100 ))
Xvfb "$DISPLAY" -screen 0 1024x1000x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
until_ok 10 xdotool getdisplaygeometry >/dev/null 2>&1
openbox >/dev/null 2>&1 & pids+=($!)
"$WORK/papyra" >"$WORK/papyra.log" 2>&1 & pids+=($!)
WIN=$(until_ok 20 xdotool search --sync --onlyvisible --name '^Papyra$' | head -1)
until_ok 10 test -d "$WORK/inbox"

# The least height: what the window asks of the window manager.
least=$(xprop -id "$WIN" WM_NORMAL_HINTS 2>/dev/null | sed -n 's/.*minimum size: [0-9]* by \([0-9]*\).*/\1/p')
width=$(xdotool getwindowgeometry "$WIN" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')

round() {  # round SUFFIX: the four states
  local suffix=$1 base
  base=$(documents)
  shot "idle$suffix"
  save "q3-budget$suffix" "Q3 budget review: travel over plan, tooling under"
  until_ok 20 at_least $(( base + 1 ))
  sleep 0.8  # the drop zone's idle look comes back half a second after
  shot "result$suffix"
  # A batch long enough to be seen: large messages, saved at once, caught
  # once the first few are done.
  local lines=2000 count=400
  message x "Weekly report" "$lines" > "$WORK/one-report"
  for i in $(seq -w 1 $count); do
    sed "s/^Subject: .*/Subject: Weekly report $i/" "$WORK/one-report" > "$WORK/.batch.tmp"
    mv "$WORK/.batch.tmp" "$WORK/inbox/batch$suffix-$i.eml"
  done
  until_ok 60 at_least $(( base + 1 + count / 4 ))
  import -window "$WIN" "$SHOTS/batch$suffix.png"; echo "  batch$suffix.png"
  until_ok 120 at_least $(( base + 1 + count ))
  base=$(documents)
  # A link in the inbox is refused, and the failure shown where a result is.
  ln -s /etc/hostname "$WORK/inbox/forwarded$suffix.eml"
  until_ok 10 sh -c "grep -q . '$WORK/papyra.log' || true; test -L '$WORK/inbox/forwarded$suffix.eml'"
  sleep 1.5
  shot "failure$suffix"
}

echo "default size (${width} wide):"
round ""
if [ -n "$least" ]; then
  echo "least height ($least):"
  xdotool windowsize "$WIN" "$width" "$least"
  sleep 0.5
  round "-least"
fi
cp "$SHOTS/result.png" docs/screenshot.png
echo "wrote the pictures to $SHOTS and docs/screenshot.png"
