import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import { detectLanguage, REFERENCE_LANGUAGE, TEXT_TABLES, translate } from "../../i18n";
import { renderHook } from "../../shell/renderHook.testing";
import type { Sensor } from "../sensors/sensorSerial";
import { DYNAMIC_TORQUE_FORM } from "./dynamicTorqueForm";
import { ProfileColumns, ProfileFieldView, useDescribedProfile, type DescribedCopy, type FieldContext } from "./ProfileForm";
import { describedFields, fieldEdit, type FieldChange, type ProfileField, type ProfileFormDescription } from "./profileFormDescription";
import { settingsMessageText } from "./profileSettingsState";
import { STATIC_TORQUE_FORM } from "./staticTorqueForm";
import { TORQUE_ANGLE_FORM } from "./torqueAngleForm";
import { TORQUE_TEST_FORM } from "./torqueTestForm";

// The four descriptions under one type: each test reads them through what every description has.
type AnyCopy = DescribedCopy & Record<string, unknown>;
type AnyDescription = ProfileFormDescription<AnyCopy, unknown>;
const FORMS: ReadonlyArray<[name: string, description: AnyDescription]> = [
  ["torque wrench", STATIC_TORQUE_FORM as unknown as AnyDescription],
  ["power tool", DYNAMIC_TORQUE_FORM as unknown as AnyDescription],
  ["torque angle", TORQUE_ANGLE_FORM as unknown as AnyDescription],
  ["torque test", TORQUE_TEST_FORM as unknown as AnyDescription],
];
const byName = (name: string) => FORMS.find(([entry]) => entry === name)![1];

const SENSORS: Sensor[] = [{ id: "s1", channel: 1, model: "RQL", serial: "1", ability: 100, tool_type: null, last_battery_percent: null }];

// A copy of each page that passes every check: the model's initial copy with the sensor chosen and each number set.
const VALID: Readonly<Record<string, Record<string, unknown>>> = {
  "torque wrench": { sensor_id: "s1", target_torque: 50, precision_percent: 5 },
  "power tool": { sensor_id: "s1", target_torque: 50, precision_percent: 0.5, time_precision_seconds: 0.5 },
  "torque angle": { sensor_id: "s1", start_torque: 10, target_torque: 50, torque_precision_percent: 5, target_angle: 90, angle_precision: 0 },
  "torque test": { sensor_id: "s1", start_torque: 50, target_torque: 50, precision_percent: 10, target_angle: 90 },
};
const validCopy = (name: string, extra: Record<string, unknown> = {}) => ({ ...byName(name).initial, ...VALID[name], ...extra });

const fieldName = (field: ProfileField<unknown>) =>
  "id" in field ? field.id : "inputId" in field ? field.inputId : "field" in field ? String(field.field) : field.kind;
const labelKeyOf = (field: ProfileField<unknown>) =>
  "labelKey" in field ? field.labelKey : "countLabelKey" in field ? field.countLabelKey : undefined;

