#!/usr/bin/env python3
"""Keeps README.md true against the tree and the build it describes:
    tools/check-readme.py SOURCE BUILD [--no-run]

Every fenced code block carries a marker on the line before it:
  <!-- readme-check: run -->             its commands are run here, as written, from the
                                         repository's root (with "build" standing for BUILD)
                                         under bash -euo pipefail; a "# -> TEXT" comment asks
                                         for TEXT in the block's output
  <!-- readme-check: covered by A B -->  the CTest tests A and B (or .ci/run) run them; each
                                         name must be a test of BUILD
  <!-- readme-check: manual -->          no test runs them (said in this program's output)
  <!-- readme-check: text -->            not commands (a synopsis, a file's contents)
Also checked: the length limit, the links to files, and the layer column of the source
tree table against tools/layers.txt. Exit 1 with one line per fault."""
import os
import re
import subprocess
import sys
import tempfile

MAX_LINES = 300
MARK = re.compile(r"^<!--\s*readme-check:\s*(.*?)\s*-->$")
RUN_TIMEOUT_S = 300


def blocks(lines):
    """(line number of the fence, info string, marker text or None, body lines)."""
    out, i = [], 0
    while i < len(lines):
        if lines[i].startswith("```"):
            info, start = lines[i][3:].strip(), i
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            k = start - 1
            while k >= 0 and not lines[k].strip():
                k -= 1
            m = MARK.match(lines[k].strip()) if k >= 0 else None
            out.append((start + 1, info, m.group(1) if m else None, lines[start + 1:j]))
            i = j + 1
        else:
            i += 1
    return out


def ctest_names(build):
    try:
        text = subprocess.run(["ctest", "--test-dir", build, "-N"], capture_output=True, text=True,
                              timeout=120).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    return {m.group(1) for m in re.finditer(r"Test\s+#\d+:\s+(\S+)", text)}


def scratch_root(source, build):
    """A folder holding the repository's entries as links, with "build" linked to BUILD."""
    root = tempfile.mkdtemp(prefix="readme-check-")
    for name in os.listdir(source):
        if name != "build":
            os.symlink(os.path.join(source, name), os.path.join(root, name))
    os.symlink(os.path.abspath(build), os.path.join(root, "build"))
    return root


def run_block(root, body):
    script = "set -euo pipefail\n" + "\n".join(body) + "\n"
    try:
        done = subprocess.run(["bash", "-c", script], cwd=root, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return None, "timed out after %d s" % RUN_TIMEOUT_S
    return done.returncode, done.stdout + done.stderr


def layer_lines(source):
    """folder -> (section, line) of tools/layers.txt."""
    table, section, n = {}, None, 0
    with open(os.path.join(source, "tools", "layers.txt"), encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                section, n = line.strip("[]"), 0
                continue
            n += 1
            for folder in line.split():
                table[(section, folder)] = n
    return table


def check_layers(source, lines, faults):
    table = layer_lines(source)
    kinds = {"engine": "Quorvane-core/src", "browser": "Brevanta/src"}
    in_map = False
    for number, line in enumerate(lines, 1):
        if line.startswith("## "):
            in_map = line.strip() == "## Source tree"
            continue
        if not in_map or not line.startswith("| `"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        m = re.fullmatch(r"(engine|browser) (\d+)(?:-(\d+))?", cells[-1])
        if not m:
            continue
        section = kinds[m.group(1)]
        low, high = int(m.group(2)), int(m.group(3) or m.group(2))
        names = re.findall(r"`([^`]+)`", cells[0])
        found = []
        for name in names:
            folder = name[len(section) + 1:] if name.startswith(section + "/") else name
            if (section, folder) not in table:
                faults.append("README.md:%d: %s is no line of tools/layers.txt [%s]" % (number, name, section))
                continue
            found.append(table[(section, folder)])
        if found and (min(found) != low or max(found) != high):
            faults.append("README.md:%d: layer column says %s, tools/layers.txt gives %s" %
                          (number, cells[-1], ", ".join(str(f) for f in found)))


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) != 2:
        print(__doc__.strip().splitlines()[1].strip(), file=sys.stderr)
        return 2
    source, build = os.path.abspath(args[0]), os.path.abspath(args[1])
    run = "--no-run" not in argv
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    faults = []
    if len(lines) > MAX_LINES:
        faults.append("README.md: %d lines, more than %d" % (len(lines), MAX_LINES))
    for number, line in enumerate(lines, 1):
        for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", line):
            if "://" not in target and not os.path.exists(os.path.join(source, target)):
                faults.append("README.md:%d: the link to %s leads nowhere" % (number, target))
    check_layers(source, lines, faults)

    names = ctest_names(build)
    root = scratch_root(source, build) if run else None
    ran = 0
    for fence, info, marker, body in blocks(lines):
        where = "README.md:%d" % fence
        if marker is None:
            faults.append("%s: a code block without a readme-check marker" % where)
        elif marker == "text":
            if info not in ("", "text"):
                faults.append("%s: a %s block marked as text" % (where, info))
        elif marker == "manual":
            print("%s: not run by any test (marked manual)" % where)
        elif marker.startswith("covered by "):
            for name in marker[len("covered by "):].split():
                if name == ".ci/run":
                    if not os.path.isfile(os.path.join(source, ".ci", "run")):
                        faults.append("%s: names .ci/run, which is missing" % where)
                elif names is None:
                    faults.append("%s: cannot list the tests of %s" % (where, build))
                elif name not in names and not any(re.fullmatch(re.escape(name) + r"\.\d+", n) for n in names):
                    faults.append("%s: names %s, which is no test of this build" % (where, name))
        elif marker == "run":
            if not run:
                continue
            status, output = run_block(root, body)
            ran += 1
            if status != 0:
                tail = "\n".join(output.strip().splitlines()[-15:])
                faults.append("%s: the block %s:\n%s" % (where, "exited %s" % status if status is not None else output,
                                                          tail))
                continue
            for line in body:
                for expected in re.findall(r"#\s*->\s*(.+?)\s*$", line):
                    if expected not in output:
                        faults.append("%s: the output holds no %r" % (where, expected))
        else:
            faults.append("%s: unknown readme-check marker %r" % (where, marker))
    if root:
        for name in os.listdir(root):
            os.unlink(os.path.join(root, name))
        os.rmdir(root)
    for fault in faults:
        print(fault)
    if run:
        print("readme-check: %d blocks run, %d faults" % (ran, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
