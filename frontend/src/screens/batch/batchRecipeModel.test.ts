import { describe, expect, it } from "vitest";
import { withDoubleForceNames } from "../../shell/commandClient";
import type { Sensor } from "../sensors/sensorSerial";
import {
  batchRecipeLabel,
  changeStepMode,
  changeStepMultiplier,
  changeStepSensor,
  changeStepStage,
  changeStepUnit,
  defaultStep,
  firstRecipeFailure,
  formFromRecipe,
  moveStep,
  newRecipeForm,
  recipeMessageText,
  recipeSaveInput,
  removeStep,
  stageTorqueRatio,
  stepSummaryLine,
  type EditedStep,
  type LoadedRecipe,
  type LoadedStep,
  type RecipeForm,
} from "./batchRecipeModel";

const sensors: Sensor[] = [
  { id: "s100", channel: 1, model: "RQL", serial: "1", ability: 100, tool_type: null, last_battery_percent: null },
  { id: "s0", channel: 2, model: "RQL", serial: "2", ability: 0, tool_type: null, last_battery_percent: null },
];
const global = { segment: 3, torque_ratio1: 2, torque_ratio2: 3, torque_ratio3: 4, effectiveness_ratio1: 100 };

const recipe = (steps: LoadedStep[], extra: Partial<LoadedRecipe["combination"]> = {}): LoadedRecipe => ({
  group: { id: "g1", name: "Line 1" },
  combination: {
    id: "c1",
    group_id: "g1",
    work_serial: "B-1",
    name: "Body",
    pset_id: 7,
    completion_action: "cycle",
    setup_completed: true,
    ...extra,
  },
  steps,
});
const stored = (extra: Partial<LoadedStep> = {}): LoadedStep => ({
  category: "static_torque",
  expected_count: 2,
  target_torque: 50,
  torque_unit: "Nm",
  sensor_id: "s100",
  torque_condition: "plus_minus",
  torque_precision: 5,
  torque_multiplier_enabled: false,
  torque_multiplier_ratio: 1,
  torque_multiplier_stage: null,
  ...extra,
});

// A form every check passes: a static step and a torque angle step under torque control on the 100 N·m sensor.
const validForm = (): RecipeForm => {
  const form = newRecipeForm(sensors);
  form.workSerial = "B-9";
  form.steps = [
    { ...defaultStep("static_torque", sensors[0]), target_torque: 50 },
    {
      ...changeStepControlModeTorque(defaultStep("torque_angle", sensors[0])),
      target_torque: 40,
      target_angle: 90,
      angle_precision: 5,
    },
  ];
  return form;
};
function changeStepControlModeTorque(step: EditedStep): EditedStep {
  return { ...step, control_mode: "Torque", angle_condition: "plus_minus" };
}
const withStep = (index: number, change: Partial<EditedStep>): RecipeForm => {
  const form = validForm();
  form.steps[index] = { ...form.steps[index], ...change };
  return form;
};

