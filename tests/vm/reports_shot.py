#!/usr/bin/env python3
"""The real main window after the real start-up inside an emulated machine,
with a PIIX master disk chosen: the details tab as start-up leaves it and the
S.M.A.R.T. tab after one press of its button, drawn off screen by
vm_reports_shot and brought back as PNGs (the details tab twice: as the pane
is left, scrolled to its end, and scrolled back to its head).

    python3 tests/vm/reports_shot.py [--shot BUILD/tests/vm/vm_reports_shot] [--out-dir DIR]
                                     [--nvme]

With --nvme the chosen drive is an NVMe disk: its Identify details and its
health log with the verdict, written as vm_nvme_*.png.

Prints both panes and checks them: the details name the declared disk, the
SMART table has rows, the work controls are on again, and both pictures
have the window's size and are not blank. Exit status: 0 pass, 1 fail, 77
when the bench cannot run here or the program is not built.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402
import shot_lib  # noqa: E402

DISK = bench.Disk("ata", "ide-master", 64 * bench.MiB, model="OXWELL PIIX MASTER DISK",
                  serial="PIIXM-0001", firmware="PM1.0")
NVME_DISK = bench.Disk("ata", "nvme", 128 * bench.MiB, serial="NVMES-0001")
# Courier New's metric twin for the report panes.
MONO_FONTS = [Path("/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf")]
WINDOW = (768, 499)


def default_shot() -> Path:
    return shot_lib.default_shot("OXWELL_REPORTS_SHOT", "vm_reports_shot")


def check(text: str, pngs: dict[str, bytes], nvme: bool = False) -> list[str]:
    problems = []
    panes: dict[str, list[str]] = {"details": [], "smart": []}
    images, buttons = {}, None
    for line in text.splitlines():
        tag, *cells = line.split("\t")
        if tag in panes:
            panes[tag].append(cells[0] if cells else "")
        elif tag == "image":
            images[cells[0]] = cells[1:]
        elif tag == "buttons":
            buttons = cells
    d = panes["details"]
    wants = ((f"Серийный номер: {NVME_DISK.serial}", "ТЕМПЕРАТУРНЫЕ ПОРОГИ:") if nvme else
             (f"Модель: {DISK.model}", f"Ревизия прошивки: {DISK.firmware}",
              f"Серийный номер: {DISK.serial}", "SMART поддерживается"))
    for want in wants:
        if want not in d:
            problems.append(f"details pane lacks {want!r}")
    s = panes["smart"]
    if nvme:
        if not any(l.startswith("Общая оценка состояния: ИСПРАВЕН") for l in s):
            problems.append(f"health pane has no verdict: {s}")
    elif "-" * 88 not in s or len(s) < 10:
        problems.append(f"SMART pane has no table: {s}")
    if buttons != ["1", "1"]:
        problems.append(f"work controls after the report: {buttons}")
    for name, png in pngs.items():
        problems += shot_lib.picture_problems(png, WINDOW, images.get(name), f"{name}: ")
    return problems


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--shot", type=Path, default=default_shot(),
                    help="vm_reports_shot to run (default $OXWELL_REPORTS_SHOT or the release build)")
    ap.add_argument("--out-dir", type=Path, default=Path("/tmp"))
    ap.add_argument("--nvme", action="store_true", help="choose an NVMe disk")
    args = ap.parse_args()
    disk = NVME_DISK if args.nvme else DISK
    bench.exit_on_sigterm()
    ran = shot_lib.run_shot(
        args.shot, "OXWELL_REPORTS_SHOT", [disk],
        {"shot": 'vm_reports_shot "$DISK_ata" /tmp/details.png /tmp/smart.png'
                 ' /tmp/details_top.png',
         "details_png": "cat /tmp/details.png", "smart_png": "cat /tmp/smart.png",
         "details_top_png": "cat /tmp/details_top.png"}, MONO_FONTS, 90)
    if isinstance(ran, int):
        return ran
    res, shot = ran
    pngs = {}
    args.out_dir.mkdir(parents=True, exist_ok=True)
    for name in ("details", "details_top", "smart"):
        png = res.steps[f"{name}_png"].out if f"{name}_png" in res.steps else b""
        out = args.out_dir / (f"vm_nvme_{name}.png" if args.nvme else f"vm_{name}.png")
        out.write_bytes(png)
        pngs[name] = png
        print(f"# {out}: {len(png)} bytes")
    print(f"# guest ran {res.seconds:.1f} s")
    problems = ([f"exit status {shot.rc}"] if shot.rc else []) + check(shot.stdout, pngs, args.nvme)
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
