# Shell functions for running the road of a result message (sourced by demo.sh and the benchmark):
# free loopback ports, starting and stopping the acquisition service and the Transformation
# Manager on a program folder laid out by road_folder.sh, and waiting for files.
#
# The caller sets ROAD_BUILD (the build folder, absolute) and ROAD_HOME (the program folder).
# Process ids are kept in $ROAD_HOME/road.pids, so that a later run can stop the processes that
# an earlier `--keep` left running on the same folder, and only those.

# A TCP port on 127.0.0.1 that nothing listens on right now.
road_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Whether something listens on TCP port $1. Looked up without connecting: a device's server port
# takes one client and, once that client has left, listens again only after the device's
# reconnection interval.
road_listening() {
  ss -Hltn "sport = :$1" 2>/dev/null | grep -q .
}

# Waits until `$@` succeeds, at most $ROAD_WAIT seconds (default 20); false when it never did.
road_wait() {
  local deadline=$((SECONDS + ${ROAD_WAIT:-20}))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# Whether there is a display for the Transformation Manager's window.
road_have_display() {
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]
}

# Starts ovdamgrsvc in the foreground of a background job; its output goes to
# $ROAD_HOME/ovdamgrsvc.out. Waits until the instrument port ($1) listens.
road_start_service() {
  OVCTM_HOME="$ROAD_HOME" "$ROAD_BUILD/bin/ovdamgrsvc" >>"$ROAD_HOME/ovdamgrsvc.out" 2>&1 &
  ROAD_SERVICE_PID=$!
  echo "ovdamgrsvc $ROAD_SERVICE_PID" >>"$ROAD_HOME/road.pids"
  road_wait road_listening "$1"
}

# Starts the Transformation Manager watching (`ovctm /STARTUP`); its notes go to
# $ROAD_HOME/ovctm.out.
# Without a display it runs on the offscreen platform.
road_start_watcher() {
  if road_have_display; then
    OVCTM_HOME="$ROAD_HOME" "$ROAD_BUILD/bin/ovctm" /STARTUP >>"$ROAD_HOME/ovctm.out" 2>&1 &
  else
    OVCTM_HOME="$ROAD_HOME" QT_QPA_PLATFORM=offscreen \
      "$ROAD_BUILD/bin/ovctm" /STARTUP >>"$ROAD_HOME/ovctm.out" 2>&1 &
  fi
  ROAD_WATCHER_PID=$!
  echo "watcher $ROAD_WATCHER_PID" >>"$ROAD_HOME/road.pids"
}

# Ends one process with SIGTERM and waits up to 20 s for it (then SIGKILL).
road_stop_pid() {
  local pid=$1 n=0
  kill -TERM "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null && [ $n -lt 400 ]; do
    sleep 0.05
    n=$((n + 1))
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}

# Stops the processes recorded in $ROAD_HOME/road.pids (the watcher first) and forgets them.
# A recorded id is only signalled while it still runs one of this build's programs.
road_stop_all() {
  local file=$ROAD_HOME/road.pids name pid exe
  [ -f "$file" ] || return 0
  for name in watcher ovdamgrsvc; do
    while read -r what pid; do
      [ "$what" = "$name" ] || continue
      exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
      case $exe in "$ROAD_BUILD"/*) road_stop_pid "$pid" ;; esac
    done <"$file"
  done
  rm -f "$file"
}
