import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { translate } from "../../i18n";
import { DEFAULT_FILTERS, EMPTY_LISTS, type LoadedLists } from "./recordsPageModel";
import { pageTitle, residualSummary, residualTrend, tablesFor } from "./recordsPageView";
import { RecordsTable } from "./RecordsTable";

const lists = (changes: Partial<LoadedLists>): LoadedLists => ({ ...EMPTY_LISTS, ...changes });
const inspections = [
  { id: "a", inspection_mode: "torque_sensor", captured_at: "2026-01-03" },
  { id: "b", inspection_mode: "residual_torque", captured_at: "2026-01-02" },
  { id: "c", inspection_mode: "residual_and_torque_sensor", captured_at: "2026-01-01" },
];

describe("tables shown", () => {
  it("shows in all the static table always, others when loaded, inspections of every mode in one table", () => {
    const none = tablesFor("all", false, EMPTY_LISTS, DEFAULT_FILTERS, "zh-TW");
    expect(none.map((table) => table.family)).toEqual(["static"]);
    const some = tablesFor("all", false, lists({ batch: [{ id: 1 }], toolInspection: inspections }), DEFAULT_FILTERS, "zh-TW");
    expect(some.map((table) => [table.family, table.heading])).toEqual([
      ["static", undefined],
      ["batch", "批次作業"],
      ["toolInspection", "工具能力檢測紀錄"],
    ]);
    expect(some[2].rows.map((row) => row.id)).toEqual(["a", "b", "c"]);
  });

  it("splits inspections by mode and hides an empty one unless the page is dedicated to it", () => {
    const loaded = lists({ toolInspection: inspections.slice(0, 1) });
    expect(tablesFor("tool_inspection_residual_torque", false, loaded, DEFAULT_FILTERS, "en")).toEqual([]);
    const dedicated = tablesFor("tool_inspection_residual_torque", true, loaded, DEFAULT_FILTERS, "en");
    expect(dedicated.map((table) => [table.family, table.rows.length, table.heading])).toEqual([["residual", 0, undefined]]);
    expect(tablesFor("power_tool", false, EMPTY_LISTS, DEFAULT_FILTERS, "en")[0].heading).toBeUndefined();
    expect(tablesFor("batch_job", true, EMPTY_LISTS, DEFAULT_FILTERS, "en")[0].heading).toBeUndefined();
    expect(tablesFor("batch_job", false, EMPTY_LISTS, DEFAULT_FILTERS, "en")[0].heading).toBe(translate("page6.title", "en"));
  });
});

describe("titles", () => {
  it.each([
    ["torque_wrench", false, false, [], "zh-TW", "扭矩扳手 紀錄"],
    ["power_tool", false, false, [{ tool_type: "clutch" }], "zh-TW", "動力工具-離合器 紀錄"],
    ["power_tool", false, false, [{ tool_type: "clutch" }, { tool_type: "Impact" }], "zh-TW", "動力工具 紀錄"],
    ["torque_inspection", true, false, [], "zh-TW", "扭矩量測 紀錄"],
    ["torque_inspection", false, false, [], "zh-TW", "量測紀錄"],
    ["tool_inspection_residual_torque", true, false, [], "zh-TW", "工具能力檢測 (殘餘扭矩 模式) 紀錄"],
    ["tool_inspection", true, false, [], "en", "Tool Inspection / Torque Sensor Records"],
    ["all", false, true, [], "zh-TW", "紀錄與匯出"],
    ["all", false, false, [], "en", "Work Records"],
  ] as const)("%s (dedicated %s, settings %s)", (mode, dedicated, settings, rows, language, expected) => {
    expect(pageTitle(mode, dedicated, settings, rows, language)).toBe(expected);
  });
});

describe("first render", () => {
  it("shows the loading row and unknown counts before any answer", () => {
    const html = renderToStaticMarkup(<RecordsTable sessionToken="t" />);
    expect(html).toContain('data-testid="records-matched">--<');
    expect(html).toContain(translate("records.loading", "en"));
  });
});

describe("residual torque summary and trend", () => {
  it("draws the rows oldest first across the drawing and a flat list in the middle", () => {
    expect(residualTrend([30, 20, 10])).toEqual({ points: "18.0,142.0 260.0,80.0 502.0,18.0", low: 10, high: 30 });
    expect(residualTrend([5, 5])).toEqual({ points: "18.0,80.0 502.0,80.0", low: 5, high: 5 });
    expect(residualTrend([7]).points).toBe("18.0,80.0");
  });

  it("averages torques in the display unit and numeric prompt times", () => {
    const rows = [
      { qc_status: "ok", actual_torque: 9.80665, maximum_torque_time: 1 },
      { qc_status: "NOK", actual_torque: 19.6133, maximum_torque_time: null },
      { qc_status: "rehit", actual_torque: null },
    ];
    const summary = residualSummary(rows, "Kgf-m");
    expect(summary).toMatchObject({ total: 3, ok: 1, nok: 1, averagePromptSeconds: 1 });
    expect(summary.averageTorque).toBeCloseTo(1.5, 12);
    expect(residualSummary([], "Nm")).toMatchObject({ total: 0, averageTorque: undefined, averagePromptSeconds: undefined });
  });
});