describe("the four page descriptions", () => {
  // Each page's fields in its order: the entry (its element id, else the member it edits), its kind and its
  // label's key. The ids are the ones the browser tests and the summary's links use.
  const FIELDS: ReadonlyArray<[form: string, fields: ReadonlyArray<[entry: string, kind: string, labelKey?: string]>]> = [
    [
      "torque wrench",
      [
        ["workInfo", "workInfo"],
        ["static-target-torque", "targetTorque", "page1.targetTorqueLabel"],
        ["kestrane-unit", "unit"],
        ["condition", "condition", "label.errorType"],
        ["static-precision-percent", "number", "label.toleranceRange"],
        ["static-batch-count", "batch", "label.batchWorkCount"],
        ["multiplier", "multiplier"],
      ],
    ],
    [
      "power tool",
      [
        ["workInfo", "workInfo"],
        ["dynamic-target-torque", "targetTorque", "page3.targetTorqueLabel"],
        ["dynamic-torque-unit", "unit"],
        ["condition", "condition", "label.toleranceCondition"],
        ["dynamic-precision-percent", "number", "label.toleranceRange"],
        ["tool_type", "toolType", "page3.toolModeLabel"],
        ["dynamic-work-time", "plainNumber", "page3.workTime"],
        ["work_time_reminder_enabled", "reminder", "workSettings.workTimeReminder"],
        ["dynamic-batch-count", "batch", "label.batchCount"],
      ],
    ],
    [
      "torque angle",
      [
        ["workInfo", "workInfo"],
        ["torque-angle-start-torque", "number", "page2.angleStartTorque"],
        ["torque-angle-target-torque", "targetTorque", "page1.targetTorqueLabel"],
        ["torque_condition", "condition", "torqueAngle.torqueToleranceStandard"],
        ["torque-angle-torque-precision", "number", "label.toleranceRange"],
        ["torque-angle-unit", "unit"],
        ["control_mode", "condition", "torqueAngle.controlMode"],
        ["torque-angle-target-angle", "number", "page2.targetAngleLabel"],
        ["angle_condition", "condition", "torqueAngle.angleToleranceStandard"],
        ["torque-angle-angle-precision", "number", "page2.angleRangeLabel"],
        ["torque-angle-batch-count", "batch", "label.batchCount"],
        ["multiplier", "multiplier"],
      ],
    ],
    [
      "torque test",
      [
        ["workInfo", "workInfo"],
        ["torque-test-start-torque", "targetTorque", "page4.angleStartTargetTorque"],
        ["torque-test-unit", "unit"],
        ["condition", "condition", "label.errorType"],
        ["torque-test-precision-percent", "number", "label.toleranceRange"],
        ["torque-test-target-angle", "number", "page4.targetAngleLabel"],
        ["torque-test-batch-count", "batch", "label.batchCount"],
        ["multiplier", "multiplier"],
      ],
    ],
  ];

  it.each(FIELDS)("%s: its fields, their order, kinds and label keys", (name, expected) => {
    const fields = describedFields(byName(name) as ProfileFormDescription<unknown, unknown>);
    const rows = fields.map((field) => {
      const labelKey = labelKeyOf(field);
      return labelKey === undefined ? [fieldName(field), field.kind] : [fieldName(field), field.kind, labelKey];
    });
    expect(rows).toEqual(expected);
  });

  it.each(FORMS)("%s: every key it names is in the reference table, and no two entries share an id", (_name, description) => {
    const reference = TEXT_TABLES[REFERENCE_LANGUAGE] ?? {};
    const keys = [
      description.titleKey,
      description.savedKey,
      description.loadFailedKey,
      description.saveFailedKey,
      ...[...description.left, ...description.right].flatMap((section) => (section.kind === "fields" ? [section.headingKey] : [])),
      ...describedFields(description).flatMap((field) => {
        const own = labelKeyOf(field as ProfileField<unknown>);
        const choices = "choices" in field && Array.isArray(field.choices) ? field.choices : [];
        return [...(own ? [own] : []), ...choices.flatMap((choice) => ("key" in choice ? [choice.key] : []))];
      }),
    ];
    expect(keys.filter((key) => !Object.hasOwn(reference, key))).toEqual([]);
    const ids = describedFields(description).map((field) => fieldName(field as ProfileField<unknown>));
    expect(new Set(ids).size).toBe(ids.length);
  });

  // One entry made wrong at a time on a copy that passes: the page's first failing check and its message key.
  const CHECKS: ReadonlyArray<[form: string, change: Record<string, unknown>, key: string | null]> = [
    ["torque wrench", {}, null],
    ["torque wrench", { sensor_id: "" }, "workSettings.selectTorqueSensor"],
    ["torque wrench", { target_torque: 5 }, "workSettings.targetTorqueRangeError"],
    ["torque wrench", { precision_percent: 0.5 }, "workSettings.toleranceRangeError"],
    ["torque wrench", { precision_percent: 31 }, "workSettings.toleranceRangeError"],
    ["torque wrench", { batch_enabled: true, batch_count: 0 }, "workSettings.batchQuantityError"],
    ["power tool", {}, null],
    ["power tool", { precision_percent: -1 }, "workSettings.nonnegativeToleranceError"],
    ["power tool", { time_precision_seconds: Number.NaN }, "workSettings.nonnegativeWorkTimeError"],
    ["power tool", { tool_type: "Clutch", time_precision_seconds: Number.NaN }, null],
    ["torque angle", {}, null],
    ["torque angle", { start_torque: -1 }, "torqueAngle.startTorqueNonnegative"],
    ["torque angle", { target_angle: 0 }, "torqueAngle.targetAngleRangeError"],
    ["torque angle", { control_mode: "Torque", angle_precision: Number.NaN }, "torqueAngle.angleRangeNonnegative"],
    ["torque angle", { control_mode: "Angle", angle_precision: Number.NaN }, null],
    ["torque test", {}, null],
    ["torque test", { start_torque: Number.NaN }, "torqueTest.invalidAngleStartTorque"],
    ["torque test", { start_torque: 120, target_torque: 120 }, "workSettings.targetTorqueRangeError"],
    ["torque test", { target_angle: 361 }, "torqueAngle.targetAngleRangeError"],
    ["torque test", { batch_count: 0 }, "workSettings.batchQuantityError"],
  ];

  it.each(CHECKS)("%s with %j fails with %s", (name, change, key) => {
    const failure = byName(name).firstFailure(validCopy(name, change), SENSORS, null, detectLanguage());
    expect(failure?.key ?? null).toBe(key);
  });
});

