#!/usr/bin/env python3
"""The bench's own promises, which later tests lean on: hot removal over QMP,
blkdebug write errors at a chosen sector, the model guard before writes,
bounded steps and guests, and clean-up. Exit: 0 pass, 1 fail, 77 skip.
"""

import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402

MiB = bench.MiB


class HostSide(unittest.TestCase):
    """No guest needed."""

    def test_impossible_machines_are_refused(self):
        cases = [
            ("slave without master", [bench.Disk("s", "ide-slave", MiB)]),
            ("two masters", [bench.Disk("a", "ide-master", MiB), bench.Disk("b", "ide-master", MiB)]),
            ("same serial twice", [bench.Disk("a", "ahci", MiB, serial="X"),
                                   bench.Disk("b", "virtio", MiB, serial="X")]),
            ("seven AHCI disks", [bench.Disk(f"a{i}", "ahci", MiB) for i in range(7)]),
        ]
        for what, disks in cases:
            with self.subTest(what), self.assertRaises(ValueError):
                bench._build_disk_args(disks, Path("/nonexistent"))

    def test_bad_disk_descriptions_are_refused(self):
        cases = [
            ("4Kn size not a multiple of 4096", dict(id="k", bus="scsi4k", size=65534 * 512)),
            ("ATA model over 40 characters", dict(id="a", bus="ahci", size=MiB, model="M" * 41)),
            ("ATA firmware over 8 characters", dict(id="a", bus="ahci", size=MiB, firmware="F" * 9)),
            ("SCSI product over 16 characters", dict(id="s", bus="scsi", size=MiB, model="P" * 17)),
            ("virtio has no settable model", dict(id="v", bus="virtio", size=MiB, model="X")),
            ("serial with a blank", dict(id="a", bus="ahci", size=MiB, serial="A B")),
            ("write error past the end", dict(id="a", bus="ahci", size=MiB, write_errors=[2048])),
            ("id not usable as a shell name", dict(id="a-b", bus="ahci", size=MiB)),
            ("unknown bus", dict(id="a", bus="sas", size=MiB)),
        ]
        for what, kwargs in cases:
            with self.subTest(what), self.assertRaises(ValueError):
                bench.Disk(**kwargs)

    def test_console_parsing_survives_noise(self):
        import base64
        out = base64.b64encode("Найдено дисков: 1\n".encode()).decode()
        text = "\r\n".join([
            "@@OXW:DISK:a:/dev/sda@@", "@@OXW:MISSING:b@@",
            "@@OXW:BEGIN:one@@", "@@OXW:OUT@@", out[:8],
            "[    4.1] sd 0:0:0:0: [sda] Synchronizing SCSI cache",  # kernel noise mid-block
            out[8:], "@@OXW:ERR@@", "@@OXW:END:one:3@@",
            "@@OXW:BEGIN:two@@", "@@OXW:OUT@@", "aGVsbG8=",  # cut off: no END
        ])
        steps, nodes, missing, _ = bench.parse_console(text)
        self.assertEqual(nodes, {"a": "/dev/sda"})
        self.assertEqual(missing, ["b"])
        self.assertEqual(set(steps), {"one"})
        self.assertEqual((steps["one"].rc, steps["one"].stdout, steps["one"].err),
                         (3, "Найдено дисков: 1\n", b""))

    def test_modules_load_after_their_dependencies(self):
        _, moddir = bench.find_kernel()
        order = [bench._module_name(m) for m in bench.resolve_modules(moddir, bench.MODULES)]
        for later, earlier in (("sd_mod", "scsi_mod"), ("ahci", "libata"), ("ata_piix", "libata"),
                               ("usb_storage", "usbcore"), ("virtio_blk", "virtio_ring")):
            with self.subTest(later):
                self.assertIn(later, order)
                if earlier in order:  # else built into the kernel
                    self.assertLess(order.index(earlier), order.index(later))


GUARDED_MODEL = "OXWELL GUARDED DISK WITH A LONG MODEL NM"  # 40 characters, > 16 in sysfs

