#!/bin/sh
# Benchmark of tralvik against rsync, diff and find on a generated pair of
# trees (bench/out/, made once per set of generator options).
#   sh bench/run.sh PATH/TO/tralvik [--files N] [--dirs N] [--seed N]
#                   [--percent N] [--runs N] [--only 1234] [--threads N]
#                   [--million] [--large] [--shapes] [--cpus 0,1]
#                   [--tralvik-args '-threads=1']
# make bench BENCH_ARGS='--million' or BENCH_ARGS='--large' for the big runs,
# BENCH_ARGS='--shapes' for trees of unusual shape, BENCH_ARGS='--cpus 0,1'
# for a machine of two CPUs.
set -e
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then
    echo "usage: sh bench/run.sh PATH/TO/tralvik [options]" >&2
    exit 2
fi
bin=$1
shift
if [ ! -x "$bin" ]; then
    echo "bench: no program at $bin" >&2
    exit 2
fi

# The peers and the timer come from Debian's packages.
missing=
[ -x /usr/bin/time ] || missing="$missing time"
command -v rsync >/dev/null 2>&1 || missing="$missing rsync"
command -v diff >/dev/null 2>&1 || missing="$missing diffutils"
command -v find >/dev/null 2>&1 || missing="$missing findutils"
if [ -n "$missing" ]; then
    echo "bench: installing$missing"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi
command -v python3 >/dev/null 2>&1 || {
    echo "bench: python3 is needed" >&2
    exit 2
}

exec python3 "$here/bench.py" "$bin" "$@"
