import { describe, expect, it } from "vitest";
import { buildDetail, type ChartSample } from "./recordDetail";
import { cellText } from "./recordVocabulary";
import {
  chartInput,
  csvBytes,
  csvText,
  detailFileName,
  detailTable,
  exportHeaders,
  guardCsvCell,
  listFileName,
  listTable,
  localizedTable,
  overviewTable,
  recordDateDigits,
  runExport,
  safeFileTitle,
  withFormat,
  withoutDroppedColumns,
  type ExportServices,
} from "./recordsExport";

// Node's child processes, for one check with Python; the page's own type set names no Node modules.
type ExecFileSync = (file: string, args: string[], options: { input: Uint8Array }) => { toString(encoding: string): string };
const childProcess = "node:child_process";
const { execFileSync } = (await import(/* @vite-ignore */ childProcess)) as { execFileSync: ExecFileSync };

const nm = { displayUnit: "Nm" };

const staticRow = {
  id: "s1",
  local_sequence: 7,
  measured_at_utc: "2026-03-01T10:00:00Z",
  qc_status: "OK",
  work_mode: "peak",
  start_torque: 1.5,
  target_torque: 10,
  actual_torque: 10.25,
  torque_unit: "Nm",
  condition: "plus_minus",
  precision_percent: 10,
  workstation: "WS-1",
  workpiece_number: "=SUM(A1)",
  operator_name: "Amy",
  chart_sample_count: 3,
};

describe("the CSV text", () => {
  it("guards formula-like cells unless they read as numbers in the page language", () => {
    const cases: Array<[string, "en" | "de" | "zh-TW", string]> = [
      ["=SUM(A1)", "en", "'=SUM(A1)"],
      ["  +cmd", "en", "'  +cmd"],
      ["@x", "zh-TW", "'@x"],
      ["-", "en", "'-"],
      ["-12.5", "en", "-12.5"],
      ["-1,234.5", "en", "-1,234.5"],
      ["+3", "en", "+3"],
      ["-12.5", "de", "'-12.5"],
      ["-12,5", "de", "-12,5"],
      ["--", "en", "--"],
      ["plain", "en", "plain"],
      ["a=b", "en", "a=b"],
    ];
    for (const [cell, language, expected] of cases) expect([cell, language, guardCsvCell(cell, language)]).toEqual([cell, language, expected]);
  });

  it("quotes, joins with CR LF without a final line end and starts with the byte order mark", () => {
    const table = [
      ["名稱", "扭矩"],
      ['say "hi"', "1,234.5 N·m"],
      ["line\nbreak", "=1+1"],
    ];
    expect(csvText(table, "en")).toBe('\uFEFF名稱,扭矩\r\n"say ""hi""","1,234.5 N·m"\r\n"line\nbreak",\'=1+1');
    const bytes = csvBytes([["a"]], "zh-TW");
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(bytes[bytes.length - 1]).toBe("a".charCodeAt(0));
  });

  it("reads back through Python's csv module as the cells the page built", () => {
    const table = [
      ["時間", "工件編號", "最終扭矩", "備註"],
      ["2026-03-01 10:00", "=SUM(A1)", "1,234.5 N·m", 'he said "ok", then\r\nleft'],
      ["--", "-12.5", "@home", ""],
    ];
    const bytes = csvBytes(table, "en");
    const script =
      "import csv,io,json,sys\n" +
      "text = sys.stdin.buffer.read().decode('utf-8-sig')\n" +
      "print(json.dumps(list(csv.reader(io.StringIO(text, newline='')))))";
    const parsed = JSON.parse(execFileSync("python3", ["-c", script], { input: bytes }).toString("utf8")) as string[][];
    expect(parsed).toEqual([
      table[0],
      ["2026-03-01 10:00", "'=SUM(A1)", "1,234.5 N·m", 'he said "ok", then\r\nleft'],
      ["--", "-12.5", "'@home", ""],
    ]);
  }, 60_000);
});

