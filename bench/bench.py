#!/usr/bin/env python3
"""Times tralvik against the usual tools on the trees that gen.py makes.

  1. mode #0 (time and size)        vs  rsync -rn --delete --itemize-changes
  2. -cmp_time=- -cmp_dif=+         vs  diff -rq
  3. mode #1 listing of one tree    vs  find -printf (path, time, size)
  4. (--large) test 2 on 20 pairs of 200 MiB files
  5. (--shapes) trees of unusual shape (gen.SHAPES), mode #0 and contents,
     each on the default threads against -threads=1 and rsync
  6. listings of the first tree with xxh128 and sha256 digests, written
     and checked (-in=, exit 64)  vs  find | xargs -0 -P N xxhsum -H2 or
     sha256sum (N as --threads); with --large also on the 200 MiB files

and each of them against the floor (tralvik_floor, built beside tralvik):
the least work the comparison needs, directories read and entries stat'ed
(tests 1 and 3) or that and every compared pair read (tests 2 and 4), once
on one thread and once on --threads threads.

Every command runs once to warm the page cache; then --runs rounds run
every command of a test once each, one after the other, and the median
wall time counts (the machine may be shared: the ratios of such paired
runs are what to trust). The peak memory comes from /usr/bin/time -v. Then
the differences each tool found are compared file by file, with each other
and with what the generator changed: any mismatch makes the exit code 1.
--million runs on a pair of 1,000,000 files (made once, in bench/out-1m).
--cpus 0,1 runs every command under taskset -c 0,1 (a machine of 2 CPUs).
"""

import argparse
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

TIMEOUT = 900
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")


class Run:
    def __init__(self, wall, rss_kb, code, out, err):
        self.wall, self.rss_kb, self.code = wall, rss_kb, code
        self.out, self.err = out, err


TASKSET = []


def run_once(cmd, out_path):
    cmd = TASKSET + cmd
    tpath = out_path + ".time"
    err_path = out_path + ".err"
    with open(out_path, "wb") as o, open(err_path, "wb") as e:
        t0 = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-v", "-o", tpath] + cmd,
                             stdin=subprocess.DEVNULL, stdout=o, stderr=e,
                             env=ENV)
        # A wait with a timeout looks at the process in steps of up to
        # 50 ms, and every time measured here would come out rounded up to
        # one: the wait blocks, and a timer ends a run that hangs.
        expired = []
        timer = threading.Timer(TIMEOUT, lambda: (expired.append(True),
                                                  p.kill()))
        timer.start()
        try:
            p.wait()
        finally:
            timer.cancel()
        wall = time.perf_counter() - t0
        if expired:
            return Run(TIMEOUT, 0, "timeout", out_path, err_path)
    rss, code = 0, None
    with open(tpath) as f:
        for line in f:
            line = line.strip()
            if line.startswith("Maximum resident set size"):
                rss = int(line.split(":")[1])
            elif line.startswith("Exit status:"):
                code = int(line.split(":")[1])
            elif line.startswith("Command terminated by signal"):
                code = "signal " + line.split()[-1]
    return Run(wall, rss, code, out_path, err_path)


