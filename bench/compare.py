#!/usr/bin/env python3
"""Cleaning speed side by side: Pruneva against its peers on identical trees.

Generates five collections of zip archives (deterministic, cached in the work folder),
then for each runs, on fresh copies of the same pristine tree, interleaved over several
rounds with the order rotated each round:

  pruneva     the built program, unattended (PROGRAM TREE), purge list in its folder
  zip-d       Info-ZIP "zip -d" once per archive from a serial shell loop
  7z          "7z d" once per archive from a serial shell loop
  zip-d-all   "zip -d" once per archive on every core (xargs -P)
  floor       bench_floor: read every central directory, copy every archive that
              changes beside itself through a 1 MiB buffer and rename it over, the
              least work any cleaner does
  floor-kernel  the same with the copy in the kernel (copy_file_range) and the names
              exchanged (renameat2) instead of a rename over, which on ext4 would start
              the new file's write-out at once: what the floor costs done cheapest

and checks that every readable archive holds the same member names after Pruneva as
after "zip -d" (and that both equal what the purge list asks for). It prints the medians
and ratios as a table, and the same table in Markdown for the README.

Copy time is not timed. Exit status: 0 when every check passed and every Pruneva run
exited with 0; 3 when member names differ; 4 when a Pruneva run failed or crashed.

Usage: bench/compare.py [--quick] [--rounds N] [--trees 1,4] [--tools ...] [BUILD_DIR]
"""

import argparse
import json
import os
import random
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import time
import zipfile
from concurrent.futures import ProcessPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Bump when the generator changes, so that cached trees are made again.
GENERATOR_VERSION = 2
SEED = 20261221
PATTERNS = ["*.nfo", "bbs.txt", "*thumbs.db"]


class Shape:
    def __init__(self, number, archives, members, member_bytes, label, kinds):
        self.number = number
        self.archives = archives
        self.members = members
        self.member_bytes = member_bytes
        self.label = label
        # Weights of the member contents: words (compressible text), random (stored, as
        # Info-ZIP stores what does not shrink), mixed (half of each), sparse (records in
        # mostly empty pages, as in disk images and raw bitmaps: shrinks very well).
        self.kinds = kinds

    @property
    def key(self):
        return f"tree{self.number}-{self.archives}x{self.members}x{self.member_bytes}-v{GENERATOR_VERSION}"


SMALL_KINDS = {"words": 50, "random": 25, "mixed": 25, "sparse": 0}
SHAPES = [
    Shape(1, 500, 10, 4000, "500 × 10 × 4000", SMALL_KINDS),
    Shape(2, 2000, 20, 4000, "2000 × 20 × 4000", SMALL_KINDS),
    Shape(3, 8000, 10, 2000, "8000 × 10 × 2000", SMALL_KINDS),
    Shape(4, 200, 1000, 500, "200 × 1000 × 500", SMALL_KINDS),
    # 100 members of 3 MB each before compression; about one in seven is incompressible,
    # so an archive is about 40 MB and most of its bytes do not shrink.
    Shape(5, 20, 100, 3_000_000, "20 × 100 × 3 MB (40 MB archives)", {"words": 0, "random": 14, "mixed": 0, "sparse": 86}),
]
# Trees of many small archives, where the serial zip -d loop is the yardstick of ten.
MANY_SMALL = {1, 2, 3}

TOOLS = ["pruneva", "zip-d", "7z", "zip-d-all", "floor", "floor-kernel"]
TOOL_TITLES = {
    "pruneva": "Pruneva",
    "zip-d": "`zip -d` loop",
    "7z": "7z loop",
    "zip-d-all": "`zip -d` on all cores",
    "floor": "floor",
    "floor-kernel": "floor, in-kernel copy",
}