describe("the export table", () => {
  it("makes headers unique and names blank ones by their column", () => {
    expect(exportHeaders(["目標扭矩", "", "目標扭矩", "目標扭矩 (2)", "目標扭矩"], "zh-TW")).toEqual([
      "目標扭矩",
      "欄位 2",
      "目標扭矩 (2)",
      "目標扭矩 (2) (2)",
      "目標扭矩 (3)",
    ]);
    // Two headers that localise alike: the second gets " (2)".
    expect(exportHeaders(["工具形式", "工具型式"], "en")).toEqual(["Tool type", "Tool type (2)"]);
  });

  it("drops the internal columns, and the initial torque only from the static workbook", () => {
    const table = listTable({ family: "static", list: "static", slot: "torque_wrench", heading: undefined, rows: [staticRow] }, nm);
    const csv = withoutDroppedColumns(table, "csv", true);
    const excel = withoutDroppedColumns(table, "xlsx", true);
    expect(table[0]).toContain("工作模式");
    expect(csv[0]).not.toContain("工作模式");
    expect(csv[0]).not.toContain("扭矩感測器工具形式");
    expect(csv[0]).toContain("初始扭矩");
    expect(excel[0]).not.toContain("初始扭矩");
    expect(excel[0].length).toBe(csv[0].length - 1);
    expect(csv[1][csv[0].indexOf("工件編號")]).toBe("=SUM(A1)");
    expect(withoutDroppedColumns(table, "xlsx", false)[0]).toContain("初始扭矩");
  });

  it("writes the overview of all modes without its family column, inspections numbered by position", () => {
    const overview = overviewTable(
      {
        static: [staticRow],
        dynamic: [{ ...staticRow, id: "d1", tool_type: "Pulse", torque_sampling_mode: "max" }],
        torqueAngle: [],
        torqueTest: [{ ...staticRow, id: "t1", angle_torque: 8 }],
        batch: [{ ...staticRow, id: "b1", batch_combination_name: "Combo" }],
        toolInspection: [
          { captured_at: "2026-03-02T00:00:00Z", target_torque: 5, actual_torque: 5.1, qc_status: "NOK" },
          { captured_at: "2026-03-02T00:00:01Z", combination_no: "C9", target_torque: 5, actual_torque: 4.9 },
        ],
      },
      nm,
    );
    const trimmed = withoutDroppedColumns(overview, "csv", false);
    expect(trimmed[0]).toEqual(["偵測模式", "序號", "工件編號", "目標扭矩", "實際扭矩", "QC", "時間"]);
    expect(trimmed.slice(1).map((row) => row.slice(0, 5).map((cell) => cellText(cell, "zh-TW")))).toEqual([
      ["--", "7", "=SUM(A1)", "10.00 N·m", "10.25 N·m"],
      ["最大扭矩", "7", "=SUM(A1)", "10.00 N·m", "10.25 N·m"],
      ["--", "7", "=SUM(A1)", "10.00 N·m", "8.00 N·m"],
      ["--", "7", "Combo", "10.00 N·m", "10.25 N·m"],
      ["--", "1", "--", "5.00 N·m", "5.10 N·m"],
      ["--", "2", "C9", "5.00 N·m", "4.90 N·m"],
    ]);
    const shown = localizedTable(trimmed, "en", (value) => `at ${value}`);
    expect(shown[0].slice(0, 2)).toEqual(["Detection mode", "No."]);
    expect(shown[2][0]).toBe("Peak torque");
    expect(shown[1][6]).toBe("at 2026-03-01T10:00:00Z");
  });

  it("repeats a record's fields on each curve sample, with shifted times and display-unit torques", () => {
    const record = buildDetail("static:s1", "static", staticRow, nm, "zh-TW");
    const samples: ChartSample[] = [
      { sample_index: 0, time_seconds: 5.5, torque: 1, angle: 0 },
      { sample_index: 1, time_seconds: 5.75, torque: 2.345678, angle: 1.5 },
      { sample_index: 2, time_seconds: 6.125, torque: 3, angle: null },
    ];
    const table = detailTable(record, samples, "Nm", "zh-TW");
    expect(table).toHaveLength(4);
    expect(table[0].slice(0, 2)).toEqual(["類別", "紀錄 ID"]);
    expect(table[0].slice(-4)).toEqual(["樣本", "時間秒", "扭矩 (N·m)", "角度"]);
    expect(table.slice(1).map((row) => row[0])).toEqual(["扭矩扳手", "扭矩扳手", "扭矩扳手"]);
    expect(table.slice(1).map((row) => row.slice(-4))).toEqual([
      ["0", "0.00", "1.00", "0.00"],
      ["1", "0.25", "2.35", "1.50"],
      ["2", "0.63", "3.00", "--"],
    ]);
    expect(table[2].slice(1, -4)).toEqual(table[1].slice(1, -4));
    // A curve without samples: one row ending in four empty cells; an inspection record: no sample columns.
    expect(detailTable(record, [], "Nm", "zh-TW").slice(1)).toEqual([[...table[1].slice(0, -4), "", "", "", ""]]);
    const inspection = buildDetail("i:1", "toolInspection", { captured_at: "2026-03-02T00:00:00Z" }, nm, "zh-TW");
    const single = detailTable(inspection, undefined, "Nm", "zh-TW");
    expect(single).toHaveLength(2);
    expect(single[0]).not.toContain("樣本");
    expect(single[1][0]).toBe("工具能力檢測");
  });
});

