#!/usr/bin/env python3
"""Stands in for a program that Mendwell starts (the elevator, the onexit
program): appends its arguments as one JSON list per line to a file.

Usage: arg_recorder.py LOG [ARG ...]
Exits with 0.
"""

import json
import sys


def main():
    with open(sys.argv[1], "a", encoding="utf-8") as log:
        log.write(json.dumps(sys.argv[2:]) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
