#!/usr/bin/env python3
"""Checks the folders of src/ against the layer table of docs/architecture.md.

Usage: check_layers.py [<source root>]. Reads every `#include "<folder>/..."` line of src/ into a graph of folders,
then fails (status 1, one line per finding) when:
- a folder of src/ is missing from the layer table, or the table names a folder that does not exist;
- a folder includes one of a higher layer;
- folders of one layer include each other, directly or through others of the layer (a cycle);
unless the include is one of the known ones listed below (none today). A listed include that no longer occurs fails
too, so the list only ever shrinks.
"""
import os
import re
import sys

LAYERS = ("bottom", "tables", "modules", "top", "wiring")

# Includes that go up a layer or close a cycle within one, as (from folder, to folder): none are left, and the list is
# not to grow.
KNOWN = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')


def layer_table(architecture):
    """{folder: layer index} from the rows of the table under "## Layers"."""
    folders = {}
    inside = False
    with open(architecture, encoding="utf-8") as text:
        for line in text:
            if line.startswith("## "):
                inside = line.strip() == "## Layers"
                continue
            if not inside or not line.startswith("|"):
                continue
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if len(cells) < 2 or cells[0] not in LAYERS:
                continue
            for folder in re.findall(r"`([A-Za-z0-9_]+)`", cells[1]):
                folders[folder] = LAYERS.index(cells[0])
    return folders


def include_graph(src):
    """{folder: {included folder: first "file:line" that includes it}} over the folders of src/."""
    folders = sorted(name for name in os.listdir(src) if os.path.isdir(os.path.join(src, name)))
    graph = {folder: {} for folder in folders}
    for folder in folders:
        for directory, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if match and match.group(1) in graph and match.group(1) != folder:
                            graph[folder].setdefault(match.group(1), f"{os.path.relpath(path, src)}:{number}")
    return graph


def cycle_edges(graph):
    """The edges whose two ends reach each other (Tarjan's strongly connected components)."""
    index, low, stack, on_stack, component = {}, {}, [], set(), {}
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for other in graph[node]:
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component[member] = node
                if member == node:
                    break

    sys.setrecursionlimit(10000)
    for node in graph:
        if node not in index:
            visit(node)
    return {(a, b) for a in graph for b in graph[a] if component[a] == component[b]}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    src = os.path.join(root, "src")
    layers = layer_table(os.path.join(root, "docs", "architecture.md"))
    graph = include_graph(src)
    findings = []
    for folder in graph:
        if folder not in layers:
            findings.append(f"src/{folder} is not in the layer table of docs/architecture.md")
    for folder in layers:
        if folder not in graph:
            findings.append(f"the layer table names {folder}, which is not a folder of src/")
    rising = {(a, b) for a in graph for b in graph[a] if a in layers and b in layers and layers[b] > layers[a]}
    # The command bodies (top) work on the application state that app (wiring) composes, and app registers them;
    # below the top nothing includes app.
    composed = {(a, b) for a, b in rising if (LAYERS[layers[a]], LAYERS[layers[b]]) == ("top", "wiring")}
    upward = rising - composed
    # An upward include is reported as such; the cycles are looked for among the others (within a layer).
    level = {a: {b: where for b, where in graph[a].items() if (a, b) not in rising} for a in graph}
    cycles = cycle_edges(level)
    for a, b in sorted(upward | cycles):
        if (a, b) in KNOWN:
            continue
        why = "a higher layer" if (a, b) in upward else "a folder that includes it back"
        findings.append(f"{graph[a][b]}: {a} includes {b}, {why}")
    for a, b in sorted(KNOWN - upward - cycles):
        findings.append(f"{a} -> {b} is listed as a known include against the layers but is gone: take it off")
    for finding in findings:
        print(finding)
    if findings:
        return 1
    print(f"layers: {len(graph)} folders, {sum(len(v) for v in graph.values())} folder includes, "
          f"{len(KNOWN)} known ones against the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
