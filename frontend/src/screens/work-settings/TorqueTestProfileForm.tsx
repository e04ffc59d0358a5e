import { getGlobalTorqueMultiplierSetting, loadTorqueTestProfile, saveTorqueTestProfile } from "../../shell/commands";
import { CurrentSensorToolSummary } from "../sensors/CurrentSensorToolSummary";
import type { SummaryItem } from "./ClassicSettingsLayout";
import {
  settingsMessageText,
  withGlobalMultiplier,
  type GlobalMultiplierSetting,
} from "./profileSettingsState";
import { SettingsPageShell } from "./SettingsPageShell";
import { BatchToggleCard, ConditionButtons, SensorSection, SettingsSection, TargetTorqueField, TorqueUnitSelect, UnitNumberField, WorkInfoFields } from "./SettingsSection";
import {
  INITIAL_TEST_PROFILE,
  testCopyFromAnswer,
  testFirstFailure,
  testRequestBody,
  torqueFieldLabel,
  type TestLoad,
  type TorqueTestProfile,
} from "./torqueTestProfile";
import { saveWithOverride, useProfilePage, type ProfileFormProps } from "./useProfileSettings";
import { WorkProfileMultiplierFields } from "./WorkProfileMultiplierFields";

const CONDITIONS = [
  { value: "plus_minus", text: "±" },
  { value: "greater_than", text: "+" },
];

const loadTestSettings = (token: string): Promise<TestLoad> =>
  withGlobalMultiplier(loadTorqueTestProfile<TorqueTestProfile>(token), getGlobalTorqueMultiplierSetting<GlobalMultiplierSetting>(token));

