#!/usr/bin/env python3
"""Checks the include lines of src/ against the layer table of CMakeLists.txt.

Each folder of src/ is one library that may include only itself and the folders it is allowed
to use; a command family under src/commands/ may include only itself and the framework (the
files directly in src/commands/). A project header is named by its path from src/ in double
quotes: angle brackets and paths relative to the including file would slip past the table.
Outside src/platform/ no file may include the operating system's own headers (<unistd.h>,
<signal.h>, <sys/...>, <arpa/...>, ...). Every folder a layer is allowed to use is used by one
of its include lines, so the table says what each library needs. Prints every offending line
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
# POSIX and Linux headers; the C and C++ standard ones (but for signals) are anyone's.
OS_HEADERS = {
    "aio.h", "csignal", "dirent.h", "dlfcn.h", "execinfo.h", "fcntl.h", "glob.h", "grp.h",
    "ifaddrs.h", "libgen.h", "link.h", "malloc.h", "mntent.h", "mqueue.h", "netdb.h", "poll.h",
    "pthread.h", "pty.h", "pwd.h", "sched.h", "semaphore.h", "signal.h", "spawn.h", "strings.h",
    "syslog.h", "termios.h", "unistd.h", "utmp.h", "wordexp.h",
}
OS_HEADER_FOLDERS = ("arpa/", "asm/", "bits/", "linux/", "net/", "netinet/", "sys/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def is_os_header(target):
    return target in OS_HEADERS or target.startswith(OS_HEADER_FOLDERS)


def family(rel):
    """The command family of a file under commands/, or None for the framework."""
    parts = rel.split("/")
    return parts[1] if len(parts) > 2 else None


def relative_target(root, rel, target):
    """The header a quoted include reaches through a path relative to the including file (the
    compiler looks beside the file first), or None when it names it from src/."""
    if any(part in (".", "..") for part in target.split("/")):
        return target
    beside = os.path.normpath(os.path.join(os.path.dirname(rel), target)).replace(os.sep, "/")
    if beside != target and os.path.isfile(os.path.join(root, beside)):
        return beside
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    root = os.path.normpath(root)
    may_use = layer_table(os.path.join(root, "..", "CMakeLists.txt"))
    folders = {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))}
    problems = []
    used = {top: set() for top in may_use}
    for dirpath, dirnames, files in os.walk(root):
        dirnames.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            top = rel.split("/")[0]
            if top not in may_use:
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
                    target_top = target.split("/")[0]
                    if kind == "<":
                        if top != "platform" and is_os_header(target):
                            problems.append(f"{where}: operating-system header outside platform/")
                        elif "/" in target and target_top in folders:
                            problems.append(f'{where}: a project header in angle brackets: use "{target}"')
                        continue
                    reached = relative_target(root, rel, target)
                    if reached is not None:
                        problems.append(f"{where}: a relative include: name the header by its path from src/")
                        continue
                    if target_top not in folders:
                        continue  # generated header
                    if target_top == top:
                        if top == "commands":
                            mine, theirs = family(rel), family(target)
                            if theirs is not None and mine is not None and mine != theirs:
                                problems.append(f"{where}: command family '{mine}' includes family '{theirs}'")
                            elif theirs is not None and mine is None and not rel.startswith("commands/command_table"):
                                problems.append(f"{where}: the command framework includes a family")
                        continue
                    if top == "shell" and target_top == "commands":
                        used[top].add(target_top)
                        if target not in SHELL_MAY_INCLUDE:
                            problems.append(f"{where}: the shell may include only {sorted(SHELL_MAY_INCLUDE)}")
                        continue
                    if target_top not in may_use[top]:
                        problems.append(f"{where}: '{top}' may not use '{target_top}'")
                    else:
                        used[top].add(target_top)
    for top, grants in may_use.items():
        if top not in folders:
            continue
        for grant in grants:
            if grant not in used[top]:
                problems.append(f"CMakeLists.txt: quillmar_layer({top}) grants '{grant}', which no include of {top}/ uses")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} line(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
