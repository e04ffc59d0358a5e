// The power tool settings page: sensor, work information, target torque with its tolerance, the tool type with
// the work time of striking tools, and batch counting. The global torque multiplier applies; the page has none.

import { loadDynamicTorqueProfile, saveDynamicTorqueProfile } from "../../shell/commands";
import {
  dynamicCopyFromAnswer,
  dynamicFirstFailure,
  dynamicRequestBody,
  hasWorkTime,
  INITIAL_DYNAMIC_PROFILE,
  TOOL_TYPES,
  type DynamicTorqueProfile,
} from "./dynamicTorqueProfile";
import type { ProfileFormDescription } from "./profileFormDescription";
import { describedProfileForm } from "./ProfileForm";

const TOOL_TYPE_KEYS: Readonly<Record<(typeof TOOL_TYPES)[number], string>> = {
  Pulse: "page3.hydraulicPulse",
  Impact: "page3.impact",
  Clutch: "page3.clutch",
};

// A stored tool type this page does not offer is shown as it stands.
const toolTypeText = (toolType: string, tr: (key: string) => string) =>
  Object.hasOwn(TOOL_TYPE_KEYS, toolType) ? tr(TOOL_TYPE_KEYS[toolType as keyof typeof TOOL_TYPE_KEYS]) : toolType;

export const DYNAMIC_TORQUE_FORM: ProfileFormDescription<DynamicTorqueProfile, DynamicTorqueProfile> = {
  initial: INITIAL_DYNAMIC_PROFILE,
  load: (token) => loadDynamicTorqueProfile<DynamicTorqueProfile>(token),
  fromAnswer: dynamicCopyFromAnswer,
  loadFailedKey: "workSettings.loadDynamicTorqueFailed",
  clearSavedOnLanguageChange: true,

  titleKey: "page3.settingsPageTitle",
  pageClassName: "dynamic-torque-setup-page dynamic-torque-layout-b-page",
  classPrefix: "dynamic-torque-setup",
  formId: "dynamic-torque-setup-form",
  formClassName: "dynamic-torque-setup setup-reference-grid dynamic-torque-layout-b-form balanced-settings-form work-settings-section-form",
  resetClassName: "dynamic-reset-action",
  saveClassName: "dynamic-save-action",
  layoutClassName: "dynamic-torque-layout-b",
  sensorSummary: { kind: "lookedUp" },
  actionsLabel: (title) => title,
  savedKey: "workSettings.dynamicTorqueSaved",
  summary: (copy, { tr, unitLabel }) => [
    { label: tr("page3.targetTorqueLabel"), value: copy.target_torque, unit: unitLabel, maximumFractionDigits: 2 },
    { label: tr("label.toleranceRange"), value: copy.precision_percent, unit: "%" },
    { label: tr("page3.toolModeLabel"), value: toolTypeText(copy.tool_type, tr) },
    { label: tr("label.batchCount"), value: copy.batch_enabled ? copy.batch_count : tr("option.off") },
  ],

  unitFields: ["target_torque"],

  left: [
    {
      kind: "sensor",
      id: "dynamic-sensor-section",
      className: "setup-cell-identity dynamic-identity-section work-settings-sensor-panel",
      gridClassName: "form-grid settings-form dynamic-torque-identity-fields",
      change: (copy, sensor_id) => ({ ...copy, sensor_id, target_torque: Number.NaN }),
    },
    {
      kind: "fields",
      id: "setup-section-info",
      className: "setup-cell-identity dynamic-work-info-section",
      number: "01",
      headingKey: "page2.sectionWorkInfo",
      fields: [{ kind: "workInfo" }],
    },
  ],
  right: [
    {
      kind: "fields",
      id: "setup-section-torque",
      className: "setup-cell-params dynamic-work-parameter-section dynamic-torque-judgement-panel",
      number: "02",
      headingKey: "workSettings.torqueParameters",
      grid: "form-grid settings-form",
      fields: [
        {
          kind: "targetTorque",
          id: "dynamic-target-torque",
          field: "target_torque",
          labelKey: "page3.targetTorqueLabel",
          ariaLabel: "label",
          unitHidden: true,
          hintId: "target-range-power",
          step: 0.01,
        },
        { kind: "unit", id: "dynamic-torque-unit" },
        {
          kind: "condition",
          field: "condition",
          labelKey: "label.toleranceCondition",
          choices: [
            { value: "plus_minus", text: "+ -" },
            { value: "greater_than", text: "+" },
          ],
        },
        { kind: "number", id: "dynamic-precision-percent", field: "precision_percent", labelKey: "label.toleranceRange", min: 0, step: 0.1, unit: "%" },
      ],
    },
    {
      kind: "fields",
      id: "setup-section-tool",
      className: "setup-cell-advanced dynamic-tool-control-section dynamic-torque-controls-panel",
      number: "03",
      headingKey: "workSettings.toolParameters",
      grid: "form-grid settings-form",
      fields: [
        {
          kind: "toolType",
          field: "tool_type",
          labelKey: "page3.toolModeLabel",
          choices: TOOL_TYPES.map((value) => ({ value, key: TOOL_TYPE_KEYS[value] })),
        },
        {
          kind: "group",
          className: "setup-field-span dynamic-inline-pair",
          shown: (copy) => hasWorkTime(copy.tool_type),
          fields: [
            { kind: "plainNumber", id: "dynamic-work-time", field: "time_precision_seconds", labelKey: "page3.workTime", min: 0, step: 0.001 },
            { kind: "reminder", field: "work_time_reminder_enabled", labelKey: "workSettings.workTimeReminder" },
          ],
        },
      ],
    },
    {
      kind: "fields",
      id: "setup-section-advanced",
      className: "setup-cell-advanced dynamic-advanced-section",
      number: "04",
      headingKey: "page3.sectionAdvanced",
      grid: "setup-advanced-grid",
      fields: [{ kind: "batch", inputId: "dynamic-batch-count", countLabelKey: "label.batchCount" }],
    },
  ],

  firstFailure: (copy, sensors) => dynamicFirstFailure(copy, sensors),
  withOverride: false,
  requestBody: (copy) => dynamicRequestBody(copy),
  save: (token, body) => saveDynamicTorqueProfile(token, body),
  saveFailedKey: "workSettings.saveDynamicTorqueFailed",
};

export const DynamicTorqueProfileForm = describedProfileForm(DYNAMIC_TORQUE_FORM);
