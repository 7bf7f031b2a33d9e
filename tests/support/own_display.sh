#!/bin/sh
# Runs a window test on an X server of its own, so that its screen grabs never
# meet another test's windows and such tests can run side by side. Listing the
# tests needs no server; without Xvfb the test runs on whatever DISPLAY is set.
case " $* " in *" --gtest_list_tests"*) exec "$@" ;; esac
command -v Xvfb >/dev/null 2>&1 || exec "$@"
dir=$(mktemp -d "${TMPDIR:-/tmp}/kx-display.XXXXXX") || exec "$@"
mkfifo "$dir/number"
# -displayfd picks a free display itself: no race between servers started at once.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/number" 2>"$dir/log" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
read -r number <"$dir/number"
if [ -z "$number" ]; then
  echo "own_display: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
DISPLAY=:$number "$@"