// A described page on a load the test answers at once and a save it records.
async function describedPage(name: string, answer: unknown) {
  const save = vi.fn((_token: string, _body: unknown) => Promise.resolve({}));
  const description: AnyDescription = { ...byName(name), load: () => Promise.resolve(answer), save };
  const hook = await renderHook(() => useDescribedProfile({ description, sessionToken: "token-1", onOpenRecords: () => {} }), undefined);
  await hook.act(() => hook.result.ctx.setSensors(SENSORS));
  const markup = () => renderToStaticMarkup(<ProfileColumns description={description} ctx={hook.result.ctx} />);
  // An edit as the page's field makes it: through the field's own change where it has one.
  const editField = (entry: string, value: unknown) => {
    const field = describedFields(description).find((candidate) => fieldName(candidate as ProfileField<unknown>) === entry);
    if (!field || !("field" in field)) throw new Error(`no field ${entry}`);
    const change = "change" in field ? (field.change as FieldChange<AnyCopy, unknown> | undefined) : undefined;
    return hook.act(() => hook.result.ctx.edit((current) => fieldEdit(current, field.field, value, change)));
  };
  return { hook, save, markup, editField, description };
}

const ANSWERS: Readonly<Record<string, unknown>> = {
  "torque wrench": { ...STATIC_TORQUE_FORM.initial, ...VALID["torque wrench"], setup_completed: true },
  "power tool": { ...DYNAMIC_TORQUE_FORM.initial, ...VALID["power tool"], setup_completed: true },
  "torque angle": { profile: { ...TORQUE_ANGLE_FORM.initial, ...VALID["torque angle"], setup_completed: true }, global: null },
  "torque test": { profile: { ...TORQUE_TEST_FORM.initial, ...VALID["torque test"], setup_completed: true }, global: null },
};