describe("filling the form from a loaded recipe", () => {
  it("takes the head fields and opens any completion action other than stop as cycle", () => {
    for (const [action, shown] of [["stop", "stop"], ["next", "cycle"], ["cycle", "cycle"], ["", "cycle"]]) {
      const form = formFromRecipe(recipe([], { completion_action: action }), null);
      expect(form.completionAction).toBe(shown);
      expect([form.combinationId, form.groupId, form.workSerial, form.name, form.psetId, form.createNew]).toEqual([
        "c1",
        "g1",
        "B-1",
        "Body",
        7,
        false,
      ]);
    }
  });

  it.each<[string, Partial<LoadedStep>, Partial<EditedStep>]>([
    ["no unit gives N·m", { torque_unit: null }, { torque_unit: "Nm", target_torque: 50 }],
    ["an unknown unit stays as text", { torque_unit: "foo" }, { torque_unit: "foo", target_torque: 50 }],
    ["a known unit outside the six is shown in N·m", { torque_unit: "Ncm", target_torque: 500 }, { torque_unit: "Nm", target_torque: 5 }],
    ["a page unit in another spelling keeps its value", { torque_unit: "kgf-m", target_torque: 4.078864851911713 }, { torque_unit: "Kgf-m", target_torque: 4.078864851911713 }],
    ["no sensor gives the default sensor", { sensor_id: null }, { sensor_id: "default-sensor-1" }],
    ["no torque condition or precision gives ± 10", { torque_condition: null, torque_precision: null }, { torque_condition: "plus_minus", torque_precision: 10 }],
    ["Hydraulic is shown as Pulse", { category: "dynamic_torque", tool_type: "Hydraulic" }, { tool_type: "Pulse", torque_multiplier_enabled: false }],
    ["a stored multiplier of another tool stays", { torque_multiplier_enabled: true, torque_multiplier_ratio: 2.5, torque_multiplier_stage: 2 }, { torque_multiplier_enabled: true, torque_multiplier_ratio: 2.5, torque_multiplier_stage: 2 }],
    ["missing multiplier fields are off, 1 and none", { torque_multiplier_enabled: null, torque_multiplier_ratio: null, torque_multiplier_stage: null }, { torque_multiplier_enabled: false, torque_multiplier_ratio: 1, torque_multiplier_stage: null }],
  ])("%s", (_, step, expected) => {
    expect(formFromRecipe(recipe([stored(step)]), global).steps[0]).toMatchObject(expected);
  });

  it("opens a Nutrunner as Pulse with the multiplier on and the torque ratio product of its stages", () => {
    const [none, second] = formFromRecipe(
      recipe([stored({ tool_type: "Nutrunner" }), stored({ tool_type: "Nutrunner", torque_multiplier_stage: 2 })]),
      global,
    ).steps;
    expect(none).toMatchObject({ tool_type: "Pulse", torque_multiplier_enabled: true, torque_multiplier_stage: 1, torque_multiplier_ratio: 2 });
    expect(second).toMatchObject({ torque_multiplier_stage: 2, torque_multiplier_ratio: 6 });
    expect(formFromRecipe(recipe([stored({ tool_type: "Nutrunner" })]), null).steps[0].torque_multiplier_ratio).toBe(1);
  });

  it("normalises control mode and angle condition of torque angle steps", () => {
    const rows: Array<[string | null, string | null, string, string]> = [
      ["Angle", ">", "Angle", "greater_than"],
      ["Angle", "<", "Angle", "less_than"],
      ["angle", "+", "Torque", "greater_than"],
      [null, "less_than", "Torque", "plus_minus"],
    ];
    for (const [mode, condition, shownMode, shownCondition] of rows) {
      const [step] = formFromRecipe(recipe([stored({ category: "torque_angle", control_mode: mode, angle_condition: condition })]), null).steps;
      expect([step.control_mode, step.angle_condition]).toEqual([shownMode, shownCondition]);
    }
  });

  it("leaves target torque and angle empty while the combination is not set up", () => {
    const [step] = formFromRecipe(
      recipe([stored({ category: "torque_angle", target_angle: 90, start_torque: 10 })], { setup_completed: false }),
      null,
    ).steps;
    expect([step.target_torque, step.target_angle, step.start_torque]).toEqual([null, null, 10]);
  });
});

