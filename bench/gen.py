#!/usr/bin/env python3
"""Makes the pair of trees the benchmark compares.

OUT/D1 is the first side; OUT/D2 is a copy of it in which a few percent of
the files were removed, added, touched (time stamp changed, same contents
and size) or changed (contents changed: some keep their size, so that only
a content comparison finds them; the others change size). One leaf
directory of D1 is missing from D2 altogether. Every name is an upper-case
8.3 name, every time stamp is fixed and falls on an even second (DOS keeps
seconds in steps of two), so the same seed always gives the same trees.

OUT/manifest.json records what was changed, so that the harness can tell
which differences every tool should find.
"""

import argparse
import json
import os
import random
import shutil
import string
import sys

BASE_TIME = 1609459200          # 2021-01-01 00:00:00 UTC
TIME_SPAN = 2 * 365 * 86400     # time stamps spread over two years
EXTENSIONS = ["TXT", "DAT", "C", "H", "CPP", "OBJ", "EXE", "BIN", "LOG",
              "DOC", "INI", "BAT", "LIB", "ZIP", "BMP"]
NAME_CHARS = string.ascii_uppercase + string.digits
MAX_DEPTH = 3                   # below the root: short paths
MAX_CHILDREN = 40               # few pending subdirectories in the walk
MAX_FILES_PER_DIR = 500         # well below the 2000-entry default list
POOL_SIZE = 8 << 20             # random bytes that file contents are cut from


def unique_name(rng, taken, with_ext):
    while True:
        base = "".join(rng.choice(NAME_CHARS) for _ in range(8))
        name = base + "." + rng.choice(EXTENSIONS) if with_ext else base
        if name not in taken:
            taken.add(name)
            return name


def make_dirs(rng, count):
    """Relative paths of `count` directories; "" is the root."""
    dirs = [""]
    depth = {"": 0}
    children = {"": 0}
    names = {"": set()}
    open_parents = [""]
    while len(dirs) < count:
        parent = rng.choice(open_parents)
        name = unique_name(rng, names[parent], False)
        path = parent + "/" + name if parent else name
        dirs.append(path)
        depth[path] = depth[parent] + 1
        children[path] = 0
        names[path] = set()
        children[parent] += 1
        if depth[path] < MAX_DEPTH:
            open_parents.append(path)
        if children[parent] >= MAX_CHILDREN:
            open_parents.remove(parent)
        if not open_parents:
            sys.exit("gen: cannot place %d directories within depth %d"
                     % (count, MAX_DEPTH))
    return dirs, names, children


def file_size(rng):
    r = rng.random()
    if r < 0.01:
        return 0
    if r < 0.9995:
        # mostly small: a few hundred bytes to a few KB, a tail to 256 KB
        return min(int(rng.lognormvariate(6.0, 1.3)) + 1, 256 << 10)
    return rng.randint(256 << 10, 2 << 20)       # a few large ones


def content(pool, offset, size):
    """`size` bytes starting at `offset` of the pool, wrapping round."""
    out = bytearray()
    while len(out) < size:
        take = min(size - len(out), len(pool) - offset)
        out += pool[offset:offset + take]
        offset = 0
    return bytes(out)


