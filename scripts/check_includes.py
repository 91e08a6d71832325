#!/usr/bin/env python3
"""Checks the native side's folder dependencies (run by the test suite as `include_order`).

Every folder under src/ with a CMakeLists.txt is one library, `vz_library(<name> DEPS zodudu_<other>...)`.
A source fails the check when it includes a header of another folder that its library does not declare
in DEPS, or of a folder that comes later in the order

    platform/*  →  records  →  audio  →  subsystems (broadcast, service, ...)  →  ipc  →  startup

A library fails when it declares a folder later in the order, a folder it never includes, or when the
declarations of one level (platform folders among themselves, subsystems among themselves) form a cycle.

usage: check_includes.py SOURCE_ROOT
"""
import os
import re
import sys

LEVELS = {"records": 1, "audio": 2, "ipc": 4, "startup": 5}
PLATFORM_LEVEL, SUBSYSTEM_LEVEL, PROGRAM_LEVEL = 0, 3, 6
LEVEL_NAMES = {0: "platform", 1: "records", 2: "audio", 3: "subsystems", 4: "ipc", 5: "startup", 6: "program"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LIBRARY = re.compile(r"vz_library\(\s*(\w+)([^)]*)\)", re.S)


def level_of(folder):
    if folder == "":
        return PROGRAM_LEVEL
    if folder.startswith("platform/"):
        return PLATFORM_LEVEL
    return LEVELS.get(folder, SUBSYSTEM_LEVEL)


def read_libraries(src):
    """folder (relative to src/) → (library name, declared dependency names, has sources)."""
    libraries = {}
    for dirpath, _, files in os.walk(src):
        if "CMakeLists.txt" not in files:
            continue
        text = open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8").read()
        m = LIBRARY.search(text)
        if not m:
            continue
        args = m.group(2).split()
        deps, mode = [], None
        for a in args:
            if a in ("DEPS", "LIBS", "UNITY_APART"):
                mode = a
            elif mode == "DEPS":
                deps.append(a)
        folder = os.path.relpath(dirpath, src).replace(os.sep, "/")
        has_sources = any(f.endswith((".cpp", ".c")) for f in files)
        libraries[folder] = ("zodudu_" + m.group(1), deps, has_sources)
    return libraries


def folder_of_include(path, folders):
    parts = path.split("/")
    if len(parts) >= 3 and parts[0] == "platform" and "/".join(parts[:2]) in folders:
        return "/".join(parts[:2])
    if len(parts) >= 2 and parts[0] in folders:
        return parts[0]
    return None


def find_cycle(graph):
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in graph.get(node, ()):
            if state.get(nxt) == 1:
                return trail[trail.index(nxt):] + [nxt] if nxt in trail else trail + [nxt]
            if nxt not in state:
                found = visit(nxt, trail + [nxt])
                if found:
                    return found
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "src")
    libraries = read_libraries(src)
    folder_by_library = {lib: folder for folder, (lib, _, _) in libraries.items()}
    problems = []
    used = {folder: set() for folder in libraries}

    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".c", ".inc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = os.path.dirname(rel)
            while own and own not in libraries:
                own = os.path.dirname(own)
            own_deps = libraries[own][1] if own in libraries else []
            text = open(path, encoding="utf-8", errors="replace").read()
            for m in INCLUDE.finditer(text):
                target = folder_of_include(m.group(1), libraries)
                if target is None or target == own:
                    continue
                line = text.count("\n", 0, m.start()) + 1
                where = f"src/{rel}:{line}: includes {m.group(1)}"
                if level_of(target) > level_of(own):
                    problems.append(f"{where}: {LEVEL_NAMES[level_of(own)]} ({own or 'src'}) may not depend on "
                                    f"{LEVEL_NAMES[level_of(target)]} ({target})")
                elif own in libraries and libraries[target][0] not in own_deps:
                    problems.append(f"{where}: src/{own}/CMakeLists.txt does not declare {libraries[target][0]} in DEPS")
                if own in used:
                    used[own].add(target)

    graph = {level: {} for level in LEVEL_NAMES}
    for folder, (lib, deps, has_sources) in sorted(libraries.items()):
        for dep in deps:
            target = folder_by_library.get(dep)
            if target is None:
                problems.append(f"src/{folder}/CMakeLists.txt: DEPS names {dep}, which is no src/ folder's library")
                continue
            if level_of(target) > level_of(folder):
                problems.append(f"src/{folder}/CMakeLists.txt: DEPS {dep} runs against the order "
                                f"({LEVEL_NAMES[level_of(folder)]} may not depend on {LEVEL_NAMES[level_of(target)]})")
            elif has_sources and target not in used[folder]:
                problems.append(f"src/{folder}/CMakeLists.txt: DEPS {dep}, but no source of src/{folder} includes it")
            if level_of(target) == level_of(folder):
                graph[level_of(folder)].setdefault(folder, []).append(target)
    for level, edges in graph.items():
        cycle = find_cycle(edges)
        if cycle:
            problems.append(f"{LEVEL_NAMES[level]} folders depend on each other in a cycle: {' → '.join(cycle)}")

    for p in problems:
        print(p)
    print(f"include_order: {len(libraries)} libraries, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
