#!/usr/bin/env python3
"""How well and how fast option j1 decides a file's encoding.

    encoding_decision.py --build BUILD [--real DIR]... [--generated N]
                         [--speed SIZE] [--keep DIR]

Makes Japanese texts in Shift-JIS (code page 932), EUC-JP (eucJP-ms) and
UTF-8 (with and without a byte-order mark), each converted with iconv from
the same text, runs the program on them in check mode with option j1
(`zivra -j1 -k1 -m1 *.TXT`, nothing written) and reads from each file's
line what it was decided as: "[EUC-JP]" or "[UTF-8]" on the result line,
none for Shift-JIS and pure ASCII, the error "encoding undecided." for a
refusal. The texts:

  * --real DIR: every file under DIR that is UTF-8 Japanese text (holds
    hiragana or katakana), e.g. the unpacked pages of a Japanese manual
    package;
  * --generated N: N texts of ../shared/bench/gen_corpus.py (seeds 1..N),
    of sizes from 2 KB to 64 KB;
  * and from both, pieces that hold a character beyond ASCII, cut at line ends to about 6, 12, 24, 64, 256 and
    1024 bytes (in UTF-8), for the figures of short files.

A text that one encoding cannot hold is left out of that encoding. Prints,
per encoding and size class (at most 16 bytes, 17 to 64, 65 to 256, 257
to 1024, above 1 KB), for the texts that hold kana (Japanese text) and apart
for those that do not (kanji alone, or ASCII with a foreign letter): files, decided right, refused, decided wrong, with the shares.

--speed SIZE: the cost of deciding on one file of SIZE bytes of the
generator's text in each encoding: the median of 9 interleaved runs of
`zivra -k1 -n3` with and without -j1 (the decision's pass is the
difference), and of an in-place rewrite (`zivra -m1 -n3` on a fresh copy)
with and without it.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The generator beside the project's tree (../shared from it), or two levels up
# for a worktree kept in a folder of worktrees.
GENERATOR = next((p for p in (os.path.join(HERE, "..", "..", "shared", "bench", "gen_corpus.py"),
                              os.path.join(HERE, "..", "..", "..", "shared", "bench",
                                           "gen_corpus.py")) if os.path.exists(p)),
                 "gen_corpus.py")
ENCODINGS = [  # name, iconv name, byte-order mark, what the line says when right
    ("Shift-JIS", "CP932", b"", ""),
    ("EUC-JP", "EUC-JP-MS", b"", "EUC-JP"),
    ("UTF-8", "UTF-8", b"", "UTF-8"),
    ("UTF-8+BOM", "UTF-8", b"\xef\xbb\xbf", "UTF-8"),
]
# Python's own codecs give the same bytes for what they hold and save a
# process per text; iconv is asked for the rest (the NEC rows in EUC-JP).
PYTHON_CODECS = {"CP932": "cp932", "EUC-JP-MS": "euc_jp", "UTF-8": "utf-8"}
CLASSES = [(0, 16, "<= 16 B"), (17, 64, "17-64 B"), (65, 256, "65-256 B"), (257, 1024, "257 B-1 KB"),
           (1025, 1 << 40, "> 1 KB")]
KANA = re.compile("[\u3041-\u30ff]")


def iconv(text, target):
    """The text (str) in the iconv encoding target; None when it cannot hold it."""
    try:
        return text.encode(PYTHON_CODECS[target])
    except UnicodeEncodeError:
        pass
    run = subprocess.run(["iconv", "-f", "UTF-8", "-t", target], input=text.encode("utf-8"),
                         capture_output=True)
    return run.stdout if run.returncode == 0 else None


def real_texts(folder):
    texts = []
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            try:
                with open(os.path.join(root, name), "rb") as f:
                    text = f.read().decode("utf-8")
            except (OSError, UnicodeDecodeError):
                continue
            if KANA.search(text) and "\0" not in text:
                texts.append(text)
    return texts


def generated_texts(count):
    texts = []
    for seed in range(1, count + 1):
        size = 2048 << (seed % 6)
        out = subprocess.run([sys.executable, GENERATOR, "--size", str(size), "--seed", str(seed),
                              "--out", "-"], capture_output=True, check=True).stdout
        # The generator cuts its last character at the exact size.
        texts.append(out.decode("cp932", errors="ignore"))
    return texts


def pieces(text, size):
    """Pieces of text cut at line ends, each of about size bytes (in UTF-8)."""
    out, piece = [], ""
    for line in text.splitlines(keepends=True):
        piece += line
        if len(piece.encode("utf-8")) >= size:
            out.append(piece)
            piece = ""
    # Any piece with a character beyond ASCII: kanji-only lines too.
    return [p for p in out if max(p) > "\x7f"][:40]


def decide_all(build, folder, count):
    """What the program says of each of the count files 0.TXT.. in folder."""
    run = subprocess.run([os.path.join(build, "zivra"), "-j1", "-k1", "-m1", "-n0", "*.TXT"],
                         cwd=folder, capture_output=True, stdin=subprocess.DEVNULL,
                         env=dict(os.environ, LC_ALL="C.UTF-8"))
    said = {}
    for line in run.stderr.decode("utf-8", errors="replace").splitlines():
        m = re.match(r"==> (\S+)\s*\.TXT\s+(.*)$", line)
        if not m:
            continue
        rest = m.group(2)
        if "encoding undecided." in rest:
            said[int(m.group(1))] = "refused"
        elif "[EUC-JP]" in rest:
            said[int(m.group(1))] = "EUC-JP"
        elif "[UTF-8]" in rest:
            said[int(m.group(1))] = "UTF-8"
        elif re.match(r"\d+\s+\(\d+\)", rest):
            said[int(m.group(1))] = ""
        else:
            said[int(m.group(1))] = "other: " + rest
    return [said.get(i, "missing") for i in range(count)]


def measure(build, texts, keep):
    for name, target, bom, right in ENCODINGS:
        work = tempfile.mkdtemp(prefix="zivra-enc-", dir=keep)
        files = []
        kana = []
        for text in texts:
            data = iconv(text, target)
            if data is None:
                continue
            data = bom + data
            with open(os.path.join(work, "%d.TXT" % len(files)), "wb") as f:
                f.write(data)
            files.append(data)
            kana.append(KANA.search(text) is not None)
        said = decide_all(build, work, len(files))
        print("%s: %d files" % (name, len(files)))
        print("  %-22s %7s %9s %9s %9s" % ("size", "files", "right", "refused", "wrong"))
        rows = [(low, high, label, True) for low, high, label in CLASSES]
        rows += [(low, high, label + ", no kana", False) for low, high, label in CLASSES]
        for low, high, label, with_kana in rows:
            picked = [(d, s) for d, s, k in zip(files, said, kana)
                      if low <= len(d) <= high and k == with_kana]
            if not picked:
                continue
            ascii_only = [max(d) < 0x80 for d, _ in picked]
            good = sum(1 for (d, s), a in zip(picked, ascii_only) if s == right or (a and s == ""))
            refused = sum(1 for _, s in picked if s == "refused")
            wrong = len(picked) - good - refused
            n = len(picked)
            print("  %-22s %7d %8.2f%% %8.2f%% %8.2f%%" %
                  (label, n, 100.0 * good / n, 100.0 * refused / n, 100.0 * wrong / n))
            shown = 0
            for (d, s) in picked:
                if s != right and s != "refused" and not (max(d) < 0x80 and s == "") and shown < 3:
                    print("    wrong: %r said %r" % (d[:40], s))
                    shown += 1
        if keep is None:
            shutil.rmtree(work)


def timed(command, cwd):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def speed(build, size):
    zivra = os.path.join(build, "zivra")
    work = tempfile.mkdtemp(prefix="zivra-enc-speed-")
    try:
        sjis = os.path.join(work, "SOURCE.SJS")
        subprocess.run([sys.executable, GENERATOR, "--size", str(size), "--seed", "1", "--out",
                        sjis], check=True)
        text = open(sjis, "rb").read().decode("cp932", errors="ignore")
        print("speed, %d bytes of the generator's text; median of 9 interleaved runs (min-max)"
              % size)
        for name, target, bom, _ in ENCODINGS[:3]:
            data = iconv(text, target)
            path = os.path.join(work, "T.TXT")
            with open(path, "wb") as f:
                f.write(data)
            checks = {"": [], "-j1": []}
            for _ in range(9):
                for j in checks:
                    command = [zivra, "-k1", "-n3"] + ([j] if j else []) + ["T.TXT"]
                    checks[j].append(timed(command, work))
            base = statistics.median(checks[""])
            with_j = statistics.median(checks["-j1"])
            print("  %-9s check run: %.3f s, with -j1 %.3f s (%.3f-%.3f): the decision %.3f s, "
                  "%.0f MB/s" % (name, base, with_j, min(checks["-j1"]), max(checks["-j1"]),
                                 with_j - base, len(data) / max(with_j - base, 1e-9) / 1e6))
            rewrites = {"-jS": [], "-j1": []}
            if name != "Shift-JIS":
                rewrites = {"-jE" if name == "EUC-JP" else "-jU": [], "-j1": []}
            for _ in range(9):
                for j in rewrites:
                    copy = os.path.join(work, "C.TXT")
                    with open(copy, "wb") as f:
                        f.write(data)
                    rewrites[j].append(timed([zivra, "-m1", "-n3", j, "C.TXT"], work))
            names = list(rewrites)
            fixed = statistics.median(rewrites[names[0]])
            decided = statistics.median(rewrites["-j1"])
            print("  %-9s rewrite in place: %s %.3f s, -j1 %.3f s: deciding is %.1f %% of the run"
                  % (name, names[0], fixed, decided, 100.0 * (decided - fixed) / decided))
    finally:
        shutil.rmtree(work)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--real", action="append", default=[])
    ap.add_argument("--generated", type=int, default=200)
    ap.add_argument("--speed", type=int, default=0)
    ap.add_argument("--keep", default=None, help="leave the files made in this directory")
    args = ap.parse_args()
    texts = []
    for folder in args.real:
        texts += real_texts(folder)
    texts += generated_texts(args.generated)
    whole = list(texts)
    for size in (6, 12, 24, 64, 256, 1024):
        for text in whole:
            texts += pieces(text, size)[:3]
    print("%d texts (%d whole, the rest pieces)" % (len(texts), len(whole)))
    measure(args.build, texts, args.keep)
    if args.speed:
        speed(args.build, args.speed)


if __name__ == "__main__":
    main()
