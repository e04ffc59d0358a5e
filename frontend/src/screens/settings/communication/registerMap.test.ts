import { describe, expect, it } from "vitest";
import { SUPPORTED_LANGUAGES, TEXT_TABLES, translate } from "../../../i18n";
import { REGISTER_DESCRIPTION, rowsMatchDescription, type RegisterMapRow } from "./registerMapDescription";
import {
  PAGE_TEXT_KEYS,
  decodedCells,
  exampleLines,
  exportRows,
  plainNote,
  tagNote,
} from "./registerMapTexts";
import fixture from "./registerMapRows.testing.json";

// The rows the back end lists for its two binary layouts, notes and all.
const V2: readonly RegisterMapRow[] = fixture.plc_binary_v2;
const V1: readonly RegisterMapRow[] = fixture.plc_binary_v1;

const changed = (index: number, change: Partial<RegisterMapRow>) =>
  V2.map((row, at) => (at === index ? { ...row, ...change } : row));

describe("matching the rows against the description", () => {
  it("decodes the back end's v2 rows, 41 input and 18 holding", () => {
    expect(rowsMatchDescription(V2)).toBe(true);
    expect(REGISTER_DESCRIPTION.filter((entry) => entry.functions === "FC04")).toHaveLength(41);
  });

  const plain: Array<[what: string, rows: readonly RegisterMapRow[]]> = [
    ["the v1 rows", V1],
    ["no rows", []],
    ["one row missing", V2.slice(0, 58)],
    ["one row more", [...V2, V2[58]]],
    ["a count changed", changed(30, { count: 1 })],
    ["a type changed", changed(58, { value_type: "UINT16" })],
    ["a signed type where unsigned is described", changed(8, { value_type: "INT32" })],
    ["a kind changed", changed(41, { kind: "input" })],
    ["a tag changed", changed(0, { tag: "Protocol.Magik" })],
    ["a display address shifted", changed(12, { display_address: 30014 })],
    ["a zero-based address shifted", changed(50, { zero_based_address: 10 })],
    ["two rows swapped", [V2[1], V2[0], ...V2.slice(2)]],
  ];
  it.each(plain)("shows %s plainly", (_what, rows) => {
    expect(rowsMatchDescription(rows)).toBe(false);
  });

  it("ignores the notes: only the register contract is compared", () => {
    expect(rowsMatchDescription(changed(3, { notes: "something else" }))).toBe(true);
  });
});

describe("the decoded cells", () => {
  const byTag = (tag: string) => {
    const entry = REGISTER_DESCRIPTION.find((candidate) => candidate.name === tag);
    if (!entry) throw new Error(tag);
    return entry;
  };
  const cases: Array<[tag: string, language: "zh-TW" | "en", cells: string[]]> = [
    [
      "Protocol.Magic",
      "zh-TW",
      ["30001", "協定識別碼 (Protocol.Magic)", "UINT16", "1", "1", "唯讀 (FC04)", "固定為 0x5A51。"],
    ],
    [
      "Result.TimestampMs",
      "zh-TW",
      ["30057–30060", "結果時間（UTC 毫秒） (Result.TimestampMs)", "UINT64", "4", "1", "唯讀 (FC04)",
        "完成時間為自 1970-01-01 UTC 起算的毫秒數；0 表示未提供。"],
    ],
    [
      "Command.RevisionOrBootId",
      "zh-TW",
      ["40005–40006", "設定版本／啟動識別 (Command.RevisionOrBootId)", "UINT32", "2", "1", "可讀可寫 (FC03 / FC16)",
        "套用參數時，這個設定版本必須與目前版本相符。"],
    ],
    ["Data.Validity", "en", ["30013", "Data validity flags (Data.Validity)", "BITFIELD", "1", "—", "Read only (FC04)",
      "Each bit stands for one state (bits 0–7); 1 means the state holds, 0 that it does not."]],
    ["Command.Code", "en", ["40002", `${translate("modbus.tag.Command.Code", "en")} (Command.Code)`, "UINT16", "1", "—",
      `${translate("modbus.access.readWrite", "en")} (FC03 / FC16)`, translate("modbus.map.value.Command.Code", "en")]],
    ["Torque.Live", "en", ["30031–30032", `${translate("modbus.tag.Torque.Live", "en")} (Torque.Live)`, "INT32", "2",
      "1000", "Read only (FC04)", "Divide the raw integer by 1000 to get the actual value; unit: Unit.Live."]],
  ];
  it.each(cases)("%s in %s", (tag, language, cells) => {
    expect(decodedCells(byTag(tag), language)).toEqual(cells);
  });

  it("writes the apply marker the command block checks, in hexadecimal, in every language", () => {
    for (const language of SUPPORTED_LANGUAGES) {
      expect(decodedCells(byTag("Command.Apply"), language)[6], language).toContain("0xA55A");
    }
  });

  it("shows the scale as a dash only for the flag and code rows, in English", () => {
    const scales = REGISTER_DESCRIPTION.map((entry) => [entry.name, decodedCells(entry, "en")[4]]);
    const dashed = scales.filter(([, scale]) => scale === "—").map(([tag]) => tag);
    expect(dashed).toEqual([
      "Protocol.Capabilities", "Data.Validity", "Controller.Status", "Mode.Live", "Mode.Result", "Unit.Live",
      "Unit.Result", "Result.QC", "Result.DetailFlags", "Tool.ErrorFlags", "Sensor.ModelCode", "Sensor.State",
      "Command.Code", "Command.Mode", "Command.Unit", "Command.Condition", "Reply.Status", "Reply.Error",
    ]);
    expect(scales.filter(([, scale]) => scale === "1000")).toHaveLength(16);
  });
});

