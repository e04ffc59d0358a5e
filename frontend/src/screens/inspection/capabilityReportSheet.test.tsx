import { describe, expect, it } from "vitest";
import { indexRows, reportExportable, type CapabilityReportData } from "./capabilityReport";
import { renderToStaticMarkup } from "react-dom/server";
import { CapabilityReportPanel } from "./CapabilityReportPanel";
import { renderCapabilityReportSheet } from "./capabilityReportSheet";

function data(values: number[], inSpec: (value: number) => boolean = () => true): CapabilityReportData {
  return {
    samples: values.map((value) => ({ value, inSpec: inSpec(value) })),
    lsl: 9.5,
    usl: 10.5,
    unitLabel: "N·m",
    indices: { cp: 0.83, cpk: 0.83, cm: 0.83, cmk: null },
    thresholds: { cpk: 1.33, cmk: 1.67 },
    sampleBasis: { cpk: "Collected 3 of 20, not yet calculated", cmk: "" },
    inSpecRatio: 100,
  };
}

const HEADER = {
  title: "Process Capability Report",
  product: "QVX RF",
  rows: [
    { label: "Tool Number", value: "T/7" },
    { label: "Workstation", value: "--" },
  ],
};

function texts(markup: string): string[] {
  return [...markup.matchAll(/<text[^>]*>([^<]*)<\/text>/g)].map((match) => match[1]);
}

describe("the capability report sheet", () => {
  it("draws 9.8, 10.0 and 10.2 as the golden sheet", async () => {
    const markup = renderCapabilityReportSheet(data([9.8, 10.0, 10.2]), HEADER, "en");
    expect(markup.startsWith('<svg xmlns="http://www.w3.org/2000/svg" width="1400" height="990" viewBox="0 0 1400 990"')).toBe(true);
    // The control limits are the extremes of the individuals chart: 9.4 .. 10.6 padded by 5 % of their span.
    const labels = texts(markup);
    expect(labels).toEqual(expect.arrayContaining(["UCL 10.60", "LCL 9.40", "X\u0304 10.00", "USL 10.50", "LSL 9.50"]));
    expect(labels).toEqual(expect.arrayContaining(["9.4", "10.6"]));
    expect(labels).not.toContain("9.2");
    expect(labels).not.toContain("10.8");
    expect(markup).toContain('data-row="cpk"');
    expect(markup).toContain("<path d=\"M");
    await expect(markup).toMatchFileSnapshot("./__golden__/capability-report-9.8-10.0-10.2.svg");
  });

  it("leaves out control limits and the normal curve for identical values", () => {
    const markup = renderCapabilityReportSheet(data([10, 10]), HEADER, "en");
    const labels = texts(markup);
    expect(labels.some((label) => label.startsWith("UCL ") || label.startsWith("LCL "))).toBe(false);
    expect(markup).not.toContain("<path");
    const rows = indexRows(data([10, 10]), "en");
    expect(rows.find((row) => row.key === "sigma")).toMatchObject({ value: "0.00", unit: "N·m" });
    expect(rows.find((row) => row.key === "ucl")).toEqual({ key: "ucl", label: "UCL", value: "--" });
  });

  it("colours points by the judgement, shrinks them past 60 and fits a long tool number", () => {
    const judged = renderCapabilityReportSheet(data([9.0, 10.0, 11.0], (value) => value !== 11.0), HEADER, "en");
    const circles = [...judged.matchAll(/<circle cx="[^"]*" cy="[^"]*" r="([^"]*)" fill="([^"]*)"/g)].map((m) => [m[1], m[2]]);
    // The legend's two dots come first; then 9.0 below LSL judged OK is drawn in-spec.
    expect(circles.slice(2)).toEqual([
      ["3.5", "#248a3d"],
      ["3.5", "#248a3d"],
      ["3.5", "#ff3b30"],
    ]);
    const many = renderCapabilityReportSheet(data(Array.from({ length: 61 }, (_, i) => 10 + (i % 5) * 0.1)), HEADER, "en");
    expect(many).toContain('r="2.5"');
    const long = renderCapabilityReportSheet(data([9.8, 10.2]), { ...HEADER, rows: [{ label: "Tool", value: "T".repeat(80) }] }, "en");
    expect(texts(long).find((text) => text.startsWith("TTT"))?.endsWith("…")).toBe(true);
  });

  it("lists the index rows in their order with threshold, status and note", () => {
    const rows = indexRows(data([9.8, 10.0, 10.2]), "en");
    expect(rows.map((row) => row.key)).toEqual([
      "n", "mean", "sigma", "max", "min", "usl", "lsl", "ucl", "lcl", "inSpecRatio", "cp", "cpk", "cm", "cmk",
    ]);
    expect(rows.find((row) => row.key === "cpk")).toMatchObject({
      value: "0.83",
      threshold: "≥ 1.33",
      status: "fail",
      statusClass: "status-nok",
      note: "Collected 3 of 20, not yet calculated",
    });
    expect(rows.find((row) => row.key === "cmk")).toMatchObject({ value: "--", status: "unknown", statusClass: "status-waiting" });
    expect(rows.find((row) => row.key === "cmk")?.statusText).toBeUndefined();
    expect(rows.find((row) => row.key === "inSpecRatio")?.value).toBe("100.0%");
    expect(indexRows(data([10]), "en")).toEqual([]);
    expect([reportExportable(data([10, Number.NaN])), reportExportable(data([10, 10])), reportExportable(null)]).toEqual([
      false,
      true,
      false,
    ]);
  });
});

describe("the report panel on the page", () => {
  it("shows the empty text below two values and otherwise the legend, both figures and the index rows", () => {
    const empty = renderToStaticMarkup(<CapabilityReportPanel data={data([10])} language="en" actions={<button type="button">x</button>} />);
    expect(empty).toContain('class="hmi-chart-empty"');
    expect(empty).toContain('<div class="capability-report-actions"><button type="button">x</button></div>');
    expect(empty).not.toContain("capability-report-figure");
    const full = renderToStaticMarkup(<CapabilityReportPanel data={data([9.8, 10.0, 10.2])} language="en" />);
    expect(full.match(/class="capability-report-figure"/g)).toHaveLength(2);
    expect(full).toContain('role="img"');
    // The figures draw at 640 units before their width is measured.
    expect(full).toContain('viewBox="0 0 640 280"');
    expect(full).toContain('viewBox="0 0 640 260"');
    expect(full.match(/data-row="/g)).toHaveLength(14);
    expect(full).toContain('<span class="capability-status status-nok">Fail</span>');
  });
});
