#!/usr/bin/env python3
"""Cleaning speed side by side: Pruneva against its peers on identical trees.

Generates collections of zip archives (deterministic, cached in the work folder), then
for each runs, on fresh copies of the same pristine tree, interleaved over several rounds
with the order rotated each round:

  pruneva        the built program, unattended (PROGRAM TREE), purge list in its folder,
                 its window on the offscreen platform
  pruneva-window the same with its window shown on an X server (Xvfb, with openbox as
                 window manager), painting as a user would watch it
  zip-d          Info-ZIP "zip -d" once per archive from a serial shell loop
  7z             "7z d" once per archive from a serial shell loop
  zip-d-all      "zip -d" once per archive from one shell loop per core, each loop given
                 up to 64 archives at a time (xargs -n -P), so that every core stays busy
  floor          bench_floor on every core: read every central directory and rewrite each
                 archive that changes from its kept records beside itself, renamed over;
                 the write-out left to the kernel
  floor-each     the same with each new archive flushed (fdatasync) before its rename
  floor-batch    the same with all new archives written, one syncfs, then all renames
  floor-dpkg     the same with each new archive's write-out started when it is closed
                 (sync_file_range), then each flushed (fdatasync) and renamed at the end:
                 a batch that waits for its own files only, where syncfs also waits for
                 whatever else the file system has pending (on a shared machine, others'
                 writes)
  scan           bench_floor --scan on every core: read and match, write nothing; what a
                 tree that needs nothing costs at least

Pruneva flushes each archive it rewrites before it takes the old one's place. The tools
that leave their write-out to the kernel (zip -d, 7z, floor) get a second figure, "+ sync":
their time with a sync of the work folder's file system after them, the durability
Pruneva gives. Cores: those of the CPU affinity, or the first N of them with --cores N,
every tool then bound to them (taskset).

It checks that every readable archive holds the same member names after Pruneva as after
"zip -d" (and that both equal what the purge list asks for). It prints the medians and
ratios as a table, and the same table in Markdown.

Copy time is not timed. Exit status: 0 when every check passed and every Pruneva run
exited with 0; 3 when member names differ; 4 when a Pruneva run failed or crashed.

Usage: bench/compare.py [--quick] [--rounds N] [--trees 1,4] [--tools ...] [--cores N] [BUILD_DIR]
"""

import argparse
import json
import os
import random
import re
import resource
import shlex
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


FOLDERS = ["", "Games", "Games/Arcade", "Utilities", "Utilities/Disk Tools", "Text", "Demos/1994", "Pictures"]


def deep_folders(count):
    """count folders below the root, each placed in one made before it (or in the root):
    a tree some ten levels deep with a few archives per folder."""
    rng = random.Random(f"{SEED}-deep-{count}")
    out = [""]
    for i in range(count):
        parent = rng.choice(out[-200:]) if rng.random() < 0.9 else rng.choice(out)
        out.append(os.path.join(parent, f"{rng.choice(['Disk', 'Set', 'Area ', 'vol'])}{i:04d}"))
    return out


class Shape:
    def __init__(self, number, archives, members, member_bytes, label, kinds, folders=None, variant=""):
        self.number = number
        self.archives = archives
        self.members = members
        self.member_bytes = member_bytes
        self.label = label
        # Weights of the member contents: words (compressible text), random (stored, as
        # Info-ZIP stores what does not shrink), mixed (half of each), sparse (records in
        # mostly empty pages, as in disk images and raw bitmaps: shrinks very well).
        self.kinds = kinds
        # Folders below the tree (relative, "" the tree itself); the archives are spread
        # over them at random.
        self.folders = folders or FOLDERS
        # "": purge-list matches in a good share of the archives; "cleaned": none left, as
        # after a first run; "one-percent": matches in one archive of a hundred only.
        self.variant = variant

    @property
    def key(self):
        variant = f"-{self.variant}" if self.variant else ""
        folders = f"-f{len(self.folders)}" if self.folders is not FOLDERS else ""
        return f"tree{self.number}-{self.archives}x{self.members}x{self.member_bytes}{folders}{variant}-v{GENERATOR_VERSION}"


