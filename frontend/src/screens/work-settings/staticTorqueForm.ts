// The torque wrench settings page: sensor, work information, target torque with its tolerance, batch counting and
// the torque multiplier.

import { loadStaticTorqueProfile, saveStaticTorqueProfile } from "../../shell/commands";
import type { ProfileFormDescription } from "./profileFormDescription";
import { describedProfileForm } from "./ProfileForm";
import {
  INITIAL_STATIC_PROFILE,
  staticCopyFromAnswer,
  staticFirstFailure,
  staticRequestBody,
  type StaticTorqueProfile,
} from "./staticTorqueProfile";

export const STATIC_TORQUE_FORM: ProfileFormDescription<StaticTorqueProfile, StaticTorqueProfile> = {
  initial: INITIAL_STATIC_PROFILE,
  load: (token) => loadStaticTorqueProfile<StaticTorqueProfile>(token),
  fromAnswer: staticCopyFromAnswer,
  loadFailedKey: "workSettings.loadStaticTorqueFailed",

  titleKey: "page1.settingsTitle",
  pageClassName: "kestrane-setup-page kestrane-layout-b-page",
  classPrefix: "static-setup",
  formId: "kestrane-setup-form",
  formClassName: "kestrane-setup static-setup-fluid-grid kestrane-layout-b-form balanced-settings-form work-settings-section-form",
  resetClassName: "static-reset-action",
  saveClassName: "static-save-action",
  layoutClassName: "kestrane-layout-b",
  sensorSummary: { kind: "chosen", labelKey: "workSettings.staticTorqueSensorSummary" },
  actionsLabel: (_title, tr) => tr("workSettings.staticTorqueActions"),
  savedKey: "workSettings.staticTorqueSaved",
  summary: (copy, { tr, unitLabel, shownRatio }) => [
    { label: tr("page1.targetTorqueLabel"), value: copy.target_torque, unit: unitLabel, maximumFractionDigits: 2 },
    { label: tr("label.errorType"), value: copy.condition === "plus_minus" ? "±" : "+" },
    { label: tr("label.toleranceRange"), value: copy.precision_percent, unit: "%" },
    { label: tr("label.batchWorkCount"), value: copy.batch_enabled ? copy.batch_count : tr("option.off") },
    { label: tr("multiplier.torqueRatio"), value: copy.multiplier_enabled ? shownRatio : tr("option.off") },
  ],

  unitFields: ["target_torque"],

  left: [
    {
      kind: "sensor",
      id: "static-sensor-section",
      className: "setup-cell-identity static-required-extra-section work-settings-sensor-panel",
      gridClassName: "form-grid settings-form setup-grid-single",
      change: (copy, sensor_id) => ({ ...copy, sensor_id, target_torque: Number.NaN }),
    },
    {
      kind: "fields",
      id: "setup-section-info",
      className: "setup-cell-info static-work-info-section",
      number: "01",
      headingKey: "page2.sectionWorkInfo",
      fields: [{ kind: "workInfo" }],
    },
  ],
  right: [
    {
      kind: "fields",
      id: "setup-section-params",
      className: "setup-cell-params static-work-parameter-section",
      number: "02",
      headingKey: "workSettings.torqueParameters",
      grid: "form-grid settings-form",
      fields: [
        { kind: "targetTorque", id: "static-target-torque", field: "target_torque", labelKey: "page1.targetTorqueLabel", hintId: "target-range-wrench", step: "any" },
        { kind: "unit", id: "kestrane-unit" },
        {
          kind: "condition",
          field: "condition",
          labelKey: "label.errorType",
          choices: [
            { value: "plus_minus", text: "±" },
            { value: "greater_than", text: "+" },
          ],
        },
        { kind: "number", id: "static-precision-percent", field: "precision_percent", labelKey: "label.toleranceRange", min: 1, max: 30, step: 1, unit: "%" },
      ],
    },
    {
      kind: "fields",
      id: "setup-section-advanced",
      className: "setup-cell-advanced static-advanced-section",
      number: "03",
      headingKey: "page3.sectionAdvanced",
      grid: "setup-advanced-grid",
      fields: [
        { kind: "batch", inputId: "static-batch-count", countLabelKey: "label.batchWorkCount" },
        { kind: "multiplier", gearRatio: false },
      ],
    },
  ],

  firstFailure: (copy, sensors, pending) => staticFirstFailure(copy, sensors, pending),
  withOverride: true,
  requestBody: staticRequestBody,
  save: (token, body) => saveStaticTorqueProfile(token, body),
  saveFailedKey: "workSettings.saveStaticTorqueFailed",
};

export const StaticTorqueProfileForm = describedProfileForm(STATIC_TORQUE_FORM);
