#!/usr/bin/env python3
# A stand-in for ExifTool that speaks its "-stay_open True -@ -" protocol as well as the one-off
# form. What a command does is read from the file "mode" beside this script:
#   ok       prints "ran:" and its arguments, status 0
#   error    prints an "Error:" line on standard error, status 1
#   hang     never answers
#   die      prints "dying" on standard error and exits with status 3 mid-command
#   ready    prints stray "{ready}" lines before its output
#   tmp      creates "<last argument>_exiftool_tmp", then never answers
# "-ver" always answers "12.57".
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def mode():
    try:
        with open(os.path.join(HERE, "mode")) as f:
            return f.read().strip()
    except OSError:
        return "ok"


def run(args):
    """Runs one command; answers (stdout, stderr, status) or does not return."""
    echo3, echo4, rest = [], [], []
    i = 0
    while i < len(args):
        if args[i] in ("-echo3", "-echo4") and i + 1 < len(args):
            (echo3 if args[i] == "-echo3" else echo4).append(args[i + 1])
            i += 2
            continue
        rest.append(args[i])
        i += 1
    out, err, status = "", "", 0
    if rest == ["-ver"]:
        out = "12.57\n"
    else:
        m = mode()
        if m in ("hang", "tmp"):
            if m == "tmp" and rest:
                try:  # as ExifTool, never over one that exists
                    with open(rest[-1] + "_exiftool_tmp", "x") as f:
                        f.write("partial")
                except FileExistsError:
                    pass
            sys.stdout.flush()
            time.sleep(3600)
        if m == "die":
            sys.stderr.write("dying\n")
            sys.stderr.flush()
            os._exit(3)
        if m == "ready":
            out = "{ready}\n{ready999}\n"
        if m == "error":
            err = "Error: File not found - " + (rest[-1] if rest else "") + "\n"
            status = 1
        out += "ran: " + " ".join(a for a in rest if a != "--") + "\n"
    for text in echo3:
        out += text.replace("${status}", str(status)) + "\n"
    for text in echo4:
        err += text.replace("${status}", str(status)) + "\n"
    return out, err, status


def main():
    argv = sys.argv[1:]
    if argv[:4] == ["-config", argv[1] if len(argv) > 1 else "", "-stay_open", "True"]:
        argv = argv[2:]
    if argv[:3] != ["-stay_open", "True", "-@"]:
        out, err, status = run(argv)
        sys.stdout.write(out)
        sys.stderr.write(err)
        sys.exit(status)
    args = []
    for raw in sys.stdin:
        line = raw.rstrip("\n")
        if line.startswith("#[CSTR]"):
            line = line[len("#[CSTR]"):].encode().decode("unicode_escape")
        if line.startswith("-execute"):
            out, err, status = run(args)
            args = []
            sys.stderr.write(err)
            sys.stderr.flush()
            sys.stdout.write(out + "{ready" + line[len("-execute"):] + "}\n")
            sys.stdout.flush()
        elif line == "False" and args == ["-stay_open"]:
            return
        else:
            args.append(line)
    # Unlike ExifTool, it ends when its input closes.


main()
