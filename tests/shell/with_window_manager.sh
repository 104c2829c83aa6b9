#!/bin/sh
# Runs a command while openbox manages $DISPLAY: started before the command, so that it is ready
# before the command's first window, and stopped after it.
ready=$(mktemp -u /tmp/farolivent-wm.XXXXXX)
openbox --sm-disable --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
waited=0
while [ ! -e "$ready" ]; do
  if ! kill -0 "$wm" 2>/dev/null || [ "$waited" -ge 200 ]; then
    echo "openbox did not start (scripts/setup installs it)" >&2
    kill "$wm" 2>/dev/null
    exit 1
  fi
  waited=$((waited + 1))
  sleep 0.05
done
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
rm -f "$ready"
exit "$status"