describe("step defaults and edits", () => {
  it("starts a new recipe with the four categories for the first sensor", () => {
    const form = newRecipeForm(sensors);
    expect(form.steps.map((step) => [step.category, step.sensor_id, step.start_torque])).toEqual([
      ["static_torque", "s100", null],
      ["torque_angle", "s100", 10],
      ["dynamic_torque", "s100", null],
      ["torque_test", "s100", 10],
    ]);
    expect(form.steps[2]).toMatchObject({ time_condition: "Off", time_precision: 0, tool_type: "Impact" });
    expect(form.steps[1]).toMatchObject({ control_mode: "Angle", angle_condition: "greater_than", angle_precision: 10 });
    expect(newRecipeForm([]).steps[1]).toMatchObject({ sensor_id: null, start_torque: null });
  });

  it("a mode change takes the new mode's defaults, keeps target, unit, sensor, condition and count and turns the multiplier off", () => {
    const step: EditedStep = {
      ...defaultStep("static_torque", sensors[0], "Kgf-cm"),
      target_torque: 300,
      torque_condition: "greater_than",
      expected_count: 3,
      torque_multiplier_enabled: true,
      torque_multiplier_ratio: 6,
      torque_multiplier_stage: 2,
    };
    const changed = changeStepMode(step, "torque_angle", sensors);
    expect(changed).toMatchObject({
      category: "torque_angle",
      target_torque: 300,
      torque_unit: "Kgf-cm",
      torque_condition: "greater_than",
      expected_count: 3,
      control_mode: "Angle",
      torque_precision: 10,
      torque_multiplier_enabled: false,
      torque_multiplier_ratio: 1,
      torque_multiplier_stage: null,
    });
    expect(changed.start_torque).toBeCloseTo(101.97, 1);
  });

  it("a sensor choice proposes a tenth of its capacity to angle steps only and clears the target", () => {
    const angle = { ...defaultStep("torque_test", undefined), target_torque: 30 };
    expect(changeStepSensor(angle, "s100", sensors)).toMatchObject({ sensor_id: "s100", start_torque: 10, target_torque: null });
    expect(changeStepSensor(angle, "s0", sensors).start_torque).toBeNull();
    expect(changeStepSensor({ ...defaultStep("static_torque", undefined), target_torque: 30 }, "s100", sensors).start_torque).toBeNull();
  });

  it("a unit change converts both torques and refuses a unit no one knows", () => {
    const step = { ...defaultStep("torque_angle", sensors[0]), target_torque: 50 };
    const changed = changeStepUnit(step, "Kgf-cm");
    if (!("step" in changed)) throw new Error("refused");
    expect(changed.step.target_torque).toBeCloseTo(509.86, 2);
    expect(changed.step.start_torque).toBeCloseTo(101.97, 2);
    expect(changeStepUnit(step, "foo")).toEqual({ message: { key: "workSettings.unsupportedTorqueUnit", unit: "foo" } });
    expect(changeStepUnit({ ...step, torque_unit: "bar" }, "Nm")).toEqual({ message: { key: "workSettings.unsupportedTorqueUnit", unit: "bar" } });
  });

  it("the multiplier ratio is the torque ratio product up to the stage, never the effectiveness value", () => {
    const on = changeStepMultiplier(defaultStep("static_torque", sensors[0]), true, global);
    expect(on).toMatchObject({ torque_multiplier_enabled: true, torque_multiplier_stage: 1, torque_multiplier_ratio: 2 });
    expect(changeStepStage(on, 3, global).torque_multiplier_ratio).toBe(24);
    expect(changeStepMultiplier(on, false, global)).toMatchObject({ torque_multiplier_ratio: 1, torque_multiplier_stage: null });
    expect(stageTorqueRatio(null, 2)).toBe(1);
    expect(stageTorqueRatio({ torque_ratio1: 2, torque_ratio2: null }, 2)).toBe(1);
    expect(stageTorqueRatio({ torque_ratio1: -2 }, 1)).toBe(1);
  });

  it("moves and removes steps with the selection rules", () => {
    const [a, b, c] = STEPS();
    expect(moveStep([a, b, c], 0, 1)).toEqual([b, a, c]);
    expect(moveStep([a, b, c], 0, -1)).toEqual([a, b, c]);
    expect(removeStep([a, b, c], 0, 2)).toEqual({ steps: [b, c], selected: 1 });
    expect(removeStep([a, b, c], 1, 1).selected).toBeNull();
    expect(removeStep([a, b, c], 2, 0).selected).toBe(0);
  });
});
function STEPS(): EditedStep[] {
  return ["static_torque", "torque_angle", "dynamic_torque"].map((category) => defaultStep(category as "static_torque", sensors[0]));
}

describe("save checks", () => {
  it("passes a valid form", () => {
    expect(firstRecipeFailure(validForm(), sensors)).toBeNull();
  });

  it.each<[string, RecipeForm, string]>([
    ["number and name blank, before any step check", { ...withStep(0, { torque_unit: "foo" }), workSerial: "  " }, "請輸入批次名稱或批次號碼。"],
    ["an unknown unit names itself", withStep(1, { torque_unit: "foo" }), "步驟 2: 不支援的扭矩單位：foo"],
    ["no sensor", withStep(0, { sensor_id: null }), "步驟 1: 請選擇扭矩感測器。"],
    ["an unlisted sensor", withStep(0, { sensor_id: "gone" }), "步驟 1: 請選擇具有有效規格的扭矩感測器。"],
    ["a sensor without capacity", withStep(1, { sensor_id: "s0" }), "步驟 2: 請選擇具有有效規格的扭矩感測器。"],
    ["a target at 9 % of capacity", withStep(1, { target_torque: 9 }), "步驟 2: 目標扭矩必須在所選感測器規格的 10% 到 100%（10.00 到 100.0 N·m）之間。"],
    ["a missing target", withStep(0, { target_torque: null }), "步驟 1: 目標扭矩必須在所選感測器規格的 10% 到 100%（10.00 到 100.0 N·m）之間。"],
    ["an angle of 0", withStep(1, { target_angle: 0 }), "步驟 2: 目標角度必須在 1 到 360 度之間。"],
    ["a count of 1.5", withStep(0, { expected_count: 1.5 }), "步驟 1: 批次工作數量必須是大於 0 的整數。"],
    ["an unreadable angle on a step without one", withStep(0, { target_angle: Number.NaN }), "步驟 1: 請填寫所有欄位"],
    ["a negative start torque", withStep(1, { start_torque: -1 }), "步驟 2: 起始扭矩必須大於或等於 0。"],
    ["a missing angle range under torque control", withStep(1, { angle_precision: null }), "步驟 2: 角度範圍必須是 0 或以上。"],
    ["a negative tolerance", withStep(0, { torque_precision: -0.1 }), "步驟 1: 公差範圍必須是 0 或以上。"],
    ["a zero multiplier ratio", withStep(0, { torque_multiplier_ratio: 0 }), "步驟 1: 扭矩比 > 0"],
    ["a stage of 4", withStep(1, { torque_multiplier_enabled: true, torque_multiplier_stage: 4 }), "步驟 2: 段數: 1-3"],
  ])("%s", (_, form, text) => {
    const message = firstRecipeFailure(form, sensors);
    expect(message && recipeMessageText(message, "zh-TW")).toBe(text);
  });

  it("checks a dynamic step's work time and not an angle step's angle range under angle control", () => {
    const form = validForm();
    form.steps.push({ ...defaultStep("dynamic_torque", sensors[0]), target_torque: 20, time_precision: -1 });
    form.steps[1] = { ...form.steps[1], control_mode: "Angle", angle_precision: null };
    expect(firstRecipeFailure(form, sensors)).toMatchObject({ key: "workSettings.nonnegativeWorkTimeError", step: 3 });
  });

  it("runs each later check over all steps before the next check", () => {
    const form = withStep(1, { expected_count: 0 });
    form.steps[0] = { ...form.steps[0], torque_precision: -1 };
    expect(firstRecipeFailure(form, sensors)).toMatchObject({ key: "workSettings.batchQuantityError", step: 2 });
  });
});

