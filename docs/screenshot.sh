#!/usr/bin/env bash
# Refreshes docs/screenshot.png: runs the real strip window under Xvfb with its
# own temp settings, saves a message into the inbox so the watcher converts it,
# and captures the window. Needs xvfb-run and ImageMagick's import, and an
# emoji font (fonts-noto-color-emoji) for the drop zone's icon.
#   docs/screenshot.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
OUT=$PWD/docs/screenshot.png
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cp "$BUILD/src/papyra" "$BUILD/src/libpapyra_window.so" "$WORK/"
cat > "$WORK/papyra.toml" <<TOML
[paths]
inbox = "$WORK/inbox"
outbox = "$WORK/inbox/outbox"

[window]
always_on_top = false
TOML
printf '{"name": "Ann-Lee", "topic": "migration-plan"}' > "$WORK/.papyra_state.json"
cat > "$WORK/q3-budget.eml" <<'EML'
From: Dana Whitfield <dana@example.com>
To: Ann Lee <ann@example.com>
Subject: Q3 budget review
Date: Thu, 07 Mar 2024 09:12:00 +0100
Content-Type: text/plain; charset=utf-8

Hi Ann,

Attached are the Q3 numbers. Travel is 12% over plan, tooling is
under. Can we settle the two open items before Friday?

1. Move the conference budget to Q4
2. Approve the second build server

Thanks,
Dana

--
Dana Whitfield | Finance
Sent from my iPhone
EML

# The inner script runs on the virtual display.
cat > "$WORK/run.sh" <<'RUN'
#!/usr/bin/env bash
set -euo pipefail
WORK=$1 OUT=$2
"$WORK/papyra" & pid=$!
sleep 3
cp "$WORK/q3-budget.eml" "$WORK/inbox/.q3-budget.tmp"
mv "$WORK/inbox/.q3-budget.tmp" "$WORK/inbox/q3-budget.eml"   # appears whole
sleep 3
import -window root -crop 340x800+0+0 +repage "$OUT"
kill "$pid"
wait "$pid" || true
RUN
chmod +x "$WORK/run.sh"
xvfb-run -a -s "-screen 0 800x900x24" "$WORK/run.sh" "$WORK" "$OUT"
echo "wrote $OUT"
