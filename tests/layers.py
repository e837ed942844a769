#!/usr/bin/env python3
"""The folders' layers, and the check that every include keeps to them.

LAYERS is the one place the layering is written down: each folder names the
folders (or single headers) it builds on. A folder may include its own files,
what it names, and whatever those may include in turn; nothing else. The
libraries in CMakeLists.txt link along the same lines.

ONE_WAY names the folders whose files may not include each other in a ring.

Usage: tests/layers.py [source-dir], or --self-test. Prints each include that breaks the
layers as file:line and exits 1; a cycle in LAYERS, a ring of files in a
ONE_WAY folder or a folder with sources that LAYERS does not place fails too.
"""
import os
import re
import sys

LAYERS = {
    # The DOS, BIOS and port I/O the door is written against, and plain
    # helpers (code page 437, replacing a file whole).
    "platform": [],
    # The virtual PC, which implements the platform headers.
    "platform/pc": ["platform"],
    # The real world's side of the PC: terminal, sockets, tty, modem; the
    # settings the door and its hosts share (the board's name).
    "platform/host": ["platform/pc", "common"],
    # Counted strings and the small text and number helpers.
    "common": [],
    "sharedtext": ["common", "platform"],
    "serial": ["common", "platform"],
    "door": ["serial", "sharedtext"],
    "doorio": ["door"],
    "game": ["doorio"],
    # The door's program, and its entry point that builds the machine.
    "main": ["game", "platform/host"],
    # The question tool reads and writes records: the codec, not the game.
    "tools/questions": ["common", "platform", "game/questionrecord.h"],
    "tools/host": ["common", "platform/host"],
    # The league's exchange over FTN mail.
    "tools/league": ["common", "platform/host", "tools/common"],
    # What every tool says alike: its version, counts with their nouns.
    "tools/common": [],
    "tools/questions": ["common", "platform", "game/questionrecord.h", "tools/common"],
    "tools/host": ["common", "platform/host", "tools/common"],
    "tools/watch": ["platform/host", "tools/common"],
    "tests/support": ["main"],
    "tests": ["tests/support", "tools/host", "tools/league", "tools/questions", "tools/watch"],
    "fuzz": ["tests/support", "tools/host", "tools/questions"],
    "bench": ["platform/host", "tools/league"],
}

# Folders whose files include each other one way only (a source and its
# header count as one): what a file there needs from another of the folder
# lives below it, not beside it in a ring.
ONE_WAY = ["door"]

SOURCE_SUFFIXES = (".cpp", ".h")
SKIPPED_DIRS = {".git", "build", "node_modules"}
INCLUDE = re.compile(r'\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def find_cycle(layers):
    """A list of folders that build on each other in a ring, or None."""
    state = {}
    path = []

    def visit(folder):
        state[folder] = "open"
        path.append(folder)
        for below in layers.get(folder, []):
            if below not in layers:
                continue
            if state.get(below) == "open":
                return path[path.index(below):] + [below]
            if below not in state:
                ring = visit(below)
                if ring:
                    return ring
        path.pop()
        state[folder] = "done"
        return None

    for folder in layers:
        if folder not in state:
            ring = visit(folder)
            if ring:
                return ring
    return None


def reachable(layers, folder):
    """The folders and headers a folder may include: its own and everything below."""
    allowed = {folder}
    todo = [folder]
    while todo:
        for below in layers.get(todo.pop(), []):
            if below not in allowed:
                allowed.add(below)
                todo.append(below)
    return allowed


def sources(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(top, name), root)


def resolve(root, source, included, quoted):
    """The included file's path from the root, or None when it is not in the tree.
    A quoted name is looked up beside the source too."""
    candidates = [included] + ([os.path.join(os.path.dirname(source), included)] if quoted else [])
    for candidate in candidates:
        path = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


def check(root, layers, one_way=()):
    problems = []
    # Each file's includes of files in its own folder, by module (name without suffix).
    within = {}
    ring = find_cycle(layers)
    if ring:
        problems.append("tests/layers.py: the layers form a cycle: " + " -> ".join(ring))
    for folder, below in layers.items():
        for name in below:
            if name not in layers and not os.path.isfile(os.path.join(root, name)):
                problems.append(f"tests/layers.py: {folder} builds on {name}, which is no folder in LAYERS and no file")
    allowed = {folder: reachable(layers, folder) for folder in layers}
    for source in sources(root):
        folder = os.path.dirname(source)
        if folder not in layers:
            problems.append(f"{source}: its folder {folder or '.'} has no place in tests/layers.py")
            continue
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted, angled = match.groups()
                target = resolve(root, source, quoted or angled, bool(quoted))
                if target is None:
                    # <...> names a system header unless the tree has it.
                    if quoted:
                        problems.append(f"{source}:{number}: {quoted} is not in the tree")
                    continue
                target_folder = os.path.dirname(target)
                module, included = os.path.splitext(source)[0], os.path.splitext(target)[0]
                if folder in one_way and target_folder == folder and included != module:
                    within.setdefault(module, []).append(included)
                if target_folder not in allowed[folder] and target not in allowed[folder]:
                    problems.append(f"{source}:{number}: {folder} may not include {target} "
                                    f"({target_folder or '.'} is not below {folder})")
    ring = find_cycle(within)
    if ring:
        problems.append("the files include each other in a ring: " + " -> ".join(ring))
    return problems


def self_test():
    """The check on a small tree of its own: a folder that includes one above
    it, and a map with a cycle, must both be reported."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        for path, text in {"game/topten.h": "", "door/status.cpp": '#include <cstdint>\n#include "game/topten.h"\n'}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        found = check(root, {"door": [], "game": ["door"]})
        expected = ["door/status.cpp:2: door may not include game/topten.h (game is not below door)"]
        if found != expected:
            print("a bad include was not reported as it should be:", found)
            return 1
        found = check(root, {"door": ["game"], "game": ["door"]})
        if not found or "cycle" not in found[0]:
            print("a cycle in the layers was not reported:", found)
            return 1
        for path, text in {"door/modem.cpp": '#include "door/modem.h"\n#include "door/drop.h"\n',
                           "door/drop.cpp": '#include "door/modem.h"\n', "door/modem.h": "", "door/drop.h": ""}.items():
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        found = check(root, {"door": ["game"], "game": []}, ["door"])
        if found != ["the files include each other in a ring: door/drop -> door/modem -> door/drop"]:
            print("files of one folder that include each other were not reported:", found)
            return 1
    print("the check reports a bad include, a cycle of folders and one of files")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(os.path.abspath(root), LAYERS, ONE_WAY)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} break(s) of the layers")
        return 1
    print("every include keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
