"""What the off-screen window shots share: the files the guest needs to draw
a Qt window, running a shot program inside the bench, and the checks on the
pictures it brings back."""

from __future__ import annotations

import os
import struct
import zlib
from pathlib import Path

import bench

QT_PLUGIN = Path("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so")
# Fontconfig's setup and the faces the window asks for: Carlito stands in for
# Calibri, DejaVu Sans is the fallback; both have Cyrillic.
FONTS = [Path("/etc/fonts"),
         Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
         Path("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")]
OPTIONAL_FONTS = [Path("/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf"),
                  Path("/usr/share/fonts/truetype/crosextra/Carlito-Bold.ttf")]


def default_shot(env: str, name: str) -> Path:
    """The shot program named by $env, else the release build's."""
    if env in os.environ:
        return Path(os.environ[env])
    return bench.REPO / "build" / "release" / "tests" / "vm" / name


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


def picture_problems(png: bytes, window: tuple[int, int], reported, label: str = "") -> list[str]:
    """What is wrong with a window picture: not the window's size (nor the
    size the program reported, as [width, height] text), blank, unreadable."""
    problems = []
    try:
        width, height, pixels = png_pixels(png)
        if (width, height) != window or reported != [str(width), str(height)]:
            problems.append(f"{label}picture {width}x{height}, window {reported}, "
                            f"expected {window}")
        # Anti-aliased text alone gives dozens of shades; a blank or
        # text-less window has a handful.
        if len(set(pixels)) < 32:
            problems.append(f"{label}picture has only {len(set(pixels))} colours")
    except (ValueError, TypeError, struct.error, zlib.error) as e:
        problems.append(f"{label}picture unreadable: {e}")
    return problems


def run_shot(shot: Path, env: str, disks: list, steps: dict[str, str], fonts: list[Path],
             shot_timeout: float):
    """Runs the shot program's steps in a guest with the drawing files and
    prints what the program printed. Returns (bench result, shot step), or
    an exit status: bench.SKIP when the bench cannot run here or the program
    is not built, 1 when it did not run."""
    try:
        bench.check_host(need_cli=False)
        if not shot.is_file():
            if env in os.environ:
                print(f"FAIL: {env}={shot} does not exist")
                return 1
            raise bench.Unavailable(f"{shot} not built")
        files = [QT_PLUGIN] + FONTS + [f for f in OPTIONAL_FONTS + fonts if f.is_file()]
        res = bench.run(disks, steps, extra_binaries=[shot], extra_files=files, memory_mb=768,
                        timeout=float(os.environ.get("OXWELL_VM_TIMEOUT", "180")),
                        step_timeouts={"shot": shot_timeout})
    except bench.Unavailable as e:
        print(f"SKIP: {e}")
        return bench.SKIP
    step = res.steps.get("shot")
    if step is None:
        print(f"the guest did not run the program; console tail:\n{res.console_tail()}")
        return 1
    print(step.stdout, end="")
    if step.stderr.strip():
        print("# stderr:\n" + step.stderr, end="")
    return res, step
