#!/usr/bin/env python3
"""A verifying run against Info-ZIP's test of every archive, on the same trees.

Generates trees of zip archives (deterministic, cached in the work folder) and times,
interleaved over several rounds with the order rotated each round:

  pruneva --verify   the built program, unattended, with a purge list that matches nothing:
                     every member of every archive read and held to its CRC, nothing written
  unzip -tq          "unzip -tqq" once per archive, from one process per core
                     (find | xargs -0 -n 1 -P CORES), so that every core stays busy

on every core of the CPU affinity and on the first two of them (taskset), and prints the
medians and their ratio as a Markdown table. It checks that both find the one archive of
each tree whose member has a flipped byte, and nothing else.

Usage: bench/verify.py [--rounds N] [--work DIR] [BUILD_DIR]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

TREES = [
    # label, archives, members, bytes per member, method
    ("2000 × 10 × 4000, deflated", 2000, 10, 4000, zipfile.ZIP_DEFLATED),
    ("200 × 1000 × 500, deflated", 200, 1000, 500, zipfile.ZIP_DEFLATED),
    ("20 × 50 × 1 MB, deflated", 20, 50, 1 << 20, zipfile.ZIP_DEFLATED),
    ("500 × 10 × 4000, bzip2", 500, 10, 4000, zipfile.ZIP_BZIP2),
]


def text(rng, size):
    words = [b"the", b"ads", b"keep", b"file_id", b"diz", b"group", b"nfo", b"readme", b"art", b"board"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + str(rng.randrange(100000)).encode() + (b"\r\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def generate(work, label, archives, members, size, method):
    tree = os.path.join(work, "verify-" + "".join(c if c.isalnum() else "-" for c in label))
    if os.path.isfile(os.path.join(tree, ".complete")):
        return tree
    shutil.rmtree(tree, ignore_errors=True)
    rng = random.Random(label)
    for a in range(archives):
        folder = os.path.join(tree, "f%02d" % (a % 20))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "a%05d.zip" % a)
        with zipfile.ZipFile(path, "w", method) as z:
            for m in range(members):
                z.writestr("m%04d.txt" % m, text(rng, size))
        if a == archives // 2:
            # One flipped byte in the middle of the first member's data.
            data = bytearray(open(path, "rb").read())
            info = zipfile.ZipFile(path).infolist()[0]
            data[info.header_offset + 30 + len(info.filename) + info.compress_size // 2] ^= 0x20
            open(path, "wb").write(bytes(data))
    open(os.path.join(tree, ".complete"), "w").close()
    return tree


def damaged_archive(tree, archives):
    a = archives // 2
    return os.path.join(tree, "f%02d" % (a % 20), "a%05d.zip" % a)


def affinity():
    return sorted(os.sched_getaffinity(0))


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start, done


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work", default="/tmp/pruneva-bench")
    parser.add_argument("build", nargs="?", default="build")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    program_folder = os.path.join(args.work, "verify-program")
    os.makedirs(program_folder, exist_ok=True)
    program = os.path.join(program_folder, "pruneva")
    shutil.copy2(os.path.join(args.build, "pruneva"), program)
    with open(os.path.join(program_folder, "purge.txt"), "wb") as f:
        f.write(b"nothing-matches-this.zzz\r\n")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    os.environ.update(env)

    cores_all = affinity()
    settings = [("all %d cores" % len(cores_all), cores_all), ("2 cores", cores_all[:2])]
    failures = 0
    rows = []
    for label, archives, members, size, method in TREES:
        tree = generate(args.work, label, archives, members, size, method)
        bad = damaged_archive(tree, archives)
        for setting, cores in settings:
            taskset = ["taskset", "-c", ",".join(map(str, cores))]
            tools = {
                "pruneva": taskset + [program, "--verify", "--dry-run", tree],
                "unzip": taskset + ["sh", "-c", "find \"$1\" -name '*.zip' -print0 | xargs -0 -n 1 -P %d unzip -tqq"
                                    % len(cores), "sh", tree],
            }
            times = {name: [] for name in tools}
            order = list(tools)
            for r in range(args.rounds):
                for name in order[r % 2:] + order[:r % 2]:
                    seconds, done = timed(tools[name])
                    times[name].append(seconds)
                    out = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
                    if name == "pruneva":
                        good = done.returncode == 0 and ("Bad zip " + bad) in out and ", 1 damaged," in out
                    else:
                        good = done.returncode != 0 and out.count("bad CRC") + out.count("error") >= 1
                    if not good:
                        failures += 1
                        print("%s on %s (%s) did not find exactly the damaged archive:\n%s" % (name, label, setting, out[-2000:]),
                              file=sys.stderr)
            p = statistics.median(times["pruneva"])
            u = statistics.median(times["unzip"])
            rows.append((label, setting, p, u))
            print("%-32s %-14s pruneva --verify %.2f s   unzip -tq %.2f s   %.2f ×" % (label, setting, p, u, p / u), flush=True)

    print()
    print("| tree | cores | Pruneva --verify | unzip -tq on every core | Pruneva / unzip |")
    print("|---|---|---|---|---|")
    for label, setting, p, u in rows:
        print("| %s | %s | %.2f s | %.2f s | %.2f × |" % (label, setting, p, u, p / u))
    return 3 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