def measure_paired(cmds, runs):
    """Every command once to warm the cache, then `runs` rounds in which
    each runs once, one after the other, so that a busy moment of the
    machine falls on all of them alike. Gives for each command the run of
    median time (its peak memory the highest of all its runs)."""
    results = [[] for _ in cmds]
    for k, (cmd, out_path) in enumerate(cmds):
        r = run_once(cmd, out_path)
        if r.code not in (0, 1):
            results[k] = [r]
    for _ in range(runs):
        for k, (cmd, out_path) in enumerate(cmds):
            if results[k] and results[k][0].code not in (0, 1):
                continue
            results[k].append(run_once(cmd, out_path))
    chosen = []
    for rs in results:
        bad = [r for r in rs if r.code not in (0, 1)]
        if bad:
            chosen.append(bad[0])
            continue
        ordered = sorted(rs, key=lambda r: r.wall)
        med = ordered[len(ordered) // 2]
        med.rss_kb = max(r.rss_kb for r in rs)
        chosen.append(med)
    return chosen


def read_lines(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1").splitlines()


def first_lines(path, n=5):
    try:
        return "\n".join("      | " + l for l in read_lines(path)[:n])
    except OSError:
        return ""


def norm(path):
    return path.replace("\\", "/").strip("/")


# The script prints one line per reported file: a tag for the side, then
# the path relative to the root (the root's own files show as \NAME).
CHECK_OPTIONS = ["-head_script=", "-sub_script=", "-foot_script=",
                 "-script=^0D ^q1\\^f\n^1A ^q1\\^f\n^2R ^q1\\^f\n"]


def tralvik_sets(path):
    sets = {"only_1": set(), "only_2": set(), "differ": set()}
    tags = {"A": "only_1", "R": "only_2", "D": "differ"}
    for line in read_lines(path):
        if line[:2] in ("A ", "R ", "D "):
            sets[tags[line[0]]].add(norm(line[2:]))
        elif line.strip():
            raise ValueError("unexpected line: %r" % line)
    return sets


def rsync_sets(path):
    sets = {"only_1": set(), "only_2": set(), "differ": set()}
    for line in read_lines(path):
        if line.endswith("/"):
            continue                    # directories
        if line.startswith("*deleting "):
            sets["only_2"].add(norm(line[10:].strip()))
        elif line.startswith(">f"):
            item, name = line.split(" ", 1)
            key = "only_1" if item == ">f+++++++++" else "differ"
            sets[key].add(norm(name))
    return sets


def files_under(root, rel):
    top = os.path.join(root, rel)
    if not os.path.isdir(top):
        return [rel]
    found = []
    for d, _, names in os.walk(top):
        for n in names:
            found.append(os.path.relpath(os.path.join(d, n), root))
    return found


def diff_sets(path, d1, d2):
    sets = {"only_1": set(), "only_2": set(), "differ": set()}
    differ = re.compile(r"^Files (.*) and (.*) differ$")
    only = re.compile(r"^Only in (.*): (.*)$")
    for line in read_lines(path):
        m = differ.match(line)
        if m:
            sets["differ"].add(norm(os.path.relpath(m.group(1), d1)))
            continue
        m = only.match(line)
        if m:
            where = m.group(1)
            for root, key in ((d1, "only_1"), (d2, "only_2")):
                if where == root or where.startswith(root + "/"):
                    rel = os.path.relpath(os.path.join(where, m.group(2)),
                                          root)
                    sets[key].update(norm(p) for p in files_under(root, rel))
                    break
            continue
        raise ValueError("unexpected line: %r" % line)
    return sets


def listing_lines(path, root):
    """The entry lines of a mode #1 listing: (name under ROOT, the fields
    after the tab)."""
    prefix = norm(root.upper()) + "/"
    for line in read_lines(path):
        if not line.startswith("  ") or "\t" not in line:
            continue
        name, rest = line[2:].split("\t", 1)
        name = norm(name.rstrip())
        if name.startswith(prefix):
            name = name[len(prefix):]
        yield name, rest


def listing_entries(path, root):
    """Mode #1 lines "  <dir>\\<NAME>  \\t<date>  <time> <size>"."""
    entries = set()
    for name, rest in listing_lines(path, root):
        date, clock, size = rest.split()
        entries.add((name, date + " " + clock, int(size)))
    return entries


def find_entries(path):
    entries = set()
    for line in read_lines(path):
        kind, name, date, clock, size = line.split("\t")
        if kind == "f":
            entries.add((name, date + " " + clock.split(".")[0], int(size)))
    return entries


def foot_counts(path):
    for line in read_lines(path):
        m = re.match(r"^dir_1 and dir_2: (-?\d+)\tdir_1: (-?\d+)\t"
                     r"dir_2: (-?\d+)$", line)
        if m:
            return tuple(int(g) for g in m.groups())
    return None


def compare_sets(label_a, a, label_b, b, problems):
    for key in ("only_1", "only_2", "differ"):
        missing, extra = b[key] - a[key], a[key] - b[key]
        if missing or extra:
            problems.append("%s vs %s, %s: %d only in %s, %d only in %s "
                            "(e.g. %s)" % (label_a, label_b, key, len(extra),
                                           label_a, len(missing), label_b,
                                           sorted(extra | missing)[:3]))


def size_text(s):
    return "%d only in D1, %d only in D2, %d differ" % (
        len(s["only_1"]), len(s["only_2"]), len(s["differ"]))


def profile(cmd, base):
    """Where tralvik spends its time: the hottest functions by self time."""
    data = base + ".data"
    r = subprocess.run(["perf", "record", "-q", "-F", "2000", "-g", "-o",
                        data, "--"] + cmd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       env=ENV)
    if r.returncode != 0:
        print("   profile: perf record failed: %s" % r.stderr.decode()[:200])
        return
    rep = subprocess.run(["perf", "report", "-i", data, "--stdio",
                          "--no-children", "--sort", "symbol", "-g", "none",
                          "--percent-limit", "1"],
                         capture_output=True, env=ENV).stdout.decode()
    with open(base + ".txt", "w") as f:
        f.write(rep)
    print("   profile (self time, %s):" % (base + ".txt"))
    for line in rep.splitlines():
        if line.strip() and not line.startswith("#"):
            print("     " + re.sub(r"(\s+-)+$", "", line.strip()))


def digest_entries(path, root):
    """Mode #1 lines with a digest after the size: {name: digest}."""
    found = {}
    for name, rest in listing_lines(path, root):
        found[name] = rest.split()[-1]
    return found


def tool_entries(path, root):
    """The lines of xxhsum -H2 or sha256sum: {NAME: digest}, upper case as
    the 8.3 view shows the generated names."""
    found = {}
    base = norm(root)
    for line in read_lines(path):
        digest, name = line.split("  ", 1)
        name = norm(name)
        if name.startswith(base + "/"):
            name = name[len(base) + 1:]
        found[name.upper()] = digest
    return found


def digest_test(tralvik, extra, root, where, threads, runs, summary):
    """Writing a listing with each digest, and checking the tree against
    it, paired with find | xargs -P of the digest tool. True when both
    runs did what they should and found the tool's digests."""
    ok = True
    res = os.path.join(where, "results")
    os.makedirs(res, exist_ok=True)
    label = os.path.basename(root)
    for digest, tool in (("xxh128", "xxhsum -H2"), ("sha256", "sha256sum")):
        print("6. listing of %s with %s digests" % (label, digest))
        lst = os.path.join(res, "6-%s-%s.lst" % (label, digest))
        write = [tralvik] + extra + ["-digest=" + digest, "-out=" + lst,
                                     "C:" + root]
        verify = ["sh", "-c", '"$0" "$@"; [ $? -eq 64 ]', tralvik] + extra + [
            "-in=" + lst, "C:" + root]
        peer = ["sh", "-c", "find '%s' -type f -print0 | xargs -0 -P %d %s"
                % (root, threads, tool)]
        base = os.path.join(res, "6-%s-%s" % (label, digest))
        wr, vr, pr = measure_paired([(write, base + "-write.txt"),
                                     (verify, base + "-verify.txt"),
                                     (peer, base + "-peer.txt")], runs)
        for name, r in (("tralvik -digest=%s -out=" % digest, wr),
                        ("tralvik -in= (exit 64)", vr),
                        ("find | xargs -P %d %s" % (threads, tool), pr)):
            print("   %-34s %8.3f s %9.1f MB   exit %s"
                  % (name, r.wall, r.rss_kb / 1024, r.code))
        if wr.code != 0 or vr.code != 0 or pr.code != 0:
            print("   MISMATCH: a run failed")
            ok = False
            print()
            continue
        print("   ratio write/peer %.2f, verify/peer %.2f"
              % (wr.wall / pr.wall, vr.wall / pr.wall))
        summary.append((label, digest, "write", wr.wall, pr.wall,
                        wr.wall / pr.wall, wr.rss_kb / 1024))
        summary.append((label, digest, "verify", vr.wall, pr.wall,
                        vr.wall / pr.wall, vr.rss_kb / 1024))
        # The processes of the timed run write over each other's lines:
        # the digests to check come from one process, untimed.
        chk = run_once(["sh", "-c", "find '%s' -type f -print0 | xargs -0 %s"
                        % (root, tool)], base + "-check.txt")
        mine = digest_entries(lst, root)
        theirs = tool_entries(chk.out, root)
        if mine != theirs:
            differ = sorted(set(mine.items()) ^ set(theirs.items()))
            print("   MISMATCH: %d digests differ from %s's (e.g. %s)"
                  % (len(differ), tool.split()[0], differ[:2]))
            ok = False
        else:
            print("   OK: the same %d digests as %s" % (len(mine),
                                                       tool.split()[0]))
        print()
    return ok


def masked(path):
    """A report with the time of the run taken out."""
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    return re.sub(r"\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d", "<now>", text)


def shapes_test(a, here, tralvik, extra, res, summary):
    """Test 5: on each tree of gen.SHAPES, the default threads against one
    thread (never slower, the same report) and rsync."""
    ok = True
    for shape, title in gen.SHAPES.items():
        sout = os.path.join(here, "out-shapes", shape)
        man = gen.ensure_shape(sout, shape)
        s1, s2 = os.path.join(sout, "S1"), os.path.join(sout, "S2")
        lfn = ["-lfn=+"] if shape in ("wide", "flat", "deep") else []
        print("5. %s (%d directories, %d files)" % (title, man["dirs"],
                                                    man["files"]))
        for what, opts in (("mode #0", []),
                           ("contents", ["-cmp_time=-", "-cmp_dif=+"])):
            base = [tralvik] + extra + lfn + opts
            cmds = [(base + ["C:" + s1, "C:" + s2],
                     os.path.join(res, "5-%s-threads.txt" % shape)),
                    (base + ["-threads=1", "C:" + s1, "C:" + s2],
                     os.path.join(res, "5-%s-one.txt" % shape)),
                    (["rsync", "-rn", "--delete", "--itemize-changes"]
                     + (["--checksum"] if opts else []) + [s1 + "/", s2 + "/"],
                     os.path.join(res, "5-%s-rsync.txt" % shape))]
            tr, one, rs = measure_paired(cmds, a.runs)
            for name, r in (("tralvik " + " ".join(lfn + opts), tr),
                            ("  -threads=1", one), ("rsync", rs)):
                print("   %-34s %8.3f s %9.1f MB   exit %s"
                      % (name, r.wall, r.rss_kb / 1024, r.code))
            if tr.code != 0 or one.code != 0 or rs.code != 0:
                print("   MISMATCH: a run failed")
                ok = False
                continue
            if masked(tr.out) != masked(one.out):
                print("   MISMATCH: the report differs from -threads=1's")
                ok = False
            print("   %s: threads / 1 thread %.2f, / rsync %.2f"
                  % (what, tr.wall / one.wall, tr.wall / rs.wall))
            summary.append((shape, what, tr.wall, one.wall, rs.wall,
                            tr.wall / one.wall, tr.wall / rs.wall,
                            tr.rss_kb / 1024, one.rss_kb / 1024))
        print()
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tralvik")
    ap.add_argument("--files", type=int, default=100000)
    ap.add_argument("--dirs", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--percent", type=int, default=1)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="1236", help="which tests, e.g. 13")
    ap.add_argument("--million", action="store_true",
                    help="1,000,000 files in 20,000 directories")
    ap.add_argument("--large", action="store_true",
                    help="also test 4: 20 pairs of 200 MiB files")
    ap.add_argument("--threads", type=int,
                    default=min(os.cpu_count() or 1, 8),
                    help="threads of the multi-threaded floor")
    ap.add_argument("--tralvik-args", default="",
                    help="options given to every tralvik run, e.g. "
                    "-threads=1")
    ap.add_argument("--shapes", action="store_true",
                    help="also test 5: trees of unusual shape")
    ap.add_argument("--cpus", default=None,
                    help="run every command under taskset -c CPUS")
    ap.add_argument("--profile", action="store_true",
                    help="perf profile of tralvik where it is slower")
    ap.add_argument("--out", default=None)
    a = ap.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    if a.million:
        a.files, a.dirs = 1000000, 20000
    if a.out is None:
        a.out = os.path.join(here, "out-1m" if a.million else "out")
    if a.large and "4" not in a.only:
        a.only += "4"
    if a.shapes and "5" not in a.only:
        a.only += "5"
    if a.cpus:
        TASKSET[:] = ["taskset", "-c", a.cpus]
        # The floor's threads follow the CPUs too.
        a.threads = min(a.threads, len(os.sched_getaffinity(0) & set(
            int(c) for part in a.cpus.split(",") for c in (
                range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1)))))

    tralvik = os.path.abspath(a.tralvik)
    floor = os.path.join(os.path.dirname(tralvik), "tralvik_floor")
    if not os.access(floor, os.X_OK):
        print("bench: no floor program at %s" % floor)
        return 2
    extra = a.tralvik_args.split()
    out = os.path.abspath(a.out)
    res = os.path.join(out, "results")
    os.makedirs(res, exist_ok=True)
    failed = False
    summary = []
    summary_5 = []

    def tests_on(man, d1, d2, nums):
        c1, c2 = "C:" + d1, "C:" + d2
        expect_1 = {"only_1": set(man["only_1"]),
                    "only_2": set(man["only_2"]),
                    "differ": set(man["touched"]) | set(man["diff_size"])}
        expect_2 = {"only_1": set(man["only_1"]),
                    "only_2": set(man["only_2"]),
                    "differ": set(man["same_size"]) | set(man["diff_size"])}
        content = (["tralvik -cmp_time=- -cmp_dif=+",
                    [tralvik] + extra + ["-cmp_time=-", "-cmp_dif=+", c1, c2]],
                   ["diff -rq D1 D2", ["diff", "-rq", d1, d2]],
                   ["-cmp_time=-", "-cmp_dif=+"], expect_2,
                   lambda p: diff_sets(p, d1, d2), "read", [d1, d2])
        table = {
            "1": ("time and size (mode #0)",
                  ["tralvik C:D1 C:D2", [tralvik] + extra + [c1, c2]],
                  ["rsync -rn --delete -i D1/ D2/",
                   ["rsync", "-rn", "--delete", "--itemize-changes",
                    d1 + "/", d2 + "/"]],
                  [], expect_1, rsync_sets, "walk", [d1, d2]),
            "2": ("size and contents",) + content,
            "3": ("listing of D1 (mode #1)",
                  ["tralvik C:D1", [tralvik] + extra + [c1]],
                  ["find D1 -printf", ["find", d1, "-printf",
                                       "%y\t%P\t%TY-%Tm-%Td\t%TT\t%s\n"]],
                  None, None, None, "walk", [d1]),
            "4": ("size and contents, 20 files of 200 MiB",) + content,
        }
        return [(n,) + table[n] for n in nums]

    plan = []
    small = "".join(n for n in "1236" if n in a.only)
    if small:
        man = gen.ensure(out, a.files, a.dirs, a.seed, a.percent)
        d1, d2 = os.path.join(out, "D1"), os.path.join(out, "D2")
        print("trees: %s, %s: %d / %d files in %d directories, %.0f / %.0f MB"
              % (d1, d2, man["files_1"], man["files_2"], man["dirs"],
                 man["bytes_1"] / 1e6, man["bytes_2"] / 1e6))
        plan.append((man, tests_on(man, d1, d2, small.replace("6", ""))))
    if "4" in a.only:
        lout = os.path.join(here, "out-large")
        man = gen.ensure_large(lout)
        d1, d2 = os.path.join(lout, "L1"), os.path.join(lout, "L2")
        print("large: %s, %s: %d pairs, %.0f MB a side"
              % (d1, d2, man["files_1"], man["bytes_1"] / 1e6))
        plan.append((man, tests_on(man, d1, d2, "4")))
    print("median of %d paired runs after one warm-up; peak memory is the "
          "maximum resident set size; floors on 1 and %d threads"
          % (a.runs, a.threads))
    if extra:
        print("tralvik runs with %s" % " ".join(extra))
    print()

    for man, tests in plan:
        for (num, title, (tname, tcmd), (pname, pcmd), opts, expect, parse,
             fkind, froots) in tests:
            d1 = froots[0]
            d2 = froots[1] if len(froots) > 1 else None
            c1, c2 = "C:" + d1, "C:" + (d2 or "")
            print("%s. %s" % (num, title))
            fl = [floor, fkind, None] + froots
            f1name = "floor %s, 1 thread" % fkind
            fnname = "floor %s, %d threads" % (fkind, a.threads)
            cmds = [(tcmd, os.path.join(res, num + "-tralvik.txt")),
                    (pcmd, os.path.join(res, num + "-peer.txt")),
                    ([x if x is not None else "1" for x in fl],
                     os.path.join(res, num + "-floor1.txt")),
                    ([x if x is not None else str(a.threads) for x in fl],
                     os.path.join(res, num + "-floorn.txt"))]
            tr, pr, f1, fn = measure_paired(cmds, a.runs)
            for name, r in ((tname, tr), (pname, pr), (f1name, f1),
                            (fnname, fn)):
                print("   %-34s %8.3f s %9.1f MB   exit %s"
                      % (name, r.wall, r.rss_kb / 1024, r.code))
            ok_t = tr.code == 0
            ok_p = pr.code in (0, 1)
            ok_f = f1.code == 0 and fn.code == 0
            if ok_t and ok_p and ok_f:
                rt = tr.wall / pr.wall
                print("   ratio tralvik/peer %.2f, /floor 1 thread %.2f, "
                      "/floor %d threads %.2f"
                      % (rt, tr.wall / f1.wall, a.threads, tr.wall / fn.wall))
                summary.append((num, tr.wall, pr.wall, rt, f1.wall, fn.wall,
                                tr.rss_kb, pr.rss_kb))
            problems = []
            if not ok_t:
                problems.append("tralvik failed (exit %s):\n%s"
                                % (tr.code, first_lines(tr.err)))
            if not ok_p:
                problems.append("peer failed (exit %s):\n%s"
                                % (pr.code, first_lines(pr.err)))
            if not ok_f:
                problems.append("floor failed (exit %s / %s)"
                                % (f1.code, fn.code))
            if ok_t and ok_p:
                try:
                    if opts is not None:
                        chk = run_once([tralvik] + extra + opts
                                       + CHECK_OPTIONS + [c1, c2],
                                       os.path.join(res, num + "-check.txt"))
                        if chk.code != 0:
                            raise ValueError(
                                "check run failed (exit %s):\n%s"
                                % (chk.code, first_lines(chk.err)))
                        ts = tralvik_sets(chk.out)
                        ps = parse(pr.out)
                        compare_sets("tralvik", ts, "peer", ps, problems)
                        compare_sets("peer", ps, "generator", expect,
                                     problems)
                        counts = foot_counts(tr.out)
                        want = (len(ts["differ"]), len(ts["only_1"]),
                                len(ts["only_2"]))
                        if counts != want:
                            problems.append("report foot line %s, its file "
                                            "lines %s" % (counts, want))
                        found = size_text(ts)
                    else:
                        te = listing_entries(tr.out, d1)
                        fe = find_entries(pr.out)
                        if te != fe:
                            problems.append(
                                "listing: %d entries only in tralvik's, %d "
                                "only in find's (e.g. %s)" % (
                                    len(te - fe), len(fe - te),
                                    sorted(te ^ fe)[:3]))
                        if len(fe) != man["files_1"]:
                            problems.append("find listed %d files, generator"
                                            " made %d" % (len(fe),
                                                          man["files_1"]))
                        found = "%d files with path, time and size" % len(te)
                except (ValueError, OSError) as e:
                    problems.append(str(e))
            if a.profile and ok_t and ok_p and tr.wall > pr.wall:
                profile(tcmd, os.path.join(res, num + "-perf"))
            if problems:
                failed = True
                for p in problems:
                    print("   MISMATCH: " + p)
            else:
                print("   OK: same files found (%s)" % found)
            print()

    # Directories as entries cost the walk of what only D2 has and one line
    # per such directory: paired with the same run without them.
    if "1" in a.only and plan:
        man = plan[0][0]
        d1, d2 = os.path.join(out, "D1"), os.path.join(out, "D2")
        c1, c2 = "C:" + d1, "C:" + d2
        print("1d. time and size (mode #0), -dirs=+ against without")
        plain, dirs = measure_paired(
            [([tralvik] + extra + [c1, c2], os.path.join(res, "1d-plain.txt")),
             ([tralvik] + extra + ["-dirs=+", c1, c2],
              os.path.join(res, "1d-dirs.txt"))], a.runs)
        print("   %-34s %8.3f s %9.1f MB   exit %s"
              % ("tralvik C:D1 C:D2", plain.wall, plain.rss_kb / 1024,
                 plain.code))
        print("   %-34s %8.3f s %9.1f MB   exit %s"
              % ("tralvik -dirs=+ C:D1 C:D2", dirs.wall, dirs.rss_kb / 1024,
                 dirs.code))
        if plain.code != 0 or dirs.code != 0:
            failed = True
            print("   MISMATCH: a run failed")
        else:
            print("   ratio -dirs=+ / without %.3f" % (dirs.wall / plain.wall))
        print()

        # The page of the html mode against the plain lines of the long
        # mode (both long names and directories): what its markup costs.
        print("1p. the html mode's page against the long mode's lines")
        long_run, page = measure_paired(
            [([tralvik] + extra + ["-=long", d1, d2],
              os.path.join(res, "1p-long.txt")),
             ([tralvik] + extra + ["-=html", d1, d2],
              os.path.join(res, "1p-html.txt"))], a.runs)
        for name, r in (("tralvik -=long D1 D2", long_run),
                        ("tralvik -=html D1 D2", page)):
            print("   %-34s %8.3f s %9.1f MB   exit %s"
                  % (name, r.wall, r.rss_kb / 1024, r.code))
        if long_run.code != 0 or page.code != 0:
            failed = True
            print("   MISMATCH: a run failed")
        else:
            print("   ratio html / long %.3f, page %.1f MB"
                  % (page.wall / long_run.wall,
                     os.path.getsize(os.path.join(res, "1p-html.txt")) / 1e6))
        print()

    # The host view (long names, exact times, encoded names, "/" paths)
    # against the 8.3 view on the same pair, time and size and contents:
    # paired runs, so that the ratio is what counts.
    if "1" in a.only and plan:
        d1, d2 = os.path.join(out, "D1"), os.path.join(out, "D2")
        c1, c2 = "C:" + d1, "C:" + d2
        for tag, title, opts in (("1h", "time and size (mode #0)", []),
                                 ("2h", "size and contents",
                                  ["-cmp_time=-", "-cmp_dif=+"])):
            if tag[0] not in a.only:
                continue
            print("%s. %s, -lfn=+ against the 8.3 view" % (tag, title))
            short, host = measure_paired(
                [([tralvik] + extra + opts + [c1, c2],
                  os.path.join(res, tag + "-short.txt")),
                 ([tralvik] + extra + ["-lfn=+"] + opts + [c1, c2],
                  os.path.join(res, tag + "-host.txt"))], a.runs)
            for name, r in (("tralvik " + " ".join(opts + ["C:D1", "C:D2"]),
                             short),
                            ("tralvik -lfn=+ " + " ".join(opts + ["C:D1",
                                                                  "C:D2"]),
                             host)):
                print("   %-44s %8.3f s %9.1f MB   exit %s"
                      % (name, r.wall, r.rss_kb / 1024, r.code))
            if short.code != 0 or host.code != 0:
                failed = True
                print("   MISMATCH: a run failed")
            else:
                print("   ratio -lfn=+ / 8.3 view %.3f" % (host.wall / short.wall))
            print()

    if "5" in a.only:
        if not shapes_test(a, here, tralvik, extra, res, summary_5):
            failed = True

    # 6: listings with digests, written and verified, against the digest
    # tools on as many processes as the floor has threads.
    digest_roots = []
    if "6" in a.only:
        digest_roots.append((os.path.join(out, "D1"), out))
        if a.large:
            lout = os.path.join(here, "out-large")
            digest_roots.append((os.path.join(lout, "L1"), lout))
    summary_6 = []
    for root, where in digest_roots:
        if not digest_test(tralvik, extra, root, where, a.threads, a.runs,
                           summary_6):
            failed = True

    if summary:
        print("summary: test  tralvik s  peer s  ratio  floor1 s  floorN s"
              "  /floor1  /floorN  tralvik MB  peer MB")
        for num, tw, pw, rt, f1w, fnw, tm, pm in summary:
            print("         %-4s %9.3f %7.3f %6.2f %9.3f %9.3f %8.2f %8.2f"
                  " %11.1f %8.1f" % (num, tw, pw, rt, f1w, fnw, tw / f1w,
                                     tw / fnw, tm / 1024, pm / 1024))
    if summary_5:
        print("shapes:  tree   what      threads s  1 thread s  rsync s"
              "  /1 thread  /rsync  threads MB  1 thread MB")
        for row in summary_5:
            print("         %-6s %-8s %10.3f %11.3f %8.3f %10.2f %7.2f %11.1f"
                  " %12.1f" % row)
    if summary_6:
        print("digests: tree  digest  run     tralvik s  peer s  ratio"
              "  tralvik MB")
        for row in summary_6:
            print("         %-5s %-7s %-7s %9.3f %7.3f %6.2f %11.1f" % row)
    print("bench: %s" % ("FAILED" if failed else "OK"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