SMALL_KINDS = {"words": 50, "random": 25, "mixed": 25, "sparse": 0}
SHAPES = [
    Shape(1, 500, 10, 4000, "500 × 10 × 4000", SMALL_KINDS),
    Shape(2, 2000, 20, 4000, "2000 × 20 × 4000", SMALL_KINDS),
    Shape(3, 8000, 10, 2000, "8000 × 10 × 2000", SMALL_KINDS),
    Shape(4, 200, 1000, 500, "200 × 1000 × 500", SMALL_KINDS),
    # 100 members of 3 MB each before compression; about one in seven is incompressible,
    # so an archive is about 40 MB and most of its bytes do not shrink.
    Shape(5, 20, 100, 3_000_000, "20 × 100 × 3 MB (40 MB archives)", {"words": 0, "random": 14, "mixed": 0, "sparse": 86}),
    Shape(6, 4000, 10, 2000, "deep tree: 4000 × 10 × 2000 in 2000 folders", SMALL_KINDS, folders=deep_folders(2000)),
    Shape(7, 8000, 10, 2000, "second run: 8000 × 10 × 2000 cleaned", SMALL_KINDS, variant="cleaned"),
    Shape(8, 8000, 10, 2000, "1 % to change: 8000 × 10 × 2000", SMALL_KINDS, variant="one-percent"),
    # Every archive in the tree's own folder: its rewrites all create and rename in one folder.
    Shape(9, 1000, 10, 4000, "one folder: 1000 × 10 × 4000", SMALL_KINDS, folders=[""]),
]
# Trees where next to nothing is to be done: the yardstick is the scan floor.
SCAN_BOUND = {7, 8}

TOOLS = ["pruneva", "pruneva-window", "zip-d", "7z", "zip-d-all", "floor", "floor-each", "floor-batch", "floor-dpkg",
         "scan"]
# The quick run leaves out the serial 7z loop, minutes on the trees of many archives.
QUICK_TOOLS = [t for t in TOOLS if t != "7z"]
TOOL_TITLES = {
    "pruneva": "Pruneva",
    "pruneva-window": "Pruneva, window on X",
    "zip-d": "`zip -d` loop",
    "7z": "7z loop",
    "zip-d-all": "`zip -d` on all cores",
    "floor": "floor",
    "floor-each": "floor, each flushed",
    "floor-batch": "floor, one flush",
    "floor-dpkg": "floor, dpkg-style flush",
    "scan": "scan floor",
}
# Tools whose writes may still be in the page cache when they end.
UNFLUSHED = {"zip-d", "7z", "zip-d-all", "floor"}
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


def archive_members(rng, shape, changing=True):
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
    if shape.variant == "cleaned" or (shape.variant == "one-percent" and not changing):
        special = [m for m in special if not purged(m[0])]
    elif shape.variant == "one-percent" and not any(purged(m[0]) for m in special):
        special.append(("release.nfo", "words", rng.randint(1000, 8000)))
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
        for name, kind, size in archive_members(rng, shape, index % 100 == 0):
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
    for folder in shape.folders:
        os.makedirs(os.path.join(partial, folder), exist_ok=True)
        for clutter in FOLDER_CLUTTER:
            with open(os.path.join(partial, folder, clutter), "w") as f:
                f.write("not an archive\r\n")
    todo = []
    for i in range(shape.archives):
        folder = shape.folders[rng.randrange(len(shape.folders))]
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


def stray_files(tree, relpaths, folders):
    """Files other than the archives and the folder clutter: leftovers of a rewrite."""
    expected = set(relpaths)
    expected.update(os.path.normpath(os.path.join(f, c)) for f in folders for c in FOLDER_CLUTTER)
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

class PrivateX:
    """An X server of its own (Xvfb) with openbox managing its windows and a session bus, as
    a user's desktop has them, for the runs with the window shown. Without a session bus the
    toolkit's accessibility bridge forks the program to look for a bus launcher at each
    start, which no desktop session makes it do."""

    def __init__(self):
        self.server = None
        self.manager = None
        self.bus = None
        self.bus_address = None
        self.display = None

    def start(self):
        if self.display:
            return self.display
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                        "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        if shutil.which("dbus-daemon"):
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
            self.bus_address = self.bus.stdout.readline().decode().strip() or None
        env = dict(os.environ, **self.environment())
        self.manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        # openbox announces itself on the root window once it manages windows.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True)
            if b"window id" in probe.stdout:
                break
            time.sleep(0.05)
        return self.display

    def environment(self):
        """What a program started on this desktop finds in its environment."""
        env = {"DISPLAY": self.display}
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def stop(self):
        for p in (self.manager, self.bus, self.server):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.display = None
        self.bus_address = None


