#!/usr/bin/env bash
# lumatra-fs against curl, same test server, same run:
#   upload:   lumatra-fs upload of one file  vs  curl doing the same tus exchange
#             (creation POST, then 10 MiB PATCH chunks one after another, one connection)
#   download: lumatra-fs download of that file  vs  curl GET into a file
# After one untimed warm-up of each, RUNS interleaved pairs whose order
# alternates (lumatra-fs, curl; curl, lumatra-fs; ...), so that neither side
# always runs on a warmer cache or a quieter machine. Prints each side's
# median time with min and max, MiB/s of the median, the ratio of the medians
# (lumatra-fs time / curl time: below 1 means lumatra-fs is faster), peak memory
# (maximum resident set size from GNU time) and the load before and after.
#
# usage: bench/fs_transfer.sh [BUILD_DIR] [SIZE_MIB] [RUNS]   (defaults: build 1024 6)
# needs: a build with the targets lumatra-fs and lumatra_test_certs, python3, curl, GNU time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=$(cd "${1:-$source_dir/build}" && pwd)
size_mib=${2:-1024}
runs=${3:-6}
fs="$build/tools/lumatra-fs/lumatra-fs"
certs="$build/tests/support/certs"
chunk=$((10 * 1024 * 1024))

for tool in "$fs" "$certs/ca.pem" /usr/bin/time; do
  [ -e "$tool" ] || { echo "fs_transfer: missing $tool (build lumatra-fs and lumatra_test_certs)" >&2; exit 2; }
done

source "$here/testserver.sh"
bench_work fs_transfer

mkdir -p "$work/root" "$work/pieces" "$work/down"
echo "fs_transfer: making a ${size_mib} MiB file of random bytes" >&2
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/big.bin"
(cd "$work/pieces" && split -b $chunk -d -a 4 "$work/big.bin" piece.)
expected=$(sha256sum "$work/big.bin" | cut -d' ' -f1)

start_test_server "$work/root"

# Both tools trust exactly the test authority: curl --cacert, lumatra-fs --cert.
unset SSL_CERT_FILE
export LUMATRA_FS_HOST="$base" LUMATRA_FS_PASSWORD=admin
fs_args=(--user admin --cert "$certs/ca.pem")
curl_tls=(--silent --show-error --fail --cacert "$certs/ca.pem")
token=$(curl "${curl_tls[@]}" "$base/api/login" -d '{"username":"admin","password":"admin"}')

# measure LABEL COMMAND...: runs it under GNU time; records "seconds kib" in $work/LABEL.
measure() {
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null
  cat "$work/time" >> "$work/$label"
}

# The same tus exchange as the client: creation, then the 10 MiB chunks in
# order, all on one connection (curl --next keeps it).
curl_upload_args() {
  local name=$1 size offset=0 length
  size=$(stat -c %s "$work/big.bin")
  upload_args=("${curl_tls[@]}" -X POST -H "X-Auth: $token" -H "Upload-Length: $size"
               -o /dev/null "$base/api/tus/$name?override=true")
  for piece in "$work"/pieces/piece.*; do
    length=$(stat -c %s "$piece")
    upload_args+=(--next "${curl_tls[@]}" -X PATCH -H "X-Auth: $token" -H "Expect:"
                  -H "Content-Type: application/offset+octet-stream" -H "Upload-Offset: $offset"
                  -T "$piece" -o /dev/null "$base/api/tus/$name")
    offset=$((offset + length))
  done
}
curl_upload_args curl.bin

check() {
  local file=$1
  [ "$(sha256sum "$file" | cut -d' ' -f1)" = "$expected" ] || { echo "fs_transfer: $file differs" >&2; exit 1; }
}

upload_lumatra() {
  measure "${1:-upload_lumatra}" "$fs" "${fs_args[@]}" upload "$work/big.bin" lumatra.bin --override
  check "$work/root/lumatra.bin"
}
upload_curl() {
  measure "${1:-upload_curl}" curl "${upload_args[@]}"
  check "$work/root/curl.bin"
}
download_lumatra() {
  rm -f "$work/down/lumatra.bin"
  measure "${1:-download_lumatra}" "$fs" "${fs_args[@]}" download lumatra.bin "$work/down"
  check "$work/down/lumatra.bin"
}
download_curl() {
  rm -f "$work/down/curl.bin"
  measure "${1:-download_curl}" curl "${curl_tls[@]}" -H "X-Auth: $token" -o "$work/down/curl.bin" \
    "$base/api/raw/lumatra.bin?algo=zip"
  check "$work/down/curl.bin"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "fs_transfer: warm-up" >&2
for step in upload_lumatra upload_curl download_lumatra download_curl; do
  "$step" warmup
done
for run in $(seq "$runs"); do
  echo "fs_transfer: pair $run of $runs" >&2
  for direction in upload download; do
    if [ $((run % 2)) = 1 ]; then
      "${direction}_lumatra"
      "${direction}_curl"
    else
      "${direction}_curl"
      "${direction}_lumatra"
    fi
  done
done

# Memory with uploads at the same time: the folder of 10 MiB pieces, 10 at once.
echo "fs_transfer: folder upload, 10 files at a time" >&2
measure upload_folder "$fs" "${fs_args[@]}" upload "$work/pieces" pieces --override --concurrent 10

# median, min and max time and highest peak memory of each label
median() { sort -n "$work/$1" | cut -d' ' -f1 | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
least() { sort -n "$work/$1" | head -1 | cut -d' ' -f1; }
most() { sort -n "$work/$1" | tail -1 | cut -d' ' -f1; }
peak() { sort -n -k2 "$work/$1" | tail -1 | cut -d' ' -f2; }
rate() { awk -v s="$1" -v m="$size_mib" 'BEGIN { printf "%.1f", m / s }'; }

echo "load (1, 5, 15 min) before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "medians over $runs interleaved pairs, ${size_mib} MiB"
printf '%-9s %-10s %8s %8s %8s %10s %12s\n' direction tool median min max "MiB/s" "peak RSS MiB"
for direction in upload download; do
  for tool in lumatra curl; do
    label=${direction}_$tool
    printf '%-9s %-10s %8s %8s %8s %10s %12s\n' "$direction" "$tool" "$(median "$label")" \
      "$(least "$label")" "$(most "$label")" "$(rate "$(median "$label")")" \
      "$(awk -v k="$(peak "$label")" 'BEGIN { printf "%.1f", k / 1024 }')"
  done
  awk -v l="$(median "${direction}_lumatra")" -v c="$(median "${direction}_curl")" -v d="$direction" \
    'BEGIN { printf "%s time ratio lumatra-fs/curl (medians): %.2f\n", d, l / c }'
done
awk -v s="$(median upload_folder)" -v k="$(peak upload_folder)" -v m="$size_mib" \
  'BEGIN { printf "folder upload, --concurrent 10: %.1f MiB/s, peak RSS %.1f MiB\n", m / s, k / 1024 }'
