#!/usr/bin/env python3
"""Prints the sources under src/ that a change reaches, one path a line: the files that clang-tidy and the Release
build's compile check look at.

Usage: changed_sources.py <repository> <build folder> [--objects-in <other build folder>]

The build folder is a configured and built Ninja folder (its compile_commands.json and its dependency records).
When <repository>/.ci/last-landed names a commit, the sources are those changed since that commit (committed or
not) and those that include a changed header of the project, so a change is checked wherever its headers reach;
a change to .clang-tidy (the checks) selects every source. Without the file, or when its commit cannot be read, every source under src/ is selected. The first line
on standard error says which it was. With --objects-in, the object files of the selected sources in that other
(configured) build folder are printed instead, relative to it.
"""
import json
import os
import subprocess
import sys


def git(repo, *args):
    return subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True, text=True).stdout


def objects_of(repo, build):
    """The object path (relative to `build`) of each source under src/ in that build folder."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    src = os.path.join(repo, "src") + os.sep
    sources = {}
    for entry in commands:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if path.startswith(src) and path.endswith(".cpp"):
            output = entry.get("output") or entry["command"].split(" -o ", 1)[1].split()[0]
            sources[os.path.normpath(output)] = path
    return sources


def selection(repo, build):
    sources = objects_of(repo, build)
    every = sorted(set(sources.values()))

    base_file = os.path.join(repo, ".ci", "last-landed")
    base = open(base_file).read().strip() if os.path.exists(base_file) else ""
    try:
        if not base:
            raise ValueError("no .ci/last-landed")
        changed = set(git(repo, "diff", "--name-only", base, "--").split())
        changed |= set(git(repo, "ls-files", "--others", "--exclude-standard").split())
    except (subprocess.CalledProcessError, ValueError) as error:
        print(f"every source ({len(every)}): {str(error).strip() or 'the base cannot be read'}", file=sys.stderr)
        return every
    if ".clang-tidy" in changed:
        print(f"every source ({len(every)}): the checks changed since {base}", file=sys.stderr)
        return every
    changed_paths = {os.path.join(repo, p) for p in changed}
    selected = {s for s in every if s in changed_paths}
    # Ninja's dependency records: "<object>: #deps N, ..." and then one indented header a line.
    deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True, capture_output=True, text=True).stdout
    current = None
    for line in deps.splitlines():
        if line and not line[0].isspace():
            current = sources.get(os.path.normpath(line.split(":", 1)[0]))
        elif current and line.strip():
            header = os.path.normpath(os.path.join(build, line.strip()))
            if header in changed_paths:
                selected.add(current)
    print(f"{len(selected)} of {len(every)} sources, changed since {base} or including a changed header",
          file=sys.stderr)
    return sorted(selected)


def main():
    repo, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    selected = selection(repo, build)
    if len(sys.argv) > 4 and sys.argv[3] == "--objects-in":
        wanted = set(selected)
        print("\n".join(sorted(o for o, s in objects_of(repo, os.path.abspath(sys.argv[4])).items() if s in wanted)))
    else:
        print("\n".join(selected))


if __name__ == "__main__":
    main()
