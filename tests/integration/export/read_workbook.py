#!/usr/bin/env python3
"""Reads a records workbook with openpyxl and the package's XML parts, and prints what it found as JSON.

Usage: read_workbook.py <file.xlsx>. The records sheet's cells are given as (value, data type, number format);
the title row's style; the frozen pane; the column widths as the spreadsheet stores them; the curve sheet's cells;
the chart part's scatter groups, series and axes; and the drawing's anchor. Every XML part of the package is parsed
on its own first ("ill_formed" names those that are not well-formed XML). The sheets' cells are given twice: as
openpyxl reads them ("records", "curve") and, in "texts", with the shared strings read as the spreadsheet format
defines them ("_xHHHH_" is the UTF-16 unit HHHH; openpyxl 3.0 only drops the "x005F_" of an escaped underscore and
shows every other escape as stored). The test that calls it decides what is right.
"""
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
import openpyxl.reader.excel
from openpyxl.cell.text import Text
from openpyxl.utils import get_column_letter
from openpyxl.xml.functions import iterparse

C = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def val(element, path):
    found = element.find(path)
    return None if found is None else found.get("val")


def rich_text(element):
    if element is None:
        return None
    return "".join(t.text or "" for t in element.iter(A + "t"))


def column_widths(ws):
    """The stored width of every column given one, by letter (a dimension may span several columns)."""
    widths = {}
    for dim in ws.column_dimensions.values():
        if not dim.customWidth:
            continue
        for index in range(dim.min, dim.max + 1):
            widths[get_column_letter(index)] = dim.width
    return widths


def sheet_facts(ws, styles):
    rows = []
    for row in ws.iter_rows():
        rows.append([[cell.value, cell.data_type, cell.number_format] for cell in row])
    facts = {
        "name": ws.title,
        "cells": rows,
        "pane": ws.freeze_panes,
        "widths": column_widths(ws),
    }
    if styles:
        first = ws.cell(row=1, column=1)
        second = ws.cell(row=2, column=1) if ws.max_row > 1 else None
        facts["title_style"] = {
            "bold": bool(first.font.b),
            "borders": [first.border.left.style, first.border.right.style, first.border.top.style,
                        first.border.bottom.style],
            "fill": first.fill.fill_type,
            "fill_rgb": first.fill.fgColor.rgb,
        }
        if second is not None:
            facts["data_style"] = {
                "bold": bool(second.font.b),
                "borders": [second.border.left.style, second.border.right.style, second.border.top.style,
                            second.border.bottom.style],
                "fill": second.fill.fill_type,
            }
    return facts


def chart_facts(package):
    names = package.namelist()
    if "xl/charts/chart1.xml" not in names:
        return None
    root = ET.fromstring(package.read("xl/charts/chart1.xml"))
    plot = root.find(f"{C}chart/{C}plotArea")
    groups = []
    for group in plot.findall(f"{C}scatterChart"):
        series = []
        for ser in group.findall(f"{C}ser"):
            series.append({
                "name": ser.findtext(f"{C}tx/{C}v"),
                "x": ser.findtext(f"{C}xVal/{C}numRef/{C}f"),
                "y": ser.findtext(f"{C}yVal/{C}numRef/{C}f"),
            })
        groups.append({
            "style": val(group, f"{C}scatterStyle"),
            "axes": [a.get("val") for a in group.findall(f"{C}axId")],
            "series": series,
        })
    axes = []
    for axis in plot.findall(f"{C}valAx"):
        fmt = axis.find(f"{C}numFmt")
        axes.append({
            "id": val(axis, f"{C}axId"),
            "position": val(axis, f"{C}axPos"),
            "deleted": val(axis, f"{C}delete") == "1",
            "min": val(axis, f"{C}scaling/{C}min"),
            "max": val(axis, f"{C}scaling/{C}max"),
            "format": None if fmt is None else fmt.get("formatCode"),
            "title": rich_text(axis.find(f"{C}title")),
            "cross": val(axis, f"{C}crossAx"),
        })
    return {
        "title": rich_text(root.find(f"{C}chart/{C}title")),
        "groups": groups,
        "axes": axes,
    }


def drawing_facts(package):
    if "xl/drawings/drawing1.xml" not in package.namelist():
        return None
    root = ET.fromstring(package.read("xl/drawings/drawing1.xml"))
    anchor = root.find(f"{XDR}twoCellAnchor")
    def corner(tag):
        node = anchor.find(XDR + tag)
        return [int(node.findtext(XDR + k)) for k in ("col", "colOff", "row", "rowOff")]
    return {"from": corner("from"), "to": corner("to")}


ESCAPE = re.compile("_x([0-9A-Fa-f]{4})_")


def format_text(stored):
    """A shared string as the spreadsheet format reads it: each "_xHHHH_", left to right, is the unit HHHH."""
    return ESCAPE.sub(lambda match: chr(int(match.group(1), 16)), stored)


def format_string_table(xml_source):
    """openpyxl's shared string reader with the format's escapes read."""
    strings = []
    for _, node in iterparse(xml_source):
        if node.tag == f"{MAIN}si":
            strings.append(format_text(Text.from_tree(node).content))
            node.clear()
    return strings


def load_with_format_texts(path):
    plain = openpyxl.reader.excel.read_string_table
    openpyxl.reader.excel.read_string_table = format_string_table
    try:
        return openpyxl.load_workbook(path)
    finally:
        openpyxl.reader.excel.read_string_table = plain


def ill_formed_parts(package):
    bad = []
    for name in package.namelist():
        if name.endswith(".xml") or name.endswith(".rels"):
            try:
                ET.fromstring(package.read(name))
            except ET.ParseError as error:
                bad.append(f"{name}: {error}")
    return bad


def main():
    path = sys.argv[1]
    with zipfile.ZipFile(path) as package:
        ill_formed = ill_formed_parts(package)
    if ill_formed:
        json.dump({"ill_formed": ill_formed}, sys.stdout, ensure_ascii=False)
        return
    workbook = openpyxl.load_workbook(path)
    texts = [[[cell.value for cell in row] for row in ws.iter_rows()] for ws in load_with_format_texts(path).worksheets]
    with zipfile.ZipFile(path) as package:
        bad = package.testzip()
        facts = {
            "ill_formed": [],
            "zip_ok": bad is None,
            "texts": texts,
            "sheets": workbook.sheetnames,
            "active": workbook.active.title,
            "records": sheet_facts(workbook.worksheets[0], True),
            "curve": sheet_facts(workbook.worksheets[1], False) if len(workbook.worksheets) > 1 else None,
            "chart": chart_facts(package),
            "drawing": drawing_facts(package),
            # The shared texts as stored, before any reader decodes the spreadsheet's "_xHHHH_" escapes.
            "stored_texts": ["".join(t.text or "" for t in si.iter(f"{MAIN}t"))
                             for si in ET.fromstring(package.read("xl/sharedStrings.xml")).findall(f"{MAIN}si")]
            if "xl/sharedStrings.xml" in package.namelist() else [],
        }
    json.dump(facts, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