describe("the one profile form", () => {
  it.each(FORMS)("%s: draws each of its entries with its label once the profile loaded", async (name) => {
    const { hook, markup, description } = await describedPage(name, ANSWERS[name]);
    expect(hook.result.shell.busy).toBe(false);
    const html = markup();
    const language = detectLanguage();
    for (const field of describedFields(description)) {
      const entry = field as ProfileField<unknown>;
      if ("id" in entry && !(entry.kind === "number" && entry.shown && !entry.shown(hook.result.ctx.copy))) {
        expect(html, entry.id).toContain(`id="${entry.id}"`);
      }
      const labelKey = labelKeyOf(entry);
      if (labelKey !== undefined && !(entry.kind === "number" && entry.shown)) {
        expect(html, labelKey).toContain(translate(labelKey, language).replaceAll("&", "&amp;"));
      }
    }
    await hook.unmount();
  });

  // The switches that show or hide entries: the entry is drawn only with the value that needs it.
  const SHOWN: ReadonlyArray<[form: string, change: Record<string, unknown>, id: string, shown: boolean]> = [
    ["power tool", { tool_type: "Pulse" }, "dynamic-work-time", true],
    ["power tool", { tool_type: "Impact" }, "dynamic-work-time", true],
    ["power tool", { tool_type: "Clutch" }, "dynamic-work-time", false],
    ["torque angle", { control_mode: "Torque" }, "torque-angle-angle-precision", true],
    ["torque angle", { control_mode: "Angle" }, "torque-angle-angle-precision", false],
  ];
  it.each(SHOWN)("%s with %j draws %s: %s", async (name, change, id, shown) => {
    const { hook, markup } = await describedPage(name, ANSWERS[name]);
    await hook.act(() => hook.result.ctx.set(change));
    expect(markup().includes(`id="${id}"`)).toBe(shown);
    await hook.unmount();
  });

  it("shows the page's message for a failing check and sends nothing", async () => {
    const { hook, save, editField } = await describedPage("torque wrench", ANSWERS["torque wrench"]);
    await editField("static-precision-percent", 40);
    await hook.act(() => hook.result.submit());
    expect(save).not.toHaveBeenCalled();
    expect(hook.result.shell.errorText).toBe(settingsMessageText({ key: "workSettings.toleranceRangeError" }, detectLanguage()));
    expect(hook.result.shell.successText).toBeNull();
    await hook.unmount();
  });

  it("the torque test's one torque edits both members, and both are sent", async () => {
    const { hook, save, editField } = await describedPage("torque test", ANSWERS["torque test"]);
    await editField("torque-test-start-torque", 40);
    expect(hook.result.ctx.copy).toMatchObject({ start_torque: 40, target_torque: 40 });
    await hook.act(() => hook.result.submit());
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0][1]).toMatchObject({ start_torque: 40, target_torque: 40 });
    await hook.unmount();
  });

  it("a sensor choice and a control mode change go through the page's own rules", async () => {
    const { hook, description } = await describedPage("torque angle", ANSWERS["torque angle"]);
    const sensor = description.left.find((section) => section.kind === "sensor")!;
    if (sensor.kind !== "sensor") throw new Error("no sensor section");
    await hook.act(() => hook.result.ctx.edit((current) => sensor.change(current, "s1", SENSORS)));
    // 10 % of the sensor's capacity proposed as the start torque; the target emptied.
    expect(hook.result.ctx.copy).toMatchObject({ sensor_id: "s1", start_torque: 10 });
    expect(hook.result.ctx.copy.target_torque).toBeNaN();
    await hook.unmount();

    const angle = await describedPage("torque angle", ANSWERS["torque angle"]);
    await angle.editField("control_mode", "Torque");
    expect(angle.hook.result.ctx.copy).toMatchObject({ control_mode: "Torque", angle_condition: "plus_minus" });
    await angle.hook.unmount();
  });

  // A unit change converts the page's torques: 10 N·m is 101.97 kgf·cm.
  const UNIT: ReadonlyArray<[form: string, members: Record<string, number>]> = [
    ["torque wrench", { target_torque: 509.858 }],
    ["torque angle", { start_torque: 101.972, target_torque: 509.858 }],
    ["torque test", { start_torque: 509.858, target_torque: 509.858 }],
  ];
  it.each(UNIT)("%s: a unit change converts %j", async (name, members) => {
    const { hook } = await describedPage(name, ANSWERS[name]);
    await hook.act(() => hook.result.ctx.changeUnit("Kgf-cm"));
    expect(hook.result.ctx.copy.torque_unit).toBe("Kgf-cm");
    for (const [member, value] of Object.entries(members)) {
      expect(hook.result.ctx.copy[member] as number, member).toBeCloseTo(value, 2);
    }
    await hook.unmount();
  });

  // What a save sends: the model's body for the copy, with the override typed into the multiplier fields where
  // the page has a multiplier of its own, and then the success text.
  const SAVES: ReadonlyArray<[form: string, withOverride: boolean]> = [
    ["torque wrench", true],
    ["power tool", false],
    ["torque angle", true],
    ["torque test", true],
  ];
  it.each(SAVES)("%s: the save sends the model's body (override sent: %s)", async (name, withOverride) => {
    const { hook, save, description } = await describedPage(name, ANSWERS[name]);
    await hook.act(() => hook.result.ctx.set({ multiplier_enabled: true }));
    const override = { torque_ratio: 2.5, gear_ratio: 1 };
    await hook.act(() => hook.result.ctx.multiplier!.setPending(override));
    const copy = hook.result.ctx.copy;
    await hook.act(() => hook.result.submit());
    expect(save).toHaveBeenCalledTimes(1);
    const [token, body] = save.mock.calls[0];
    expect(token).toBe("token-1");
    expect(body).toEqual(description.requestBody(copy, withOverride ? override : null));
    if (withOverride) expect(body).toMatchObject({ multiplier_ratio: 2.5, multiplier_override: override });
    else expect(body).not.toHaveProperty("multiplier_override");
    expect(hook.result.shell.successText).toBe(translate(description.savedKey, detectLanguage()));
    expect(hook.result.shell.errorText).toBeNull();
    await hook.unmount();
  });
});