FOLDERS = ["", "Games", "Games/Arcade", "Utilities", "Utilities/Disk Tools", "Text", "Demos/1994", "Pictures"]
FOLDER_CLUTTER = ["descript.ion", "FILES.BBS", "readme.nfo"]
ARCHIVE_STEMS = ["game", "util", "DEMO", "Util Pack ", "text", "pic_set_", "mod"]
MEMBER_FOLDERS = ["", "", "", "data/", "docs/", "gfx/", "sound/", "src/", "Data/Levels/", "café/"]
EXTENSIONS = [".txt", ".dat", ".exe", ".doc", ".pcx", ".mod", ".c", ".h", ".ini", ".bmp", ".wav", ".TXT", ".EXE"]
WORDS_RNG = random.Random(SEED)
WORDS = ["".join(WORDS_RNG.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(WORDS_RNG.randint(2, 9)))
         for _ in range(400)]


# ---------------------------------------------------------------------------------------
# The purge list's match: whole name, folder part included, case ignored; * any run,
# ? one character, # one digit, [list] and [!list].

def pattern_regex(pattern):
    out = []
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == "*":
            out.append(".*")
        elif c == "?":
            out.append(".")
        elif c == "#":
            out.append("[0-9]")
        elif c == "[":
            close = pattern.find("]", i + 1)
            if close < 0:
                return None
            body = pattern[i + 1:close]
            negated = body.startswith("!")
            if negated:
                body = body[1:]
            out.append("[" + ("^" if negated else "") + body.replace("\\", "\\\\") + "]" if body else "")
            i = close
        else:
            out.append(re.escape(c))
        i += 1
    return re.compile("".join(out), re.DOTALL)


PATTERN_REGEXES = [r for r in (pattern_regex(p.lower()) for p in PATTERNS) if r]


def purged(name):
    lower = name.lower()
    return any(r.fullmatch(lower) for r in PATTERN_REGEXES)


def zip_patterns(patterns):
    """Info-ZIP compares archive names case-sensitively on Linux (its -ic is accepted and
    ignored there), and its wildcards already cross "/", so each letter becomes a set of
    both cases to give the purge list's match."""
    out = []
    for p in patterns:
        s = ""
        for c in p:
            if c.isalpha():
                s += f"[{c.lower()}{c.upper()}]"
            elif c == "#":
                s += "[0-9]"
            elif c == "[":
                s += "[[]"
            else:
                s += c
        out.append(s)
    return out


def sevenzip_patterns(patterns):
    """7z matches names case-insensitively with -ssc-. A bare name matches the top level
    only, as the purge list does; a pattern that starts with "*" and names no folder must
    match at every depth, which its recursive include (-ir!) does."""
    out = []
    for p in patterns:
        out.append(f"-ir!{p}" if p.startswith("*") and "/" not in p else p)
    return out


# ---------------------------------------------------------------------------------------
# Trees

def text_bytes(rng, size):
    words = []
    length = 0
    while length < size:
        w = rng.choice(WORDS)
        words.append(w)
        length += len(w) + 1
        if rng.random() < 0.08:
            words.append("\r\n")
    return " ".join(words).encode()[:size]


