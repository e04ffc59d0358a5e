#!/usr/bin/env python3
"""Checks which sources scripts/changed_sources.py picks for a change, over a small repository made here.

Usage: changed_sources_test.py  (exit status 0 when every case holds)
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import changed_sources  # noqa: E402

# src/lock.h is included by lock.cpp, directly by user.cpp and through wrap.h by far.cpp; lone.h only by lone.cpp
# through wrap2.h; orphan.h by nothing.
FILES = {
    "src/base/lock.h": "#pragma once\n",
    "src/base/lock.cpp": '#include "base/lock.h"\n',
    "src/base/wrap.h": '#pragma once\n#include "base/lock.h"\n',
    "src/app/user.cpp": '#include "base/lock.h"\n',
    "src/app/far.cpp": '#include "base/wrap.h"\n',
    "src/app/lone.h": "#pragma once\n",
    "src/app/wrap2.h": '#pragma once\n#include "app/lone.h"\n',
    "src/app/lone_user.cpp": '#include "app/wrap2.h"\n',
    "src/app/orphan.h": "#pragma once\n",
    "src/app/plain.cpp": "int plain;\n",
}


def git(repo, *args):
    subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True)


class Selection(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.repo = os.path.join(self.tmp.name, "repo")
        build = os.path.join(self.tmp.name, "build")
        os.makedirs(build)
        for path, text in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(self.repo, path)), exist_ok=True)
            with open(os.path.join(self.repo, path), "w") as f:
                f.write(text)
        commands = [
            {"directory": build, "file": os.path.join(self.repo, p), "command": f"c++ -c {p} -o obj/{p}.o"}
            for p in FILES if p.endswith(".cpp")
        ]
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump(commands, f)
        self.build = build
        git(self.repo, "init", "-q")
        git(self.repo, "add", ".")
        git(self.repo, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "base")
        os.makedirs(os.path.join(self.repo, ".ci"))
        head = subprocess.run(["git", "-C", self.repo, "rev-parse", "HEAD"], check=True, capture_output=True,
                              text=True).stdout.strip()
        with open(os.path.join(self.repo, ".ci", "last-landed"), "w") as f:
            f.write(head + "\n")

    def tearDown(self):
        self.tmp.cleanup()

    def select(self, touched):
        for path in touched:
            with open(os.path.join(self.repo, path), "a") as f:
                f.write("// changed\n")
        picked = changed_sources.selection(self.repo, self.build)
        return sorted(os.path.relpath(p, self.repo) for p in picked)

    def test_cases(self):
        cases = [
            ("nothing changed", [], []),
            ("a changed source alone", ["src/app/plain.cpp"], ["src/app/plain.cpp"]),
            ("a header with a source of its own is checked there", ["src/base/lock.h"], ["src/base/lock.cpp"]),
            ("a header a changed source reaches needs no other", ["src/base/lock.h", "src/app/far.cpp"],
             ["src/app/far.cpp"]),
            ("a header reached only through another header", ["src/app/lone.h"], ["src/app/lone_user.cpp"]),
            ("a header whose includers' header changed: the direct includer", ["src/base/wrap.h"],
             ["src/app/far.cpp"]),
            ("a header no source reaches adds nothing", ["src/app/orphan.h"], []),
        ]
        for name, touched, expected in cases:
            with self.subTest(name):
                self.setUp()
                try:
                    self.assertEqual(self.select(touched), expected)
                finally:
                    self.tearDown()

    def test_a_change_of_the_checks_takes_every_source(self):
        with open(os.path.join(self.repo, ".clang-tidy"), "w") as f:
            f.write("Checks: '-*'\n")
        self.assertEqual(len(changed_sources.selection(self.repo, self.build)), 5)

    def test_without_a_base_every_source(self):
        os.remove(os.path.join(self.repo, ".ci", "last-landed"))
        self.assertEqual(len(changed_sources.selection(self.repo, self.build)), 5)


if __name__ == "__main__":
    unittest.main()
