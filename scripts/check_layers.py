#!/usr/bin/env python3
"""Checks that the libraries keep their layering.

The library order is the order in which CMake defines the libraries, starting
from the folder list of the top CMakeLists.txt. For every library it checks:
  - each project library it declares in its dependencies is defined before it;
  - each project header its sources and headers include belongs to itself or
    to a library reachable through its declared dependencies (nothing reaches
    up or sideways);
  - each project library it declares is included by its own code (no unused
    dependency).
Prints one line per violation and exits 1 when there is any.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FOLDER_LIST = re.compile(r"velmar_add_folders\s*\(([^)]*)\)", re.S)
SUBDIRECTORY = re.compile(r"add_subdirectory\s*\(\s*([^)\s]+)[^)]*\)")
LIBRARY = re.compile(r"velmar_library\s*\(\s*(\w+)([^)]*)\)", re.S)
ADD_LIBRARY = re.compile(r"add_library\s*\(\s*(\w+)")
LINK = re.compile(r"target_link_libraries\s*\(\s*(\w+)([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "DEPS"}


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


class Library:
    def __init__(self, name, folder, rank):
        self.name = name
        self.folder = folder  # relative to ROOT, with "/"
        self.rank = rank
        self.deps = []


def read_libraries():
    """Walks the CMake files in processing order and returns {name: Library}."""
    libraries = {}

    def walk(folder):
        path = os.path.join(ROOT, folder, "CMakeLists.txt")
        if not os.path.exists(path):
            return
        with open(path, encoding="utf-8") as f:
            text = strip_comments(f.read())
        events = []
        for m in SUBDIRECTORY.finditer(text):
            events.append((m.start(), "dir", m.group(1)))
        for m in LIBRARY.finditer(text):
            events.append((m.start(), "lib", m.group(1), m.group(2)))
        for m in ADD_LIBRARY.finditer(text):
            events.append((m.start(), "lib", m.group(1), ""))
        for m in LINK.finditer(text):
            events.append((m.start(), "link", m.group(1), m.group(2)))
        for event in sorted(events):
            kind = event[1]
            if kind == "dir":
                sub = event[2].replace("${PROJECT_SOURCE_DIR}/", "")
                if sub.startswith("$"):
                    continue
                walk(sub if event[2].startswith("${PROJECT_SOURCE_DIR}") else
                     os.path.normpath(os.path.join(folder, sub)))
            elif kind == "lib":
                if event[2] not in libraries:
                    libraries[event[2]] = Library(event[2], folder, len(libraries))
                libraries[event[2]].deps += dependency_words(event[3])
            elif event[2] in libraries:
                libraries[event[2]].deps += dependency_words(event[3])

    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        top = strip_comments(f.read())
    for folder in FOLDER_LIST.search(top).group(1).split():
        walk(folder)
    return libraries


def dependency_words(text):
    return [w for w in text.split() if w not in LINK_KEYWORDS and not w.startswith("$")]


def owner_of(include, by_folder):
    """The library whose folder holds an included header, or None."""
    folder = os.path.dirname(include)
    while folder:
        if folder in by_folder:
            return by_folder[folder]
        folder = os.path.dirname(folder)
    return None


def main():
    libraries = read_libraries()
    by_folder = {lib.folder: lib for lib in libraries.values()}
    problems = []

    def closure(lib, seen):
        for dep in lib.deps:
            if dep in libraries and dep not in seen:
                seen.add(dep)
                closure(libraries[dep], seen)
        return seen

    for lib in sorted(libraries.values(), key=lambda l: l.rank):
        for dep in lib.deps:
            if dep in libraries and libraries[dep].rank >= lib.rank:
                problems.append(f"{lib.folder}: depends on {dep}, which is defined after it")
        reachable = closure(lib, set())
        used = set()
        for name in sorted(os.listdir(os.path.join(ROOT, lib.folder))):
            if not name.endswith((".cpp", ".h", ".y")):
                continue
            source = f"{lib.folder}/{name}"
            with open(os.path.join(ROOT, source), encoding="utf-8", errors="replace") as f:
                for include in INCLUDE.findall(f.read()):
                    owner = owner_of(include, by_folder)
                    if owner is None or owner is lib:
                        continue
                    used.add(owner.name)
                    if owner.name not in reachable:
                        problems.append(f"{source}: includes \"{include}\" of {owner.name}, "
                                        f"which {lib.name} does not depend on")
        for dep in lib.deps:
            if dep in libraries and dep not in used:
                problems.append(f"{lib.folder}/CMakeLists.txt: {lib.name} declares {dep} "
                                f"but includes none of its headers")

    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
