import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { translate, type LanguageCode } from "../../i18n";
import { RecordsListTable } from "./RecordsListTable";
import type { TableSpec } from "./recordsPageView";

const dynamicRow = (index: number, changes: Record<string, unknown> = {}) => ({
  id: `d${index}`,
  measured_at_utc: `2026-03-01T10:00:${String(index % 60).padStart(2, "0")}Z`,
  qc_status: "OK",
  actual_torque: 9.5,
  target_torque: 10,
  tool_type: "Impact",
  torque_sampling_mode: "max",
  maximum_torque_time_seconds: 1.5,
  ...changes,
});

const table = (rows: Record<string, unknown>[]): TableSpec => ({
  family: "dynamic",
  list: "dynamic",
  slot: "power_tool",
  heading: undefined,
  rows,
});

const render = (spec: TableSpec, language: LanguageCode, page?: number, formatDateTime?: (value: string) => string) =>
  renderToStaticMarkup(
    <RecordsListTable
      table={spec}
      page={page}
      language={language}
      displayUnit="Nm"
      loading={false}
      formatDateTime={formatDateTime}
      deleting={undefined}
      onOpen={() => {}}
      onDelete={() => {}}
      onPage={() => {}}
    />,
  );

describe("a table of the records list", () => {
  // The cells of one row in each language: the tool, the detection mode and the seconds through the tables, the
  // result as a badge, the row marked with its stored QC word.
  it.each([
    ["zh-TW", ["衝擊工具", "最大扭矩", "1.50 秒", "重複鎖緊"], "刪除紀錄"],
    ["en", ["Impact", "Peak torque", "1.50 sec", "Rehit"], "Delete Records"],
    ["de", [translate("page3.impact", "de"), translate("page3.maxTorque", "de"), "1,50", translate("status.rehit", "de")], null],
  ] as const)("shows a power tool row in %s", (language, texts, deleteName) => {
    const html = render(table([dynamicRow(1, { qc_status: "rehit" })]), language);
    for (const text of texts) expect(html).toContain(text);
    expect(html).toContain('data-result="重複鎖緊"');
    expect(html).toContain('<span class="qvx-records-status qvx-records-status--rehit">');
    if (deleteName) expect(html).toContain(`aria-label="${deleteName}"`);
  });

  it("shows times as -- until the system format is loaded, then in it", () => {
    const spec = table([dynamicRow(1)]);
    expect(render(spec, "en")).toContain("<td>--</td>");
    expect(render(spec, "en", undefined, (value) => `at ${value}`)).toContain("<td>at 2026-03-01T10:00:01Z</td>");
  });

  it("pages fifty rows at a time with the pager only when there is a second page", () => {
    const rows = Array.from({ length: 51 }, (_, index) => dynamicRow(index));
    expect(render(table(rows.slice(0, 50)), "en")).not.toContain("qvx-records-pager");
    const second = render(table(rows), "en", 2);
    expect(second.match(/data-record-key=/g)).toHaveLength(1);
    expect(second).toContain('data-record-key="dynamic:d50"');
    expect(second).toContain("qvx-records-pager");
  });
});
