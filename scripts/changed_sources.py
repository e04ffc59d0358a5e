#!/usr/bin/env python3
"""Prints the sources under src/ that a change reaches, one path a line: the files that clang-tidy and the Release
build's compile check look at.

Usage: changed_sources.py <repository> <build folder> [--objects-in <other build folder>]

The build folder is a configured folder without unity batches (its compile_commands.json names each source).
When <repository>/.ci/last-landed names a commit, the sources are those changed since that commit (committed or
not) and, for each changed header of the project that none of those includes, one source that includes it: the
header's own source when it has one, else the first that includes it directly, else the first that reaches it
through other headers. Every changed file is then compiled and checked once (clang-tidy reports a header's findings
from any source that includes it, through -header-filter). Taking every source a widely used header reaches
instead made one change to a base header cost a two-core machine half an hour of clang-tidy, while all sources
are compiled with warnings as errors by the normal and both sanitizer builds anyway. A change to .clang-tidy (the
checks) selects every source. Without the file, or when its commit cannot be read, every source under src/ is
selected. The first line on standard error says which it was. With --objects-in, the object files of the selected sources in that other
(configured) build folder are printed instead, relative to it.
"""
import json
import os
import re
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


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


class HeaderReach:
    """The project headers each file includes, directly or through other headers, from the files' own include lines
    (project includes are written from src/, or from tests/ for the tests' support headers). A header that is not in
    the repository (a generated one) has nothing to follow."""

    def __init__(self, repo):
        self.roots = [os.path.join(repo, "src"), os.path.join(repo, "tests")]
        self.direct = {}

    def _direct(self, path):
        if path not in self.direct:
            found = []
            try:
                text = open(path, encoding="utf-8", errors="replace").read()
            except OSError:
                text = ""
            for name in INCLUDE.findall(text):
                for root in [os.path.dirname(path), *self.roots]:
                    candidate = os.path.normpath(os.path.join(root, name))
                    if os.path.isfile(candidate):
                        found.append(candidate)
                        break
            self.direct[path] = found
        return self.direct[path]

    def reached(self, source):
        """Every project header `source` includes, directly or through other headers."""
        seen, stack = set(), [source]
        while stack:
            for header in self._direct(stack.pop()):
                if header not in seen:
                    seen.add(header)
                    stack.append(header)
        return seen

    def includes_directly(self, source, header):
        return header in self._direct(source)


def cover(reach, sources, header):
    """The one source that checks `header`, or None when no source reaches it."""
    own = os.path.splitext(header)[0] + ".cpp"
    if own in sources and header in reach.reached(own):
        return own
    for source in sources:
        if reach.includes_directly(source, header):
            return source
    for source in sources:
        if header in reach.reached(source):
            return source
    return None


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
    changed_headers = sorted(p for p in changed_paths if p.endswith(".h"))
    reach = HeaderReach(repo)
    covered = set().union(*(reach.reached(s) for s in selected)) if selected else set()
    for header in changed_headers:
        if header in covered:
            continue
        source = cover(reach, every, header)
        if source is not None:
            selected.add(source)
            covered |= reach.reached(source)
    print(f"{len(selected)} of {len(every)} sources: changed since {base}, or the one that checks a changed header",
          file=sys.stderr)
    return sorted(selected)


def main():
    repo, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    selected = selection(repo, build)
    if len(sys.argv) > 4 and sys.argv[3] == "--objects-in":
        wanted = set(selected)
        lines = sorted(o for o, s in objects_of(repo, os.path.abspath(sys.argv[4])).items() if s in wanted)
    else:
        lines = selected
    # One line per path and nothing else: an empty selection prints no line at all, which the test command reads
    # as "no source to compile" (an empty line would be taken for one path).
    for line in lines:
        print(line)


if __name__ == "__main__":
    main()
