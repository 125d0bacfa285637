#!/usr/bin/env python3
"""File benchmarks of ZIVRA against its peers, every contestant in the same run.

Cases (each contestant timed in turn within every round, the order of the
contestants rotated from round to round, standard error to /dev/null):
  inplace   a large realistic Shift-JIS text cleaned in place, against cp of it
  worst     the worst case in place, against cp of it: the same text with a
            blank and a tab added at the end of every line, so that every
            line loses blanks
  clean     its already clean twin (nothing to write), against cat > /dev/null
            and against an mmap + memchr pass over the file (the floor of a
            program that looks at every byte once; built with cc when there
            is one)
  many      N files of 4 KB cut from the text, one wild card, against the
            bytewise sed -i and perl -pi that strip trailing blanks
  tiny      N files of 1 KB, the same contestants (off unless --tiny is given)
  encodings the large text in Shift-JIS and converted with iconv to EUC-JP
            (eucJP-ms) and UTF-8: each cleaned in place as given (-jS, -jE,
            -jU) and checked (-k1), and the Shift-JIS and UTF-8 texts cleaned
            with the encoding decided (-j1); times per input byte against
            Shift-JIS's; only when asked for with --cases
  sync      the large text cleaned in place with ZIVRA_MACHINE item sync=on
            (flushed so that a power loss loses nothing), against cp of it
            followed by fdatasync of the copy (sync --data), and the same
            rewrite without sync=on; only when asked for with --cases
Each case is timed in the memory states --states names (both by default):
  warm  each timed run right after a process that touched and freed as much
        anonymous memory as the run will take (the machine has just freed
        memory: the pages are still backed)
  cold  each timed run after `sync` and a pause of 3 s (on a virtual machine
        freed pages go back to the host within that time, so every fresh page
        faults into it again, as on a machine after a pause)
For each case: median and spread (25th-75th percentile, min-max) of every
contestant, the median and spread of the per-round ratios, the peak memory of
ZIVRA's runs (maximum resident set size) and, for the file sets, the system
calls per file (strace -c -f, when strace is installed).

The text comes from ../shared/bench/gen_corpus.py (realistic Japanese with
CR LF, full-width spaces mid-line and 0x81 0x40 traps; --clean twin) when it
is present (BENCH_GENERATOR names it for a checkout elsewhere), else from a
small generator of this script.

Usage: bench/file_bench.py [--build build] [--runs 20] [--mb 200]
       [--files 10000] [--tiny 0] [--cases inplace,worst,clean,many,tiny,sync]
       [--states warm,cold]
       [--machine ZIVRA_MACHINE] [--dir SCRATCH] [--keep]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The corpus generator beside the project (../shared/bench), or where
# BENCH_GENERATOR says (a checkout elsewhere).
GENERATOR = os.environ.get("BENCH_GENERATOR",
                           os.path.join(HERE, "..", "..", "shared", "bench", "gen_corpus.py"))
SED = ["sed", "-i", r"s/[ \t]*\(\r\?\)$/\1/"]
PERL = ["perl", "-pi", "-e", r"s/[ \t]*(\r?)$/$1/"]


def make_text(path, size, seed, clean):
    """Writes size bytes of Shift-JIS text to path."""
    if os.path.exists(GENERATOR):
        args = [sys.executable, GENERATOR, "--size", str(size), "--seed", str(seed), "--out", path]
        if clean:
            args.append("--clean")
        subprocess.run(args, check=True)
        return "gen_corpus.py"
    # Fallback: kana and kanji lines with CR LF, a third ending in blanks;
    # the clean twin has no empty line, so that nothing in it is cleaned.
    rng = random.Random(seed)
    words = [w.encode("cp932") for w in "日本語 会議 報告 資料 確認 予定 東京 ソフト 表示 十分".split()]
    out = bytearray()
    while len(out) < size:
        line = b" ".join(rng.choice(words) for _ in range(rng.randint(1 if clean else 0, 12)))
        if not clean and rng.random() < 0.3:
            line += rng.choice([b" ", b"\t", b"\x81\x40", b"  \x81\x40"])
        out += line + b"\r\n"
    with open(path, "wb") as f:
        f.write(bytes(out[:size]) if not clean else bytes(out[: out.rfind(b"\n", 0, size) + 1]))
    return "fallback generator"


def make_worst(text_path, path):
    """Writes the text of text_path with a blank and a tab before the line end
    of every line (before its CR where it has one)."""
    with open(text_path, "rb") as f, open(path, "wb") as out:
        for line in f:
            if line.endswith(b"\r\n"):
                out.write(line[:-2] + b" \t\r\n")
            elif line.endswith(b"\n"):
                out.write(line[:-1] + b" \t\n")
            else:
                out.write(line + b" \t")


# The floor of a pass that looks at every byte of a file once: the file
# mapped and searched for a byte that is not there.
FLOOR_SOURCE = r"""
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
int main(int argc, char** argv) {
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  if (st.st_size == 0) return 0;
  const char* p = mmap(0, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return 2;
  return memchr(p, 0, st.st_size) ? 1 : 0;
}
"""


def build_floor(scratch):
    """Builds the mmap + memchr floor in scratch; its path, or None."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        return None
    source = os.path.join(scratch, "floor.c")
    binary = os.path.join(scratch, "floor")
    with open(source, "w") as f:
        f.write(FLOOR_SOURCE)
    if subprocess.run([cc, "-O2", "-o", binary, source]).returncode != 0:
        return None
    return binary


def cut_files(text_path, directory, count, size):
    """Cuts count files of about size bytes (whole lines) from the text."""
    os.makedirs(directory, exist_ok=True)
    with open(text_path, "rb") as f:
        data = f.read()
    position = 0
    for i in range(count):
        end = data.rfind(b"\n", position, position + size)
        if end < 0 or position + size >= len(data):
            position = 0
            end = data.rfind(b"\n", 0, size)
        with open(os.path.join(directory, "F%06d.TXT" % i), "wb") as f:
            f.write(data[position : end + 1])
        position = end + 1


def run(command, cwd, env):
    """Runs command; returns (seconds, exit status)."""
    with open(os.devnull, "rb") as devnull_in, open(os.devnull, "wb") as devnull_out:
        start = time.perf_counter_ns()
        child = subprocess.Popen(command, cwd=cwd, env=env, stdin=devnull_in, stdout=devnull_out,
                                 stderr=devnull_out)
        _, status = os.waitpid(child.pid, 0)
        elapsed = (time.perf_counter_ns() - start) / 1e9
    return elapsed, os.waitstatus_to_exitcode(status)


def peak_kilobytes(prepare, command, cwd, env, scratch):
    """Maximum resident set size of one more run of command, measured by
    /usr/bin/time: a child of this script inherits the script's own high-water
    mark through fork, so its rusage would count the script's memory too."""
    prepare()
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    out = os.path.join(scratch, "peak.txt")
    run(["/usr/bin/time", "-o", out, "-f", "%M"] + command, cwd, env)
    with open(out) as f:
        return int(f.read().split()[-1])


def show_peak(prepare, command, cwd, env, scratch):
    kb = peak_kilobytes(prepare, command, cwd, env, scratch)
    if kb is None:
        print("  peak memory of zivra: not measured (/usr/bin/time is not installed)")
    else:
        print("  peak memory of zivra: %.1f MB" % (kb / 1024))


def spread(values):
    """median, 25th and 75th percentile, min and max."""
    values = sorted(values)
    if len(values) >= 4:
        q = statistics.quantiles(values, n=4)
        low, high = q[0], q[2]
    else:
        low, high = values[0], values[-1]
    return statistics.median(values), low, high, values[0], values[-1]


def show(name, values, unit="s", digits=3):
    m, lo, hi, mn, mx = spread(values)
    f = "%%.%df" % digits
    print(("  %-34s median " + f + " %s  (p25-p75 " + f + "-" + f + ", min-max " + f + "-" + f + ")")
          % (name, m, unit, lo, hi, mn, mx))


# The memory state of the machine before each timed run (see the module's
# comment); set by main from --states and the size of the text.
SETTLE = {"state": "warm", "bytes": 0}


def settle():
    """Puts the machine in the memory state of SETTLE before a timed run."""
    if SETTLE["state"] == "cold":
        subprocess.run(["sync"], check=False)
        time.sleep(3)
    elif SETTLE["bytes"] > 0:
        # Touched page by page and freed when the process ends.
        subprocess.run([sys.executable, "-c",
                        "import sys; b = bytearray(b'\\1') * int(sys.argv[1])",
                        str(SETTLE["bytes"])], check=False)


def bench_case(title, contestants, rounds, env):
    """contestants: list of (name, prepare(), command, cwd). Returns the times."""
    times = {name: [] for name, _, _, _ in contestants}
    failures = {name: 0 for name, _, _, _ in contestants}
    title = "%s, memory %s" % (title, SETTLE["state"])
    for r in range(rounds):
        order = contestants[r % len(contestants):] + contestants[: r % len(contestants)]
        for name, prepare, command, cwd in order:
            prepare()
            settle()
            t, code = run(command, cwd, env)
            times[name].append(t)
            if code not in (0, 3):  # 3: a check found the text would change
                failures[name] += 1
    print("== %s (%d rounds)" % (title, rounds))
    for name, _, _, _ in contestants:
        show(name, times[name])
        if failures[name]:
            print("    %s exited with a code other than 0 in %d rounds" % (name, failures[name]))
    return times


def ratios(times, a, b):
    """Per-round ratios a / b."""
    return [x / y for x, y in zip(times[a], times[b]) if y > 0]


def syscalls_per_file(command, cwd, env, files, scratch):
    """System calls per file of one run under strace -c -f, or None."""
    if not shutil.which("strace"):
        return None
    out = os.path.join(scratch, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", out] + command, cwd=cwd, env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = None
    calls = {}
    with open(out) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[-1] == "total":
                total = int(parts[3]) if parts[3].isdigit() else int(parts[2])
            elif len(parts) >= 5 and parts[3].isdigit():
                calls[parts[-1]] = int(parts[3])
            elif len(parts) >= 4 and parts[2].isdigit() and not parts[3].isdigit():
                calls[parts[-1]] = int(parts[2])
    if total is None:
        return None
    top = sorted(calls.items(), key=lambda kv: -kv[1])[:8]
    return total / files, [(k, v / files) for k, v in top]


def bench_encodings(base, scratch, z, env, rounds):
    """The text in each encoding, cleaned in place and checked, timed per
    input byte against the Shift-JIS text."""
    texts = {"Shift-JIS": base}
    for name, code in (("EUC-JP", "EUCJP-MS"), ("UTF-8", "UTF-8")):
        path = os.path.join(scratch, "enc-%s.txt" % code.lower())
        with open(base, "rb") as src, open(path, "wb") as out:
            subprocess.run(["iconv", "-c", "-f", "CP932", "-t", code], stdin=src, stdout=out,
                           check=True)
        texts[name] = path
    letters = {"Shift-JIS": "-jS", "EUC-JP": "-jE", "UTF-8": "-jU"}
    sizes = {name: os.path.getsize(path) for name, path in texts.items()}
    print("   sizes: %s" % ", ".join("%s %d" % (k, v) for k, v in sizes.items()))
    contestants = []
    for name, path in texts.items():
        work = os.path.join(scratch, "work-%s.txt" % letters[name][2:])

        def fresh(path=path, work=work):
            shutil.copyfile(path, work)

        rel = os.path.basename(work)
        contestants.append(("in place " + name, fresh, z(letters[name], rel), scratch))
        contestants.append(("check " + name, lambda: None, z(letters[name], "-k1",
                                                            os.path.basename(path)), scratch))
        if name != "EUC-JP":
            contestants.append(("in place -j1 " + name, fresh, z("-j1", rel), scratch))
    times = bench_case("encodings, %d MB of Shift-JIS" % (sizes["Shift-JIS"] >> 20), contestants,
                       rounds, env)
    for kind in ("in place", "check"):
        base_times = times["%s Shift-JIS" % kind]
        for name in ("EUC-JP", "UTF-8"):
            per_byte = [(t / sizes[name]) / (b / sizes["Shift-JIS"])
                        for t, b in zip(times["%s %s" % (kind, name)], base_times) if b > 0]
            m, lo, hi, mn, mx = spread(per_byte)
            print("  %s %s / Shift-JIS, per input byte: median %.2f (p25-p75 %.2f-%.2f, "
                  "min-max %.2f-%.2f)" % (kind, name, m, lo, hi, mn, mx))
    for name in ("Shift-JIS", "UTF-8"):
        m, lo, hi, mn, mx = spread(ratios(times, "in place -j1 " + name, "in place " + name))
        print("  in place -j1 / %s given, %s: median %.2f (p25-p75 %.2f-%.2f, min-max %.2f-%.2f)"
              % (letters[name], name, m, lo, hi, mn, mx))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build")
    p.add_argument("--runs", type=int, default=20)
    p.add_argument("--mb", type=int, default=200)
    p.add_argument("--files", type=int, default=10000, help="files of 4 KB in the many case")
    p.add_argument("--tiny", type=int, default=0, help="files of 1 KB in the tiny case (100000 to match the goal)")
    p.add_argument("--cases", default="inplace,worst,clean,many,tiny")
    p.add_argument("--states", default="warm,cold", help="memory states to time each case in")
    p.add_argument("--machine", default="", help="ZIVRA_MACHINE for ZIVRA's runs")
    p.add_argument("--compare", default="",
                   help="a second build directory whose zivra runs beside the first, turn about")
    p.add_argument("--dir", default="")
    p.add_argument("--keep", action="store_true")
    a = p.parse_args()
    cases = set(a.cases.split(","))
    zivra = os.path.abspath(os.path.join(a.build, "zivra"))
    if not os.access(zivra, os.X_OK):
        sys.exit("file_bench: no zivra in %s; build it first" % a.build)
    scratch = a.dir or tempfile.mkdtemp(prefix="zivra-bench-", dir=os.environ.get("TMPDIR", "/tmp"))
    os.makedirs(scratch, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("ZIVRA", "ZIVRA_MACHINE", "TMP", "TEMP")}
    env["LC_ALL"] = "C"
    zenv = dict(env)
    if a.machine:
        zenv["ZIVRA_MACHINE"] = a.machine
    size = a.mb * 1024 * 1024
    base = os.path.join(scratch, "base.txt")
    clean = os.path.join(scratch, "clean.txt")
    source = make_text(base, size, 1, False)
    make_text(clean, size, 1, True)
    worst = os.path.join(scratch, "worst.txt")
    if "worst" in a.cases.split(","):
        make_worst(base, worst)
    floor = build_floor(scratch) if "clean" in a.cases.split(",") else None
    cpus = os.cpu_count()
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    print("== ZIVRA file benchmarks: %s, %d CPUs (%s), text of %d bytes from %s, %s"
          % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), cpus, model, size, source, zivra))
    if a.machine:
        print("   ZIVRA_MACHINE=%s" % a.machine)
    zivra_env = zenv

    def z(*args):
        return [zivra, "-n3"] + list(args)

    other = os.path.abspath(os.path.join(a.compare, "zivra")) if a.compare else ""
    if other and not os.access(other, os.X_OK):
        sys.exit("file_bench: no zivra in %s" % a.compare)
    if other:
        print("   compared with %s (\"zivra B\")" % other)

    def with_other(contestants, prepare, *args):
        """contestants with the second build's run of the same command added."""
        if other:
            contestants.insert(1, ("zivra B", prepare, [other, "-n3"] + list(args), contestants[0][3]))
        return contestants

    def show_other(times):
        if other:
            m, lo, hi, mn, mx = spread(ratios(times, "zivra", "zivra B"))
            print("  ratio zivra / zivra B: median %.2f (p25-p75 %.2f-%.2f, min-max %.2f-%.2f)"
                  % (m, lo, hi, mn, mx))

    # Each case in every memory state asked for: the procedures above read
    # SETTLE when they time.
    states = [st for st in a.states.split(",") if st]
    for st in states:
        if st not in ("warm", "cold"):
            sys.exit("file_bench: unknown memory state %s" % st)
    SETTLE["bytes"] = size + (64 << 20)
    try:
        # The rewrites in place (with and without sync=on) work on a fresh
        # copy of the text; cp's copy goes before each of its runs.
        work = os.path.join(scratch, "work.txt")
        copy = os.path.join(scratch, "copy.txt")

        def fresh():
            shutil.copyfile(base, work)

        def no_copy():
            if os.path.exists(copy):
                os.unlink(copy)

        for state in states:
            SETTLE["state"] = state
            for case, text, label in (("inplace", base, "in place"),
                                      ("worst", worst, "in place, worst case")):
                if case not in cases:
                    continue

                def fresh_text(text=text):
                    shutil.copyfile(text, work)

                # The result is checked once against a run of the same build.
                # Names relative to the scratch directory: a DOS command line
                # takes a leading '/' for an option.
                fresh_text()
                run(z("work.txt"), scratch, zivra_env)
                expected = os.path.join(scratch, "expected.txt")
                os.replace(work, expected)
                times = bench_case("%s, %d MB" % (label, os.path.getsize(text) >> 20),
                                   with_other([("zivra", fresh_text, z("work.txt"), scratch),
                                               ("cp", no_copy, ["cp", text, copy], scratch)],
                                              fresh_text, "work.txt"),
                                   a.runs, zivra_env)
                m, lo, hi, mn, mx = spread(ratios(times, "zivra", "cp"))
                show_other(times)
                print("  ratio zivra / cp: median %.2f (p25-p75 %.2f-%.2f, min-max %.2f-%.2f)" % (m, lo, hi, mn, mx))
                show_peak(fresh_text, z("work.txt"), scratch, zivra_env, scratch)
                with open(work, "rb") as f1, open(expected, "rb") as f2:
                    if f1.read() != f2.read():
                        print("  WARNING: a run's result differs from the first run's")
            if "sync" in cases:
                # The same rewrite without sync=on runs beside them, for what the
                # flushes add.
                sync_machine = ",".join(x for x in (a.machine, "sync=on") if x)
                z_sync = ["env", "ZIVRA_MACHINE=" + sync_machine] + z("work.txt")
                fresh()
                run(z_sync, scratch, zivra_env)
                expected = os.path.join(scratch, "expected.txt")
                os.replace(work, expected)
                cp_sync = ["sh", "-c", 'cp "$1" "$2" && exec sync --data "$2"', "sh", base, copy]
                times = bench_case("in place with sync=on, %d MB" % a.mb,
                                   [("zivra sync=on", fresh, z_sync, scratch),
                                    ("cp + fdatasync", no_copy, cp_sync, scratch),
                                    ("zivra", fresh, z("work.txt"), scratch)],
                                   a.runs, zivra_env)
                m, lo, hi, mn, mx = spread(ratios(times, "zivra sync=on", "cp + fdatasync"))
                print("  ratio zivra sync=on / cp + fdatasync: median %.2f (p25-p75 %.2f-%.2f, min-max %.2f-%.2f)"
                      % (m, lo, hi, mn, mx))
                m, lo, hi, mn, mx = spread(ratios(times, "zivra sync=on", "zivra"))
                print("  ratio zivra sync=on / zivra: median %.2f (p25-p75 %.2f-%.2f, min-max %.2f-%.2f)"
                      % (m, lo, hi, mn, mx))
                fresh()
                run(z_sync, scratch, zivra_env)
                with open(work, "rb") as f1, open(expected, "rb") as f2:
                    if f1.read() != f2.read():
                        print("  WARNING: a run's result differs from the first run's")
            if "encodings" in cases:
                bench_encodings(base, scratch, z, zivra_env, a.runs)
            if "clean" in cases:
                before = os.stat(clean)
                clean_contestants = [("zivra", lambda: None, z("clean.txt"), scratch),
                                     ("cat > /dev/null", lambda: None, ["cat", clean], scratch)]
                if floor:
                    clean_contestants.append(("mmap + memchr", lambda: None, [floor, clean], scratch))
                times = bench_case("already clean, %d MB" % a.mb,
                                   with_other(clean_contestants, lambda: None, "clean.txt"),
                                   a.runs, zivra_env)
                m, lo, hi, mn, mx = spread(ratios(times, "zivra", "cat > /dev/null"))
                show_other(times)
                print("  ratio zivra / cat: median %.2f (p25-p75 %.2f-%.2f, min-max %.2f-%.2f)" % (m, lo, hi, mn, mx))
                if floor:
                    m, lo, hi, mn, mx = spread(ratios(times, "zivra", "mmap + memchr"))
                    print("  ratio zivra / mmap + memchr: median %.2f (p25-p75 %.2f-%.2f, min-max %.2f-%.2f)"
                          % (m, lo, hi, mn, mx))
                # The resident set counts the pages of the file in view, which
                # are the host's file cache, not memory of the run's own.
                show_peak(lambda: None, z("clean.txt"), scratch, zivra_env, scratch)
                after = os.stat(clean)
                if (after.st_mtime_ns, after.st_ino) != (before.st_mtime_ns, before.st_ino):
                    print("  WARNING: the clean file was written")
            for case, count, piece in (("many", a.files, 4096), ("tiny", a.tiny, 1024)):
                if case not in cases or count <= 0:
                    continue
                original = os.path.join(scratch, case + ".orig")
                tree = os.path.join(scratch, case)
                cut_files(base, original, count, piece)
                names = sorted(os.listdir(original))

                def reset():
                    shutil.rmtree(tree, ignore_errors=True)
                    shutil.copytree(original, tree)

                title = "%d files of %d KB, one wild card" % (count, piece // 1024)
                # sed and perl get the names from the shell's glob, as a user types them.
                times = bench_case(title,
                                          with_other([("zivra", reset, z("*.TXT"), tree),
                                                      ("sed -i", reset, ["sh", "-c", "exec \"$@\" *.TXT", "sh"] + SED, tree),
                                                      ("perl -pi", reset, ["sh", "-c", "exec \"$@\" *.TXT", "sh"] + PERL, tree)],
                                                     reset, "*.TXT"),
                                          a.runs, zivra_env)
                show_other(times)
                for peer in ("sed -i", "perl -pi"):
                    m, lo, hi, mn, mx = spread(ratios(times, peer, "zivra"))
                    print("  ratio %s / zivra: median %.2f (p25-p75 %.2f-%.2f, min-max %.2f-%.2f)"
                          % (peer, m, lo, hi, mn, mx))
                show_peak(reset, z("*.TXT"), tree, zivra_env, scratch)
                reset()
                calls = syscalls_per_file(z("*.TXT"), tree, zivra_env, len(names), scratch)
                if calls:
                    total, top = calls
                    print("  system calls per file: %.1f (%s)"
                          % (total, ", ".join("%s %.1f" % (k, v) for k, v in top)))
                shutil.rmtree(original, ignore_errors=True)
                shutil.rmtree(tree, ignore_errors=True)
    finally:
        if not a.keep and not a.dir:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