def member_data(rng, kind, size):
    if kind == "words":
        return text_bytes(rng, size)
    if kind == "random":
        return rng.randbytes(size)
    if kind == "mixed":
        half = size // 2
        return text_bytes(rng, half) + rng.randbytes(size - half)
    page = 4096
    pages = []
    for _ in range(size // page + 1):
        pages.append(rng.randbytes(64) + bytes(page - 64))
    return b"".join(pages)[:size]


def archive_members(rng, shape):
    """(name, kind, size) of one archive's members: purge-list matches in a good share of
    archives, in several letter cases and folders, near-misses that must stay, and a fill
    of ordinary names."""
    special = []
    if rng.random() < 0.6:
        special.append((rng.choice(["GROUP.NFO", "release.nfo", "Scene.Nfo", "docs/crew.nfo"]), "words",
                        rng.randint(1000, 8000)))
    if rng.random() < 0.35:
        special.append((rng.choice(["bbs.txt", "BBS.TXT"]), "words", rng.randint(300, 3000)))
    if rng.random() < 0.25:
        special.append((rng.choice(["Thumbs.db", "pics/Thumbs.db", "gfx/thumbs.db"]), "random",
                        rng.randint(5000, 40000)))
    if rng.random() < 0.15:
        special.append((rng.choice(["extras/bbs.txt", "nfo_reader.txt", "thumbs.db.txt", "bbs.txt.bak"]), "words",
                        rng.randint(300, 3000)))
    if rng.random() < 0.7:
        special.append(("file_id.diz", "words", rng.randint(200, 500)))
    if shape.members >= 100:
        # Big archives of pictures: a thumbnail cache in some of their folders.
        for f in rng.sample(range(40), rng.randint(0, 8)):
            special.append((f"album{f:02d}/Thumbs.db", "random", rng.randint(5000, 20000)))
    special = special[: max(0, shape.members - 2)]
    taken = {n.lower() for n, _, _ in special}
    kinds = [k for k, w in shape.kinds.items() for _ in range(w)]
    fill = []
    while len(special) + len(fill) < shape.members:
        folder = rng.choice(MEMBER_FOLDERS)
        if shape.members >= 100:
            folder = f"album{rng.randrange(40):02d}/"
        stem = rng.choice(WORDS) + (str(rng.randrange(1000)) if rng.random() < 0.5 else "")
        if rng.random() < 0.2:
            stem = stem.upper()
        name = folder + stem + rng.choice(EXTENSIONS)
        if name.lower() in taken or purged(name):
            continue
        taken.add(name.lower())
        size = max(1, int(shape.member_bytes * rng.uniform(0.5, 1.5)))
        fill.append((name, rng.choice(kinds), size))
    members = special + fill
    rng.shuffle(members)
    return members


def write_archive(job):
    shape_number, index, path = job
    shape = next(s for s in SHAPES if s.number == shape_number)
    rng = random.Random(f"{SEED}-{shape.key}-{index}")
    with zipfile.ZipFile(path, "w") as archive:
        for name, kind, size in archive_members(rng, shape):
            info = zipfile.ZipInfo(name, date_time=(1990 + rng.randrange(30), rng.randint(1, 12), rng.randint(1, 28),
                                                     rng.randrange(24), rng.randrange(60), 2 * rng.randrange(30)))
            info.compress_type = zipfile.ZIP_STORED if kind == "random" else zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, member_data(rng, kind, size))
    return path


