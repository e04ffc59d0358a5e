import { describe, expect, it } from "vitest";
import type { BatchStep } from "./batchCycleModel";
import {
  chartPanelTexts,
  currentStepText,
  finishedRecipe,
  infoBand,
  initialStatus,
  progressPill,
  stepCards,
  torqueReadingLimits,
  type BatchRecordRow,
  type LoadedBatchRecipe,
} from "./batchDashboardView";

function step(id: string, fields: Partial<BatchStep> = {}): BatchStep {
  return {
    id,
    step_number: Number(id.slice(1)),
    category: "static_torque",
    target_torque: 10,
    torque_unit: "Nm",
    torque_condition: "plus_minus",
    torque_precision: 10,
    expected_count: 2,
    detected_count: 0,
    ...fields,
  };
}

function recipe(steps: BatchStep[], activeId: string | null, completion_action = "cycle", name = "Line A"): LoadedBatchRecipe {
  return {
    group: { id: "g", name: "Group 1" },
    combination: { id: "c", name, work_serial: "B-01", pset_id: 7, completion_action },
    steps,
    progress: {
      total_steps: steps.length,
      completed_steps: steps.filter((s) => s.detected_count >= s.expected_count).length,
      active_step: steps.find((s) => s.id === activeId) ?? null,
    },
  };
}

const record = (id: string, batch_step_id: string, qc_status: string): BatchRecordRow => ({
  id,
  batch_step_id,
  qc_status,
  actual_torque: 9.5,
  workpiece_number: "AUTO-BATCH",
  workstation: "WS-01",
});

describe("the batch work page's texts", () => {
  it("name the chart panel by the active step, the end of the recipe or the load", () => {
    const clutch = step("s1", { category: "dynamic_torque", tool_type: "Clutch" });
    const impact = step("s1", { category: "dynamic_torque", tool_type: "impact" });
    const angle = step("s1", { category: "torque_angle" });
    const done = step("s1", { detected_count: 2 });
    const table: Array<[LoadedBatchRecipe | null, boolean, string, [string, string, string]]> = [
      [null, false, "zh-TW", ["尚未載入批次作業", "等待量測", "扭矩/角度曲線"]],
      [null, true, "zh-TW", ["等待量測", "等待量測", "扭矩/角度曲線"]],
      [recipe([step("s1")], "s1"), true, "zh-TW", ["扭矩扳手", "手動扭矩作業", "扭矩/角度曲線"]],
      [recipe([clutch], "s1"), true, "zh-TW", ["動力工具-離合器", "離合器模式", "離合器工作曲線"]],
      [recipe([clutch], "s1"), true, "en", ["Power Tool - Clutch", "Clutch Work Mode", "Torque/angle curve"]],
      [recipe([impact], "s1"), true, "zh-TW", ["動力工具", "等待量測", "動力工具扭矩曲線"]],
      [recipe([angle], "s1"), true, "zh-TW", ["扭矩 & 角度", "扭矩角度同步", "扭矩/角度曲線"]],
      [recipe([done], null), true, "zh-TW", ["批次已完成", "所有步驟已完成", "扭矩/角度曲線"]],
    ];
    for (const [r, loaded, language, expected] of table) {
      const texts = chartPanelTexts(r, loaded, language as "zh-TW" | "en");
      expect([texts.heading, texts.pill, texts.chartTitle], JSON.stringify(expected)).toEqual(expected);
    }
  });

  it("show the step position, the progress pill and one card per step", () => {
    const steps = [step("s1", { detected_count: 2 }), step("s2", { detected_count: 1, category: "torque_test", target_angle: 30 }), step("s3")];
    expect(currentStepText(null)).toBe("--");
    expect(currentStepText(recipe(steps, "s2"))).toBe("2 / 3");
    expect(progressPill(recipe(steps, "s2"), "zh-TW")).toBe("執行中");
    expect(progressPill(recipe(steps, "s3"), "zh-TW")).toBe("最後步驟");
    expect(stepCards(recipe(steps, "s2"), "zh-TW").map((card) => [card.title, card.count, card.state, card.target])).toEqual([
      ["步驟 1", "2 / 2", "完成", "10.00 N·m"],
      ["步驟 2", "1 / 2", "進行中", "10.00 N·m / 30.0 度"],
      ["步驟 3", "0 / 2", "等待中", "10.00 N·m"],
    ]);
    const finished = finishedRecipe(recipe(steps, "s2", "stop"));
    expect(currentStepText(finished)).toBe("3 / 3");
    expect(progressPill(finished, "zh-TW")).toBe("批次完成");
    expect(finished.steps.map((s) => s.detected_count)).toEqual([2, 2, 2]);
  });

  it("start from the newest verdict of the active step, else waiting", () => {
    const records = [record("r3", "s2", "WAITING"), record("r2", "s1", "NOK"), record("r1", "s1", "OK")];
    expect(initialStatus(records, "s1")).toBe("NOK");
    expect(initialStatus(records, "s2")).toBe("WAITING");
    expect(initialStatus([], "s1")).toBe("WAITING");
  });

  it("fill the info band by the step's kind and name the recipe by its serial when its name is blank", () => {
    const values = { angleTorqueNm: 9, liveAngle: 31.25, maxAngle: 42, pulse: 6, peakTimeSeconds: 0.4 };
    const impact = step("s1", { category: "dynamic_torque", tool_type: "Impact", time_precision: 1.5, time_condition: "GreaterThan" });
    const rows = infoBand(recipe([impact], "s1", "stop", " "), record("r1", "s1", "OK"), values, "zh-TW");
    expect(rows).toEqual([
      ["工件編號", "AUTO-BATCH"],
      ["工作站", "WS-01"],
      ["群組名稱", "Group 1"],
      ["批次號碼", "B-01"],
      ["批次名稱", "B-01"],
      ["批次完成後", "停止批次作業並返回設定"],
      ["脈衝數", "6"],
      ["目標工作時間", "1.50 s"],
      ["偵測工作時間", "開啟"],
    ]);
    const test = infoBand(recipe([step("s1", { category: "torque_test" })], "s1"), null, values, "zh-TW");
    expect(test.slice(0, 2)).toEqual([
      ["工件編號", ""],
      ["工作站", "--"],
    ]);
    expect(test.slice(5)).toEqual([
      ["批次完成後", "重新開始批次作業"],
      ["角度扭矩", "9.00"],
      ["即時角度", "31.3"],
    ]);
  });

  it("take the start torque as the only lower limit of a torque & angle step under angle control", () => {
    expect(torqueReadingLimits(step("s1", { category: "torque_angle", control_mode: "Angle", start_torque: 3 }))).toEqual({
      lower: 3,
      startTorque: true,
    });
    expect(torqueReadingLimits(step("s1"))).toEqual({ lower: 9, target: 10, upper: 11, startTorque: false });
  });
});