describe("the zh-TW files", () => {
  // A zh-TW export writes the Chinese column names and cell words as the files have always carried them.
  const dynamicRow = {
    id: "d1",
    measured_at_utc: "2026-03-01T10:00:00Z",
    qc_status: "REHIT",
    actual_torque: 9.5,
    target_torque: 10,
    condition: "+",
    precision_percent: 5,
    maximum_torque_time_seconds: 1.5,
    pulse: 4,
    tool_type: "Impact",
    torque_sampling_mode: "max",
    workstation: "WS-1",
    workpiece_number: "P-1",
    operator_name: "Amy",
  };
  const times = (value: string) => `<${value}>`;

  it("writes a power tool list with its words byte for byte", () => {
    const rows = [dynamicRow, { ...dynamicRow, id: "d2", tool_type: "Hydraulic", qc_status: "waiting", torque_sampling_mode: "realtime" }];
    const table = listTable({ family: "dynamic", list: "dynamic", slot: "power_tool", heading: undefined, rows }, nm);
    const csv = csvText(localizedTable(withoutDroppedColumns(table, "csv", false), "zh-TW", times), "zh-TW");
    expect(csv).toBe(
      "\uFEFF時間,結果,最終扭矩,目標扭矩,公差標準,公差範圍,工作時間,脈衝數,倍力器扭矩比,工具形式,偵測模式,工作站,工件編號,使用者名稱," +
        "扭矩感測器型號,扭矩感測器序號,扭矩感測器規格,扭矩感測器頻道\r\n" +
        "<2026-03-01T10:00:00Z>,重複鎖緊,9.50 N·m,10.00 N·m,≥,± 0.50 N·m,1.50 秒,4,--,衝擊工具,最大扭矩,WS-1,P-1,Amy,--,--,--,--\r\n" +
        "<2026-03-01T10:00:00Z>,等待中,9.50 N·m,10.00 N·m,≥,± 0.50 N·m,1.50 秒,4,--,油壓工具,即時扭矩,WS-1,P-1,Amy,--,--,--,--",
    );
  });

  it("writes an inspection record's modes in their words", () => {
    const row = {
      id: 1,
      inspection_mode: "residual_and_torque_sensor",
      source_mode: "torque_sensor",
      captured_at: "2026-03-02T00:00:00Z",
      qc_status: "OK",
    };
    const record = buildDetail("i:1", "residualAndSensor", row, nm, "zh-TW");
    const shown = localizedTable(withoutDroppedColumns(detailTable(record, undefined, "Nm", "zh-TW"), "csv", false), "zh-TW", times);
    expect(shown.map((cells) => cells.slice(0, 4))).toEqual([
      ["類別", "檢測模式", "來源模式", "扭矩感測器"],
      ["工具能力檢測-殘餘扭矩 + 扭矩感測器", "殘餘扭矩 + 能力檢測模式", "能力檢測", "--"],
    ]);
  });
});

describe("the workbook's chart input", () => {
  const samples: ChartSample[] = [
    { sample_index: 0, time_seconds: 2.5, torque: 1, angle: 0 },
    { sample_index: 1, time_seconds: 2.75, torque: 1.23456, angle: 12.5 },
  ];

  it("keeps stored times and angles and converts torque unrounded, with an angle label only for angle curves", () => {
    const wrench = buildDetail("static:s1", "static", { ...staticRow, torque_unit: "Kgf-m" }, nm, "en");
    const torqueOnly = chartInput(wrench, samples, "Lbf-ft", "en");
    expect(torqueOnly).toBeDefined();
    expect(torqueOnly?.angle_label).toBeUndefined();
    expect(torqueOnly?.title).toBe("Torque curve");
    expect(torqueOnly?.time_label).toBe("Time (sec)");
    expect(torqueOnly?.torque_label).toBe("Torque (lbf·ft)");
    expect(torqueOnly?.samples.map((sample) => sample.time_seconds)).toEqual([2.5, 2.75]);
    // 1.23456 kgf·m in lbf·ft, not rounded.
    expect(torqueOnly?.samples[1].torque).toBeCloseTo((1.23456 * 9.80665) / 1.3558179483314004, 9);
    expect(String(torqueOnly?.samples[1].torque).split(".")[1]?.length ?? 0).toBeGreaterThan(2);

    const angle = buildDetail("angle:a1", "torqueAngle", { ...staticRow, control_mode: "Angle", target_angle: 30 }, nm, "zh-TW");
    const withAngle = chartInput(angle, samples, "Nm", "zh-TW");
    expect(withAngle).toMatchObject({ angle_label: "角度 (°)", torque_label: "扭矩 (N·m)", time_label: "時間 (秒)" });
    expect(withAngle?.samples[1]).toEqual({ time_seconds: 2.75, torque: 1.23456, angle: 12.5 });
    expect(chartInput(angle, [], "Nm", "zh-TW")).toBeUndefined();
    expect(chartInput(angle, undefined, "Nm", "zh-TW")).toBeUndefined();
  });
});