describe("described field kinds", () => {
  type Copy = FieldCopyForKinds;
  const COPY: Copy = { torque_unit: "Nm", sensor_id: "", workstation: "W-1", reminder: false, seconds: 2, kind: "b" };
  const ctxFor = (copy: Copy, busy: boolean): FieldContext<Copy> => ({
    copy,
    busy,
    tr: (key) => `«${key}»`,
    range: null,
    unitLabel: "N·m",
    set: () => {},
    edit: () => {},
    changeUnit: () => {},
  });
  const draw = (field: ProfileField<Copy>, copy: Copy, busy: boolean) =>
    renderToStaticMarkup(<ProfileFieldView field={field} ctx={ctxFor(copy, busy)} />);
  const seconds: ProfileField<Copy> = {
    kind: "number",
    id: "f-seconds",
    field: "seconds",
    labelKey: "k.seconds",
    step: "any",
    unit: "s",
    enabled: (copy) => copy.reminder,
  };

  // A field, the copy it is drawn for and whether the page is busy: what its markup holds and what it must not.
  const KINDS: ReadonlyArray<[what: string, field: ProfileField<Copy>, change: Partial<Copy>, busy: boolean, holds: string[], lacks: string[]]> = [
    ["a text entry", { kind: "text", id: "f-ws", field: "workstation", labelKey: "k.ws" }, {}, false, ['id="f-ws"', 'value="W-1"', "«k.ws»"], ["disabled"]],
    ["a text entry while busy", { kind: "text", id: "f-ws", field: "workstation", labelKey: "k.ws" }, {}, true, ['disabled=""'], []],
    // A fixed text is read only and stays readable while the page is busy.
    ["a fixed text", { kind: "fixedText", id: "f-mode", labelKey: "k.mode", valueKey: "k.value" }, {}, true, ['readOnly=""', 'value="«k.value»"'], ["disabled"]],
    ["a number held by its switch", seconds, { reminder: false }, false, ['id="f-seconds"', 'disabled=""', "<span>s</span>"], []],
    ["a number its switch lets through", seconds, { reminder: true }, false, ['id="f-seconds"', 'step="any"'], ["disabled"]],
    ["a number while busy", seconds, { reminder: true }, true, ['disabled=""'], []],
    [
      "a condition row with its own class",
      { kind: "condition", field: "kind", labelKey: "k.kind", rowClassName: "tool-type-choice", choices: [{ value: "a", key: "k.a" }, { value: "b", text: "B" }] },
      {},
      false,
      ['class="action-row tool-type-choice"', "«k.a»", '<button type="button" class="condition-button condition-button--active" aria-pressed="true">B</button>'],
      ["tolerance-choice"],
    ],
    [
      "a condition row",
      { kind: "condition", field: "kind", labelKey: "k.kind", choices: [{ value: "b", text: "B" }] },
      {},
      false,
      ['class="action-row tolerance-choice"'],
      [],
    ],
    ["a multiplier on a page without one", { kind: "multiplier", gearRatio: true }, {}, false, [], ["<"]],
    ["a group its switch hides", { kind: "group", className: "g", shown: (copy) => copy.reminder, fields: [seconds] }, {}, false, [], ["f-seconds"]],
    ["a group its switch shows", { kind: "group", className: "g", shown: (copy) => copy.reminder, fields: [seconds] }, { reminder: true }, false, ['<div class="g">', "f-seconds"], []],
  ];

  it.each(KINDS)("%s", (_what, field, change, busy, holds, lacks) => {
    const html = draw(field, { ...COPY, ...change }, busy);
    for (const text of holds) expect(html).toContain(text);
    for (const text of lacks) expect(html).not.toContain(text);
  });
});

interface FieldCopyForKinds {
  torque_unit: string;
  sensor_id: string;
  workstation: string;
  reminder: boolean;
  seconds: number;
  kind: string;
}
