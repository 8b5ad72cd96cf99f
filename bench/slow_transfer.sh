#!/usr/bin/env bash
# A transfer that keeps moving slowly must never be cut by a limit on the
# whole request: only the 60 s inactivity limit applies (README.md,
# "Stalls and interruptions"). Earlier, `lumatra-fs download` of a file
# trickling at 1.7 KiB/s failed at exactly 300.0 s ("timed out").
#
# The test server (HTTPS on loopback) sends a file 435 bytes every 0.25 s
# (1.70 KiB/s, a trickle override through its control API), sized so that
# the transfer takes about SECONDS, and runs one after another:
#   1. lumatra-fs download of that file (/api/raw);
#   2. bench_remote_install SERIAL OUT: the correction-data share client
#      (Remote::downloadSerial: listing, archive download, unpacking) on a
#      small ZIP archive of about the same size in the share, trickled the
#      same way (/api/public/dl);
#   3. curl of the same file as in 1, the yardstick.
# For each: elapsed seconds, bytes received against the file's size, average
# rate, exit status and "passed" (complete, byte-identical, exit status 0 and
# longer than SECONDS * 0.9, so that the trickle really held it that long) or
# "FAILED". Prints the load before and after. Exits 1 when 1 or 2 failed.
#
# usage: bench/slow_transfer.sh [BUILD_DIR] [SECONDS]   (defaults: build 320)
#   SECONDS above 300 tests the old whole-request limit; a short trial: 20.
# needs: a build with the targets lumatra-fs, bench_remote_install and
#        lumatra_test_certs, python3, curl.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=$(cd "${1:-$source_dir/build}" && pwd)
seconds=${2:-320}
fs="$build/tools/lumatra-fs/lumatra-fs"
driver="$build/bench/bench_remote_install"
certs="$build/tests/support/certs"
code=Bench_01
serial=123
chunk=435     # bytes per piece
interval=0.25 # seconds between pieces: 1740 bytes/s = 1.70 KiB/s

case $seconds in
  '' | *[!0-9]* | 0) echo "slow_transfer: SECONDS must be a whole number above 0, not '$seconds'" >&2; exit 2 ;;
esac
for tool in "$fs" "$driver" "$certs/ca.pem"; do
  [ -e "$tool" ] || { echo "slow_transfer: missing $tool (build lumatra-fs, bench_remote_install and lumatra_test_certs)" >&2; exit 2; }
done
for tool in python3 curl; do
  command -v "$tool" > /dev/null || { echo "slow_transfer: $tool is missing (scripts/bootstrap)" >&2; exit 2; }
done

source "$here/testserver.sh"
bench_work slow_transfer

mkdir -p "$work/root" "$work/entries"
# The file: 4 * SECONDS + 1 pieces, so that the last one leaves the server
# SECONDS after the first.
head -c $(((4 * seconds + 1) * chunk)) /dev/urandom > "$work/root/slow.bin"
# The archive: two stored entries of random bytes, together about as large.
python3 - "$work/root/$serial.zip" "$work/entries" "$(stat -c %s "$work/root/slow.bin")" <<'EOF'
import os, sys, zipfile
archive_path, entries, target = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = ("123_b12", "123_w12")
each = max(1, (target - 300) // len(names))
with zipfile.ZipFile(archive_path, "w", zipfile.ZIP_STORED) as archive:
    for name in names:
        data = os.urandom(each)
        with open(os.path.join(entries, name), "wb") as entry:
            entry.write(data)
        archive.writestr(name, data)
EOF

start_test_server "$work/root"

# Every tool trusts exactly the test authority: lumatra-fs --cert, curl
# --cacert, bench_remote_install SSL_CERT_FILE for that one command.
unset SSL_CERT_FILE
export LUMATRA_FS_HOST="$base" LUMATRA_FS_PASSWORD=admin
curl_tls=(--silent --show-error --fail --cacert "$certs/ca.pem")
token=$(curl "${curl_tls[@]}" "$base/api/login" -d '{"username":"admin","password":"admin"}')

control() {
  curl "${curl_tls[@]}" -X "$1" -o /dev/null "$base/__control/$2" ${3:+-d "$3"}
}
# trickle PATH FILE: the next GET of PATH comes 435 bytes at a time, the
# pieces spread so that the last leaves the server SECONDS after the first.
trickle() {
  local pieces
  pieces=$(( ($(stat -c %s "$2") + chunk - 1) / chunk ))
  control DELETE overrides
  control POST overrides "$(awk -v p="$1" -v c=$chunk -v s="$seconds" -v n="$pieces" 'BEGIN {
    printf "{\"path_prefix\": \"%s\", \"method\": \"GET\", \"trickle_chunk\": %d, \"trickle_interval\": %.6f, \"times\": 1}",
      p, c, s / (n > 1 ? n - 1 : 1) }')"
}

