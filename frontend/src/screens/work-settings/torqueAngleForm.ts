// The torque angle settings page: sensor, work information, the torque window with its start torque, the control
// mode and angle window, batch counting and the torque multiplier with its gear ratio.

import { getGlobalTorqueMultiplierSetting, loadTorqueAngleProfile, saveTorqueAngleProfile } from "../../shell/commands";
import { angleConditionChoices } from "../work/torqueAngleRules";
import type { ProfileFormDescription } from "./profileFormDescription";
import { describedProfileForm } from "./ProfileForm";
import { withGlobalMultiplier, type GlobalMultiplierSetting } from "./profileSettingsState";
import {
  angleControlModeChange,
  angleCopyFromAnswer,
  angleFirstFailure,
  angleRequestBody,
  angleSensorChange,
  INITIAL_ANGLE_PROFILE,
  type AngleLoad,
  type TorqueAngleProfile,
} from "./torqueAngleProfile";

const HEADING = "torque-angle-card-heading";

export const TORQUE_ANGLE_FORM: ProfileFormDescription<TorqueAngleProfile, AngleLoad> = {
  initial: INITIAL_ANGLE_PROFILE,
  load: (token) =>
    withGlobalMultiplier(loadTorqueAngleProfile<TorqueAngleProfile>(token), getGlobalTorqueMultiplierSetting<GlobalMultiplierSetting>(token)),
  fromAnswer: (answer) => angleCopyFromAnswer(answer),
  loadFailedKey: "torqueAngle.loadFailed",
  clearSavedOnLanguageChange: true,

  titleKey: "page2.settingsPageTitle",
  pageClassName: "torque-angle-setup-page torque-angle-layout-b-page",
  classPrefix: "torque-angle-setup",
  formId: "torque-angle-setup-form",
  formClassName: "torque-angle-setup static-setup-fluid-grid torque-angle-layout-b-form balanced-settings-form work-settings-section-form",
  resetClassName: "torque-angle-reset-action",
  saveClassName: "torque-angle-save-action",
  layoutClassName: "torque-angle-layout-b",
  sensorSummary: { kind: "lookedUp" },
  actionsLabel: (title, tr) => `${title} ${tr("sta.operation")}`,
  savedKey: "torqueAngle.saved",
  summary: (copy, { tr, unitLabel }) => [
    { label: tr("page1.targetTorqueLabel"), value: copy.target_torque, unit: unitLabel, maximumFractionDigits: 2 },
    { label: tr("label.toleranceRange"), value: copy.torque_precision_percent, unit: "%" },
    { label: tr("page2.targetAngleLabel"), value: copy.target_angle, unit: "°" },
    { label: tr("label.batchCount"), value: copy.batch_enabled ? copy.batch_count : tr("option.off") },
  ],

  unitFields: ["start_torque", "target_torque"],

  left: [
    {
      kind: "sensor",
      id: "setup-section-identity",
      className: "setup-cell-identity torque-angle-identity-section work-settings-sensor-panel",
      headingClassName: HEADING,
      gridClassName: "torque-angle-work-extra-grid setup-grid-single",
      fieldClassName: "torque-angle-sensor-field",
      change: angleSensorChange,
    },
    {
      kind: "fields",
      id: "setup-section-info",
      className: "setup-cell-info torque-angle-work-info-section",
      number: "01",
      headingKey: "page2.sectionWorkInfo",
      headingClassName: HEADING,
      fields: [{ kind: "workInfo", className: "form-grid settings-form torque-angle-reference-work-grid" }],
    },
  ],
  right: [
    {
      kind: "fields",
      id: "setup-section-params",
      className: "setup-cell-params torque-angle-work-parameter-section",
      number: "02",
      headingKey: "page2.sectionWorkParams",
      headingClassName: HEADING,
      grid: "form-grid settings-form torque-angle-parameter-layout",
      fields: [
        {
          kind: "group",
          className: "torque-angle-reference-torque-grid",
          fields: [
            {
              kind: "number",
              id: "torque-angle-start-torque",
              className: "torque-angle-value-field",
              field: "start_torque",
              labelKey: "page2.angleStartTorque",
              min: 0,
              step: 0.1,
              unit: "torque",
            },
            {
              kind: "targetTorque",
              id: "torque-angle-target-torque",
              className: "torque-angle-value-field",
              field: "target_torque",
              labelKey: "page1.targetTorqueLabel",
              hintId: "target-range-angle",
              step: 0.1,
            },
          ],
        },
        {
          kind: "group",
          className: "torque-angle-reference-tolerance-grid",
          fields: [
            {
              kind: "condition",
              field: "torque_condition",
              labelKey: "torqueAngle.torqueToleranceStandard",
              choices: [
                { value: "plus_minus", text: "±" },
                { value: "greater_than", text: "+" },
              ],
            },
            {
              kind: "number",
              id: "torque-angle-torque-precision",
              field: "torque_precision_percent",
              labelKey: "label.toleranceRange",
              min: 0,
              step: 0.1,
              unit: "%",
            },
          ],
        },
        {
          kind: "group",
          className: "torque-angle-parameter-extra-grid",
          fields: [
            { kind: "unit", id: "torque-angle-unit" },
            {
              kind: "condition",
              field: "control_mode",
              labelKey: "torqueAngle.controlMode",
              choices: [
                { value: "Angle", key: "torqueAngle.controlModeAngle" },
                { value: "Torque", key: "torqueAngle.controlModeTorque" },
              ],
              change: angleControlModeChange,
            },
          ],
        },
      ],
    },
    {
      kind: "fields",
      id: "setup-section-angle",
      className: "setup-cell-angle torque-angle-angle-section",
      headingKey: "torqueAngle.angleParameters",
      headingClassName: HEADING,
      grid: "form-grid settings-form torque-angle-reference-angle-grid",
      fields: [
        {
          kind: "number",
          id: "torque-angle-target-angle",
          className: "torque-angle-value-field",
          field: "target_angle",
          labelKey: "page2.targetAngleLabel",
          min: 1,
          max: 360,
          step: 0.1,
          unit: "°",
          ariaLabel: "labelWithDegree",
        },
        {
          kind: "condition",
          className: "torque-angle-angle-condition-stack",
          field: "angle_condition",
          labelKey: "torqueAngle.angleToleranceStandard",
          choices: (copy) => angleConditionChoices(copy.control_mode),
        },
        {
          kind: "number",
          id: "torque-angle-angle-precision",
          field: "angle_precision",
          labelKey: "page2.angleRangeLabel",
          min: 0,
          step: 0.1,
          unit: "°",
          ariaLabel: "labelWithDegree",
          shown: (copy) => copy.control_mode === "Torque",
        },
      ],
    },
    {
      kind: "fields",
      id: "setup-section-advanced",
      className: "setup-cell-advanced torque-angle-advanced-section",
      number: "03",
      headingKey: "page3.sectionAdvanced",
      headingClassName: HEADING,
      grid: "setup-advanced-grid",
      fields: [
        { kind: "batch", inputId: "torque-angle-batch-count", countLabelKey: "label.batchCount" },
        { kind: "multiplier", gearRatio: true },
      ],
    },
  ],

  firstFailure: (copy, sensors, pending) => angleFirstFailure(copy, sensors, pending),
  withOverride: true,
  requestBody: angleRequestBody,
  save: (token, body) => saveTorqueAngleProfile(token, body),
  saveFailedKey: "torqueAngle.saveFailed",
};

export const TorqueAngleProfileForm = describedProfileForm(TORQUE_ANGLE_FORM);
