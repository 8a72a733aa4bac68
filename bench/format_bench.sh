#!/usr/bin/env bash
# Throughput of oxwell-cli format against its peers on one loop drive over a
# preallocated file with direct I/O: dd (32 MiB direct writes and a final
# fsync), nwipe (one zero pass, no verification, no blanking) and fio (32 MiB
# sequential direct writes, 4 in flight, libaio: the device's limit). Tools
# run alternately, ROUNDS times; prints MB/s, the ratio to dd and the CPU
# seconds per GiB of each. Not a test: needs root, about SIZE_GIB GiB of free
# space in the folder and a few minutes.
#
#   sudo bash bench/format_bench.sh [--cli build/release/oxwell-cli] [--size-gib 8]
#                                   [--rounds 2] [--dir /var/tmp]
set -euo pipefail

CLI=build/release/oxwell-cli
SIZE_GIB=8
ROUNDS=2
DIR=/var/tmp
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) CLI=$2; shift 2 ;;
        --size-gib) SIZE_GIB=$2; shift 2 ;;
        --rounds) ROUNDS=$2; shift 2 ;;
        --dir) DIR=$2; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

[ "$(id -u)" = 0 ] || { echo "needs root (loop devices)" >&2; exit 2; }
[ -x "$CLI" ] || { echo "no oxwell-cli at $CLI (build it, or pass --cli)" >&2; exit 2; }
CLI=$(readlink -f "$CLI")
need_pkgs=()
command -v fio >/dev/null || need_pkgs+=(fio)
command -v nwipe >/dev/null || need_pkgs+=(nwipe)
[ -x /usr/bin/time ] || need_pkgs+=(time)
if [ ${#need_pkgs[@]} -gt 0 ]; then
    apt-get install -y "${need_pkgs[@]}" >/dev/null
fi

WORK=$(mktemp -d "$DIR/oxwell-bench-XXXXXX")
IMG=$WORK/drive.img
LOOP=
cleanup() {
    [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

BYTES=$((SIZE_GIB * 1024 * 1024 * 1024))
fallocate -l "$BYTES" "$IMG"
LOOP=$(losetup --find --show --direct-io=on "$IMG")
NAME=$(basename "$LOOP")
echo "drive: $LOOP over $IMG, $BYTES bytes, direct I/O $(cat /sys/block/$NAME/loop/dio)"

# Every tool writes only to the loop device backed by our own file.
ours() {
    [ "$(cat /sys/block/$NAME/loop/backing_file 2>/dev/null)" = "$IMG" ] ||
        { echo "$LOOP is no longer backed by $IMG: stopping" >&2; exit 3; }
}

export XDG_DATA_HOME=$WORK/data
mkdir -p "$XDG_DATA_HOME"

declare -A CMD
# The write pass alone: bench/verify_bench.sh measures the read-back.
CMD[oxwell]="'$CLI' --accept-terms format '$LOOP' --yes --no-verify >'$WORK/oxwell.log'"
CMD[dd]="dd if=/dev/zero of='$LOOP' bs=32M count=$((BYTES / 33554432)) oflag=direct conv=fsync status=none"
CMD[nwipe]="nwipe --autonuke --nogui --nosignals --method=zero --verify=off --noblank \
--logfile='$WORK/nwipe.log' '$LOOP' </dev/null >/dev/null 2>&1"
CMD[fio]="fio --name=limit --filename='$LOOP' --rw=write --bs=32M --iodepth=4 \
--ioengine=libaio --direct=1 --size=$BYTES --end_fsync=1 --output='$WORK/fio.out' >/dev/null"

TOOLS=(oxwell dd nwipe fio)
declare -A WALL CPU COUNT
for t in "${TOOLS[@]}"; do WALL[$t]=0; CPU[$t]=0; COUNT[$t]=0; done
NWIPE_OK=1

for round in $(seq 1 "$ROUNDS"); do
    # Alternate the order so that no tool always runs first.
    order=("${TOOLS[@]}")
    [ $((round % 2)) = 0 ] && order=(fio nwipe dd oxwell)
    for t in "${order[@]}"; do
        [ "$t" = nwipe ] && [ "$NWIPE_OK" = 0 ] && continue
        ours
        if ! /usr/bin/time -f "%e %U %S" -o "$WORK/time" bash -c "${CMD[$t]}"; then
            if [ "$t" = nwipe ]; then
                echo "nwipe did not run non-interactively here; skipped" >&2
                NWIPE_OK=0
                continue
            fi
            echo "$t failed" >&2
            [ "$t" = oxwell ] && cat "$WORK/oxwell.log" >&2
            exit 1
        fi
        read -r e u s < <(tail -n 1 "$WORK/time")
        if [ "$t" = nwipe ] && ! grep -qi "success\|pass" "$WORK/nwipe.log" 2>/dev/null; then
            echo "nwipe reported no finished pass; skipped" >&2
            NWIPE_OK=0
            continue
        fi
        [ "$t" = oxwell ] && ! grep -q "Низкоуровневое форматирование завершено\.$" "$WORK/oxwell.log" &&
            { echo "oxwell-cli did not complete cleanly" >&2; cat "$WORK/oxwell.log" >&2; exit 1; }
        printf 'round %s  %-6s %8.2f s wall  %6.2f s user  %6.2f s system\n' "$round" "$t" "$e" "$u" "$s"
        WALL[$t]=$(awk -v a="${WALL[$t]}" -v b="$e" 'BEGIN { print a + b }')
        CPU[$t]=$(awk -v a="${CPU[$t]}" -v b="$u" -v c="$s" 'BEGIN { print a + b + c }')
        COUNT[$t]=$((COUNT[$t] + 1))
    done
done

echo
printf '%-8s %10s %10s %14s\n' tool "MB/s" "× dd" "CPU s per GiB"
DD_RATE=$(awk -v n="${COUNT[dd]}" -v w="${WALL[dd]}" -v b="$BYTES" 'BEGIN { print n * b / w / 1e6 }')
for t in "${TOOLS[@]}"; do
    [ "${COUNT[$t]}" = 0 ] && { printf '%-8s %10s\n' "$t" "skipped"; continue; }
    awk -v t="$t" -v n="${COUNT[$t]}" -v w="${WALL[$t]}" -v c="${CPU[$t]}" -v b="$BYTES" \
        -v dd="$DD_RATE" -v gib="$SIZE_GIB" 'BEGIN {
            rate = n * b / w / 1e6
            printf "%-8s %10.1f %10.3f %14.3f\n", t, rate, rate / dd, c / (n * gib)
        }'
done
echo "oxwell-cli's own figure, last run: $(grep 'Средняя скорость' "$WORK/oxwell.log" | sed 's/.*   //')"
