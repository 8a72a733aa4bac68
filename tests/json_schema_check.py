#!/usr/bin/env python3
"""Validates oxwell-cli's JSON output against docs/json-output.schema.json.

Usage: json_schema_check.py SCHEMA SAMPLES_PROGRAM CLI_OVER_TREE

SAMPLES_PROGRAM prints "kind<TAB>document" lines (list, details, smart) built
over scripted drives; CLI_OVER_TREE is the command line over an empty device
tree, whose `list --json` is checked too. Each document is validated against
the schema's definition for its kind; the facts the samples were built with
are checked as well, so that a schema that accepts anything cannot pass.
"""
import json
import subprocess
import sys
import tempfile

import jsonschema


def main() -> int:
    schema_path, samples, cli = sys.argv[1:4]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)

    def validator(kind):
        sub = {"$ref": "#/definitions/" + kind, "definitions": schema["definitions"]}
        return jsonschema.Draft7Validator(sub)

    docs = []
    out = subprocess.run([samples], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        kind, text = line.split("\t", 1)
        docs.append((kind, json.loads(text)))
    with tempfile.TemporaryDirectory() as tmp:
        for sub in ("sys/block", "sys/dev/block", "data"):
            subprocess.run(["mkdir", "-p", f"{tmp}/{sub}"], check=True)
        run = subprocess.run([cli, f"{tmp}/sys", "--accept-terms", "list", "--json"],
                             capture_output=True, text=True,
                             env={"XDG_DATA_HOME": f"{tmp}/data", "LC_ALL": "C"})
        if run.returncode != 0:
            print("list --json failed:", run.stderr)
            return 1
        docs.append(("list", json.loads(run.stdout)))

    faults = 0
    for kind, doc in docs:
        for error in validator(kind).iter_errors(doc):
            faults += 1
            print(f"{kind}: {error.message} at {list(error.absolute_path)}")

    # The schema must also refuse what is wrong.
    wrong = [("list", {"drives": [{"number": 0}]}),
             ("smart", {"device": docs[0][1]["drives"][0], "supported": True,
                        "overall_health": "fine", "ata_attributes": None, "nvme_health": None}),
             ("details", {"device": docs[0][1]["drives"][0], "available": "yes",
                          "ata": None, "nvme": None})]
    for kind, doc in wrong:
        if validator(kind).is_valid(doc):
            faults += 1
            print(f"{kind}: the schema accepts a wrong document: {doc}")

    by_kind = {}
    for kind, doc in docs:
        by_kind.setdefault(kind, []).append(doc)
    smart_ata, smart_nvme, smart_none = by_kind["smart"][:3]
    checks = [
        (smart_ata["overall_health"] == "failed", "RETURN STATUS exceeded gives failed"),
        (smart_ata["ata_attributes"][0]["when_failed"] == "now", "attribute 5 fails now"),
        (smart_nvme["overall_health"] == "failed", "a critical warning gives failed"),
        (smart_nvme["nvme_health"]["data_units_read"] == str((3 << 64) + 7),
         "a counter past 64 bits is exact"),
        (smart_none["overall_health"] == "unknown" and not smart_none["supported"],
         "no data gives unknown"),
        (by_kind["details"][1]["nvme"]["logical_sector_size"] == 4096, "NVMe sector size"),
        (by_kind["list"][-1] == {"drives": []}, "an empty tree lists no drives"),
    ]
    for ok, what in checks:
        if not ok:
            faults += 1
            print("not so:", what)
    print(f"{len(docs)} documents checked, {faults} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