DISKS = [
    bench.Disk("stick", "usb", 16 * MiB, vendor="OXWELL", model="PULL ME"),
    bench.Disk("vpull", "virtio", 16 * MiB),
    bench.Disk("werr", "virtio", 16 * MiB, write_errors=[2049]),
    bench.Disk("guarded", "ahci", 16 * MiB, model=GUARDED_MODEL),
]

GONE = 'i=0; while [ -e "/sys/block/${1#/dev/}" ] && [ $i -lt 200 ]; do usleep 100000; i=$((i+1)); done'

STEPS = {
    "guard_wrong_model": 'require_model "$DISK_guarded" "OXWELL GUARDED DISK"; echo reached',
    "guard_undeclared": "require_disk /dev/loop0; echo reached",
    "guard_ok": f'require_model "$DISK_guarded" "{GUARDED_MODEL}" && echo passed',
    # 4096-byte direct writes: block 256 holds sector 2049.
    "write_error": 'require_disk "$DISK_werr" && dd if=/dev/zero of="$DISK_werr" bs=4096 count=1024 oflag=direct',
    "hot_removal": f"""
        gone() {{ {GONE}; [ ! -e "/sys/block/${{1#/dev/}}" ]; }}
        bench_event pull_now
        gone "$DISK_stick" && echo stick gone
        gone "$DISK_vpull" && echo vpull gone
        ls /sys/block""",
    "stuck": "sleep 600",
    "after": "echo still running",
}


class InGuest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with bench.Guest(DISKS, STEPS, timeout=150, step_timeouts={"stuck": 3}) as g:
            g.wait_event("pull_now")
            cls.unplugged = []
            for ident in ("stick", "vpull"):
                g.unplug(ident)
                cls.unplugged.append(ident)
            cls.result = g.finish()

    def step(self, name):
        return self.result.step(name)

    def test_guard_refuses_other_disks_and_models(self):
        for name in ("guard_wrong_model", "guard_undeclared"):
            with self.subTest(name):
                s = self.step(name)
                self.assertEqual(s.rc, 97, s.stderr)
                self.assertNotIn("reached", s.stdout)
                self.assertIn("refusing", s.stderr)
        ok = self.step("guard_ok")
        self.assertEqual((ok.rc, ok.stdout), (0, "passed\n"), ok.stderr)

    def test_write_error_at_the_chosen_sector(self):
        s = self.step("write_error")
        self.assertNotEqual(s.rc, 0)
        self.assertIn("Input/output error", s.stderr)
        self.assertIn("256+0 records out", s.stderr, "the writes before the bad block went through")

    def test_hot_removal_over_qmp(self):
        self.assertEqual(self.unplugged, ["stick", "vpull"], "QEMU confirmed both removals")
        s = self.step("hot_removal")
        self.assertEqual(s.rc, 0, s.stderr)
        self.assertIn("stick gone", s.stdout)
        self.assertIn("vpull gone", s.stdout)
        remaining = s.stdout.split()
        for ident in ("werr", "guarded"):
            self.assertIn(self.result.nodes[ident].removeprefix("/dev/"), remaining)

    def test_stuck_step_is_killed_and_the_run_goes_on(self):
        self.assertEqual(self.step("stuck").rc, 137)  # SIGKILL
        self.assertEqual(self.step("after").stdout, "still running\n")
        self.assertTrue(self.result.completed)


class Deadline(unittest.TestCase):
    def test_hung_guest_is_killed_and_its_images_removed(self):
        g = bench.Guest([bench.Disk("d", "virtio", MiB)], {"hang": "sleep 600"}, timeout=15)
        with g:
            workdir = g.workdir
            self.assertTrue((workdir / "d.img").exists())
            res = g.finish()
        self.assertFalse(res.completed)
        self.assertNotIn("hang", res.steps)
        self.assertIsNotNone(g.proc.returncode, "QEMU still running")
        self.assertLess(res.seconds, 25)
        self.assertFalse(workdir.exists(), "disk images left behind")
        alive = subprocess.run(["ps", "-p", str(g.proc.pid)], capture_output=True)
        self.assertNotEqual(alive.returncode, 0, "QEMU process still exists")


if __name__ == "__main__":
    sys.exit(bench.run_test_script())
