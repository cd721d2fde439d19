#!/usr/bin/python3
"""card_schema_test.py SCHEMA SOURCE - the card file's JSON Schema says
what the project's own card files are: each one validates (the ones in
examples/cards and any under tests/), and each bad file below does not,
so a schema that took anything would fail too."""
import glob
import json
import os
import sys

import jsonschema


def strict_load(path):
    def refuse(name):
        raise ValueError(f"{name} is not JSON")
    with open(path, encoding="utf-8") as f:
        return json.load(f, parse_constant=refuse)


# Each refused by the simulator's reader too (tests/sim/card_file_test.cpp).
BAD = {
    "unknown top-level key": {"cards": [], "card": []},
    "misspelt card key": {"cards": [{"name": "a", "uid": "01", "respone": "9000"}]},
    "card without uid": {"cards": [{"name": "a"}]},
    "name of two words": {"cards": [{"name": "a b", "uid": "01"}]},
    "odd digits in uid": {"cards": [{"name": "a", "uid": "01F"}]},
    "uid of 17 bytes": {"cards": [{"name": "a", "uid": "00" * 17}]},
    "star not last": {"cards": [{"name": "a", "uid": "01",
                                 "apdu": {"rules": [{"command": "00A4*04", "response": "9000"}]}}]},
    "rule without response": {"cards": [{"name": "a", "uid": "01", "apdu": {"rules": [{"command": "00"}]}}]},
    "unknown card type": {"cards": [{"name": "a", "uid": "01", "type": "typeC"}]},
    "short key": {"cards": [{"name": "a", "uid": "01", "mifare": {"sectors": {"1": {"keyA": "A0A1"}}}}]},
    "block of 15 bytes": {"cards": [{"name": "a", "uid": "01", "mifare": {"blocks": {"4": "00" * 15}}}]},
    "value out of range": {"cards": [{"name": "a", "uid": "01", "mifare": {"blocks": {"4": {"value": 2**31}}}}]},
    "register key not a number": {"reader": {"registers": {"r1": 1}}},
    "register of 256": {"reader": {"registers": {"1": 256}}},
    "fractional amplitude": {"reader": {"amplitude": {"idle": 1.5}}},
}


def main():
    schema_path, source = sys.argv[1], sys.argv[2]
    schema = strict_load(schema_path)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = 0

    files = sorted(glob.glob(os.path.join(source, "examples", "cards", "*.json")))
    for path in sorted(glob.glob(os.path.join(source, "tests", "**", "*.json"), recursive=True)):
        if "cards" in strict_load(path):
            files.append(path)
    if not files:
        print("card_schema_test: no card files found")
        return 1
    for path in files:
        errors = sorted(validator.iter_errors(strict_load(path)), key=lambda e: list(e.path))
        for e in errors:
            print(f"FAIL {path}: {'/'.join(map(str, e.path))}: {e.message}")
        failures += len(errors)
        if not errors:
            print(f"ok   {os.path.relpath(path, source)} validates")

    for name, document in BAD.items():
        if validator.is_valid(document):
            print(f"FAIL the schema takes a bad file: {name}")
            failures += 1
    print(f"card_schema_test: {len(files)} card files, {len(BAD)} bad files, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