describe("save input and labels", () => {
  it("sends trimmed head fields, every step in order and the multiplier under its stored names", () => {
    const form = validForm();
    form.name = "  Door ";
    form.workSerial = " B-9 ";
    form.steps[0] = changeStepMultiplier(form.steps[0], true, global);
    const input = recipeSaveInput(form);
    expect(input).toMatchObject({
      combination_id: null,
      create_new_combination: true,
      group_id: null,
      group_name: "",
      work_serial: "B-9",
      name: "Door",
      completion_action: "cycle",
    });
    const sent = input.steps.map((step) => withDoubleForceNames(step));
    expect(sent[0]).toMatchObject({ double_force_enabled: true, double_force_ratio: 2, double_force_stage: 1, pulse_threshold: null, start_torque: null });
    expect(sent[1]).toMatchObject({ double_force_enabled: false, double_force_ratio: 1, double_force_stage: null, target_angle: 90, control_mode: "Torque" });
    expect(Object.keys(sent[0])).not.toContain("torque_multiplier_enabled");
    form.steps[0] = { ...form.steps[0], torque_multiplier_stage: null };
    expect(withDoubleForceNames(recipeSaveInput(form).steps[0]).double_force_stage).toBe(1);
  });

  it.each<[{ work_serial: string; name: string }, string | undefined, string]>([
    [{ work_serial: "B-1", name: "B-1" }, undefined, "B-1"],
    [{ work_serial: "B-1", name: "  " }, undefined, "B-1"],
    [{ work_serial: "B-1", name: " Door " }, "Line 1", "Line 1 › B-1 · Door"],
    [{ work_serial: "B-1", name: "B-1" }, "Line 1", "Line 1 › B-1"],
  ])("labels %o in group %s as %s", (choice, group, label) => {
    expect(batchRecipeLabel(choice, group)).toBe(label);
  });
});

describe("step summary line", () => {
  it.each<[string, Partial<EditedStep>, string]>([
    ["static_torque", { target_torque: 12.345, expected_count: 3 }, "目標 12.35 N·m · 公差 ±10% · 批次 3 個"],
    ["static_torque", { torque_precision: null, expected_count: null }, "目標 未設定 · 公差 未設定 · 批次 -- 個"],
    ["torque_angle", { target_torque: 40, target_angle: 90, torque_condition: "greater_than" }, "目標 40 N·m / 角度 90度 · 公差 +10%"],
    ["torque_angle", {}, "目標 未設定 / 角度 未設定 · 公差 ±10%"],
    ["dynamic_torque", { target_torque: 20, torque_unit: "Kgf-cm" }, "工具形式 衝擊 · 目標 20 kgf·cm · 公差 ±10%"],
    ["dynamic_torque", { tool_type: "Pulse" }, "工具形式 脈衝 · 目標 未設定 · 公差 ±10%"],
    ["dynamic_torque", { tool_type: null }, "工具形式 -- · 目標 未設定 · 公差 ±10%"],
  ])("%s %o", (category, change, line) => {
    expect(stepSummaryLine({ ...defaultStep(category as "static_torque", sensors[0]), ...change }, "zh-TW")).toBe(line);
  });
});