// The torque test (torque inspection) settings page: sensor, work information, the one torque from which the angle
// is measured, tolerance, target angle, batch counting and the torque multiplier with its gear ratio.
export function TorqueTestProfileForm({ sessionToken, onSaved, onOpenRecords, submitLabel }: ProfileFormProps) {
  const settings = useProfilePage({
    sessionToken,
    initial: INITIAL_TEST_PROFILE,
    load: loadTestSettings,
    fromAnswer: (answer: TestLoad) => testCopyFromAnswer(answer),
    loadFailedKey: "torqueTest.loadFailed",
    onSaved,
    clearSavedOnLanguageChange: true,
  });
  const { state, busy, dispatch, submit, reset, language, tr, sensors, setSensors, gearRatio, range, unitLabel, sensorsFailed, set } =
    settings;
  const { copy, message, saved, pendingOverride } = state;
  const shownOverride = pendingOverride ?? copy.multiplier_override ?? null;
  const fieldLabel = torqueFieldLabel(language);

  const title = tr("page4.settingsPageTitle");
  const toleranceLabel = tr("label.toleranceRange");
  const batchCountLabel = tr("label.batchCount");
  const items: SummaryItem[] = [
    { label: fieldLabel, value: copy.start_torque, unit: unitLabel, maximumFractionDigits: 2 },
    { label: toleranceLabel, value: copy.precision_percent, unit: "%" },
    { label: tr("page4.targetAngleLabel"), value: copy.target_angle, unit: "°" },
    { label: batchCountLabel, value: copy.batch_enabled ? copy.batch_count : tr("option.off") },
  ];

  const changeUnit = (next: string) => settings.changeUnit(next, ["start_torque"], (changed) => ({ ...changed, target_torque: changed.start_torque }));

  const onSubmit = () =>
    submit((current, pending) =>
      saveWithOverride(current, pending, testFirstFailure(current, sensors, pending, language), (override) => saveTorqueTestProfile(sessionToken, testRequestBody(current, override)), "torqueTest.saveFailed"),
    );

  return (
    <SettingsPageShell
      pageClassName="torque-test-setup-page torque-test-layout-b-page"
      classPrefix="torque-test-setup"
      title={title}
      sensorSummary={
        <CurrentSensorToolSummary
          sessionToken={sessionToken}
          sensorId={copy.sensor_id}
          ariaLabel={`${title} ${tr("workSettings.sensorInformation")}`}
          variant="header"
        />
      }
      actionsLabel={`${title} ${tr("sta.operation")}`}
      formId="torque-test-setup-form"
      formClassName="torque-test-setup static-setup-fluid-grid torque-test-layout-b-form balanced-settings-form work-settings-section-form"
      busy={busy}
      items={items}
      successText={saved ? tr("torqueTest.saved") : null}
      errorText={message ? settingsMessageText(message, language) : null}
      resetClassName="torque-test-reset-action"
      saveClassName="torque-test-save-action"
      submitLabel={submitLabel}
      onSubmit={onSubmit}
      onReset={reset}
      onOpenRecords={onOpenRecords}
    >
      <div className="torque-test-layout-b">
        <div className="torque-test-layout-b__left">
          <SensorSection
            id="setup-section-identity"
            className="setup-cell-identity torque-test-sensor-section work-settings-sensor-panel"
            gridClassName="form-grid settings-form setup-grid-single"
            sessionToken={sessionToken}
            sensorId={copy.sensor_id}
            disabled={busy}
            onSensorsChange={setSensors}
            onLoadError={sensorsFailed}
            onSensorIdChange={(sensor_id) => set({ sensor_id, start_torque: Number.NaN, target_torque: Number.NaN })}
          />
          <SettingsSection
            id="setup-section-info"
            className="setup-cell-identity torque-test-work-info-section"
            heading={`01 / ${tr("page2.sectionWorkInfo")}`}
          >
            <WorkInfoFields
              workstation={copy.workstation}
              workpieceNumber={copy.workpiece_number}
              disabled={busy}
              onChange={set}
            />
          </SettingsSection>
        </div>
        <div className="torque-test-layout-b__right">
          <SettingsSection
            id="setup-section-params"
            className="setup-cell-params torque-test-work-parameter-section"
            heading={`02 / ${tr("page2.sectionWorkParams")}`}
          >
            <div className="form-grid settings-form">
              <TargetTorqueField
                id="torque-test-start-torque"
                label={fieldLabel}
                value={copy.start_torque}
                range={range}
                unit={copy.torque_unit}
                hintId="target-range-measure"
                step={0.1}
                sensorId={copy.sensor_id}
                disabled={busy}
                onChange={(torque) => set({ start_torque: torque, target_torque: torque })}
              />
              <label className="setup-field" htmlFor="torque-test-unit">
                <span>{tr("label.torqueUnit")}</span>
                <TorqueUnitSelect id="torque-test-unit" unit={copy.torque_unit} disabled={busy} onChange={changeUnit} />
              </label>
              <div className="torque-test-tolerance-row">
                <div className="setup-field">
                  <span>{tr("label.errorType")}</span>
                  <ConditionButtons
                    label={tr("label.errorType")}
                    choices={CONDITIONS}
                    value={copy.condition}
                    disabled={busy}
                    onChange={(condition) => set({ condition })}
                  />
                </div>
                <UnitNumberField
                  id="torque-test-precision-percent"
                  label={toleranceLabel}
                  value={copy.precision_percent}
                  min={1}
                  max={30}
                  step={1}
                  disabled={busy}
                  onChange={(precision_percent) => set({ precision_percent })}
                  unit="%"
                />
              </div>
            </div>
          </SettingsSection>
          <SettingsSection
            id="setup-section-angle"
            className="setup-cell-advanced torque-test-angle-condition-section"
            heading={`03 / ${tr("torqueAngle.angleParameters")}`}
          >
            <UnitNumberField
              id="torque-test-target-angle"
              label={tr("page4.targetAngleLabel")}
              value={copy.target_angle}
              min={1}
              max={360}
              step={0.1}
              disabled={busy}
              inputAriaLabel={`${tr("page4.targetAngleLabel")} (${tr("unit.degree")})`}
              onChange={(target_angle) => set({ target_angle })}
              unit="°"
            />
          </SettingsSection>
          <SettingsSection
            id="setup-section-advanced"
            className="setup-cell-advanced torque-test-advanced-section"
            heading={`04 / ${tr("page3.sectionAdvanced")}`}
          >
            <div className="setup-advanced-grid">
              <BatchToggleCard
                countLabel={batchCountLabel}
                inputId="torque-test-batch-count"
                enabled={copy.batch_enabled}
                count={copy.batch_count}
                disabled={busy}
                onChange={set}
              />
              <WorkProfileMultiplierFields
                enabled={copy.multiplier_enabled}
                loading={busy}
                torqueRatio={shownOverride?.torque_ratio ?? copy.multiplier_ratio}
                gearRatio={shownOverride?.gear_ratio ?? gearRatio}
                onEnabledChange={(multiplier_enabled) => set({ multiplier_enabled })}
                onRatioChange={(override) => dispatch({ type: "pending", override })}
              />
            </div>
          </SettingsSection>
        </div>
      </div>
    </SettingsPageShell>
  );
}