def affinity_cores(wanted):
    """The CPUs this process may run on, or the first wanted of them."""
    cores = sorted(os.sched_getaffinity(0))
    if wanted:
        if wanted > len(cores):
            sys.exit(f"compare.py: --cores {wanted}, but only {len(cores)} are available")
        cores = cores[:wanted]
    return cores


class Runner:
    def __init__(self, build, work, cores, pinned):
        self.build = build
        self.work = work
        self.program = os.path.join(work, "program")
        self.time = "/usr/bin/time" if os.path.exists("/usr/bin/time") else None
        self.cores = cores
        self.jobs = len(cores)
        # Bound to the chosen cores only when some were chosen: taskset on every core
        # would change nothing.
        self.taskset = ["taskset", "-c", ",".join(str(c) for c in cores)] if pinned else []
        self.x = PrivateX()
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

    def command(self, tool, tree, archives):
        return self.taskset + self.tool_command(tool, tree, archives)

    def tool_command(self, tool, tree, archives):
        zp = zip_patterns(PATTERNS)
        floor = [os.path.join(self.build, "bench", "bench_floor"), "--jobs", str(self.jobs)]
        if tool in ("pruneva", "pruneva-window"):
            exe = os.path.join(self.program, "pruneva")
            if self.time:
                return [self.time, "-f", "%M", "-o", os.path.join(self.work, "time.txt"), exe, tree]
            return [exe, tree]
        if tool == "zip-d":
            script = ('t=$1; shift; find "$t" -iname "*.zip" | while IFS= read -r f; do '
                      'zip -q -d "$f" "$@" </dev/null; done')
            return ["bash", "-c", script, "bash", tree] + zp
        if tool == "zip-d-all":
            # One loop per core, each given its archives in groups (at most 64, fewer on a
            # small tree so that every core gets some); zip's 12 is "nothing to do".
            group = max(1, min(64, -(-archives // self.jobs)))
            loop = ('s=0; for f; do zip -q -d "$f" ' + " ".join(shlex.quote(p) for p in zp)
                    + ' </dev/null || [ $? -eq 12 ] || s=1; done; exit $s')
            script = (f't=$1; find "$t" -iname "*.zip" -print0 | '
                      f'xargs -0 -n{group} -P{self.jobs} bash -c {shlex.quote(loop)} bash')
            return ["bash", "-c", script, "bash", tree]
        if tool == "7z":
            script = ('t=$1; shift; find "$t" -iname "*.zip" | while IFS= read -r f; do '
                      '7z d -bd -y -ssc- "$f" "$@" </dev/null >/dev/null; done')
            return ["bash", "-c", script, "bash", tree] + sevenzip_patterns(PATTERNS)
        if tool == "floor":
            return floor + ["--flush", "none", tree] + PATTERNS
        if tool == "floor-each":
            return floor + ["--flush", "each", tree] + PATTERNS
        if tool == "floor-batch":
            return floor + ["--flush", "batch", tree] + PATTERNS
        if tool == "floor-dpkg":
            return floor + ["--flush", "dpkg", tree] + PATTERNS
        if tool == "scan":
            return floor + ["--scan", tree] + PATTERNS
        raise ValueError(tool)

    def run(self, tool, tree, timeout, archives):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
        if tool == "pruneva-window":
            self.x.start()
            env.update(self.x.environment(), QT_QPA_PLATFORM="xcb")
        timefile = os.path.join(self.work, "time.txt")
        if os.path.exists(timefile):
            os.remove(timefile)
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        started = time.perf_counter()
        # A session of its own, so that a run past its time ends with every process it started.
        process = subprocess.Popen(self.command(tool, tree, archives), cwd=self.work, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return {"seconds": timeout, "cpu": None, "status": "timeout", "peak_kb": None, "out": "", "errors": [],
                    "synced": None}
        seconds = time.perf_counter() - started
        synced = None
        if tool in UNFLUSHED:
            # What is still to be written out, on the file system of the tree only.
            subprocess.run(self.taskset + ["sync", "-f", tree], check=True)
            synced = time.perf_counter() - started
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - usage.ru_utime) + (after.ru_stime - usage.ru_stime)
        code = process.returncode
        status = "0" if code == 0 else (f"signal {-code}" if code < 0 else f"exit {code}")
        stdout, stderr = out.decode(errors="replace"), err.decode(errors="replace")
        peak = None
        if tool in ("pruneva", "pruneva-window") and os.path.exists(timefile):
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
            # The serial loop's status is its last zip's.
            if (tool, status) == ("zip-d", "exit 12"):
                status = "0"
        else:
            errors = [l for l in stderr.splitlines() if l.strip()]
        return {"seconds": seconds, "cpu": cpu, "status": status, "peak_kb": peak, "out": stdout.strip(),
                "errors": errors, "synced": synced}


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
    parser.add_argument("--quick", action="store_true", help="3 rounds, every tree but 2, no 7z loop")
    parser.add_argument("--rounds", type=int, help="rounds per tree (default 5, quick 3)")
    parser.add_argument("--trees", help=f"comma-separated tree numbers 1-{len(SHAPES)} (default all)")
    parser.add_argument("--tools", help="comma-separated subset of " + ",".join(TOOLS))
    parser.add_argument("--cores", type=int, help="run every tool on the first N cores of the affinity (taskset)")
    parser.add_argument("--work", default=os.environ.get("PRUNEVA_BENCH_WORK", "/tmp/pruneva-bench"),
                        help="work folder for the cached trees and the copies (default /tmp/pruneva-bench)")
    parser.add_argument("--timeout", type=float, default=900, help="seconds one run may take")
    parser.add_argument("--jobs", type=int, default=min(8, len(os.sched_getaffinity(0))), help="processes generating trees")
    parser.add_argument("--no-listing", action="store_true", help="skip the listing of a 50,000-member archive")
    parser.add_argument("--generate-only", action="store_true", help="make the trees and stop")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    numbers = [s.number for s in SHAPES]
    trees = [int(t) for t in args.trees.split(",")] if args.trees else \
        ([n for n in numbers if n != 2] if args.quick else numbers)
    rounds = args.rounds or (3 if args.quick else 5)
    tools = args.tools.split(",") if args.tools else list(QUICK_TOOLS if args.quick else TOOLS)
    unknown = [t for t in tools if t not in TOOLS]
    if unknown or any(t not in numbers for t in trees):
        parser.error(f"unknown tool or tree: {unknown or trees}")
    for needed in [os.path.join(build, "pruneva")] + ([os.path.join(build, "bench", "bench_floor")]
                                                        if {"floor", "floor-each", "floor-batch", "floor-dpkg", "scan"}
                                                        & set(tools)
                                                        else []):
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
    runner = Runner(build, work, affinity_cores(args.cores), bool(args.cores))
    try:
        return measure(args, build, work, trees, rounds, tools, runner)
    finally:
        runner.x.stop()


def measure_startup(runner, work, timeout, rounds):
    """Pruneva's run over a folder without archives: its start-up and shutdown."""
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    times = [runner.run("pruneva", empty, timeout, 0)["seconds"] for _ in range(rounds)]
    return statistics.median(times)


def measure(args, build, work, trees, rounds, tools, runner):
    print(f"Pruneva {build}/pruneva, {rounds} round(s), {runner.jobs} cores"
          f"{' (taskset ' + runner.taskset[2] + ')' if runner.taskset else ''}, purge list {' '.join(PATTERNS)}")
    startup = measure_startup(runner, work, args.timeout, rounds) if "pruneva" in tools else None
    if startup is not None:
        print(f"Pruneva over an empty folder (start-up and end): {fmt_seconds(startup)}", flush=True)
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
        synced = {t: [] for t in tools}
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
                result = runner.run(tool, copy, args.timeout, len(relpaths))
                times[tool].append(result["seconds"])
                if result["synced"] is not None:
                    synced[tool].append(result["synced"])
                if result["cpu"] is not None:
                    cpus[tool].append(result["cpu"])
                statuses[tool].append(result["status"])
                if tool == "pruneva" and result["peak_kb"] is not None:
                    peaks.append(result["peak_kb"])
                extra = f", {result['out']}" if tool.startswith("pruneva") and result["out"] else ""
                if result["synced"] is not None:
                    extra += f", + sync {fmt_seconds(result['synced'])}"
                print(f"  round {r + 1} {tool:14s} {fmt_seconds(result['seconds']):>8s}  {result['status']}{extra}",
                      flush=True)
                if result["errors"]:
                    note = f"{tool}: {len(result['errors'])} error line(s), first: {result['errors'][0]}"
                    if note not in notes:
                        notes.append(note)
                if result["status"] != "0" and not tool.startswith("pruneva"):
                    notes.append(f"{tool} round {r + 1}: {result['status']}")
                if tool.startswith("pruneva") and result["status"] != "0":
                    failed_runs = True
                # Names are compared on every Pruneva run and on the first of the others.
                if tool.startswith("pruneva") or r == 0:
                    after = read_names(copy, relpaths)
                    strays = stray_files(copy, relpaths, shape.folders)
                    if strays:
                        notes.append(f"{tool} round {r + 1}: {len(strays)} stray file(s), e.g. {strays[0]}")
                    if tool == "zip-d":
                        reference = after
                        wrong = compare_names(wanted, after, relpaths)
                        if wrong:
                            failed_checks = True
                            notes.append(f"zip -d differs from the purge list in {len(wrong)} archive(s), "
                                         f"e.g. {wrong[0]}")
                    elif tool.startswith("pruneva"):
                        pending.append((r, after, tool))
                    elif tool in ("7z", "zip-d-all"):
                        wrong = compare_names(wanted, after, relpaths)
                        if wrong:
                            notes.append(f"{tool} differs from the purge list in {len(wrong)} archive(s), "
                                         f"e.g. {wrong[0]}")
                    elif tool in ("floor", "floor-each", "floor-batch", "floor-dpkg"):
                        wrong = compare_names(wanted, after, relpaths)
                        if wrong:
                            notes.append(f"{tool} differs from the purge list in {len(wrong)} archive(s), "
                                         f"e.g. {wrong[0]}")
                    elif tool == "scan":
                        wrong = compare_names(before, after, relpaths)
                        if wrong:
                            notes.append(f"{tool} changed member names in {len(wrong)} archive(s)")
        # Pruneva's results against zip -d's, once zip -d has run.
        for r, after, tool in pending:
            against = reference if reference is not None else wanted
            title = "zip -d" if reference is not None else "the purge list"
            wrong = compare_names(after, against, relpaths)
            if wrong:
                failed_checks = True
                message = (f"{TOOL_TITLES[tool]} round {r + 1}: member names differ from {title} in {len(wrong)} of "
                           f"{len(relpaths)} archive(s), e.g. {wrong[0]}")
                notes.append("MISMATCH: " + message)
        for n in notes:
            print(f"  note: {n}", flush=True)
        results.append({
            "tree": shape.label, "number": number, "archives": len(relpaths),
            "median": {t: statistics.median(v) for t, v in times.items() if v},
            "synced": {t: statistics.median(v) for t, v in synced.items() if v},
            "runs": times, "synced_runs": synced, "status": statuses, "startup": startup,
            "cpu_median": {t: statistics.median(v) for t, v in cpus.items() if v},
            "peak_mb": (statistics.median(peaks) / 1024, max(peaks) / 1024) if peaks else None,
            "notes": notes,
        })
        subprocess.run(["rm", "-rf", copy], check=True)

    print_tables(results, tools, rounds, runner.jobs, startup)
    listing = None if args.no_listing else measure_listing(build, work, 1 if args.quick else 3)
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump({"build": build, "rounds": rounds, "cores": runner.cores, "startup": startup, "results": results,
                   "listing": listing}, f, indent=1)
    sys.stdout.flush()
    if failed_checks:
        print("\nFAILED: member names after Pruneva differ from zip -d's (see the notes above).", file=sys.stderr)
        return 3
    if failed_runs:
        print("\nFAILED: a Pruneva run did not exit with 0 (see the exit column).", file=sys.stderr)
        return 4
    return 0


def batch_floor(medians):
    """The faster of the two floors that flush in a batch, syncfs or dpkg-style."""
    found = [medians[t] for t in ("floor-batch", "floor-dpkg") if t in medians]
    return min(found) if found else None


def goal(result):
    """The aims: never slower than the fair peer with its write-out done; a tree that needs
    next to nothing within three times the scan floor, start-up aside; a tree to rewrite
    within 1.2 times the floor that flushes in one batch; the window shown within 1.2 times
    the run without it."""
    m = result["median"]
    p = m.get("pruneva")
    missed = []
    if p is None:
        return "-"
    peer = result["synced"].get("zip-d-all", m.get("zip-d-all"))
    if peer is not None and p > peer:
        missed.append("zip -d on all cores + sync")
    if result["number"] in SCAN_BOUND:
        if "scan" in m and p - (result["startup"] or 0) > 3 * m["scan"]:
            missed.append("3 × scan floor")
    elif batch_floor(m) is not None and p > 1.2 * batch_floor(m):
        missed.append("1.2 × batched-flush floor")
    if "pruneva-window" in m and m["pruneva-window"] > 1.2 * p:
        missed.append("window 1.2 ×")
    if any(s != "0" for t in ("pruneva", "pruneva-window") for s in result["status"].get(t, [])):
        missed.append("exit")
    return "met" if not missed else "missed: " + ", ".join(missed)


def print_tables(results, tools, rounds, jobs, startup):
    header = ["tree"] + [TOOL_TITLES[t] + (" (+ sync)" if t in UNFLUSHED else "") for t in tools]
    ratios = [("zip-d-all", "Pruneva / all cores (+ sync)"), ("batch", "Pruneva / batched-flush floor"),
              ("scan", "Pruneva beyond start-up / scan floor"), ("pruneva-window", "window / unattended")]
    ratios = [(t, title) for t, title in ratios
              if (t in tools or (t == "batch" and {"floor-batch", "floor-dpkg"} & set(tools))) and "pruneva" in tools]
    header += [title for _, title in ratios]
    if "pruneva" in tools:
        header += ["Pruneva peak memory", "Pruneva exit", "goal"]
    rows = []
    for r in results:
        m, synced = r["median"], r["synced"]
        row = [r["tree"]]
        for t in tools:
            cell = fmt_seconds(m.get(t))
            if t in synced:
                cell += f" ({fmt_seconds(synced[t])})"
            if t.startswith("pruneva") and any(s != "0" for s in r["status"].get(t, [])):
                cell += " ✗"
            row.append(cell)
        p = m.get("pruneva")
        for t, _ in ratios:
            if t == "zip-d-all":
                cell = fmt_ratio(p, m.get(t))
                if t in synced:
                    cell += f" ({fmt_ratio(p, synced[t])})"
            elif t == "scan":
                # Only where next to nothing is to be done is the scan the yardstick.
                cell = fmt_ratio(None if p is None else p - (startup or 0), m.get(t)) \
                    if r["number"] in SCAN_BOUND else "-"
            elif t == "pruneva-window":
                cell = fmt_ratio(m.get(t), p)
            elif t == "batch":
                cell = fmt_ratio(p, batch_floor(m))
            else:
                cell = fmt_ratio(p, m.get(t))
            row.append(cell)
        if "pruneva" in tools:
            peak = r["peak_mb"]
            row.append(f"{peak[0]:.0f} MB (max {peak[1]:.0f})" if peak else "-")
            row.append(tally(r["status"]["pruneva"]))
            row.append(goal(r))
        rows.append(row)
    widths = [max(len(h), *(len(row[i]) for row in rows)) for i, h in enumerate(header)]
    print(f"\nMedians of {rounds} interleaved round(s) on fresh copies, {jobs} cores; "
          f"in brackets: with a sync of the file system after the tool"
          + (f"; Pruneva over an empty folder {fmt_seconds(startup)}" if startup is not None else "") + ":\n")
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
            if line.split() and line.split()[0] == "50000" and len(numbers) >= 4:
                rows.append([float(n) for n in numbers[:4]])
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
    if "pruneva-window" in tools:
        wanted.update({"Xvfb": "xvfb", "openbox": "openbox", "xprop": "x11-utils"})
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