def generate(shape, work, jobs):
    final = os.path.join(work, shape.key)
    if os.path.isfile(os.path.join(work, shape.key + ".done")):
        return final
    partial = final + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    shutil.rmtree(final, ignore_errors=True)
    rng = random.Random(f"{SEED}-{shape.key}-layout")
    for folder in FOLDERS:
        os.makedirs(os.path.join(partial, folder), exist_ok=True)
        for clutter in FOLDER_CLUTTER:
            with open(os.path.join(partial, folder, clutter), "w") as f:
                f.write("not an archive\r\n")
    todo = []
    for i in range(shape.archives):
        folder = FOLDERS[rng.randrange(len(FOLDERS))]
        suffix = ".ZIP" if rng.random() < 0.05 else ".zip"
        name = f"{rng.choice(ARCHIVE_STEMS)}{i:05d}{suffix}"
        todo.append((shape.number, i, os.path.join(partial, folder, name)))
    print(f"  generating {shape.label} in {final} ...", flush=True)
    started = time.perf_counter()
    with ProcessPoolExecutor(max_workers=jobs) as pool:
        for _ in pool.map(write_archive, todo, chunksize=max(1, len(todo) // (jobs * 8))):
            pass
    os.rename(partial, final)
    with open(os.path.join(work, shape.key + ".done"), "w") as f:
        json.dump({"archives": shape.archives, "seconds": round(time.perf_counter() - started, 1)}, f)
    return final


def archives_below(tree):
    out = []
    for folder, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        out.extend(os.path.relpath(os.path.join(folder, f), tree) for f in files
                   if f.lower().endswith(".zip") and not f.startswith("."))
    return sorted(out)


def raw_name(info):
    return info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def read_names(tree, relpaths):
    """Per archive: ("ok", sorted raw names), ("bad", None) when renamed to .bad,
    ("missing", None) or ("unreadable", error)."""
    out = {}
    for rel in relpaths:
        path = os.path.join(tree, rel)
        if not os.path.exists(path):
            out[rel] = ("bad", None) if os.path.exists(path + ".bad") else ("missing", None)
            continue
        try:
            with zipfile.ZipFile(path) as archive:
                out[rel] = ("ok", sorted(raw_name(i) for i in archive.infolist()))
        except (zipfile.BadZipFile, OSError, ValueError) as e:
            out[rel] = ("unreadable", str(e))
    return out


def stray_files(tree, relpaths):
    """Files other than the archives and the folder clutter: leftovers of a rewrite."""
    expected = set(relpaths)
    expected.update(os.path.join(f, c) for f in FOLDERS for c in FOLDER_CLUTTER)
    out = []
    for folder, _, files in os.walk(tree):
        for f in files:
            rel = os.path.normpath(os.path.relpath(os.path.join(folder, f), tree))
            if rel not in expected and not (rel.endswith(".bad") and rel[:-4] in expected):
                out.append(rel)
    return sorted(out)


def compare_names(left, right, relpaths):
    """Differences between two name snapshots; archives unreadable in both are skipped."""
    differences = []
    for rel in relpaths:
        a, b = left[rel], right[rel]
        if a[0] != "ok" and b[0] != "ok":
            continue
        if a[0] != b[0]:
            differences.append(f"{rel}: {a[0]} against {b[0]}")
        elif a[1] != b[1]:
            only_a = sorted(set(a[1]) - set(b[1]))
            only_b = sorted(set(b[1]) - set(a[1]))
            show = lambda names: ", ".join(n.decode("utf-8", "replace") for n in names[:5]) or "-"
            differences.append(f"{rel}: only in the first: {show(only_a)}; only in the second: {show(only_b)}")
    return differences


def expected_names(pristine):
    out = {}
    for rel, (state, names) in pristine.items():
        out[rel] = (state, sorted(n for n in names if not purged(n.decode("utf-8", "replace")))) if state == "ok" \
            else (state, names)
    return out


# ---------------------------------------------------------------------------------------
# Runs

class Runner:
    def __init__(self, build, work):
        self.build = build
        self.work = work
        self.program = os.path.join(work, "program")
        self.time = "/usr/bin/time" if os.path.exists("/usr/bin/time") else None
        self.jobs = os.cpu_count() or 1
        self.install_program()

    def install_program(self):
        """A program folder of its own: the executable, the program's own files and the
        purge list, so the build folder's purge.txt and Errors.txt stay untouched."""
        shutil.rmtree(self.program, ignore_errors=True)
        os.makedirs(self.program)
        shutil.copy2(os.path.join(self.build, "pruneva"), self.program)
        for name in os.listdir(os.path.join(ROOT, "assets")):
            source = os.path.join(self.build, name)
            if os.path.isfile(source):
                shutil.copy2(source, self.program)
        with open(os.path.join(self.program, "purge.txt"), "w", newline="") as f:
            f.write("".join(p + "\r\n" for p in PATTERNS))

    def command(self, tool, tree):
        zp = zip_patterns(PATTERNS)
        if tool == "pruneva":
            exe = os.path.join(self.program, "pruneva")
            if self.time:
                return [self.time, "-f", "%M", "-o", os.path.join(self.work, "time.txt"), exe, tree]
            return [exe, tree]
        if tool == "zip-d":
            script = ('t=$1; shift; find "$t" -iname "*.zip" | while IFS= read -r f; do '
                      'zip -q -d "$f" "$@" </dev/null; done')
            return ["bash", "-c", script, "bash", tree] + zp
        if tool == "zip-d-all":
            script = ('t=$1; shift; find "$t" -iname "*.zip" -print0 | '
                      f'xargs -0 -P{self.jobs} -I{{}} zip -q -d {{}} "$@"')
            return ["bash", "-c", script, "bash", tree] + zp
        if tool == "7z":
            script = ('t=$1; shift; find "$t" -iname "*.zip" | while IFS= read -r f; do '
                      '7z d -bd -y -ssc- "$f" "$@" </dev/null >/dev/null; done')
            return ["bash", "-c", script, "bash", tree] + sevenzip_patterns(PATTERNS)
        if tool == "floor":
            return [os.path.join(self.build, "bench", "bench_floor"), tree] + PATTERNS
        if tool == "floor-kernel":
            return [os.path.join(self.build, "bench", "bench_floor"), "--copy", "range", "--replace", "exchange",
                    tree] + PATTERNS
        raise ValueError(tool)

    def run(self, tool, tree, timeout):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
        timefile = os.path.join(self.work, "time.txt")
        if os.path.exists(timefile):
            os.remove(timefile)
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        started = time.perf_counter()
        # A session of its own, so that a run past its time ends with every process it started.
        process = subprocess.Popen(self.command(tool, tree), cwd=self.work, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return {"seconds": timeout, "cpu": None, "status": "timeout", "peak_kb": None, "out": "", "errors": []}
        seconds = time.perf_counter() - started
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - usage.ru_utime) + (after.ru_stime - usage.ru_stime)
        code = process.returncode
        status = "0" if code == 0 else (f"signal {-code}" if code < 0 else f"exit {code}")
        stdout, stderr = out.decode(errors="replace"), err.decode(errors="replace")
        peak = None
        if tool == "pruneva" and os.path.exists(timefile):
            lines = open(timefile).read().splitlines()
            for line in lines:
                m = re.match(r"Command terminated by signal (\d+)", line)
                if m:
                    status = f"signal {m.group(1)}"
                m = re.match(r"Command exited with non-zero status (\d+)", line)
                if m:
                    status = f"exit {m.group(1)}"
            if lines and lines[-1].strip().isdigit():
                peak = int(lines[-1])
        if tool in ("zip-d", "zip-d-all"):
            # zip's 12 is "nothing to do", the answer for an archive without a match.
            errors = [l for l in stderr.splitlines() if l.strip() and "Nothing to do!" not in l]
            # The loop's status is its last zip's; xargs answers 123 when any zip gave 12.
            if (tool, status) in (("zip-d", "exit 12"), ("zip-d-all", "exit 123")):
                status = "0"
        else:
            errors = [l for l in stderr.splitlines() if l.strip()]
        return {"seconds": seconds, "cpu": cpu, "status": status, "peak_kb": peak, "out": stdout.strip(),
                "errors": errors}


def fresh_copy(pristine, target):
    if os.path.exists(target):
        subprocess.run(["rm", "-rf", target], check=True)
    subprocess.run(["cp", "-a", pristine, target], check=True)
    # Write the copy out now, so that no run pays for the one before.
    os.sync()


def fmt_seconds(s):
    if s is None:
        return "-"
    if s < 10:
        return f"{s:.2f} s"
    if s < 100:
        return f"{s:.1f} s"
    return f"{s:.0f} s"


def fmt_ratio(a, b):
    if a is None or b is None or b <= 0:
        return "-"
    r = a / b
    return f"{r:.2f} ×" if r < 10 else f"{r:.1f} ×"


def tally(statuses):
    counts = {}
    for s in statuses:
        counts[s] = counts.get(s, 0) + 1
    return ", ".join(f"{s} ×{n}" for s, n in sorted(counts.items()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"),
                        help="build folder holding pruneva and bench/bench_floor (default: build)")
    parser.add_argument("--quick", action="store_true", help="3 rounds on trees 1 and 4 only")
    parser.add_argument("--rounds", type=int, help="rounds per tree (default 5, quick 3)")
    parser.add_argument("--trees", help="comma-separated tree numbers 1-5 (default all)")
    parser.add_argument("--tools", help="comma-separated subset of " + ",".join(TOOLS))
    parser.add_argument("--work", default=os.environ.get("PRUNEVA_BENCH_WORK", "/tmp/pruneva-bench"),
                        help="work folder for the cached trees and the copies (default /tmp/pruneva-bench)")
    parser.add_argument("--timeout", type=float, default=900, help="seconds one run may take")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1), help="processes generating trees")
    parser.add_argument("--no-listing", action="store_true", help="skip the listing of a 50,000-member archive")
    parser.add_argument("--generate-only", action="store_true", help="make the trees and stop")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    trees = [int(t) for t in args.trees.split(",")] if args.trees else ([1, 4] if args.quick else [1, 2, 3, 4, 5])
    rounds = args.rounds or (3 if args.quick else 5)
    tools = args.tools.split(",") if args.tools else list(TOOLS)
    unknown = [t for t in tools if t not in TOOLS]
    if unknown or any(t not in range(1, 6) for t in trees):
        parser.error(f"unknown tool or tree: {unknown or trees}")
    for needed in [os.path.join(build, "pruneva")] + ([os.path.join(build, "bench", "bench_floor")]
                                                        if {"floor", "floor-kernel"} & set(tools) else []):
        if not os.access(needed, os.X_OK):
            sys.exit(f"compare.py: {needed} is missing; build first "
                     f"(cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build)")
    os.makedirs(args.work, exist_ok=True)
    work = os.path.abspath(args.work)
    if args.generate_only:
        for number in trees:
            print(generate(next(s for s in SHAPES if s.number == number), work, args.jobs))
        return 0
    install_missing(tools)
    runner = Runner(build, work)

    print(f"Pruneva {build}/pruneva, {rounds} round(s), {runner.jobs} cores, purge list {' '.join(PATTERNS)}")
    results = []
    failed_checks = False
    failed_runs = False
    for number in trees:
        shape = next(s for s in SHAPES if s.number == number)
        pristine = generate(shape, work, args.jobs)
        relpaths = archives_below(pristine)
        before = read_names(pristine, relpaths)
        wanted = expected_names(before)
        copy = os.path.join(work, "copy")
        times = {t: [] for t in tools}
        cpus = {t: [] for t in tools}
        statuses = {t: [] for t in tools}
        peaks = []
        notes = []
        reference = None
        pending = []
        print(f"\n{shape.label}: {len(relpaths)} archives", flush=True)
        for r in range(rounds):
            order = tools[r % len(tools):] + tools[:r % len(tools)]
            for tool in order:
                fresh_copy(pristine, copy)
                result = runner.run(tool, copy, args.timeout)
                times[tool].append(result["seconds"])
                if result["cpu"] is not None:
                    cpus[tool].append(result["cpu"])
                statuses[tool].append(result["status"])
                if result["peak_kb"] is not None:
                    peaks.append(result["peak_kb"])
                extra = f", {result['out']}" if tool == "pruneva" and result["out"] else ""
                print(f"  round {r + 1} {tool:12s} {fmt_seconds(result['seconds']):>8s}  {result['status']}{extra}",
                      flush=True)
                if result["errors"]:
                    note = f"{tool}: {len(result['errors'])} error line(s), first: {result['errors'][0]}"
                    if note not in notes:
                        notes.append(note)
                if result["status"] != "0" and tool != "pruneva":
                    notes.append(f"{tool} round {r + 1}: {result['status']}")
                if tool == "pruneva" and result["status"] != "0":
                    failed_runs = True
                # Names are compared on every Pruneva run and on the first of the others.
                if tool == "pruneva" or r == 0:
                    after = read_names(copy, relpaths)
                    strays = stray_files(copy, relpaths)
                    if strays:
                        notes.append(f"{tool} round {r + 1}: {len(strays)} stray file(s), e.g. {strays[0]}")
                    if tool == "zip-d":
                        reference = after
                        wrong = compare_names(wanted, after, relpaths)
                        if wrong:
                            failed_checks = True
                            notes.append(f"zip -d differs from the purge list in {len(wrong)} archive(s), "
                                         f"e.g. {wrong[0]}")
                    elif tool == "pruneva":
                        pending.append((r, after))
                    elif tool in ("7z", "zip-d-all"):
                        wrong = compare_names(wanted, after, relpaths)
                        if wrong:
                            notes.append(f"{tool} differs from the purge list in {len(wrong)} archive(s), "
                                         f"e.g. {wrong[0]}")
                    elif tool in ("floor", "floor-kernel"):
                        wrong = compare_names(before, after, relpaths)
                        if wrong:
                            notes.append(f"{tool} changed member names in {len(wrong)} archive(s)")
        # Pruneva's results against zip -d's, once zip -d has run.
        for r, after in pending:
            against = reference if reference is not None else wanted
            title = "zip -d" if reference is not None else "the purge list"
            wrong = compare_names(after, against, relpaths)
            if wrong:
                failed_checks = True
                message = (f"Pruneva round {r + 1}: member names differ from {title} in {len(wrong)} of "
                           f"{len(relpaths)} archive(s), e.g. {wrong[0]}")
                notes.append("MISMATCH: " + message)
        for n in notes:
            print(f"  note: {n}", flush=True)
        results.append({
            "tree": shape.label, "number": number, "archives": len(relpaths),
            "median": {t: statistics.median(v) for t, v in times.items() if v},
            "runs": times, "status": statuses,
            "cpu_median": {t: statistics.median(v) for t, v in cpus.items() if v},
            "peak_mb": (statistics.median(peaks) / 1024, max(peaks) / 1024) if peaks else None,
            "notes": notes,
        })
        subprocess.run(["rm", "-rf", copy], check=True)

    print_tables(results, tools, rounds, runner.jobs)
    listing = None if args.no_listing else measure_listing(build, work, 1 if args.quick else 3)
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump({"build": build, "rounds": rounds, "results": results, "listing": listing}, f, indent=1)
    sys.stdout.flush()
    if failed_checks:
        print("\nFAILED: member names after Pruneva differ from zip -d's (see the notes above).", file=sys.stderr)
        return 3
    if failed_runs:
        print("\nFAILED: a Pruneva run did not exit with 0 (see the exit column).", file=sys.stderr)
        return 4
    return 0


def goal(result):
    m = result["median"]
    p = m.get("pruneva")
    missed = []
    if p is None:
        return "-"
    if "zip-d-all" in m and not p < m["zip-d-all"]:
        missed.append("all cores")
    if result["number"] in MANY_SMALL and "zip-d" in m and p > 0.1 * m["zip-d"]:
        missed.append("0.1 × loop")
    if "floor" in m and p > 1.5 * m["floor"]:
        missed.append("1.5 × floor")
    if any(s != "0" for s in result["status"].get("pruneva", [])):
        missed.append("exit")
    return "met" if not missed else "missed: " + ", ".join(missed)


def print_tables(results, tools, rounds, jobs):
    header = ["tree (archives × members × bytes)"] + [TOOL_TITLES[t] for t in tools]
    ratios = [("zip-d", "Pruneva / loop"), ("zip-d-all", "Pruneva / all cores"), ("floor", "Pruneva / floor"),
              ("floor-kernel", "Pruneva / in-kernel floor")]
    ratios = [(t, title) for t, title in ratios if t in tools and "pruneva" in tools]
    header += [title for _, title in ratios]
    if "pruneva" in tools:
        header += ["Pruneva peak memory", "Pruneva exit", "goal"]
    rows = []
    for r in results:
        m = r["median"]
        row = [r["tree"]] + [fmt_seconds(m.get(t)) for t in tools]
        if "pruneva" in tools and any(s != "0" for s in r["status"]["pruneva"]):
            row[1 + tools.index("pruneva")] += " ✗"
        row += [fmt_ratio(m.get("pruneva"), m.get(t)) for t, _ in ratios]
        if "pruneva" in tools:
            peak = r["peak_mb"]
            row.append(f"{peak[0]:.0f} MB (max {peak[1]:.0f})" if peak else "-")
            row.append(tally(r["status"]["pruneva"]))
            row.append(goal(r))
        rows.append(row)
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(header)]
    print(f"\nMedians of {rounds} interleaved round(s) on fresh copies, {jobs} cores:\n")
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    for row in rows:
        print("  ".join(c.ljust(w) for c, w in zip(row, widths)))
    print("\nProcessor time (user + system, all processes of the run), medians:\n")
    cpu_header = ["tree"] + [TOOL_TITLES[t] for t in tools]
    cpu_rows = [[r["tree"]] + [fmt_seconds(r["cpu_median"].get(t)) for t in tools] for r in results]
    cpu_widths = [max(len(h), *(len(row[i]) for row in cpu_rows)) for i, h in enumerate(cpu_header)]
    print("  ".join(h.ljust(w) for h, w in zip(cpu_header, cpu_widths)))
    for row in cpu_rows:
        print("  ".join(c.ljust(w) for c, w in zip(row, cpu_widths)))
    print("\nMarkdown:\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")


