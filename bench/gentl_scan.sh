#!/usr/bin/env bash
# Scan time with 0, 1 and 2 emulated GigE Vision cameras through the
# third-party GenTL producer of ../shared/genicam: the producer's own
# enumeration (bench_gentl_scan producer) and the program's scan
# (bench_gentl_scan program), each in a fresh process, in interleaved pairs
# whose order alternates. Prints each side's median and its parts, the ratio
# program / producer and the machine's load.
#
# Runs itself in a network namespace of its own (discovery broadcasts on every
# interface), so it needs root.
#
# Usage: bench/gentl_scan.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  a configured build tree with bench_gentl_scan built (default: build)
#   ROUNDS     pairs per camera count (default: 7)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-7}
driver=$build/bench/bench_gentl_scan
stack=$build/genicam/aravis-gentl
if [ ! -x "$driver" ]; then
  echo "gentl_scan.sh: build the driver first: cmake --build $build --target bench_gentl_scan" >&2
  exit 2
fi
[ -d "$stack" ] || { echo "gentl_scan.sh: no GenICam stack at $stack (configure the build)" >&2; exit 2; }

if [ "${GENTL_SCAN_INSIDE:-}" != 1 ]; then
  exec env GENTL_SCAN_INSIDE=1 unshare -n "$0" "$build" "$rounds"
fi
ip link set lo up
ip addr replace 127.0.0.2/8 dev lo

work=$(mktemp -d)
cameras=()
cleanup() { kill "${cameras[@]}" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/olvix"
export ProgramData=$work LD_LIBRARY_PATH=$stack/lib GENICAM_GENTL64_PATH=$stack/lib/gentlproducer
unset OLVIX_SIM_CAMERAS

start_camera() { # address serial
  "$stack/bin/arv-fake-gv-camera-0.10" -i "$1" -s "$2" >/dev/null 2>&1 &
  cameras+=($!)
  local hex
  hex=$(python3 -c "import ipaddress,sys; print('%08X:0F74' % int.from_bytes(ipaddress.ip_address(sys.argv[1]).packed, 'little'))" "$1")
  for _ in $(seq 500); do grep -q "$hex" /proc/net/udp && return; sleep 0.01; done
  echo "gentl_scan.sh: camera $2 does not answer" >&2; exit 1
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
results=$work/results
for count in 0 1 2; do
  [ "$count" -ge 1 ] && [ ${#cameras[@]} -lt 1 ] && start_camera 127.0.0.1 21040017
  [ "$count" -ge 2 ] && start_camera 127.0.0.2 21040099
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then order="producer program"; else order="program producer"; fi
    for side in $order; do
      echo "$count $("$driver" "$side")" >>"$results"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$results" "$rounds" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    count, side, *fields = line.split()
    values = dict(f.split("=", 1) for f in fields)
    rows.setdefault((int(count), side), []).append(values)
print(f"medians over {sys.argv[2]} pairs, milliseconds")
print("cameras | producer total | load+init+TLOpen | updates | ids+serials | opens | program total | program - producer | ratio | found")
for count in (0, 1, 2):
    producer, program = rows[(count, "producer")], rows[(count, "program")]
    med = lambda runs, key: statistics.median(float(r[key]) for r in runs)
    p, q = med(producer, "total"), med(program, "total")
    print(f"{count} | {p:.1f} | {med(producer, 'load'):.1f} | {med(producer, 'update'):.1f} | "
          f"{med(producer, 'info'):.1f} | {med(producer, 'open'):.1f} | {q:.1f} | {q - p:+.1f} | "
          f"{q / p:.3f} | {program[0]['found']}")
PY
