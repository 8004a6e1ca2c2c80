#!/usr/bin/env python3
"""Checks the include lines of src/ against the layer table of CMakeLists.txt.

Each folder of src/ is one library that may include only itself and the folders it is allowed
to use; a command family under src/commands/ may include only itself and the framework (the
files directly in src/commands/). Outside src/platform/ no file may include the operating
system's own headers (<unistd.h>, <fcntl.h>, <sys/...>, <dlfcn.h>). Prints every offending line
and exits 1 if there is any.
"""
import os
import re
import sys



def layer_table(cmake_lists):
    """folder -> folders it may use, read from the quillmar_layer(...) calls of CMakeLists.txt,
    so the include rule and the link rule are one table."""
    text = open(cmake_lists, encoding="utf-8").read()
    table = {}
    for m in re.finditer(r"^quillmar_layer\(([^)]*)\)", text, re.M):
        words = m.group(1).split()
        table[words[0]] = words[1:]
    return table


# The shell reaches the commands through these two headers only.
SHELL_MAY_INCLUDE = {"commands/command.h", "commands/dispatch.h"}
OS_HEADER = re.compile(r"^(unistd\.h|fcntl\.h|dlfcn\.h|sys/.*)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def family(rel):
    """The command family of a file under commands/, or None for the framework."""
    parts = rel.split("/")
    return parts[1] if len(parts) > 2 else None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    root = os.path.normpath(root)
    global MAY_USE
    MAY_USE = layer_table(os.path.join(root, "..", "CMakeLists.txt"))
    folders = {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))}
    problems = []
    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            top = rel.split("/")[0]
            if top not in MAY_USE:
                problems.append(f"{rel}: folder '{top}' is not in the layer table")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, target = m.groups()
                    close = ">" if kind == "<" else '"'
                    where = f"{rel}:{number}: #include {kind}{target}{close}"
                    if kind == "<":
                        if top != "platform" and OS_HEADER.match(target):
                            problems.append(f"{where}: operating-system header outside platform/")
                        continue
                    target_top = target.split("/")[0]
                    if target_top not in folders:
                        continue  # generated or local header
                    if target_top == top:
                        if top == "commands":
                            mine, theirs = family(rel), family(target)
                            if theirs is not None and mine is not None and mine != theirs:
                                problems.append(f"{where}: command family '{mine}' includes family '{theirs}'")
                            elif theirs is not None and mine is None and not rel.startswith("commands/command_table"):
                                problems.append(f"{where}: the command framework includes a family")
                        continue
                    if top == "shell" and target_top == "commands":
                        if target not in SHELL_MAY_INCLUDE:
                            problems.append(f"{where}: the shell may include only {sorted(SHELL_MAY_INCLUDE)}")
                        continue
                    if target_top not in MAY_USE[top]:
                        problems.append(f"{where}: '{top}' may not use '{target_top}'")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include line(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