describe("file names", () => {
  const today = new Date(2026, 0, 5, 12);

  it("makes titles safe and dates the list by today and a record by its time", () => {
    expect(safeFileTitle('a<b>c:d"e/f\\g|h?i*j\u0001k. . ')).toBe("a-b-c-d-e-f-g-h-i-j-k");
    expect(safeFileTitle(" ..")).toBe("record");
    expect(listFileName("torque_wrench", "zh-TW", today)).toBe("扭矩扳手-20260105.csv");
    expect(listFileName("tool_inspection_residual_torque", "en", today)).toBe(
      "Tool Inspection - Residual Torque-20260105.csv",
    );
    expect(withFormat("Report-20260105.CSV", "xlsx")).toBe("Report-20260105.xlsx");
    expect(withFormat("Report-20260105.csv", "csv")).toBe("Report-20260105.csv");
    const local = new Date(2025, 11, 31, 23, 30);
    expect(recordDateDigits(local.toISOString(), today)).toBe("20251231");
    expect(recordDateDigits("2024-02-30 garbage", today)).toBe("20240230");
    expect(recordDateDigits("garbage", today)).toBe("20260105");
    expect(recordDateDigits(undefined, today)).toBe("20260105");
    const record = buildDetail("static:s1", "static", { ...staticRow, measured_at_utc: local.toISOString() }, nm, "zh-TW");
    expect(detailFileName(record, "zh-TW", today)).toBe("扭矩扳手-20251231.csv");
  });
});

describe("an export run", () => {
  const table = [
    ["時間", "紀錄 ID", "工件編號"],
    ["2026-03-01T10:00:00Z", "id-1", "=X"],
  ];

  function services(saveAnswer: unknown, calls: unknown[]): ExportServices {
    return {
      loadDateTimes: async (values) => {
        calls.push(["times", values]);
        return (value) => `T(${value})`;
      },
      exportExcel: async (input, chart) => {
        calls.push(["excel", input, chart]);
        return new Uint8Array([0x50, 0x4b, 3, 4]).buffer;
      },
      save: async (fileName, bytes) => {
        calls.push(["save", fileName, [...bytes]]);
        return saveAnswer;
      },
    };
  }

  it("formats the times, builds the file and saves it under its format's name", async () => {
    const calls: unknown[] = [];
    const job = { table, format: "csv" as const, staticRecords: false, csvFileName: "X-20260101.csv", worksheetName: "W" };
    expect(await runExport(job, "zh-TW", services(true, calls))).toBe(true);
    expect(calls[0]).toEqual(["times", ["2026-03-01T10:00:00Z"]]);
    const saved = calls[1] as [string, string, number[]];
    expect(saved[1]).toBe("X-20260101.csv");
    expect(new TextDecoder().decode(Uint8Array.from(saved[2]))).toBe("時間,工件編號\r\nT(2026-03-01T10:00:00Z),'=X");

    const excelCalls: unknown[] = [];
    expect(await runExport({ ...job, format: "xlsx" }, "zh-TW", services(false, excelCalls))).toBe(false);
    expect(excelCalls[1]).toEqual([
      "excel",
      { worksheet_name: "W", rows: [["時間", "工件編號"], ["T(2026-03-01T10:00:00Z)", "=X"]] },
      undefined,
    ]);
    expect(excelCalls[2]).toEqual(["save", "X-20260101.xlsx", [0x50, 0x4b, 3, 4]]);
  });

  it("fails when the workbook answer holds no bytes", async () => {
    const broken = { ...services(true, []), exportExcel: async () => ({ not: "bytes" }) };
    const job = { table, format: "xlsx" as const, staticRecords: false, csvFileName: "a.csv", worksheetName: "W" };
    await expect(runExport(job, "en", broken)).rejects.toThrow();
  });
});
