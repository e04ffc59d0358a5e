// The torque test (torque inspection) settings page: sensor, work information, the one torque from which the angle
// is measured, tolerance, target angle, batch counting and the torque multiplier with its gear ratio.

import { getGlobalTorqueMultiplierSetting, loadTorqueTestProfile, saveTorqueTestProfile } from "../../shell/commands";
import type { ProfileFormDescription } from "./profileFormDescription";
import { describedProfileForm } from "./ProfileForm";
import { withGlobalMultiplier, type GlobalMultiplierSetting } from "./profileSettingsState";
import {
  INITIAL_TEST_PROFILE,
  testCopyFromAnswer,
  testFirstFailure,
  testRequestBody,
  TORQUE_FIELD_LABEL_KEY,
  type TestLoad,
  type TorqueTestProfile,
} from "./torqueTestProfile";

export const TORQUE_TEST_FORM: ProfileFormDescription<TorqueTestProfile, TestLoad> = {
  initial: INITIAL_TEST_PROFILE,
  load: (token) =>
    withGlobalMultiplier(loadTorqueTestProfile<TorqueTestProfile>(token), getGlobalTorqueMultiplierSetting<GlobalMultiplierSetting>(token)),
  fromAnswer: (answer) => testCopyFromAnswer(answer),
  loadFailedKey: "torqueTest.loadFailed",
  clearSavedOnLanguageChange: true,

  titleKey: "page4.settingsPageTitle",
  pageClassName: "torque-test-setup-page torque-test-layout-b-page",
  classPrefix: "torque-test-setup",
  formId: "torque-test-setup-form",
  formClassName: "torque-test-setup static-setup-fluid-grid torque-test-layout-b-form balanced-settings-form work-settings-section-form",
  resetClassName: "torque-test-reset-action",
  saveClassName: "torque-test-save-action",
  layoutClassName: "torque-test-layout-b",
  sensorSummary: { kind: "lookedUp" },
  actionsLabel: (title, tr) => `${title} ${tr("sta.operation")}`,
  savedKey: "torqueTest.saved",
  summary: (copy, { tr, unitLabel }) => [
    { label: tr(TORQUE_FIELD_LABEL_KEY), value: copy.start_torque, unit: unitLabel, maximumFractionDigits: 2 },
    { label: tr("label.toleranceRange"), value: copy.precision_percent, unit: "%" },
    { label: tr("page4.targetAngleLabel"), value: copy.target_angle, unit: "°" },
    { label: tr("label.batchCount"), value: copy.batch_enabled ? copy.batch_count : tr("option.off") },
  ],

  // The one torque stands for both members.
  unitFields: ["start_torque"],
  afterUnitChange: (copy) => ({ ...copy, target_torque: copy.start_torque }),

  left: [
    {
      kind: "sensor",
      id: "setup-section-identity",
      className: "setup-cell-identity torque-test-sensor-section work-settings-sensor-panel",
      gridClassName: "form-grid settings-form setup-grid-single",
      change: (copy, sensor_id) => ({ ...copy, sensor_id, start_torque: Number.NaN, target_torque: Number.NaN }),
    },
    {
      kind: "fields",
      id: "setup-section-info",
      className: "setup-cell-identity torque-test-work-info-section",
      number: "01",
      headingKey: "page2.sectionWorkInfo",
      fields: [{ kind: "workInfo" }],
    },
  ],
  right: [
    {
      kind: "fields",
      id: "setup-section-params",
      className: "setup-cell-params torque-test-work-parameter-section",
      number: "02",
      headingKey: "page2.sectionWorkParams",
      grid: "form-grid settings-form",
      fields: [
        {
          kind: "targetTorque",
          id: "torque-test-start-torque",
          field: "start_torque",
          labelKey: TORQUE_FIELD_LABEL_KEY,
          hintId: "target-range-measure",
          step: 0.1,
          change: (copy, torque) => ({ ...copy, start_torque: torque, target_torque: torque }),
        },
        { kind: "unit", id: "torque-test-unit" },
        {
          kind: "group",
          className: "torque-test-tolerance-row",
          fields: [
            {
              kind: "condition",
              field: "condition",
              labelKey: "label.errorType",
              choices: [
                { value: "plus_minus", text: "±" },
                { value: "greater_than", text: "+" },
              ],
            },
            {
              kind: "number",
              id: "torque-test-precision-percent",
              field: "precision_percent",
              labelKey: "label.toleranceRange",
              min: 1,
              max: 30,
              step: 1,
              unit: "%",
            },
          ],
        },
      ],
    },
    {
      kind: "fields",
      id: "setup-section-angle",
      className: "setup-cell-advanced torque-test-angle-condition-section",
      number: "03",
      headingKey: "torqueAngle.angleParameters",
      fields: [
        {
          kind: "number",
          id: "torque-test-target-angle",
          field: "target_angle",
          labelKey: "page4.targetAngleLabel",
          min: 1,
          max: 360,
          step: 0.1,
          unit: "°",
          ariaLabel: "labelWithDegree",
        },
      ],
    },
    {
      kind: "fields",
      id: "setup-section-advanced",
      className: "setup-cell-advanced torque-test-advanced-section",
      number: "04",
      headingKey: "page3.sectionAdvanced",
      grid: "setup-advanced-grid",
      fields: [
        { kind: "batch", inputId: "torque-test-batch-count", countLabelKey: "label.batchCount" },
        { kind: "multiplier", gearRatio: true },
      ],
    },
  ],

  firstFailure: testFirstFailure,
  withOverride: true,
  requestBody: testRequestBody,
  save: (token, body) => saveTorqueTestProfile(token, body),
  saveFailedKey: "torqueTest.saveFailed",
};

export const TorqueTestProfileForm = describedProfileForm(TORQUE_TEST_FORM);
