#!/usr/bin/env python3
"""The real chooser window, filled by the real start-up inside an emulated
machine (PIIX master and slave, AHCI, USB, virtio-blk), drawn off screen by
vm_chooser_shot and brought back as a PNG.

    python3 tests/vm/chooser_shot.py [--shot BUILD/tests/vm/vm_chooser_shot] [--out PNG]

Prints what the window shows and checks it: the rows name the declared disks
on the right buses, the captions and status are there, and the picture has
the chooser's size and is not blank. Exit status: 0 pass, 1 fail, 77 when the
bench cannot run here or the program is not built.
"""

from __future__ import annotations

import argparse
import os
import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402
from test_list import drive_numbers, expected_fw, expected_model  # noqa: E402

MiB = bench.MiB
CASES = [  # (disk, bus the chooser shows)
    (bench.Disk("ide_master", "ide-master", 64 * MiB, model="OXWELL PIIX MASTER",
                serial="PIIX-MASTER-01", firmware="PM1"), "ATA"),
    (bench.Disk("ide_slave", "ide-slave", 48 * MiB, model="OXWELL PIIX SLAVE",
                serial="PIIX-SLAVE-02", firmware="PS2"), "ATA"),
    (bench.Disk("sata", "ahci", 80 * MiB, model="OXWELL AHCI SATA DISK",
                serial="SATA-03", firmware="SA3"), "SATA"),
    (bench.Disk("usb", "usb", 40 * MiB, vendor="OXWELL", model="USB STICK",
                serial="USB-04", firmware="U4"), "USB"),
    (bench.Disk("virtio", "virtio", 36 * MiB, serial="VIRTIO-05"), "VIRTUAL"),
]
CAPTIONS = ["ШИНА", "МОДЕЛЬ", "ПРОШИВКА", "СЕРИЙНЫЙ НОМЕР", "LBA", "ЕМКОСТЬ"]
WINDOW = (767, 356)

QT_PLUGIN = Path("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so")
# Fontconfig's setup and the faces the window asks for: Carlito stands in for
# Calibri, DejaVu Sans is the fallback; both have Cyrillic.
FONTS = [Path("/etc/fonts"),
         Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
         Path("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")]
OPTIONAL_FONTS = [Path("/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf"),
                  Path("/usr/share/fonts/truetype/crosextra/Carlito-Bold.ttf")]


def default_shot() -> Path:
    if "OXWELL_CHOOSER_SHOT" in os.environ:
        return Path(os.environ["OXWELL_CHOOSER_SHOT"])
    return bench.REPO / "build" / "release" / "tests" / "vm" / "vm_chooser_shot"


def png_pixels(data: bytes) -> tuple[int, int, list[bytes]]:
    """Width, height and pixels of an 8-bit, non-interlaced RGB or RGBA PNG
    (what Qt writes for a window grab)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"unexpected PNG format: depth {depth}, colour {colour}, interlace {interlace}")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    pixels: list[bytes] = []
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        pixels += [bytes(line[i:i + 3]) for i in range(0, stride, bpp)]
        prev = line
    return width, height, pixels


def parse_output(text: str) -> dict[str, list[list[str]]]:
    lines: dict[str, list[list[str]]] = {}
    for line in text.splitlines():
        tag, *cells = line.split("\t")
        lines.setdefault(tag, []).append(cells)
    return lines


def check(lines: dict[str, list[list[str]]], png: bytes, nodes: dict[str, str]) -> list[str]:
    """What is wrong with the window's text and picture; empty when nothing."""
    problems = []
    if lines.get("header") != [CAPTIONS]:
        problems.append(f"captions {lines.get('header')}")
    if lines.get("status") != [[f"Найдено дисков: {len(CASES)}"]]:
        problems.append(f"status {lines.get('status')}")
    rows = lines.get("row", [])
    numbers = drive_numbers(nodes) if set(nodes) == {d.id for d, _ in CASES} else {}
    if len(rows) != len(CASES) or not numbers:
        problems.append(f"{len(rows)} rows for {len(CASES)} disks (guest found {sorted(nodes)})")
    else:
        for d, bus in CASES:
            row = rows[numbers[d.id]]
            want = [bus, expected_model(d), expected_fw(d), d.serial, str(d.lba)]
            got = [c if w is not None else None for c, w in zip(row, want)]
            if got != want or len(row) != 6 or not row[5].strip():
                problems.append(f"{d.id}: row {row}, expected {want} and a capacity")
    try:
        width, height, pixels = png_pixels(png)
        if (width, height) != WINDOW or lines.get("image") != [[str(width), str(height)]]:
            problems.append(f"picture {width}x{height}, window {lines.get('image')}, expected {WINDOW}")
        # Anti-aliased text alone gives dozens of shades; a blank or
        # text-less window has a handful.
        if len(set(pixels)) < 32:
            problems.append(f"picture has only {len(set(pixels))} colours")
    except (ValueError, TypeError, struct.error, zlib.error) as e:
        problems.append(f"picture unreadable: {e}")
    return problems


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--shot", type=Path, default=default_shot(),
                    help="vm_chooser_shot to run (default $OXWELL_CHOOSER_SHOT or the release build)")
    ap.add_argument("--out", type=Path, default=Path("/tmp/vm_chooser.png"))
    args = ap.parse_args()
    bench.exit_on_sigterm()
    try:
        bench.check_host(need_cli=False)
        if not args.shot.is_file():
            if "OXWELL_CHOOSER_SHOT" in os.environ:
                print(f"FAIL: OXWELL_CHOOSER_SHOT={args.shot} does not exist")
                return 1
            raise bench.Unavailable(f"{args.shot} not built")
        files = [QT_PLUGIN] + FONTS + [f for f in OPTIONAL_FONTS if f.is_file()]
        res = bench.run([d for d, _ in CASES],
                        {"shot": "vm_chooser_shot /tmp/chooser.png", "png": "cat /tmp/chooser.png"},
                        extra_binaries=[args.shot], extra_files=files, memory_mb=768,
                        timeout=float(os.environ.get("OXWELL_VM_TIMEOUT", "180")),
                        step_timeouts={"shot": 60})
    except bench.Unavailable as e:
        print(f"SKIP: {e}")
        return bench.SKIP
    shot = res.steps.get("shot")
    if shot is None:
        print(f"the guest did not run the program; console tail:\n{res.console_tail()}")
        return 1
    print(shot.stdout, end="")
    if shot.stderr.strip():
        print("# stderr:\n" + shot.stderr, end="")
    png = res.steps["png"].out if "png" in res.steps else b""
    args.out.write_bytes(png)
    print(f"# {args.out}: {len(png)} bytes; guest ran {res.seconds:.1f} s")
    problems = ([f"exit status {shot.rc}"] if shot.rc else []) + check(
        parse_output(shot.stdout), png, res.nodes)
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