def write_file(path, data, mtime):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def generate(out, files, dirs, seed, percent, quiet=False):
    rng = random.Random(seed)
    pool = random.Random(seed ^ 0x5EED).randbytes(POOL_SIZE)

    dir_list, names, children = make_dirs(rng, dirs)

    # Spread the files unevenly over the directories, a few busy ones.
    weights = [rng.lognormvariate(0.0, 0.8) for _ in dir_list]
    counts = [0] * len(dir_list)
    for i in rng.choices(range(len(dir_list)), weights=weights, k=files):
        if counts[i] >= MAX_FILES_PER_DIR:
            i = counts.index(min(counts))
        counts[i] += 1

    entries = []   # [relative path, size, mtime, pool offset]
    for d, n in zip(dir_list, counts):
        for _ in range(n):
            name = unique_name(rng, names[d], True)
            rel = d + "/" + name if d else name
            entries.append([rel, file_size(rng),
                            BASE_TIME + 2 * rng.randrange(TIME_SPAN // 2),
                            rng.randrange(POOL_SIZE)])

    # One leaf directory with files is missing from the second side.
    leaves = [i for i, d in enumerate(dir_list)
              if d and children[d] == 0 and counts[i] > 0]
    gone_dir = dir_list[rng.choice(leaves)] if leaves else None
    in_gone = (lambda rel: gone_dir is not None
               and rel.startswith(gone_dir + "/"))

    k = max(1, files * percent // 100)
    pickable = [e for e in entries if not in_gone(e[0])]
    chosen = rng.sample(pickable, min(len(pickable), 4 * k))
    removed = chosen[0:k]
    touched = chosen[k:2 * k]
    rest = [e for e in chosen[2 * k:] if e[1] > 0]
    same_size = rest[:len(rest) // 2]
    diff_size = rest[len(rest) // 2:]

    added = []
    live_dirs = [d for d in dir_list if not (gone_dir and
                 (d == gone_dir or d.startswith(gone_dir + "/")))]
    for _ in range(k):
        d = rng.choice(live_dirs)
        name = unique_name(rng, names[d], True)
        rel = d + "/" + name if d else name
        added.append([rel, file_size(rng),
                      BASE_TIME + 2 * rng.randrange(TIME_SPAN // 2),
                      rng.randrange(POOL_SIZE)])

    removed_set = {e[0] for e in removed}
    touched_at = {e[0]: e[2] + rng.choice([-1, 1]) * 2 * rng.randint(1, 43200)
                  for e in touched}
    # Same size: one byte changed, near the end for half of them so that
    # the whole file must be read to see it.
    same_at = {}
    for e in same_size:
        pos = (rng.randrange(e[1]) if rng.random() < 0.5
               else max(0, e[1] - 1 - rng.randrange(min(e[1], 64))))
        same_at[e[0]] = pos
    diff_to = {e[0]: max(0, e[1] + rng.choice([-1, 1]) * rng.randint(1, 999))
               for e in diff_size}
    for e in diff_size:
        if diff_to[e[0]] == e[1]:
            diff_to[e[0]] = e[1] + 1

    for side in ("D1", "D2"):
        shutil.rmtree(os.path.join(out, side), ignore_errors=True)
    for d in dir_list:
        os.makedirs(os.path.join(out, "D1", d), exist_ok=True)
        if not (gone_dir and (d == gone_dir or d.startswith(gone_dir + "/"))):
            os.makedirs(os.path.join(out, "D2", d), exist_ok=True)

    total = [0, 0]
    for rel, size, mtime, off in entries:
        data = content(pool, off, size)
        write_file(os.path.join(out, "D1", rel), data, mtime)
        total[0] += size
        if rel in removed_set or in_gone(rel):
            continue
        if rel in touched_at:
            mtime = touched_at[rel]
        elif rel in same_at:
            b = bytearray(data)
            b[same_at[rel]] ^= 0xFF
            data = bytes(b)
        elif rel in diff_to:
            data = content(pool, (off + 7) % POOL_SIZE, diff_to[rel])
        write_file(os.path.join(out, "D2", rel), data, mtime)
        total[1] += len(data)
    for rel, size, mtime, off in added:
        write_file(os.path.join(out, "D2", rel), content(pool, off, size),
                   mtime)
        total[1] += size

    # Directory time stamps are fixed too (deepest first: writing a file
    # changes its directory's time).
    for side in ("D1", "D2"):
        for d in sorted(dir_list, key=lambda p: -p.count("/")):
            p = os.path.join(out, side, d)
            if os.path.isdir(p):
                os.utime(p, (BASE_TIME, BASE_TIME))

    only1 = sorted(removed_set | {e[0] for e in entries if in_gone(e[0])})
    manifest = {
        "stamp": None,
        "files_1": len(entries), "files_2": len(entries) - len(only1)
        + len(added), "dirs": len(dir_list), "bytes_1": total[0],
        "bytes_2": total[1], "gone_dir": gone_dir,
        "only_1": only1,
        "only_2": sorted(e[0] for e in added),
        "touched": sorted(touched_at),
        "same_size": sorted(same_at),
        "diff_size": sorted(diff_to),
    }
    if not quiet:
        print("gen: %d files (%.0f MB) in %d directories; D2: %d files "
              "(%.0f MB); %d only in D1, %d only in D2, %d touched, "
              "%d changed same size, %d changed size"
              % (manifest["files_1"], total[0] / 1e6, len(dir_list),
                 manifest["files_2"], total[1] / 1e6, len(only1), len(added),
                 len(touched_at), len(same_at), len(diff_to)))
    return manifest


def kept_manifest(path, stamp):
    """The manifest at PATH when it was made for STAMP, else None; a stale
    one is removed, so that an interrupted remake is never taken for done."""
    if os.path.exists(path):
        with open(path) as f:
            manifest = json.load(f)
        if manifest.get("stamp") == stamp:
            return manifest
        os.remove(path)
    return None


def ensure(out, files, dirs, seed, percent, force=False):
    """Generates the trees unless OUT already holds them for these options."""
    stamp = {"files": files, "dirs": dirs, "seed": seed, "percent": percent,
             "version": 1}
    path = os.path.join(out, "manifest.json")
    if not force:
        manifest = kept_manifest(path, stamp)
        if manifest:
            return manifest
    os.makedirs(out, exist_ok=True)
    if os.path.exists(path):
        os.remove(path)
    manifest = generate(out, files, dirs, seed, percent)
    manifest["stamp"] = stamp
    with open(path, "w") as f:
        json.dump(manifest, f)
    return manifest


def ensure_large(out, pairs=20, size=200 << 20, seed=1):
    """OUT/L1 and OUT/L2: `pairs` files of `size` bytes each, the same on
    both sides except for two pairs: one differs in its last byte, one in
    its middle. Made once; the manifest records the differing pairs."""
    stamp = {"pairs": pairs, "size": size, "seed": seed, "version": 1}
    path = os.path.join(out, "manifest.json")
    manifest = kept_manifest(path, stamp)
    if manifest:
        return manifest
    for side in ("L1", "L2"):
        shutil.rmtree(os.path.join(out, side), ignore_errors=True)
        os.makedirs(os.path.join(out, side))
    rng = random.Random(seed)
    chunk = rng.randbytes(1 << 20)
    differ = []
    for k in range(pairs):
        name = "BIG%05d.DAT" % k
        mtime = BASE_TIME + 2 * k
        where = None
        if k == 3:
            where = size - 1
        elif k == 11:
            where = size // 2
        for side in ("L1", "L2"):
            p = os.path.join(out, side, name)
            with open(p, "wb") as f:
                for off in range(0, size, len(chunk)):
                    # Each file its own bytes: the chunk turned by k.
                    piece = chunk[k:] + chunk[:k]
                    n = min(len(piece), size - off)
                    data = piece[:n]
                    if side == "L2" and where is not None and off <= where < off + n:
                        b = bytearray(data)
                        b[where - off] ^= 0xFF
                        data = bytes(b)
                    f.write(data)
            os.utime(p, (mtime, mtime))
        if where is not None:
            differ.append(name)
    for side in ("L1", "L2"):
        os.utime(os.path.join(out, side), (BASE_TIME, BASE_TIME))
    manifest = {"stamp": stamp, "files_1": pairs, "files_2": pairs,
                "dirs": 1, "bytes_1": pairs * size, "bytes_2": pairs * size,
                "only_1": [], "only_2": [], "touched": [],
                "same_size": differ, "diff_size": []}
    with open(path, "w") as f:
        json.dump(manifest, f)
    return manifest


# The trees of unusual shape: each a pair S1/S2 under OUT/NAME, the same on
# both sides but for one file whose contents differ (same size and time).
SHAPES = {
    "tiny": "40,000 tiny directories, one file each",
    "wide": "one directory of 50,000 subdirectories",
    "flat": "one directory of 100,000 files with long names (-lfn=+)",
    "deep": "a tree 300 directories deep, 10 files in each",
}


def shape_files(shape):
    """The relative paths of the shape's directories and files."""
    dirs, files = [], []
    if shape == "tiny":
        # Three levels, so that the subdirectories waiting at once stay
        # within the default limit.
        for a in range(40):
            top = "T%02d" % a
            dirs.append(top)
            for b in range(40):
                mid = "%s/M%02d" % (top, b)
                dirs.append(mid)
                for c in range(25):
                    d = "%s/S%02d" % (mid, c)
                    dirs.append(d)
                    files.append(d + "/F.TXT")
    elif shape == "wide":
        dirs = ["WIDE/D%05d" % k for k in range(50000)]
        dirs.insert(0, "WIDE")
        files = ["WIDE/README.TXT"]
    elif shape == "flat":
        dirs = ["FLAT"]
        files = ["FLAT/a file with a long name %06d.text" % k
                 for k in range(100000)]
    elif shape == "deep":
        path = ""
        for level in range(300):
            path = path + "/D" if path else "D"
            dirs.append(path)
            files += ["%s/F%d.TXT" % (path, k) for k in range(10)]
    return dirs, files


def ensure_shape(out, shape):
    """OUT/S1 and OUT/S2 for the shape, made once."""
    stamp = {"shape": shape, "version": 2}
    path = os.path.join(out, "manifest.json")
    manifest = kept_manifest(path, stamp)
    if manifest:
        return manifest
    dirs, files = shape_files(shape)
    changed = files[len(files) // 2]
    for side in ("S1", "S2"):
        root = os.path.join(out, side)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        for d in dirs:
            os.makedirs(os.path.join(root, d), exist_ok=True)
        for rel in files:
            data = ("%s %s\n" % (rel, "changed" if side == "S2" and rel == changed
                                 else "same")).encode()
            if side == "S1" and rel == changed:
                data = data.replace(b"same", b"orig")
                data += b"\0" * (len(b"changed") - len(b"orig"))
            write_file(os.path.join(root, rel), data, BASE_TIME)
        for d in sorted(dirs, key=lambda p: -p.count("/")) + [""]:
            os.utime(os.path.join(root, d), (BASE_TIME, BASE_TIME))
    manifest = {"stamp": stamp, "dirs": len(dirs), "files": len(files),
                "changed": changed}
    with open(path, "w") as f:
        json.dump(manifest, f)
    return manifest


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "out"))
    ap.add_argument("--files", type=int, default=100000)
    ap.add_argument("--dirs", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--percent", type=int, default=1,
                    help="percent of the files in each kind of change")
    ap.add_argument("--force", action="store_true")
    a = ap.parse_args()
    if a.files < 1 or a.dirs < 1:
        sys.exit("gen: --files and --dirs must be at least 1")
    ensure(a.out, a.files, a.dirs, a.seed, a.percent, a.force)


if __name__ == "__main__":
    main()
