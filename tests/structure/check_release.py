#!/usr/bin/env python3
"""The release's texts agree with the one version (SOURCE, the repository):

    VERSION            one line, the version (MAJOR.MINOR or MAJOR.MINOR.PATCH)
    CITATION.cff       CFF 1.2.0 with its required keys, the version and the
                       newest release's date
    CHANGELOG.md       Keep a Changelog: "## [VERSION] - YYYY-MM-DD" sections,
                       newest first, the newest the version, each of the six
                       kinds of change only
    LICENSE            the MIT licence
    packaging/conda    the recipe takes its version from VERSION
    README.md          every dependency with its licence

Exits 1 and says what disagrees."""
import os
import re
import sys

KINDS = {"Added", "Changed", "Deprecated", "Removed", "Fixed", "Security"}
RELEASE = re.compile(r"^## \[(\d+\.\d+(?:\.\d+)?)\] - (\d{4}-\d{2}-\d{2})$")


def read(source, name):
    with open(os.path.join(source, name), encoding="utf-8") as f:
        return f.read()


def top_level_keys(text):
    """CFF's top-level `key: value` pairs (values unquoted); a key that
    opens a block maps to ''."""
    keys = {}
    for line in text.splitlines():
        m = re.match(r"^([a-z][a-z0-9-]*):\s*(.*?)\s*$", line)
        if m:
            keys[m.group(1)] = m.group(2).strip('"')
    return keys


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def check(source):
    problems = []
    lines = read(source, "VERSION").splitlines()
    version = lines[0].strip() if lines else ""
    if len(lines) != 1 or not re.fullmatch(r"\d+\.\d+(\.\d+)?", version):
        problems.append(f"VERSION is not one line holding a version: {lines!r}")

    changelog = read(source, "CHANGELOG.md").splitlines()
    if not changelog or changelog[0] != "# Changelog":
        problems.append("CHANGELOG.md does not begin with '# Changelog'")
    releases, kinds_of = [], {}
    for line in changelog:
        if line.startswith("## "):
            m = RELEASE.match(line)
            if m:
                releases.append((m.group(1), m.group(2)))
                kinds_of[m.group(1)] = []
            elif line != "## [Unreleased]":
                problems.append(f"CHANGELOG.md: a section that is no release: {line!r}")
        elif line.startswith("### "):
            kind = line[4:]
            if kind not in KINDS:
                problems.append(f"CHANGELOG.md: {kind!r} is none of the kinds of change {sorted(KINDS)}")
            if releases:
                kinds_of[releases[-1][0]].append(kind)
    if not releases:
        problems.append("CHANGELOG.md has no release")
    else:
        if releases[0][0] != version:
            problems.append(f"CHANGELOG.md's newest release is {releases[0][0]}, VERSION says {version}")
        ordered = sorted(releases, key=lambda r: (version_key(r[0]), r[1]), reverse=True)
        if releases != ordered or len({r[0] for r in releases}) != len(releases):
            problems.append("CHANGELOG.md's releases are not newest first, each once")
        for name, kinds in kinds_of.items():
            if not kinds or len(set(kinds)) != len(kinds):
                problems.append(f"CHANGELOG.md: release {name} has no kinds of change, or one twice: {kinds}")

    cff = top_level_keys(read(source, "CITATION.cff"))
    if cff.get("cff-version") != "1.2.0":
        problems.append(f"CITATION.cff: cff-version is {cff.get('cff-version')!r}, not 1.2.0")
    for key in ("message", "title", "authors"):
        if key not in cff:
            problems.append(f"CITATION.cff has no {key}")
    if cff.get("version") != version:
        problems.append(f"CITATION.cff: version {cff.get('version')!r}, VERSION says {version}")
    if releases and cff.get("date-released") != releases[0][1]:
        problems.append(f"CITATION.cff: date-released {cff.get('date-released')!r}, the changelog's "
                        f"newest release {releases[0][1]}")
    if cff.get("license") != "MIT":
        problems.append("CITATION.cff: the licence is not MIT")

    if not read(source, "LICENSE").startswith("MIT License\n"):
        problems.append("LICENSE is not the MIT licence")

    recipe_dir = os.path.join(source, "packaging", "conda")
    recipe = read(source, os.path.join("packaging", "conda", "meta.yaml"))
    m = re.search(r'load_file_regex\(load_file="([^"]+)".*from_recipe_dir=True\)', recipe)
    if not m or os.path.realpath(os.path.join(recipe_dir, m.group(1))) != os.path.realpath(
            os.path.join(source, "VERSION")):
        problems.append("packaging/conda/meta.yaml does not read its version from VERSION")
    if not re.search(r"^\s+version: \{\{ version \}\}$", recipe, re.M):
        problems.append("packaging/conda/meta.yaml's package version is not the one it reads")
    if not re.search(r"^\s+license: MIT$", recipe, re.M):
        problems.append("packaging/conda/meta.yaml: the licence is not MIT")

    readme = read(source, "README.md").splitlines()
    start = readme.index("## Dependencies (Debian packages)") if "## Dependencies (Debian packages)" in readme else -1
    rows = []
    for line in readme[start + 1:] if start >= 0 else []:
        if line.startswith("## "):
            break
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip("|").split("|")])
    if not rows or "licence" not in rows[0]:
        problems.append("README.md: the dependency table has no licence column")
    else:
        at = rows[0].index("licence")
        for row in rows[2:]:
            if len(row) <= at or not row[at]:
                problems.append(f"README.md: the dependency {row[0]} has no licence")
    return problems


def main(source):
    problems = check(source)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
