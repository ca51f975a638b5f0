#!/bin/sh
# A listing made on one host compares on the other: sh cross_host.sh
# LINUX_TRALVIK WINE TRALVIK_EXE. One tree, one root that names it on both
# (Z:tree: under wine Z: is the Linux root and its current directory the
# working directory; on Linux every drive is), a listing made by each build
# and read back by the other. Nothing changed, so each comparison prints
# the two head lines only and ends with 64. Exit codes, standard output
# (times of the heads masked) and standard error are compared exactly;
# the Windows build's lines end in CR LF.
set -u
linux=$1
wine=$2
exe=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
export TZ=UTC

mkdir -p tree/sub tree/.hidden
printf 'abc\n' > tree/a.txt
printf 'x\n' > 'tree/my long file.text'   # a mangled 8.3 name
printf 'yy\n' > 'tree/sub/é.txt'          # a UTF-8 name
printf 'h\n' > tree/.hidden/h.txt
touch -d '2024-03-01 09:00:00 UTC' tree/a.txt 'tree/my long file.text' 'tree/sub/é.txt' tree/.hidden/h.txt

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

mask() { sed 's/[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]  [0-9][0-9]:[0-9][0-9]:[0-9][0-9]/<now>/'; }

# The report of a comparison that found nothing changed, its lines ended
# as $1 says (crlf or lf), the heads with the statements $2 (may be empty).
expected() {
    end='\n'
    [ "$1" = crlf ] && end='\r\n'
    printf "%s$end" '_____________________________________________________' "- #dir $2Z:TREE\\  <now>" \
        "+ #dir $2Z:TREE\\  <now>"
}

# check WHAT CODE EXPECTED_CODE crlf|lf [HEAD]: the run's out and err files.
check() {
    [ "$2" = "$3" ] || fail "$1: exit code $2, not $3"
    if [ "$(mask < out)" != "$(expected "$4" "${5:-}" | mask)" ]; then
        fail "$1: standard output"
        od -c out >&2
    fi
    [ -s err ] && fail "$1: standard error: $(cat err)"
}

"$linux" -out=linux.lst Z:tree > out 2> err
code=$?
[ "$code" = 0 ] || fail "Linux listing: exit code $code: $(cat err)"
"$wine" "$exe" -in=linux.lst Z:tree < /dev/null > out 2> err
check "Windows reading the Linux listing" $? 64 crlf

"$wine" "$exe" -out=windows.lst Z:tree < /dev/null > out 2> err
code=$?
[ "$code" = 0 ] || fail "Windows listing: exit code $code: $(cat err)"
grep -q "$(printf '\r')\$" windows.lst || fail "the Windows listing's lines do not end in CR LF"
"$linux" -in=windows.lst Z:tree < /dev/null > out 2> err
check "Linux reading the Windows listing" $? 64 lf

# The same listing read back by the build that made it.
"$linux" -in=linux.lst Z:tree < /dev/null > out 2> err
check "Linux reading its own listing" $? 64 lf

# Listings with digests: each digest comes from the host's own library on
# Windows (SHA-256 from CNG) and must be the one the Linux build wrote.
for digest in xxh128 sha256; do
    "$linux" -digest=$digest -out=linux-$digest.lst Z:tree > out 2> err
    code=$?
    [ "$code" = 0 ] || fail "Linux $digest listing: exit code $code: $(cat err)"
    "$wine" "$exe" -in=linux-$digest.lst Z:tree < /dev/null > out 2> err
    check "Windows reading the Linux $digest listing" $? 64 crlf "-digest=$digest "
    "$wine" "$exe" -digest=$digest -out=windows-$digest.lst Z:tree < /dev/null > out 2> err
    code=$?
    [ "$code" = 0 ] || fail "Windows $digest listing: exit code $code: $(cat err)"
    "$linux" -in=windows-$digest.lst Z:tree < /dev/null > out 2> err
    check "Linux reading the Windows $digest listing" $? 64 lf "-digest=$digest "
done

[ "$failures" = 0 ]
