# Sourced by the benchmark scripts: a work folder removed at exit, and the
# File Browser test server (tests/support/fileserver/fileserver.py) on a free
# loopback port, stopped at exit.
#
#   bench_work NAME            sets work (a new folder under TMPDIR)
#   start_test_server ROOT     serves ROOT with the build's test certificates
#                              ($certs) and the share code Bench_01; sets base
# Both need source_dir and certs; messages start with NAME.

bench_work() {
  bench_name=$1
  work=$(mktemp -d "${TMPDIR:-/tmp}/$bench_name.XXXXXX")
  server_pid=
  trap 'bench_cleanup' EXIT
}

bench_cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

start_test_server() {
  python3 -S "$source_dir/tests/support/fileserver/fileserver.py" --root "$1" \
    --share-code Bench_01 --cert "$certs/server.pem" --key "$certs/server-key.pem" \
    > "$work/port" < /dev/null &
  server_pid=$!
  for _ in $(seq 50); do grep -q PORT "$work/port" 2>/dev/null && break; sleep 0.1; done
  local port
  port=$(awk '/PORT/ {print $2}' "$work/port")
  [ -n "$port" ] || { echo "$bench_name: the test server did not start" >&2; exit 1; }
  base="https://127.0.0.1:$port"
}
