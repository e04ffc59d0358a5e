import { getGlobalTorqueMultiplierSetting, loadTorqueAngleProfile, saveTorqueAngleProfile } from "../../shell/commands";
import { CurrentSensorToolSummary } from "../sensors/CurrentSensorToolSummary";
import { angleConditionChoices } from "../work/torqueAngleRules";
import type { SummaryItem } from "./ClassicSettingsLayout";
import {
  settingsMessageText,
  withGlobalMultiplier,
  type GlobalMultiplierSetting,
} from "./profileSettingsState";
import { SettingsPageShell } from "./SettingsPageShell";
import { BatchToggleCard, ConditionButtons, SensorSection, SettingsSection, TargetTorqueField, TorqueUnitSelect, UnitNumberField, WorkInfoFields } from "./SettingsSection";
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
import { saveWithOverride, useProfilePage, type ProfileFormProps } from "./useProfileSettings";
import { WorkProfileMultiplierFields } from "./WorkProfileMultiplierFields";

const TORQUE_CONDITIONS = [
  { value: "plus_minus", text: "±" },
  { value: "greater_than", text: "+" },
];

const loadAngleSettings = (token: string): Promise<AngleLoad> =>
  withGlobalMultiplier(loadTorqueAngleProfile<TorqueAngleProfile>(token), getGlobalTorqueMultiplierSetting<GlobalMultiplierSetting>(token));

