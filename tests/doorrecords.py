#!/usr/bin/env python3
"""Every record of the door is reset by ResetDoorRecords: the check.

A record is a variable that the door's headers declare extern: state that
lives for the whole program and that several files share. The program
starts with ResetDoorRecords and so does every test visit, so a record left
out of it would carry one visit's values into the next. Each record's name
must stand in that function (assigned there, or beside the module's reset
that it calls).

Usage: tests/doorrecords.py [source-dir], or --self-test. Prints each record
that the function does not name and exits 1.
"""
import os
import re
import sys

DOOR_FOLDERS = ["common", "serial", "sharedtext", "door", "doorio", "game", "main"]
RESET_FILE = "main/doorrecords.cpp"
EXTERN = re.compile(r"^extern\s+[\w:<>, ]+?\s+(\w+)\s*;", re.MULTILINE)
BODY = re.compile(r"^void ResetDoorRecords\(\) \{\n(.*?)^\}", re.MULTILINE | re.DOTALL)


def records(root):
    """(header, name) of every record the door's headers declare."""
    for folder in DOOR_FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if name.endswith(".h"):
                header = os.path.join(folder, name)
                with open(os.path.join(root, header), encoding="utf-8") as text:
                    for record in EXTERN.findall(text.read()):
                        yield header, record


def check(root):
    with open(os.path.join(root, RESET_FILE), encoding="utf-8") as text:
        body = BODY.search(text.read())
    if not body:
        return [f"{RESET_FILE}: no ResetDoorRecords() found"]
    named = set(re.findall(r"\w+", body.group(1)))
    return [f"{header}: {record} is not reset by ResetDoorRecords ({RESET_FILE})"
            for header, record in records(root) if record not in named]


def self_test():
    """A tree of two records of which the function resets one."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        for folder in DOOR_FOLDERS:
            os.makedirs(os.path.join(root, folder))
        files = {
            "door/visit.h": "struct A {};\nextern A kept;\nextern CountedString<8> forgotten;\nvoid Use(A& a);\n",
            RESET_FILE: "void ResetDoorRecords() {\n    kept = A{};\n}\n",
        }
        for path, text in files.items():
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        found = check(root)
        if found != [f"door/visit.h: forgotten is not reset by ResetDoorRecords ({RESET_FILE})"]:
            print("a forgotten record was not reported as it should be:", found)
            return 1
    print("the check reports a forgotten record")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("ResetDoorRecords resets every record of the door")
    return 0


if __name__ == "__main__":
    sys.exit(main())
