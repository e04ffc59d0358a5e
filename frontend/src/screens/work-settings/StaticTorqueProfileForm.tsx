import { loadStaticTorqueProfile, saveStaticTorqueProfile } from "../../shell/commands";
import { SensorToolSummary } from "../sensors/SensorToolSummary";
import type { SummaryItem } from "./ClassicSettingsLayout";
import { settingsMessageText } from "./profileSettingsState";
import { SettingsPageShell } from "./SettingsPageShell";
import { BatchToggleCard, ConditionButtons, SensorSection, SettingsSection, TargetTorqueField, TorqueUnitSelect, UnitNumberField, WorkInfoFields } from "./SettingsSection";
import {
  INITIAL_STATIC_PROFILE,
  staticCopyFromAnswer,
  staticFirstFailure,
  staticRequestBody,
  type StaticTorqueProfile,
} from "./staticTorqueProfile";
import { saveWithOverride, useProfilePage, type ProfileFormProps } from "./useProfileSettings";
import { WorkProfileMultiplierFields } from "./WorkProfileMultiplierFields";

const STATIC_CONDITIONS = [
  { value: "plus_minus", text: "±" },
  { value: "greater_than", text: "+" },
];

// The torque wrench settings page: sensor, work information, target torque with its tolerance, batch counting and
// the torque multiplier.
export function StaticTorqueProfileForm({ sessionToken, onSaved, onOpenRecords, submitLabel }: ProfileFormProps) {
  const settings = useProfilePage({
    sessionToken,
    initial: INITIAL_STATIC_PROFILE,
    load: (token: string) => loadStaticTorqueProfile<StaticTorqueProfile>(token),
    fromAnswer: staticCopyFromAnswer,
    loadFailedKey: "workSettings.loadStaticTorqueFailed",
    onSaved,
  });
  const { state, busy, dispatch, edit, submit, reset, language, tr, sensors, setSensors, selected, range, unitLabel, sensorsFailed } =
    settings;
  const { copy, message, saved, pendingOverride } = state;
  const shownRatio = (pendingOverride ?? copy.multiplier_override)?.torque_ratio ?? copy.multiplier_ratio;

  const title = tr("page1.settingsTitle");
  const toleranceLabel = tr("label.toleranceRange");
  const batchCountLabel = tr("label.batchWorkCount");
  const items: SummaryItem[] = [
    { label: tr("page1.targetTorqueLabel"), value: copy.target_torque, unit: unitLabel, maximumFractionDigits: 2 },
    { label: tr("label.errorType"), value: copy.condition === "plus_minus" ? "±" : "+" },
    { label: toleranceLabel, value: copy.precision_percent, unit: "%" },
    { label: batchCountLabel, value: copy.batch_enabled ? copy.batch_count : tr("option.off") },
    { label: tr("multiplier.torqueRatio"), value: copy.multiplier_enabled ? shownRatio : tr("option.off") },
  ];

  const changeUnit = (next: string) => settings.changeUnit(next, ["target_torque"]);

  const onSubmit = () =>
    submit((current, pending) =>
      saveWithOverride(current, pending, staticFirstFailure(current, sensors, pending), (override) => saveStaticTorqueProfile(sessionToken, staticRequestBody(current, override)), "workSettings.saveStaticTorqueFailed"),
    );

  return (
    <SettingsPageShell
      pageClassName="kestrane-setup-page kestrane-layout-b-page"
      classPrefix="static-setup"
      title={title}
      sensorSummary={
        <SensorToolSummary sensor={selected} variant="header" ariaLabel={tr("workSettings.staticTorqueSensorSummary")} />
      }
      actionsLabel={tr("workSettings.staticTorqueActions")}
      formId="kestrane-setup-form"
      formClassName="kestrane-setup static-setup-fluid-grid kestrane-layout-b-form balanced-settings-form work-settings-section-form"
      busy={busy}
      items={items}
      successText={saved ? tr("workSettings.staticTorqueSaved") : null}
      errorText={message ? settingsMessageText(message, language) : null}
      resetClassName="static-reset-action"
      saveClassName="static-save-action"
      submitLabel={submitLabel}
      onSubmit={onSubmit}
      onReset={reset}
      onOpenRecords={onOpenRecords}
    >
      <div className="kestrane-layout-b">
        <div className="kestrane-layout-b__left">
          <SensorSection
            id="static-sensor-section"
            className="setup-cell-identity static-required-extra-section work-settings-sensor-panel"
            gridClassName="form-grid settings-form setup-grid-single"
            sessionToken={sessionToken}
            sensorId={copy.sensor_id}
            disabled={busy}
            onSensorsChange={setSensors}
            onLoadError={sensorsFailed}
            onSensorIdChange={(sensorId) => edit((current) => ({ ...current, sensor_id: sensorId, target_torque: Number.NaN }))}
          />
          <SettingsSection id="setup-section-info" className="setup-cell-info static-work-info-section" heading={`01 / ${tr("page2.sectionWorkInfo")}`}>
            <WorkInfoFields
              workstation={copy.workstation}
              workpieceNumber={copy.workpiece_number}
              disabled={busy}
              onChange={(change) => edit((current) => ({ ...current, ...change }))}
            />
          </SettingsSection>
        </div>
        <div className="kestrane-layout-b__right">
          <SettingsSection id="setup-section-params" className="setup-cell-params static-work-parameter-section" heading={`02 / ${tr("workSettings.torqueParameters")}`}>
            <div className="form-grid settings-form">
              <TargetTorqueField
                id="static-target-torque"
                label={tr("page1.targetTorqueLabel")}
                value={copy.target_torque}
                range={range}
                unit={copy.torque_unit}
                hintId="target-range-wrench"
                step="any"
                sensorId={copy.sensor_id}
                disabled={busy}
                onChange={(target_torque) => edit((current) => ({ ...current, target_torque }))}
              />
              <label className="setup-field" htmlFor="kestrane-unit">
                <span>{tr("label.torqueUnit")}</span>
                <TorqueUnitSelect id="kestrane-unit" unit={copy.torque_unit} disabled={busy} onChange={changeUnit} />
              </label>
              <div className="setup-field">
                <span>{tr("label.errorType")}</span>
                <ConditionButtons
                  label={tr("label.errorType")}
                  choices={STATIC_CONDITIONS}
                  value={copy.condition}
                  disabled={busy}
                  onChange={(condition) => edit((current) => ({ ...current, condition }))}
                />
              </div>
              <UnitNumberField
                id="static-precision-percent"
                label={toleranceLabel}
                value={copy.precision_percent}
                min={1}
                max={30}
                step={1}
                disabled={busy}
                onChange={(value) => edit((current) => ({ ...current, precision_percent: value }))}
                unit="%"
              />
            </div>
          </SettingsSection>
          <SettingsSection id="setup-section-advanced" className="setup-cell-advanced static-advanced-section" heading={`03 / ${tr("page3.sectionAdvanced")}`}>
            <div className="setup-advanced-grid">
              <BatchToggleCard
                countLabel={batchCountLabel}
                inputId="static-batch-count"
                enabled={copy.batch_enabled}
                count={copy.batch_count}
                disabled={busy}
                onChange={(change) => edit((current) => ({ ...current, ...change }))}
              />
              <WorkProfileMultiplierFields
                enabled={copy.multiplier_enabled}
                loading={busy}
                torqueRatio={shownRatio}
                onEnabledChange={(multiplier_enabled) => edit((current) => ({ ...current, multiplier_enabled }))}
                onRatioChange={(typed) => dispatch({ type: "pending", override: { torque_ratio: typed.torque_ratio, gear_ratio: 1 } })}
              />
            </div>
          </SettingsSection>
        </div>
      </div>
    </SettingsPageShell>
  );
}
