#!/usr/bin/env python3
"""NVMe details and health, ATA thresholds and the verdict, in one emulated
machine, against `smartctl -j -a` on the same disks: every NVMe field of
`oxwell-cli details/smart --json` and of the text reports, every ATA
attribute's threshold, type and "when failed" on PIIX and AHCI, and the
verdict turned to failed while the guest runs by raising the NVMe critical
warning through the monitor (qom-set smart_critical_warning).

OXWELL_HEALTH_ARTIFACTS names a folder for the guest's NVMe reports.
Exit status: 0 pass, 1 fail, 77 when the bench cannot run here.
"""

import json
import os
import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402

MiB = bench.MiB
ATA = [bench.Disk("ide", "ide-master", 64 * MiB, model="OXWELL PIIX HEALTH", serial="PIIXH-01",
                  firmware="PH1"),
       bench.Disk("ahci", "ahci", 96 * MiB, model="OXWELL AHCI HEALTH", serial="AHCIH-02",
                  firmware="AH2")]
NVME = bench.Disk("nvme", "nvme", 128 * MiB, serial="NVMEH-03")
DISKS = ATA + [NVME]
CLI = "oxwell-cli --accept-terms"
WARNING = 0x04  # reliability degraded


def guest_steps() -> dict[str, str]:
    steps = {}
    for d in ATA:
        dev = f'"$DISK_{d.id}"'
        steps[f"smartctl_{d.id}"] = f"smartctl -j -a {dev}"
        steps[f"json_{d.id}"] = f"{CLI} smart --json {dev}"
        steps[f"smart_{d.id}"] = f"{CLI} smart {dev}"
    dev = '"$DISK_nvme"'
    steps["smartctl_nvme"] = f"smartctl -j -a {dev}"
    steps["smartctl_text_nvme"] = f"smartctl -a {dev}"
    steps["details_json_nvme"] = f"{CLI} details --json {dev}"
    steps["json_nvme"] = f"{CLI} smart --json {dev}"
    steps["details_nvme"] = f"{CLI} details {dev}"
    steps["smart_nvme"] = f"{CLI} smart {dev}"
    steps["smartctl_after_nvme"] = f"smartctl -j -a {dev}"
    steps["list_json"] = f"{CLI} list --json"
    # The host raises the warning once this step says so; the step waits
    # until the report turns.
    steps["flip"] = (f"bench_event healthy; i=0; while [ $i -lt 90 ]; do "
                     f"{CLI} smart --json {dev} >/tmp/flip.json; "
                     "grep -q '\"overall_health\": \"failed\"' /tmp/flip.json && break; "
                     "sleep 1; i=$((i+1)); done; cat /tmp/flip.json")
    steps["smartctl_flipped"] = f"smartctl -j -a {dev}"
    steps["smart_flipped"] = f"{CLI} smart {dev}"
    return steps


def grouped(v: int) -> str:
    return f"{v:,}" if v >= 10000 else str(v)


