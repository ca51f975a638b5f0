#!/bin/sh
# The tour of tralvik: builds two small sample trees with set time stamps in
# demo/out/ (or the directory given) and shows the main kinds of run on
# them. old/ and new/ stay as they are made, so the README's commands can
# be tried on them afterwards; the listing round trip changes a copy.
#   usage: sh demo/run.sh path/to/tralvik [directory]
set -u

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: sh demo/run.sh path/to/tralvik [directory]" >&2
    exit 2
fi
case $1 in
    /*) bin=$1 ;;
    *) bin=$(pwd)/$1 ;;
esac
if [ ! -x "$bin" ]; then
    echo "demo: no program at $bin (run make build first)" >&2
    exit 2
fi

# Time stamps are set and shown in one zone, so the output does not depend
# on where the demo runs.
TZ=UTC
export TZ

here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here/out}
rm -rf "$out"
mkdir -p "$out" || exit 1
cd "$out" || exit 1

# file PATH TIME TEXT: a file with the given contents and time stamp.
file() {
    mkdir -p "$(dirname "$1")" &&
    printf '%s\n' "$3" > "$1" &&
    touch -d "$2" "$1"
}

# old: the tree as it was; new: the tree as it is now.
file old/readme.txt   "2024-03-01 09:00:00" "A small sample tree."
file old/notes.txt    "2024-03-01 09:00:00" "Notes, first draft."
file old/report.doc   "2024-03-02 14:30:00" "Report, version one."
file old/todo.txt     "2024-03-03 08:15:00" "Nothing left to do."
file old/src/main.c   "2024-03-04 11:00:00" "int main(void) { return 0; }"
file old/src/util.c   "2024-03-04 11:05:00" "int twice(int x) { return 2 * x; }"
file old/src/old.c    "2024-02-20 16:40:00" "/* replaced by util.c */"

file new/readme.txt   "2024-03-01 09:00:00" "A small sample tree."
file new/notes.txt    "2024-03-01 09:00:00" "Notes, second draft, longer."
file new/report.doc   "2024-03-09 17:45:00" "Report, version two."
file new/todo.txt     "2024-03-03 08:15:00" "Nothing left to do."
file new/photo.jpg    "2024-03-08 12:00:00" "(not really a photo)"
file new/src/main.c   "2024-03-04 11:00:00" "int main(void) { return 0; }"
file new/src/util.c   "2024-03-10 10:20:00" "int twice(int x) { return x + x; }"
file new/docs/guide.txt "2024-03-10 10:30:00" "How to use the sample."
file new/docs/faq.txt   "2024-03-10 10:35:00" "Questions and answers."

# Pictures and its backup, for the long names of the README: the backup
# lacks one photo and holds an older note under a name that differs only in
# case. Their two photo names share one 8.3 name.
file "Pictures/Camera Roll/IMG_20240301_015635.jpg" "2024-03-01 01:56:36" "photo 1"
file "Pictures/Camera Roll/IMG_20240301_060356.jpg" "2024-03-01 06:03:56" "photo 2"
file "Pictures/Camera Roll/IMG_20240302_101500.jpg" "2024-03-02 10:15:00" "photo 3"
file "Pictures/Trip to Lisbon.md"                   "2024-03-05 20:00:00" "Day one. Day two."
file "Pictures/.thumbnails/index.db"                "2024-03-06 08:00:00" "thumbnails"
file "Backup/Camera Roll/IMG_20240301_060356.jpg"   "2024-03-01 06:03:56" "photo 2"
file "Backup/Camera Roll/IMG_20240302_101500.jpg"   "2024-03-02 10:15:00" "photo 3"
file "Backup/Trip to Lisbon.md"                     "2024-03-04 21:00:00" "Day one."
file "Backup/trip to lisbon.md"                     "2024-02-28 12:00:00" "old notes"
file "Backup/.thumbnails/index.db"                  "2024-03-06 08:00:00" "thumbnails"

# run TITLE ARGS...: a heading line, the command, its output, its exit code.
run() {
    title=$1
    shift
    printf '\n=== %s\n$ tralvik %s\n' "$title" "$*"
    "$bin" "$@"
    printf '(exit code %d)\n' $?
}

echo "Two sample trees, old/ and new/"
echo "(notes.txt changed its size, report.doc and src/util.c are newer in new/,"
echo " src/old.c is only in old/, photo.jpg and docs/ only in new/)"

run "Mode #0: the built-in comparison of two trees" C:old C:new
run "A mode from tralvik.txt: how many files and bytes differ" -=sizes C:old C:new
run "Another one: what a backup of new/ onto old/ has to copy" -=newer C:new C:old
run "Mode #1: the listing of one tree" C:old

echo
echo "=== A listing round trip: save a listing of a copy of new/, change the copy, compare"
cp -Rp new copy
echo "\$ tralvik -out=copy.lst C:copy"
"$bin" -out=copy.lst C:copy
printf '(exit code %d; copy.lst holds the listing)\n' $?
file copy/notes.txt "2024-03-11 08:00:00" "Notes, third draft, longer still."
rm copy/photo.jpg
file copy/src/extra.c "2024-03-11 09:00:00" "int extra;"
echo "\$ (changed copy/notes.txt, removed copy/photo.jpg, added copy/src/extra.c)"
run "The copy against its saved listing (exit code 0: it changed; 64: it did not)" -in=copy.lst C:copy
