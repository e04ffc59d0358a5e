import { describe, expect, it } from "vitest";
import { buildDetail, curveSeries, fieldGroups, summaryCards, targetTorqueNm, torqueOnly } from "./recordDetail";

const nm = { displayUnit: "Nm" };

describe("the detail record", () => {
  const row = {
    id: "r1",
    local_sequence: 4,
    measured_at_utc: "2026-03-01T10:00:00Z",
    qc_status: "nok",
    target_torque: 10,
    actual_torque: 9,
    torque_unit: "Kgf-m",
    condition: "plus_minus",
    precision_percent: 10,
    chart_sample_count: 3,
    sensor_ability_nm: 20,
    sensor_channel: 2,
  };

  it("lists a static record's fields, then the five sensor fields, with its curve reference", () => {
    const detail = buildDetail("static:r1", "static", row, nm, "zh-TW");
    expect(detail.modeLabel).toBe("扭矩扳手 詳細紀錄");
    expect(detail.fields.map((field) => field.label)).toEqual([
      "紀錄 ID", "本機序號", "時間", "結果", "工作模式", "初始扭矩", "目標扭矩", "最終扭矩", "公差標準", "公差範圍",
      "倍力器扭矩比", "工作站", "工件編號", "操作員",
      "扭矩感測器型號", "扭矩感測器工具形式", "扭矩感測器序號", "扭矩感測器規格", "扭矩感測器頻道",
    ]);
    expect(detail.fields.find((field) => field.label === "目標扭矩")?.value).toBe("98.07 N·m");
    expect(detail.chart).toMatchObject({ recordKind: "torque_wrench", recordId: "r1", sampleCount: 3, storedUnit: "Kgf-m" });
    const groups = fieldGroups(detail.fields);
    expect(groups.judgement.map((field) => field.label)).toEqual(["結果", "目標扭矩", "公差標準", "公差範圍"]);
    expect(groups.sensor.map((field) => field.label)).toEqual([
      "扭矩感測器型號", "扭矩感測器序號", "扭矩感測器規格", "扭矩感測器頻道",
    ]);
    expect(groups.parameters).toHaveLength(14);
    expect(summaryCards(detail).map((card) => card.value)).toEqual(["NOK", "88.26 N·m", "98.07 N·m", "± 9.81 N·m"]);
  });

  it("gives inspections no curve and other families their first four present cards", () => {
    const inspection = buildDetail("daily:1", "toolInspection", { id: 1, qc_status: "OK" }, nm, "zh-TW");
    expect(inspection.chart).toBeUndefined();
    expect(summaryCards(inspection).map((card) => card.label)).toEqual(["QC 狀態", "最終扭矩", "目標扭矩", "工作時間"]);
  });

  it("draws batch curves torque only without a numeric target angle", () => {
    const without = buildDetail("batch:1", "batch", { id: 1, control_mode: "Other" }, nm, "zh-TW").chart;
    const withAngle = buildDetail("batch:2", "batch", { id: 2, target_angle: 30, control_mode: "Angle" }, nm, "zh-TW").chart;
    expect(without && torqueOnly(without)).toBe(true);
    expect(without?.controlMode).toBeUndefined();
    expect(withAngle && torqueOnly(withAngle)).toBe(false);
  });
});

describe("the curve", () => {
  const samples = [
    { sample_index: 0, time_seconds: 5.0001, torque: 1, angle: 2 },
    { sample_index: 1, time_seconds: 5.0106, torque: 2, angle: null },
  ];

  it("starts at the first sample, converts stored units unless the row kept a display unit", () => {
    const reference = { recordKind: "torque_angle" as const, recordId: "x", sampleCount: 2, storedUnit: "Kgf-m", targetTorque: 1 };
    const series = curveSeries(samples, reference);
    expect(series.timeMs).toEqual([0, 10.5]);
    expect(series.torqueNm).toEqual([9.80665, 19.6133]);
    expect(series.angleDeg?.[0]).toBe(2);
    expect(Number.isNaN(series.angleDeg?.[1])).toBe(true);
    expect(targetTorqueNm(reference)).toBe(9.80665);
    const snapshot = { ...reference, recordKind: "torque_wrench" as const, displayUnitSnapshot: "Nm" };
    expect(curveSeries(samples, snapshot)).toEqual({ timeMs: [0, 10.5], torqueNm: [1, 2] });
    expect(targetTorqueNm(snapshot)).toBe(1);
  });
});