class HealthInGuest(unittest.TestCase):
    result: bench.RunResult

    @classmethod
    def setUpClass(cls):
        cli = bench.require_cli()
        bench.check_host(cli)
        timeout = float(os.environ.get("OXWELL_VM_TIMEOUT", "300"))
        with bench.Guest(DISKS, guest_steps(), cli=cli, timeout=timeout,
                         step_timeouts={"flip": 150}) as g:
            g.wait_event("healthy", timeout=timeout)
            g.qmp("qom-set", path=f"/machine/peripheral/{NVME.id}",
                  property="smart_critical_warning", value=WARNING)
            cls.result = g.finish()
        print(f"guest ran {cls.result.seconds:.1f} s", file=sys.stderr)
        out = os.environ.get("OXWELL_HEALTH_ARTIFACTS")
        if out:
            Path(out).mkdir(parents=True, exist_ok=True)
            for name in ("details_nvme", "smart_nvme", "smart_flipped", "details_json_nvme",
                         "json_nvme", "smart_ahci", "smart_ide", "smartctl_text_nvme"):
                if name in cls.result.steps:
                    (Path(out) / f"{name}.txt").write_bytes(cls.result.steps[name].out)

    def step(self, name: str, rc: int | None = 0) -> bench.StepResult:
        return bench.step_of(self, self.result, name, rc)

    def json(self, name: str, rc: int | None = 0) -> dict:
        return json.loads(self.step(name, rc).stdout)

    def lines(self, name: str) -> list[str]:
        return self.step(name).stdout.split("\n")[:-1]

    def test_guest_has_every_disk(self):
        self.assertEqual(self.result.missing, [])

    def test_nvme_listed_on_its_bus(self):
        drives = self.json("list_json")["drives"]
        nvme = [d for d in drives if d["path"] == self.result.nodes[NVME.id]]
        self.assertEqual(len(nvme), 1, drives)
        self.assertEqual(nvme[0]["bus"], "NVME")
        self.assertEqual(nvme[0]["serial"], NVME.serial)

    def test_nvme_identify_against_smartctl(self):
        sc = self.json("smartctl_nvme", rc=None)
        text = self.step("smartctl_text_nvme", rc=None).stdout
        ours = self.json("details_json_nvme")
        self.assertTrue(ours["available"])
        n = ours["nvme"]
        self.assertEqual(n["model"], sc["model_name"])
        self.assertEqual(n["serial"], sc["serial_number"])
        self.assertEqual(n["firmware"], sc["firmware_version"])
        self.assertEqual(n["version"], sc["nvme_version"]["string"])
        self.assertEqual(n["namespaces"], sc["nvme_number_of_namespaces"])
        ns = sc["nvme_namespaces"][0]
        self.assertEqual(n["sectors"], ns["size"]["blocks"])
        self.assertEqual(n["capacity_bytes"], ns["size"]["bytes"])
        self.assertEqual(n["logical_sector_size"], ns["formatted_lba_size"])
        self.assertEqual(n["capacity_bytes"], NVME.size)
        oacs = int(re.search(r"Optional Admin Commands \(0x([0-9a-f]+)\)", text).group(1), 16)
        oncs = int(re.search(r"Optional NVM Commands \(0x([0-9a-f]+)\)", text).group(1), 16)
        f = n["features"]
        self.assertEqual(f["security_send_receive"], bool(oacs & 1))
        self.assertEqual(f["format_nvm"], bool(oacs & 2))
        self.assertEqual(f["deallocate"], bool(oncs & 4))
        self.assertEqual(f["write_zeroes"], bool(oncs & 8))
        warn = re.search(r"Warning\s+Comp\. Temp\. Threshold:\s+(\d+) Celsius", text)
        crit = re.search(r"Critical Comp\. Temp\. Threshold:\s+(\d+) Celsius", text)
        self.assertEqual(n["temperature_warning_celsius"], int(warn.group(1)) if warn else None)
        self.assertEqual(n["temperature_critical_celsius"], int(crit.group(1)) if crit else None)
        # The text report says the same.
        lines = self.lines("details_nvme")
        self.assertIn(f"Модель: {sc['model_name']}", lines)
        self.assertIn(f"Серийный номер: {sc['serial_number']}", lines)
        self.assertIn(f"Версия NVMe: {sc['nvme_version']['string']}", lines)
        self.assertIn(f"Полная емкость устройства: {grouped(ns['size']['bytes'])} байт", lines)
        self.assertIn(f"Размер логического сектора: {ns['formatted_lba_size']} байт", lines)
        if warn:
            self.assertIn(f"Порог предупреждения: {warn.group(1)} °C", lines)

    def test_nvme_health_against_smartctl(self):
        before = self.json("smartctl_nvme", rc=None)["nvme_smart_health_information_log"]
        after = self.json("smartctl_after_nvme", rc=None)["nvme_smart_health_information_log"]
        ours = self.json("json_nvme")
        h = ours["nvme_health"]
        same = {"critical_warning": "critical_warning", "temperature_celsius": "temperature",
                "available_spare": "available_spare",
                "available_spare_threshold": "available_spare_threshold",
                "percentage_used": "percentage_used", "media_errors": "media_errors",
                "error_log_entries": "num_err_log_entries", "power_cycles": "power_cycles",
                "unsafe_shutdowns": "unsafe_shutdowns",
                "warning_temperature_minutes": "warning_temp_time",
                "critical_temperature_minutes": "critical_comp_time"}
        for key, theirs in same.items():
            with self.subTest(field=key):
                self.assertEqual(h[key], before[theirs])
        # Counters that may move between the runs lie between the two readings.
        moving = {"data_units_read": "data_units_read",
                  "data_units_written": "data_units_written",
                  "host_read_commands": "host_reads", "host_write_commands": "host_writes",
                  "controller_busy_minutes": "controller_busy_time",
                  "power_on_hours": "power_on_hours"}
        for key, theirs in moving.items():
            with self.subTest(field=key):
                self.assertLessEqual(before[theirs], h[key])
                self.assertLessEqual(h[key], after[theirs])
        self.assertEqual(ours["overall_health"], "passed")
        lines = self.lines("smart_nvme")
        self.assertIn(f"Температура: {before['temperature']} °C", lines)
        self.assertIn(f"Порог запасной области: {before['available_spare_threshold']}%", lines)
        self.assertIn(f"Циклов включения: {grouped(before['power_cycles'])}", lines)
        self.assertEqual(lines[-1], "Общая оценка состояния: ИСПРАВЕН "
                                    "(критических предупреждений NVMe нет)")

    def test_verdict_turns_failed_mid_run(self):
        flipped = self.json("flip")
        self.assertEqual(flipped["overall_health"], "failed")
        self.assertEqual(flipped["nvme_health"]["critical_warning"] & WARNING, WARNING)
        sc = self.json("smartctl_flipped", rc=None)
        self.assertFalse(sc["smart_status"]["passed"])
        self.assertEqual(flipped["nvme_health"]["critical_warning"],
                         sc["nvme_smart_health_information_log"]["critical_warning"])
        lines = self.lines("smart_flipped")
        self.assertIn("  бит 2, надежность снижена из-за ошибок носителя: ДА", lines)
        self.assertTrue(lines[-1].startswith("Общая оценка состояния: НЕИСПРАВЕН (критическое "
                                             "предупреждение NVMe 0x04"), lines[-1])

    def test_ata_thresholds_and_verdict_against_smartctl(self):
        for d in ATA:
            with self.subTest(disk=d.id):
                sc = self.json(f"smartctl_{d.id}", rc=None)
                ours = self.json(f"json_{d.id}")
                table = sc["ata_smart_attributes"]["table"]
                self.assertGreaterEqual(len(table), 5)
                got = [(a["id"], a["current"], a["worst"], a["threshold"], a["prefailure"],
                        a["when_failed"], a["raw"]) for a in ours["ata_attributes"]]
                want = [(a["id"], a["value"], a["worst"], a["thresh"], a["flags"]["prefailure"],
                         a["when_failed"], a["raw"]["value"]) for a in table]
                self.assertEqual(got, want)
                self.assertEqual(ours["overall_health"],
                                 "passed" if sc["smart_status"]["passed"] else "failed")
                self.assertEqual(ours["overall_health_basis"], "return_status")
                lines = self.lines(f"smart_{d.id}")
                self.assertIn("ПОРОГИ АТРИБУТОВ:", lines)
                for a in table:
                    row = [l for l in lines if re.match(rf"^ {a['id']}\s+\S.*\s{a['thresh']}\s+"
                                                        r"(предотказный|возрастной)", l)]
                    self.assertEqual(len(row), 1, (a["id"], lines))
                self.assertEqual(lines[-1], "Общая оценка состояния: ИСПРАВЕН "
                                            "(SMART RETURN STATUS: пороги не превышены)")


if __name__ == "__main__":
    sys.exit(bench.run_test_script())