describe("the plain view's notes", () => {
  it("are the back end's words in zh-TW, the tag's note elsewhere, a dash for an unknown tag", () => {
    const version = V1.find((row) => row.tag === "Protocol.Version");
    const magic = V1[0];
    if (!version) throw new Error("fixture");
    expect(plainNote(magic, "zh-TW")).toBe(magic.notes);
    expect(plainNote(magic, "en")).toBe(translate("modbus.note.Protocol.Magic", "en"));
    expect(plainNote(version, "en")).toBe("-");
    expect(plainNote(version, "zh-TW")).toBe(version.notes);
  });

  it("in zh-TW say word for word what the back end says of the v2 rows, apply marker included", () => {
    for (const row of V2) expect(tagNote(row.tag, "zh-TW"), row.tag).toBe(row.notes);
  });
});

describe("the example box", () => {
  const cases: Array<[tag: "Torque.Live" | "Angle.Live" | "Command.TargetTorque", expected: object]> = [
    [
      "Torque.Live",
      {
        address: "30031–30032 · 唯讀 (FC04)",
        offset: "30031 - 30001 = 30 (0x001E)",
        words: "0x0000 0x07D0 → 2000",
        value: "2000 / 1000 = 2",
        writable: false,
      },
    ],
    [
      "Angle.Live",
      {
        address: "30033–30034 · 唯讀 (FC04)",
        offset: "30033 - 30001 = 32 (0x0020)",
        words: "0x0001 0x6184 → 90500",
        value: "90500 / 1000 = 90.5",
        writable: false,
      },
    ],
    [
      "Command.TargetTorque",
      {
        address: "40011–40012 · 可讀可寫 (FC03 / FC16)",
        offset: "40011 - 40001 = 10 (0x000A)",
        words: "0x0000 0x07D0 → 2000",
        value: "2 × 1000 = 2000",
        writable: true,
      },
    ],
  ];
  it.each(cases)("works %s through", (tag, expected) => {
    expect(exampleLines(tag, "zh-TW")).toMatchObject({ ...expected, note: tagNote(tag, "zh-TW") });
  });
});

describe("the export rows", () => {
  it("of the decoded view: headings, 59 entries, a blank row, the platform heading, scope and four notes", () => {
    const rows = exportRows(V2, true, "zh-TW");
    expect(rows).toHaveLength(67);
    expect(rows[0]).toEqual(["位址", "資料名稱", "資料型態", "暫存器數量", "倍率", "存取權限", "數值說明"]);
    expect(rows[60]).toEqual([]);
    expect(rows[61]).toEqual(["平台差異與限制"]);
    expect(rows[62][0]).toMatch(/^Android 僅支援 Modbus TCP/);
    expect(rows.slice(63).map((row) => row[0].slice(0, 2))).toEqual(["D1", "D2", "D3", "D4"]);
    expect(rows.slice(1, 60).every((row) => row.length === 7)).toBe(true);
  });

  it("of the plain view: its headings and the rows as listed, numbers in decimal", () => {
    const rows = exportRows(V1, false, "en");
    expect(rows).toHaveLength(1 + V1.length);
    expect(rows[0]).toEqual([
      "Register type", "Tag", "Display address", "0-based", "Register count", "Data type", "Scaling / Decoding",
    ]);
    const last = V1[V1.length - 1];
    expect(rows[rows.length - 1]).toEqual([
      "holding", last.tag, String(last.display_address), String(last.zero_based_address), String(last.count),
      last.value_type, "-",
    ]);
  });

  it("of an empty list: the plain headings alone", () => {
    expect(exportRows([], false, "zh-TW")).toHaveLength(1);
  });
});

describe("the page's own text table", () => {
  it("holds 72 keys with a text in every language", () => {
    expect(new Set(PAGE_TEXT_KEYS).size).toBe(72);
    for (const language of SUPPORTED_LANGUAGES) {
      const table = TEXT_TABLES[language] ?? {};
      const missing = PAGE_TEXT_KEYS.filter((key) => !Object.hasOwn(table, key) || table[key].trim() === "");
      expect(missing, language).toEqual([]);
    }
  });

  it("gives every described entry a description of its own key", () => {
    const keys = new Set(PAGE_TEXT_KEYS);
    for (const entry of REGISTER_DESCRIPTION) expect(keys.has(entry.descriptionKey), entry.name).toBe(true);
  });
});
