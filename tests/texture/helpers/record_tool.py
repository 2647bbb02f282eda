#!/usr/bin/env python3
"""Test helper: stands in for a texture tool's path, records its argument
vector and runs the real tool of ours with it.

Appends one JSON line (the arguments after the program) to the file named by
VELMAR_TEST_TOOL_RECORD, then replaces itself by the tool in the folder
VELMAR_TEST_TOOL_DIR: TheCompressonator.exe for a "-convert" line, else
PVRTexTool.exe. With VELMAR_TEST_TOOL_APPEND set, runs the tool as a child
and then appends that many zero bytes to its output (the last argument
after "-o", or the fourth argument of a "-convert" line).
"""
import json
import os
import subprocess
import sys

args = sys.argv[1:]
with open(os.environ["VELMAR_TEST_TOOL_RECORD"], "a", encoding="utf-8") as record:
    record.write(json.dumps(args) + "\n")
name = "TheCompressonator.exe" if "-convert" in args else "PVRTexTool.exe"
tool = os.path.join(os.environ["VELMAR_TEST_TOOL_DIR"], name)
extra = int(os.environ.get("VELMAR_TEST_TOOL_APPEND", "0") or "0")
if not extra:
    os.execv(tool, [tool] + args)
code = subprocess.call([tool] + args)
output = args[args.index("-o") + 1] if "-o" in args else [a for a in args if not a.startswith(("-", "+"))][1]
with open(output, "ab") as f:
    f.write(b"\0" * extra)
sys.exit(code)
