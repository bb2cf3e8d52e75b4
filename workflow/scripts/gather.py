#!/usr/bin/python3
"""Joins GWAS-SSF results pieces into one file on standard output: the header
once, then every piece's rows in the order given.

    gather.py [--sort] PIECE...

Every piece must have the same header. Without --sort the rows must already
be in genome order (chromosome in vantro's order, then position), which
shards in genome order give; a row out of order stops it with exit status 1.
With --sort the rows are sorted by chromosome and position, keeping their
order otherwise (a --top-snp run writes its rows by P-value; they are few).
Standard library only; vantro_common.py gives the order (see find_common.py)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from find_common import load  # noqa: E402

sort_key = load().chromosome_sort_key


def fail(message):
    sys.exit(f"gather.py: {message}")


def row_key(line, where):
    fields = line.split("\t", 2)
    if len(fields) < 3 or not fields[1].isdigit():
        fail(f"{where}: not a GWAS-SSF results row: {line.rstrip()!r}")
    return sort_key(fields[0]), int(fields[1])


def main(argv):
    sort = argv[:1] == ["--sort"]
    pieces = argv[1:] if sort else argv
    if not pieces:
        fail("no pieces given")
    out = sys.stdout
    header = None
    rows = []
    last = None
    for piece in pieces:
        with open(piece) as lines:
            first = lines.readline()
            if not first:
                fail(f"{piece} is empty: vantro writes a header even without rows")
            if header is None:
                header = first
                out.write(header)
            elif first != header:
                fail(f"{piece} has another header than {pieces[0]}")
            for number, line in enumerate(lines, start=2):
                if sort:
                    rows.append(line)
                    continue
                key = row_key(line, f"{piece}, line {number}")
                if last is not None and key < last:
                    fail(f"{piece}, line {number}: out of genome order after the rows before it")
                last = key
                out.write(line)
    if sort:
        rows.sort(key=lambda line: row_key(line, "a row"))
        out.writelines(rows)


if __name__ == "__main__":
    main(sys.argv[1:])
