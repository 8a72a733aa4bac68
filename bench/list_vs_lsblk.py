#!/usr/bin/env python3
"""Benchmark (not a test): `oxwell-cli list` against `lsblk -d` on this machine.

Prints the median wall time of each over many runs, their ratio and, where
strace is installed, the system calls each makes. As root it first attaches
two loop drives over sparse files of its own (detached and removed at the end,
also on failure), so that the list has disks to probe.

    python3 bench/list_vs_lsblk.py [--cli build/release/oxwell-cli] [--runs 50]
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


def attach_loops(folder: str, count: int) -> list[str]:
    nodes = []
    for i in range(count):
        image = os.path.join(folder, f"bench{i}.img")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        out = subprocess.run(["losetup", "--find", "--show", image], capture_output=True,
                             text=True)
        if out.returncode == 0 and out.stdout.startswith("/dev/loop"):
            nodes.append(out.stdout.strip())
    return nodes


def timed(cmd: list[str], env: dict[str, str], runs: int) -> list[float]:
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warm
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return times


def syscalls(cmd: list[str], env: dict[str, str], folder: str) -> str:
    if not shutil.which("strace"):
        return "n/a"
    log = os.path.join(folder, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", log] + cmd, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(log) as f:
        total = [l for l in f if l.rstrip().endswith(" total")]
    m = re.search(r"\s(\d+)\s+(\d+\s+)?total$", total[-1].rstrip()) if total else None
    return m.group(1) if m else "n/a"


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default="build/release/oxwell-cli")
    ap.add_argument("--runs", type=int, default=50)
    ap.add_argument("--loops", type=int, default=2, help="loop drives to attach (root only)")
    args = ap.parse_args()
    if not os.access(args.cli, os.X_OK):
        print(f"{args.cli}: not built", file=sys.stderr)
        return 1
    if not shutil.which("lsblk"):
        print("lsblk is not installed", file=sys.stderr)
        return 1
    folder = tempfile.mkdtemp(prefix="oxwell-bench-")
    loops: list[str] = []
    try:
        if os.geteuid() == 0 and shutil.which("losetup"):
            loops = attach_loops(folder, args.loops)
        env = dict(os.environ, XDG_DATA_HOME=folder, LC_ALL="C.UTF-8")
        cli = [os.path.abspath(args.cli), "--accept-terms", "list"]
        lsblk = ["lsblk", "-d", "-o", "NAME,SIZE,MODEL,SERIAL"]
        listed = subprocess.run(cli, env=env, capture_output=True, text=True).stdout
        print(f"loop drives attached: {len(loops)} {' '.join(loops)}")
        print(f"oxwell-cli lists: {listed.strip().splitlines()[-1] if listed.strip() else '?'}")
        a = timed(cli, env, args.runs)
        b = timed(lsblk, env, args.runs)
        ma, mb = statistics.median(a), statistics.median(b)
        print(f"runs: {args.runs}")
        print(f"oxwell-cli list   median {ma * 1000:8.2f} ms  min {min(a) * 1000:8.2f} ms  "
              f"syscalls {syscalls(cli, env, folder)}")
        print(f"lsblk -d          median {mb * 1000:8.2f} ms  min {min(b) * 1000:8.2f} ms  "
              f"syscalls {syscalls(lsblk, env, folder)}")
        print(f"ratio oxwell-cli / lsblk: {ma / mb:.2f}x")
    finally:
        for node in loops:
            subprocess.run(["losetup", "-d", node], stderr=subprocess.DEVNULL)
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