now() { date +%s.%N; }
# result LABEL START END STATUS RECEIVED SIZE IDENTICAL: one line of the table
# in $work/results; "passed" needs everything, FAILED is also remembered in
# $work/failed for the clients under test (not for curl).
result() {
  local label=$1 start=$2 end=$3 status=$4 received=$5 size=$6 identical=$7 verdict
  verdict=$(awk -v s="$start" -v e="$end" -v x="$status" -v r="$received" -v z="$size" \
    -v i="$identical" -v t="$seconds" \
    'BEGIN { print (x == 0 && r == z && i == "yes" && e - s > t * 0.9) ? "passed" : "FAILED" }')
  awk -v l="$label" -v s="$start" -v e="$end" -v x="$status" -v r="$received" -v z="$size" -v v="$verdict" \
    'BEGIN { printf "%-22s %9.1f %9d / %-9d %7.2f %5d  %s\n", l, e - s, r, z, r / (e - s) / 1024, x, v }' \
    >> "$work/results"
  if [ "$verdict" = FAILED ] && [ "$label" != curl ]; then
    echo "$label" >> "$work/failed"
  fi
  if [ "$status" != 0 ]; then
    sed "s/^/    $label: /" "$work/stderr" | tail -3 >> "$work/results"
  fi
}
size_of() { if [ -f "$1" ]; then stat -c %s "$1"; else echo 0; fi; }
same() { if cmp -s "$1" "$2"; then echo yes; else echo no; fi; }

file_size=$(stat -c %s "$work/root/slow.bin")
archive_size=$(stat -c %s "$work/root/$serial.zip")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: > "$work/results"

# 1. lumatra-fs download
echo "slow_transfer: lumatra-fs download, about $seconds s" >&2
mkdir -p "$work/down-fs"
trickle /api/raw/slow.bin "$work/root/slow.bin"
start=$(now)
status=0
"$fs" --user admin --cert "$certs/ca.pem" download slow.bin "$work/down-fs" \
  > /dev/null 2> "$work/stderr" || status=$?
end=$(now)
result "lumatra-fs download" "$start" "$end" "$status" "$(size_of "$work/down-fs/slow.bin")" \
  "$file_size" "$(same "$work/root/slow.bin" "$work/down-fs/slow.bin")"

# 2. correction-data share client. Once complete, the archive is unpacked and
# deleted: what arrived is then the archive's size when the unpacked entries
# are the published ones; after a failure, the partial archive it keeps.
echo "slow_transfer: bench_remote_install $serial, about $seconds s" >&2
mkdir -p "$work/out-remote"
trickle "/api/public/dl/$code/$serial.zip" "$work/root/$serial.zip"
start=$(now)
status=0
LUMATRA_SERVER_URL=$base LUMATRA_SHARE_CODE=$code SSL_CERT_FILE=$certs/ca.pem \
  "$driver" "$serial" "$work/out-remote" > /dev/null 2> "$work/stderr" || status=$?
end=$(now)
identical=yes
for entry in "$work"/entries/*; do
  [ "$(same "$entry" "$work/out-remote/$(basename "$entry")")" = yes ] || identical=no
done
if [ -f "$work/out-remote/$serial.zip" ]; then
  received=$(size_of "$work/out-remote/$serial.zip")
  identical=no
elif [ "$identical" = yes ]; then
  received=$archive_size
else
  received=0
fi
result "bench_remote_install" "$start" "$end" "$status" "$received" "$archive_size" "$identical"

# 3. curl, the yardstick
echo "slow_transfer: curl, about $seconds s" >&2
mkdir -p "$work/down-curl"
trickle /api/raw/slow.bin "$work/root/slow.bin"
start=$(now)
status=0
curl "${curl_tls[@]}" -H "X-Auth: $token" -o "$work/down-curl/slow.bin" \
  "$base/api/raw/slow.bin?algo=zip" 2> "$work/stderr" || status=$?
end=$(now)
result curl "$start" "$end" "$status" "$(size_of "$work/down-curl/slow.bin")" \
  "$file_size" "$(same "$work/root/slow.bin" "$work/down-curl/slow.bin")"

echo "load (1, 5, 15 min) before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v c=$chunk -v i=$interval -v t="$seconds" 'BEGIN {
  printf "served at %.2f KiB/s (%d bytes every %.2f s), each transfer about %d s; passed needs more than %.1f s\n",
    c / i / 1024, c, i, t, t * 0.9 }'
printf '%-22s %9s %21s %7s %5s  %s\n' client seconds "bytes received / size" "KiB/s" exit result
cat "$work/results"
if [ -s "$work/failed" ]; then
  echo "slow_transfer: FAILED: $(paste -sd, "$work/failed")" >&2
  exit 1
fi