def measure_listing(build, work, repeats):
    """bench_listing on an archive of 50,000 members: the window's listing into List1, up to
    its paint, against zipinfo -1 on the same archive as a whole process."""
    exe = os.path.join(build, "bench", "bench_listing")
    if not os.access(exe, os.X_OK):
        return None
    rows = []
    for _ in range(repeats):
        done = subprocess.run([exe, "--members", "50000"], cwd=work, capture_output=True, timeout=600,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        for line in done.stdout.decode(errors="replace").splitlines():
            numbers = re.findall(r"(-?[0-9.]+) ms", line)
            if line.split() and line.split()[0] == "50000" and len(numbers) == 4:
                rows.append([float(n) for n in numbers])
    if not rows:
        print("\nListing 50,000 members: bench_listing gave no result", flush=True)
        return None
    alone, window, painted, zipinfo = (statistics.median(col) for col in zip(*rows))
    if zipinfo <= 0:
        print(f"\nListing 50,000 members: into List1 {window:.0f} ms, painted {painted:.0f} ms; zipinfo -1 did not run")
        return {"alone_ms": alone, "window_ms": window, "painted_ms": painted, "zipinfo_ms": None}
    print(f"\nListing 50,000 members (median of {len(rows)}): into List1 {window:.0f} ms, painted {painted:.0f} ms, "
          f"the component alone {alone:.0f} ms; zipinfo -1 {zipinfo:.0f} ms "
          f"({'met' if painted <= zipinfo else 'missed'}: painted / zipinfo {painted / zipinfo:.2f} ×)", flush=True)
    return {"alone_ms": alone, "window_ms": window, "painted_ms": painted, "zipinfo_ms": zipinfo}


def install_missing(tools):
    """Installs the peers that are missing, as the project's set-up does."""
    wanted = {"zip": "zip", "zipinfo": "unzip"}
    if "7z" in tools:
        wanted["7z"] = "p7zip-full"
    if "pruneva" in tools:
        wanted["/usr/bin/time"] = "time"
    missing = sorted({pkg for exe, pkg in wanted.items() if not (os.path.exists(exe) if exe.startswith("/")
                                                                   else shutil.which(exe))})
    if not missing:
        return
    print(f"Installing: {' '.join(missing)}", flush=True)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq"] + missing, check=True, env=env)


if __name__ == "__main__":
    sys.exit(main())
