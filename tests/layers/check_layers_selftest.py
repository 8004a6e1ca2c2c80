#!/usr/bin/env python3
"""The layer check reports what it is for: on a small tree with one fault of each kind it
fails and names each faulty line; on the same tree without them it passes."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check_layers.py")
LAYERS = """quillmar_layer(core)
quillmar_layer(platform core)
quillmar_layer(exif core platform)
quillmar_layer(processing core platform exif)
quillmar_layer(commands core platform exif processing)
quillmar_layer(shell core platform commands)
"""
# Every grant of LAYERS is used by an include of its folder.
CLEAN = {
    "core/error.h": "#pragma once\n#include <string>\n#include <fmt/format.h>\n",
    "platform/fd.cpp": '#include <unistd.h>\n#include <arpa/inet.h>\n#include "core/error.h"\n',
    "exif/read.cpp": '#include "core/error.h"\n#include "platform/fd.h"\n',
    "processing/job.cpp": '#include "core/error.h"\n#include "platform/fd.h"\n#include "exif/read.h"\n',
    "commands/command.h": '#include "core/error.h"\n#include "platform/fd.h"\n',
    "commands/command_table.cpp": '#include "commands/roster/rows.h"\n#include "commands/ftp/send.h"\n',
    "commands/roster/rows.h": "#pragma once\n",
    "commands/roster/rows.cpp": '#include "commands/command.h"\n#include "commands/roster/rows.h"\n',
    "commands/ftp/send.cpp": '#include "exif/read.h"\n#include "processing/job.h"\n',
    "shell/bridge.cpp": '#include "core/error.h"\n#include "platform/fd.h"\n#include "commands/command.h"\n',
}
FAULTS = {
    "core/csv.cpp": ('#include "exif/read.h"\n', "'core' may not use 'exif'"),
    "processing/upward.cpp": ('#include "commands/command.h"\n', "'processing' may not use 'commands'"),
    "commands/roster/cross.cpp": ('#include "commands/ftp/send.h"\n', "family 'roster' includes family 'ftp'"),
    "commands/dispatch.cpp": ('#include "commands/ftp/send.h"\n', "the command framework includes a family"),
    "shell/menu.cpp": ('#include "commands/roster/rows.h"\n', "the shell may include only"),
    "exif/pool.cpp": ("#include <sys/wait.h>\n", "operating-system header outside platform/"),
    "core/log.cpp": ("#  include <unistd.h>\n", "operating-system header outside platform/"),
    "odd/thing.cpp": ("\n", "folder 'odd' is not in the layer table"),
    "exif/stop.cpp": ("#include <signal.h>\n", "operating-system header outside platform/"),
    "core/tick.cpp": ("#include <csignal>\n", "operating-system header outside platform/"),
    "processing/peer.cpp": ("#include <netinet/in.h>\n", "operating-system header outside platform/"),
    # A project header in angle brackets or by a relative path compiles, and slips past the table.
    "core/angle.cpp": ("#include <exif/read.h>\n", "a project header in angle brackets"),
    "exif/up.cpp": ('#include "../commands/command.h"\n', "a relative include"),
    "commands/beside.cpp": ('#include "roster/rows.h"\n', "a relative include"),
}
# A grant that no include uses: the table says more than the code needs.
UNUSED_GRANT = ("quillmar_layer(shell core platform commands)",
                "quillmar_layer(shell core platform exif commands)",
                "quillmar_layer(shell) grants 'exif', which no include of shell/ uses")


def make_tree(root, files, layers=LAYERS):
    with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
        f.write(layers)
    for rel, text in files.items():
        path = os.path.join(root, "src", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def run(root):
    return subprocess.run([sys.executable, CHECK, os.path.join(root, "src")], capture_output=True, text=True)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as clean, tempfile.TemporaryDirectory() as faulty, \
            tempfile.TemporaryDirectory() as granted:
        make_tree(clean, CLEAN)
        r = run(clean)
        if r.returncode != 0:
            failures.append(f"a clean tree failed:\n{r.stdout}{r.stderr}")
        make_tree(faulty, {**CLEAN, **{rel: text for rel, (text, _) in FAULTS.items()}})
        r = run(faulty)
        if r.returncode != 1:
            failures.append(f"a faulty tree exited {r.returncode}")
        lines = r.stdout.splitlines()
        for rel, (_, message) in FAULTS.items():
            if not any(line.startswith(rel + ":") and message in line for line in lines):
                failures.append(f"not reported: {rel} ({message})")
        if len(lines) != len(FAULTS):
            failures.append("reported lines beyond the faults:\n" + r.stdout)
        table_line, wider, message = UNUSED_GRANT
        make_tree(granted, CLEAN, LAYERS.replace(table_line, wider))
        r = run(granted)
        if r.returncode != 1 or r.stdout.splitlines() != ["CMakeLists.txt: " + message]:
            failures.append(f"an unused grant gave exit {r.returncode}:\n{r.stdout}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
