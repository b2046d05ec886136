#!/usr/bin/env python3
"""Checks documents of package_tool info --json, one a line in FILE, against the schema in
docs/package_tool_info.schema.json, and what a schema cannot say: the files come sorted by the
bytes of their path, the flash image last.

Usage: check_info_json.py SCHEMA FILE. Prints each problem and exits 1 when there is one."""
import json
import sys

import jsonschema


def path_bytes(entry):
    if "path_bytes" in entry:
        return bytes.fromhex(entry["path_bytes"])
    return entry["path"].encode("utf-8")


def order_problems(document):
    files = document.get("files", [])
    images = [i for i, entry in enumerate(files) if entry.get("kind") == "flash_image"]
    problems = []
    if len(images) > 1 or (images and images[0] != len(files) - 1):
        problems.append("the flash image is not the one last entry of files")
    paths = [path_bytes(entry) for entry in files if entry.get("kind") != "flash_image"]
    for before, after in zip(paths, paths[1:]):
        if not before < after:
            problems.append("files are not sorted by path: %r before %r" % (before, after))
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    problems = []
    with open(sys.argv[2], encoding="utf-8") as documents:
        for number, line in enumerate(documents, 1):
            try:
                document = json.loads(line)
            except ValueError as error:
                problems.append("document %d is not JSON: %s" % (number, error))
                continue
            for error in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path)):
                where = "/".join(str(part) for part in error.absolute_path)
                problems.append("document %d, at /%s: %s" % (number, where, error.message))
            problems += ["document %d: %s" % (number, problem) for problem in order_problems(document)]
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
