#!/usr/bin/env python3
"""The folders of src/ are the stages of a run, from the bottom up:

    base -> io -> read, combine -> merge -> write -> options -> the run (src/)

A file includes only files of its own folder or of folders below it (read and
combine, side by side, not each other), and no files include each other in a
loop (a header and its source count as one file). Exits 1 and says where when
either rule is broken."""
import os
import re
import sys

RANK = {"base": 0, "io": 1, "read": 2, "combine": 2, "merge": 3, "write": 4, "options": 5, "": 6}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room(path):
    """A file's room: its path from src/ without the extension."""
    return os.path.splitext(path)[0]


def folder(path):
    return os.path.dirname(path)


def main(src):
    edges = {}
    problems = []
    for dirpath, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), src)
            if folder(path) not in RANK:
                problems.append(f"{path}: in a folder that is no stage")
                continue
            with open(os.path.join(src, path), encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(src, included)):
                    continue  # generated (version.h) or from a library
                a, b = folder(path), folder(included)
                if a != b and (RANK[b] > RANK[a] or RANK[b] == RANK[a]):
                    problems.append(f"{path} includes {included}, of a folder not below its own")
                if room(path) != room(included):
                    edges.setdefault(room(path), set()).add(room(included))
    # Loops among rooms, by a depth-first walk.
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                problems.append("a loop of includes: " + " -> ".join(stack[stack.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")))
