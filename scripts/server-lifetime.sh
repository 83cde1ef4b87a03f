# Sourced by the run-under-* scripts: a private folder for a display server
# started by the caller, its end however the script ends, and the wait for
# it to come up.
#
#   server_folder NAME       $work: a new private folder, removed at the end
#   server_started PID       the server to stop at the end; should the script
#                            be killed before its trap runs, the server
#                            follows it
#   server_wait OP PATH WHAT waits up to 10 s until `test OP PATH` holds; exit 77
#                            (a skip for ctest) with the server's log when it
#                            dies or does not come up
server=""
watchdog=""
work=""

server_stop() {
  [ -n "$watchdog" ] && kill "$watchdog" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
}

server_folder() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvas-$1-XXXXXX") || exit 1
  chmod 700 "$work"
  trap server_stop EXIT
  trap 'exit 130' INT TERM HUP
}

server_started() {
  server=$1
  (while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "$server" 2>/dev/null) >/dev/null 2>&1 &
  watchdog=$!
}

server_wait() {
  tries=0
  while ! test "$1" "$2"; do
    if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 100 ]; then
      echo "SKIPPED: $3 did not start:"
      cat "$work/log"
      exit 77
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
}