// The torque angle settings page: sensor, work information, the torque window with its start torque, the control
// mode and angle window, batch counting and the torque multiplier with its gear ratio.
export function TorqueAngleProfileForm({ sessionToken, onSaved, onOpenRecords, submitLabel }: ProfileFormProps) {
  const settings = useProfilePage({
    sessionToken,
    initial: INITIAL_ANGLE_PROFILE,
    load: loadAngleSettings,
    fromAnswer: (answer: AngleLoad) => angleCopyFromAnswer(answer),
    loadFailedKey: "torqueAngle.loadFailed",
    onSaved,
    clearSavedOnLanguageChange: true,
  });
  const { state, busy, dispatch, edit, submit, reset, language, tr, sensors, setSensors, gearRatio, range, unitLabel, sensorsFailed, set } =
    settings;
  const { copy, message, saved, pendingOverride } = state;
  const shownOverride = pendingOverride ?? copy.multiplier_override ?? null;

  const title = tr("page2.settingsPageTitle");
  const toleranceLabel = tr("label.toleranceRange");
  const batchCountLabel = tr("label.batchCount");
  const items: SummaryItem[] = [
    { label: tr("page1.targetTorqueLabel"), value: copy.target_torque, unit: unitLabel, maximumFractionDigits: 2 },
    { label: toleranceLabel, value: copy.torque_precision_percent, unit: "%" },
    { label: tr("page2.targetAngleLabel"), value: copy.target_angle, unit: "°" },
    { label: batchCountLabel, value: copy.batch_enabled ? copy.batch_count : tr("option.off") },
  ];

  const changeUnit = (next: string) => settings.changeUnit(next, ["start_torque", "target_torque"]);

  const onSubmit = () =>
    submit((current, pending) =>
      saveWithOverride(current, pending, angleFirstFailure(current, sensors, pending), (override) => saveTorqueAngleProfile(sessionToken, angleRequestBody(current, override)), "torqueAngle.saveFailed"),
    );

  const heading = "torque-angle-card-heading";
  return (
    <SettingsPageShell
      pageClassName="torque-angle-setup-page torque-angle-layout-b-page"
      classPrefix="torque-angle-setup"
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
      formId="torque-angle-setup-form"
      formClassName="torque-angle-setup static-setup-fluid-grid torque-angle-layout-b-form balanced-settings-form work-settings-section-form"
      busy={busy}
      items={items}
      successText={saved ? tr("torqueAngle.saved") : null}
      errorText={message ? settingsMessageText(message, language) : null}
      resetClassName="torque-angle-reset-action"
      saveClassName="torque-angle-save-action"
      submitLabel={submitLabel}
      onSubmit={onSubmit}
      onReset={reset}
      onOpenRecords={onOpenRecords}
    >
      <div className="torque-angle-layout-b">
        <div className="torque-angle-layout-b__left">
          <SensorSection
            id="setup-section-identity"
            className="setup-cell-identity torque-angle-identity-section work-settings-sensor-panel"
            headingClassName={heading}
            gridClassName="torque-angle-work-extra-grid setup-grid-single"
            fieldClassName="torque-angle-sensor-field"
            sessionToken={sessionToken}
            sensorId={copy.sensor_id}
            disabled={busy}
            onSensorsChange={setSensors}
            onLoadError={sensorsFailed}
            onSensorIdChange={(sensorId) => edit((current) => angleSensorChange(current, sensorId, sensors))}
          />
          <SettingsSection
            id="setup-section-info"
            className="setup-cell-info torque-angle-work-info-section"
            heading={`01 / ${tr("page2.sectionWorkInfo")}`}
            headingClassName={heading}
          >
            <WorkInfoFields
              className="form-grid settings-form torque-angle-reference-work-grid"
              workstation={copy.workstation}
              workpieceNumber={copy.workpiece_number}
              disabled={busy}
              onChange={set}
            />
          </SettingsSection>
        </div>
        <div className="torque-angle-layout-b__right">
          <SettingsSection
            id="setup-section-params"
            className="setup-cell-params torque-angle-work-parameter-section"
            heading={`02 / ${tr("page2.sectionWorkParams")}`}
            headingClassName={heading}
          >
            <div className="form-grid settings-form torque-angle-parameter-layout">
              <div className="torque-angle-reference-torque-grid">
                <UnitNumberField
                  id="torque-angle-start-torque"
                  className="torque-angle-value-field"
                  label={tr("page2.angleStartTorque")}
                  value={copy.start_torque}
                  min={0}
                  step={0.1}
                  disabled={busy}
                  onChange={(start_torque) => set({ start_torque })}
                  unit={unitLabel}
                />
                <TargetTorqueField
                  id="torque-angle-target-torque"
                  className="torque-angle-value-field"
                  label={tr("page1.targetTorqueLabel")}
                  value={copy.target_torque}
                  range={range}
                  unit={copy.torque_unit}
                  hintId="target-range-angle"
                  step={0.1}
                  sensorId={copy.sensor_id}
                  disabled={busy}
                  onChange={(target_torque) => set({ target_torque })}
                />
              </div>
              <div className="torque-angle-reference-tolerance-grid">
                <div className="setup-field">
                  <span>{tr("torqueAngle.torqueToleranceStandard")}</span>
                  <ConditionButtons
                    label={tr("torqueAngle.torqueToleranceStandard")}
                    choices={TORQUE_CONDITIONS}
                    value={copy.torque_condition}
                    disabled={busy}
                    onChange={(torque_condition) => set({ torque_condition })}
                  />
                </div>
                <UnitNumberField
                  id="torque-angle-torque-precision"
                  label={toleranceLabel}
                  value={copy.torque_precision_percent}
                  min={0}
                  step={0.1}
                  disabled={busy}
                  onChange={(torque_precision_percent) => set({ torque_precision_percent })}
                  unit="%"
                />
              </div>
              <div className="torque-angle-parameter-extra-grid">
                <label className="setup-field" htmlFor="torque-angle-unit">
                  <span>{tr("label.torqueUnit")}</span>
                  <TorqueUnitSelect id="torque-angle-unit" unit={copy.torque_unit} disabled={busy} onChange={changeUnit} />
                </label>
                <div className="setup-field">
                  <span>{tr("torqueAngle.controlMode")}</span>
                  <ConditionButtons
                    label={tr("torqueAngle.controlMode")}
                    choices={[
                      { value: "Angle", text: tr("torqueAngle.controlModeAngle") },
                      { value: "Torque", text: tr("torqueAngle.controlModeTorque") },
                    ]}
                    value={copy.control_mode}
                    disabled={busy}
                    onChange={(mode) => edit((current) => angleControlModeChange(current, mode))}
                  />
                </div>
              </div>
            </div>
          </SettingsSection>
          <SettingsSection
            id="setup-section-angle"
            className="setup-cell-angle torque-angle-angle-section"
            heading={tr("torqueAngle.angleParameters")}
            headingClassName={heading}
          >
            <div className="form-grid settings-form torque-angle-reference-angle-grid">
              <UnitNumberField
                id="torque-angle-target-angle"
                className="torque-angle-value-field"
                label={tr("page2.targetAngleLabel")}
                value={copy.target_angle}
                min={1}
                max={360}
                step={0.1}
                disabled={busy}
                inputAriaLabel={`${tr("page2.targetAngleLabel")} (${tr("unit.degree")})`}
                onChange={(target_angle) => set({ target_angle })}
                unit="°"
              />
              <div className="setup-field torque-angle-angle-condition-stack">
                <span>{tr("torqueAngle.angleToleranceStandard")}</span>
                <ConditionButtons
                  label={tr("torqueAngle.angleToleranceStandard")}
                  choices={angleConditionChoices(copy.control_mode)}
                  value={copy.angle_condition}
                  disabled={busy}
                  onChange={(angle_condition) => set({ angle_condition })}
                />
              </div>
              {copy.control_mode === "Torque" && (
                <UnitNumberField
                  id="torque-angle-angle-precision"
                  label={tr("page2.angleRangeLabel")}
                  value={copy.angle_precision}
                  min={0}
                  step={0.1}
                  disabled={busy}
                  inputAriaLabel={`${tr("page2.angleRangeLabel")} (${tr("unit.degree")})`}
                  onChange={(angle_precision) => set({ angle_precision })}
                  unit="°"
                />
              )}
            </div>
          </SettingsSection>
          <SettingsSection
            id="setup-section-advanced"
            className="setup-cell-advanced torque-angle-advanced-section"
            heading={`03 / ${tr("page3.sectionAdvanced")}`}
            headingClassName={heading}
          >
            <div className="setup-advanced-grid">
              <BatchToggleCard
                countLabel={batchCountLabel}
                inputId="torque-angle-batch-count"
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
