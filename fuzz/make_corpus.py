#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are the cases of the tests and the shipped tralvik.txt, in the
input layout each target reads (see the comment at the top of each target).
Run it again after the layout or tralvik.txt changes; libFuzzer's own finds
stay in the build directory, never here.
"""
import hashlib
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
shipped = open(os.path.join(root, "tralvik.txt"), "rb").read()


def sections(text):
    """The section texts of a script file, each from its #begin line on."""
    parts = re.split(rb"(?m)^(?=#begin)", text)
    return [p for p in parts if p.startswith(b"#begin")]


def scripts(text):
    """The script texts of a script file: the lines after each script
    statement up to the next line that begins with "#"."""
    found = []
    for m in re.finditer(rb"(?m)^#(?:head_script|sub_script|script|foot_script)[^\n]*\n((?:[^#\n][^\n]*\n|\n)*)", text):
        if m.group(1):
            found.append(m.group(1))
    return found


def write(target, seeds):
    directory = os.path.join(here, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for old in os.listdir(directory):
        if old.startswith("seed-"):
            os.remove(os.path.join(directory, old))
    for seed in seeds:
        name = "seed-" + hashlib.sha1(seed).hexdigest()[:12]
        with open(os.path.join(directory, name), "wb") as f:
            f.write(seed)


# Options separated by zero bytes, or one section text.
options = [
    b"-chk_1=-", b"-chk_12=+", b"-chk_1:-", b"-chk_1 -", b"-cmp_dif=+", b"-flg_sb=+", b"-flg_same=-",
    b"-max_file=100", b"-max_sb:5", b"-max_skp=65546", b"-max_sb=4294967306", b"-max_file=3000",
    b"-x=9=-1", b"-x:0:7", b"-x=65541=8", b"-x=4=4294967295", b"-x=10=1", b"-x=3",
    b"-m=#3", b"-m=#", b"-m=#65539", b"-=#2", b"-m=#4", b"-m=backup", b"-m=short", b"-=newer", b"-=",
    b"-in=tralvik.txt", b"-in=", b"-in=no-such-file.txt", b"-org_file=tralvik.txt", b"-org_file=none.dat",
    b"-more", b"-more=30", b"-more=40000", b"-script=^F ^L1", b"-head_script=", b"-script=#abc",
    b"-skp_file=A B C", b"-def_file=*.TXT", b"-skp_dir=CVS  tmp", b"-dir1=OLD", b"-dir2=NEW",
    b"-drive1=C:", b"-drive2=D:", b"-out=report.txt", b"-comment", b"-nothing=1", b"-begin", b"-endcomment",
]
statement_seeds = [o for o in options]
statement_seeds += [
    b"\0".join([b"-max_skp=3", b"-skp_file=A B C"]),
    b"\0".join([b"-max_skp=3", b"-skp_file=A B", b"-def_file=C"]),
    b"\0".join([b"-max_file=10", b"-max_sb=3", b"-max_skp=2", b"-skp_file=X"]),
    b"\0".join([b"-x=1=5", b"-m=#1", b"-script=^x1", b"-in=tralvik.txt"]),
    b"#skp_file *.BAK *.TMP\n*.OBJ\n#chk_1=-\n",
    b"#chk_1=-\n#begin x\n#chk_2=-\n",
    b"# #chk_1=-\n#\n#chk_2=-\n",
    b"#comment\n#chk_1=-\n#endcomment #chk_2=-\n#flg_sb=+\n",
    b"#max_file=#chk_2=-\n",
    b"#in tralvik.txt\n#x 9=1000\n",
    b"#dir1 OLD\n#dir2 NEW\n#dir1 A\n#dir2\n",
]
statement_seeds += [s.split(b"\n", 1)[1] for s in sections(shipped)]
write("statements", [s for s in statement_seeds if b"/" not in s and b"\\" not in s])

# An action byte (0 load the unnamed section, 1 a named one, 2 list every
# section, 3 list one), the section name and a line feed, the file.
small_files = [
    b"#tralvik\n#begin\n#chk_1=-\n",
    b"#tralvik\n#begin big\n#x 9=1000\n#script\n^C9:S^L1  ^d1^p1\n#\n",
    b"#tralvik\n#begin",
    b"#tralvik\n#begin a\n#in tralvik.txt\n#begin b\n",
    b"#tralvik\n#begin\n#in in.txt\n",
    b"#tralvik\n#begin x\n#comment\n  text\n#endcomment\n#begin y\n#comment\nmore\n",
    b"#dir C:TREE\\  2024-01-01  00:00:00\n  TREE\\A.TXT         \t2024-01-01  00:00:00        4\n",
    b"#nottralvik\n",
    b"",
]
loader_seeds = []
for action, name in ((0, b""), (1, b"short"), (1, b"since"), (2, b""), (3, b"batch"), (1, b"none")):
    loader_seeds.append(bytes([action]) + name + b"\n" + shipped)
for i, f in enumerate(small_files):
    loader_seeds.append(bytes([i % 4]) + (b"big" if i % 2 else b"") + b"\n" + f)
write("loader", loader_seeds)

# Six bytes that choose records, roots and first values, then the script,
# then after a zero byte the sub script.
test_scripts = [
    b"abc", b"a\tb\n", b"^^^#^_x", b"a^!b", b"a^rb", b"a^R\nb", b"ab^", b"\x83^x", b"ab\x83",
    b"^1 only: ^F\n", b"^0both\n^1one\n^2two\n", b"X ^2Y\nZ\n",
    b"^:[%s]^d1 ^d1", b"^:%5ld^x0|^x0", b"^:%5ld^T1^x0", b"^.^f1 ^f1", b"^.%3d^x0^f1", b"^:%-12s|^f1",
    b"^:%-+06.3lld^x0", b"^:%x^x1 ^:%o^x1", b"^:%.3s^f1", b"^:%#x^x0|^:%05d^x0", b"^:%999d^x0",
    b"^:%1000d^x0", b"^:%n^x0", b"^:%d%d^x0", b"^:%*d^x0",
    b"^v0^v0^v0^x0 ^y0 ^x0", b"^z0^x0", b"^V0^x0", b"^D0:1^x0", b"^M0:1^x0", b"^S0:1^x0", b"^A0:0^x0",
    b"^E0:1^x0", b"abcdefg^E1:C^x1", b"\n\n^E1:L^x1", b"^C0:1yes\nno\n", b"^I0:1yes\nno\n", b"^u1x\n",
    b"^w0x\n", b"^cdd\n^cee\n", b"^t1 ^t2 ^tn ^to ^tN ^tO\n", b"^i", b"^;x\n",
    b"^m^_^_^s1\nnext\n", b"^m>^q1 rest\nnext\n", b"^m-^s1^R\nnext", b"^m[^x0^v0]^s1\n", b"^m\x81^s1^s1\n",
    b"^m^s3", b"^mabc", b"^F^E1:C^x1", b"^T1^E1:C^x1", b"^L1^E1:C^x1", b"[^Tc]^E1:C^x1",
    b"^n|^e|^p1|^p2|^q1|^q2|^s1|^s2|^d1|^d2", b"^d3", b"^A1:x", b"^k",
    b"^:%2147483647d^x0",  # once wrote gigabytes of blanks for one field
]
script_seeds = []
headers = [bytes([0, 0, 0, 0, 0, 0]), bytes([0x49, 0x12, 0x05, 1, 0x1B, 0x0B]), bytes([0x80, 0x2A, 0x0F, 3, 0x2D, 0x13]),
           bytes([0x40, 0x09, 0x06, 4, 0x03, 0x01]), bytes([0xC0, 0x3F, 0x0A, 5, 0x00, 0x08])]
for i, s in enumerate(test_scripts + scripts(shipped)):
    script_seeds.append(headers[i % len(headers)] + s)
script_seeds.append(headers[1] + b"^1 ^F\n\0\n^d1^s1\\\n")
write("script", script_seeds)

# A saved listing after its "#dir ": the listing of the target's tree as
# the walk writes it, and that listing with a line gone, new, changed, cut
# and begun with a zero byte.
tree = (
    b"C:TREE\\  2023-11-16  08:47:02\n"
    b"\n"
    b"C:TREE\\\n"
    b"  TREE\\A.TXT         \t2023-11-14  22:13:20        4\n"
    b"  TREE\\A-B.TXT       \t2023-11-15  22:13:20        8\n"
    b"  TREE\\MYL~KX1B.TEX  \t2023-11-14  22:13:20        5\n"
    b"  TREE\\README        \t2022-10-10  22:13:20        0\n"
    b"\n"
    b"C:TREE\\A\\\n"
    b"  TREE\\A\\FILE.1        \t2023-11-14  22:13:24        1\n"
    b"\n"
    b"C:TREE\\A\\X\\\n"
    b"  TREE\\A\\X\\DEEP.C        \t2023-11-14  22:13:22        7\n"
    b"\n"
    b"C:TREE\\A-B\\\n"
    b"  TREE\\A-B\\Z.Z           \t2023-11-14  22:13:20        2\n"
    b"\n"
    b"C:TREE\\SUB\\\n"
    b"  TREE\\SUB\\BIG.BIN       \t2023-11-14  22:13:20     3000\n"
)
lines = tree.split(b"\n")
listing_seeds = [tree, b"", b"\n", b"\0\n" + tree, tree.replace(b"     3000", b"     3001")]
listing_seeds.append(b"\n".join(lines[:4] + lines[5:]))
listing_seeds.append(b"\n".join(lines[:4] + [b"  TREE\\NEW.TXT       \t2023-11-14  22:13:20        1"] + lines[4:]))
listing_seeds.append(tree[: len(tree) // 2])
listing_seeds.append(tree.replace(b"\n  TREE\\A\\FILE.1", b"\n\0 TREE\\A\\FILE.1"))
listing_seeds.append(b"C:TREE\\\n  " + b"X" * 9000 + b"\n")
# The same listing with a digest on every file line, and with one digest
# other (a damaged file) and one file moved.
digests = {b"A.TXT": b"06567c16a1de182538d12e73f626d650", b"A-B.TXT": b"c69f49586c043229b566826a6570a1cc",
           b"MYL~KX1B.TEX": b"c7e9dcb03f5ba58b811335b968ca980d", b"README": b"99aa06d3014798d86001c324468d497f",
           b"FILE.1": b"df3ce784d856334d65cd25028f98f158", b"DEEP.C": b"32bba88a794f0032b574aa6a6b7d6a5b",
           b"Z.Z": b"6265b9f5c1a576c0ac2a57b8683099f1", b"BIG.BIN": b"7c314b7c7ef8d273e8078421cefe61a3"}
digest_lines = []
for line in lines:
    if line.startswith(b"  "):
        name = line[2:].split(b" ")[0].split(b"\\")[-1]
        line += b" " + digests[name]
    digest_lines.append(line)
with_digests = b"-digest=xxh128 " + b"\n".join(digest_lines)
listing_seeds.append(with_digests)
listing_seeds.append(with_digests.replace(b"df3ce784d856334d65cd25028f98f158", b"00000000000000000000000000000000"))
listing_seeds.append(with_digests.replace(b"TREE\\A-B\\Z.Z   ", b"TREE\\A-B\\Y.Z   "))
listing_seeds.append(b"-digest=sha256 " + tree)
write("listing", listing_seeds)

# One byte that chooses the operands, then options separated by zero bytes.
run_options = [
    [], [b"-=short"], [b"-m=newer"], [b"-=batch"], [b"-=same"], [b"-=sizes"], [b"-=tree"],
    [b"-org_file=stamp", b"-=since"], [b"-cmp_dif=+"], [b"-cmp_dif=+", b"-flg_same=+"], [b"-chk_1=-", b"-chk_2=-"],
    [b"-def_file=*.TXT"], [b"-skp_file=*.C *.H"], [b"-skp_dir=SUB"], [b"-flg_sb=+"], [b"-m=#2"], [b"-m=#3"],
    [b"-h"], [b"-?"], [b"-h=short"], [b"-threads=2"], [b"-threads=0"], [b"-exit_none=+", b"-=short"],
    [b"-need_org=+"], [b"-max_file=3"], [b"-max_sb=1"], [b"-x=1=5", b"-script=^x1 ^F^p1\n"],
    [b"-head_script=^Tc ^d1^s1\\\n", b"-foot_script=^x0 ^x1 ^x2\n"], [b"-in=tralvik.txt", b"-m=newer"],
    [b"-in=nosuch.txt"], [b"nodash"], [b"-m=nosuch"], [b"-more=3"],
]
run_seeds = []
for i, options in enumerate(run_options):
    run_seeds.append(bytes([i % 8]) + b"\0".join(options))
write("run", [s for s in run_seeds if b"/" not in s])

# A pattern, a zero byte, host names separated by "/".
names = [
    b"*.*\0readme.txt/README.TXT/my long file.text/a.b.c/.hidden",
    b"A*.*\0a/ab/abc.def/a.b",
    b"?.B\0a.b/a-b/a.b.c/ab",
    b"*.TXT\0\x83\x5c.txt/\x83\x2e.txt/\x81\x40\x81\x40.X/\xe3\x81\x82.txt",
    b"NAME.\0name/name./NAME/Name.",
    b"*\0IMG_0001.JPG/IMG_0002.JPG/img_0001.jpg/IMG_0001.jpeg/IMG 0001.JPG",
    b"????????.???\0verylongname.text/verylongname.texas/VERYLONGNAME.TEXT",
    b"\x83*\0\x83/\x83\x41/AB\x81/\xfc\xfc",
    b"*.\0a b/a.b/a_b/a~b/_/~",
]
write("names", names)


# The dictionaries: the keywords (statements, loader) and the escapes
# (script, loader).
def quoted(text):
    return '"' + "".join(c if 32 <= ord(c) < 127 and c not in '"\\' else "\\x%02X" % ord(c) for c in text) + '"'


modes = open(os.path.join(root, "src", "run", "modes.cpp")).read()
table = modes[re.search(r"keyword_table\[[a-z_]*\] = \{", modes).start():]
keywords = re.findall(r'"([^"]*)"', table[: table.index("};")])
settings_words = ["# The keywords of the settings language, with both lead characters."]
for k in keywords:
    settings_words += [quoted("-" + k + "="), quoted("#" + k + " ")]
settings_words += [quoted(w) for w in ("#tralvik\n", "#begin ", "#dir ", "#endcomment\n", "=+", "=-", "tralvik.txt", "in.txt", "\n#")]
script_words = ["# The escapes of the script language with their operands, and format parts."]
for e in "^ # _ ! r R 0 1 2 ; c t i u w C I f F n e d s q p m l L T h H x y v V z A S M D E : .".split():
    script_words.append(quoted("^" + e))
for e in ("d1 d2 s1 s2 q1 q2 p1 p2 l1 L2 T1 T2 Tc x0 y9 v0 V1 z2 w0 u1 cd ce t1 t2 tn tO "
          "A1:2 S0=C M2:L D1:S E9:0 C0:1 I1=2").split():
    script_words.append(quoted("^" + e))
for f in "%s %d %5ld %-12s %lld %x %o %u %i %X %% %.3s %#x %05d %+d %hd %999d".split() + ["% d"]:
    script_words.append(quoted("^:" + f + "^"))
script_words += [quoted(w) for w in ("^.%s^", "^R\n", "\x81\x5e", "\x83\x5c")]
os.makedirs(os.path.join(here, "dict"), exist_ok=True)
for name, words in (("settings", settings_words), ("script", script_words), ("loader", settings_words + script_words),
                    ("run", settings_words + script_words)):
    with open(os.path.join(here, "dict", name + ".dict"), "w") as f:
        f.write("\n".join(words) + "\n")
print("corpora and dictionaries written", file=sys.stderr)
