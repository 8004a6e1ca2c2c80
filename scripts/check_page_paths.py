#!/usr/bin/env python3
"""Every path argument a command reads goes through the page-path gate.

A command reads a file-system path as `PagePath`, `AbsolutePagePath` or, in a list whose items
fail one by one, a `ListedPath` (core/page_path.h), whose decoding runs the gate. A name that
becomes part of a path (a folder's new name, a target name) is read the same way. This check
finds command arguments read as plain strings (a string, or a list or option of them; the read
may span lines) under a key with a word that names a path or a part of one (path, dir, folder,
root, dest, source, file, name, …) and fails unless the key is listed below with the reason it
stays a string.

Usage: check_page_paths.py <src folder>
"""

import pathlib
import re
import sys

# A string, or any nesting of lists, options and sets of strings.
PLAIN_STRING = re.compile(r"(?:std::(?:vector|optional|set|deque|list)<)*std::string(?:_view)?>*")
ARG_READ = re.compile(r"\b(?:arg|opt_arg)\s*<\s*((?:[\w:]|<|>|\s)+?)\s*>\s*\(\s*\"([^\"]+)\"")
PATH_WORDS = {"path", "paths", "dir", "folder", "parent", "root", "roots", "dest", "src",
              "source", "sources", "file", "name", "names"}


def names_path(key: str) -> bool:
    """Whether a camelCase key has a word that names a path ("destDir", "filePaths")."""
    return any(w.lower() in PATH_WORDS for w in re.findall(r"[A-Za-z][a-z0-9]*", key))


# (file below src/commands, key): how many plain reads of it the file has, and why it stays a
# plain string.
ALLOWED = {
    ("catalog/removals.cpp", "folder"): (1, "a catalogue folder key, matched against stored rows"),
    ("catalog/folders.cpp", "parent"): (1, "a catalogue folder key, matched against stored rows"),
    ("metadata/index_commands.cpp", "filePath"): (1, "index_remove_path deletes the stored row only"),
    ("jobs/jobs.cpp", "path"): (1, "a stored source folder, matched against job rows"),
    ("delivery/send_log.cpp", "paths"): (1, "matched against stored send outcomes"),
    ("roster/folder_bindings.cpp", "folderPath"): (3, "a binding's stored key"),
    ("roster/folder_template_defaults.cpp", "folderPath"): (4, "a default's stored key"),
    ("browse/crops.cpp", "filePath"): (3, "crops are stored rows keyed by path"),
    ("browse/crops.cpp", "filePaths"): (1, "crops are stored rows keyed by path"),
    ("browse/ratings.cpp", "paths"): (1, "ratings_get_batch reads stored rows only"),
    ("review/review_queue.cpp", "sources"): (1, "match sources, not file-system paths"),
    # Each path is checked on its own, its refusal that path's outcome alone.
    ("browse/transfer.cpp", "paths"): (1, "checked per file by the transfer"),
    ("browse/file_batches.cpp", "paths"): (2, "checked per file by the ingest and the rename"),
    ("browse/zip_export.cpp", "filePaths"): (1, "checked per file by the archive job"),
    ("browse/trash.cpp", "paths"): (1, "checked per path, each with its own outcome"),
    ("browse/job_scan.cpp", "paths"): (1, "checked per path; a refused one is skipped"),
    ("browse/directory_listing.cpp", "path"): (1, "checked; a refused path lists nothing"),
}


def main() -> int:
    root = pathlib.Path(sys.argv[1]) / "commands"
    found = {}
    faults = []
    for source in sorted(root.rglob("*.cpp")):
        rel = source.relative_to(root).as_posix()
        text = source.read_text(encoding="utf-8")
        for match in ARG_READ.finditer(text):
            kind = re.sub(r"\s+", "", match.group(1))
            key = match.group(2)
            if not PLAIN_STRING.fullmatch(kind) or not names_path(key):
                continue
            if (rel, key) in ALLOWED:
                found[(rel, key)] = found.get((rel, key), 0) + 1
                continue
            number = text.count("\n", 0, match.start()) + 1
            faults.append(f"src/commands/{rel}:{number}: `{key}` read as {kind}; "
                          "read a path as PagePath, AbsolutePagePath or ListedPath")
    for (rel, key), (count, _) in sorted(ALLOWED.items()):
        if found.get((rel, key), 0) != count:
            faults.append(f"src/commands/{rel}: {found.get((rel, key), 0)} plain reads of `{key}`, "
                          f"the list allows {count}: read a path through the gate or mend the list")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
