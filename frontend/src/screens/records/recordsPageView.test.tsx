import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { translate } from "../../i18n";
import { DEFAULT_FILTERS, EMPTY_LISTS, type LoadedLists } from "./recordsPageModel";
import { pageTitle, tablesFor } from "./recordsPageView";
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
