import { useState, type ReactNode } from "react";
import { translate, useLanguage } from "../../i18n";
import { BooleanChoice } from "../../shell/controls/BooleanChoice";
import { loadStaticTorqueProfile, saveStaticTorqueProfile } from "../../shell/commands";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import { parseTorqueUnit, selectableTorqueUnits, convertTorque } from "../../shell/units";
import { SensorProfileField } from "../sensors/SensorProfileField";
import type { Sensor } from "../sensors/sensorSerial";
import { readCachedSensors } from "../sensors/sensorToolCache";
import { SensorToolSummary } from "../sensors/SensorToolSummary";
import type { SummaryItem } from "./ClassicSettingsLayout";
import { displayedUnit, settingsMessageText, unsupportedUnit } from "./profileSettingsState";
import { SettingsPageShell } from "./SettingsPageShell";
import {
  INITIAL_STATIC_PROFILE,
  staticCopyFromAnswer,
  staticFirstFailure,
  staticOverrideToSend,
  staticRequestBody,
  type StaticTorqueProfile,
} from "./staticTorqueProfile";
import { TargetTorqueRangeHint } from "./TargetTorqueRangeHint";
import { useProfileSettings } from "./useProfileSettings";
import { WorkProfileMultiplierFields } from "./WorkProfileMultiplierFields";
import { sensorTorqueRange } from "./workSettingsValidation";

export interface StaticTorqueProfileFormProps {
  sessionToken: string;
  onSaved?: () => unknown;
  onOpenRecords: () => void;
  submitLabel?: string;
}

// The torque wrench settings page: sensor, work information, target torque with its tolerance, batch counting and
// the torque multiplier.
export function StaticTorqueProfileForm({ sessionToken, onSaved, onOpenRecords, submitLabel }: StaticTorqueProfileFormProps) {
  const [language] = useLanguage();
  const tr = (key: string) => translate(key, language);
  const zhTW = language === "zh-TW";
  const [sensors, setSensors] = useState<Sensor[]>(() => readCachedSensors(sessionToken));
  const { state, busy, dispatch, edit, submit, reset } = useProfileSettings({
    sessionToken,
    initial: INITIAL_STATIC_PROFILE,
    load: (token: string) => loadStaticTorqueProfile<StaticTorqueProfile>(token),
    fromAnswer: staticCopyFromAnswer,
    loadFailedKey: "workSettings.loadStaticTorqueFailed",
    onSaved,
  });
  const { copy, message, saved, pendingOverride } = state;
  const selected = sensors.find((sensor) => sensor.id === copy.sensor_id) ?? null;
  const range = selected ? sensorTorqueRange(selected.ability, copy.torque_unit) : null;
  const unitLabel = displayedUnit(copy.torque_unit);
  const shownRatio = (pendingOverride ?? copy.multiplier_override)?.torque_ratio ?? copy.multiplier_ratio;
  const unitKnown = parseTorqueUnit(copy.torque_unit) !== undefined;

  const title = zhTW ? "扭矩扳手 設定" : tr("page1.settingsTitle");
  const toleranceLabel = zhTW ? "公差範圍" : tr("label.errorRange");
  const batchLabel = zhTW ? "啟用批次工作" : tr("staBatch.enableLabel");
  const batchCountLabel = zhTW ? "批次工作數量" : tr("label.batchQuantity");
  const items: SummaryItem[] = [
    { label: tr("page1.targetTorqueLabel"), value: copy.target_torque, unit: unitLabel, maximumFractionDigits: 2 },
    { label: tr("label.errorType"), value: copy.condition === "plus_minus" ? "±" : "+" },
    { label: toleranceLabel, value: copy.precision_percent, unit: "%" },
    { label: batchCountLabel, value: copy.batch_enabled ? copy.batch_count : tr("option.off") },
    { label: tr("multiplier.torqueRatio"), value: copy.multiplier_enabled ? shownRatio : tr("option.off") },
  ];

  const changeUnit = (next: string) => {
    const from = parseTorqueUnit(copy.torque_unit);
    const to = parseTorqueUnit(next);
    if (from === undefined || to === undefined) {
      dispatch({ type: "message", message: unsupportedUnit(from === undefined ? copy.torque_unit : next), clearSaved: true });
      return;
    }
    edit((current) => ({ ...current, target_torque: convertTorque(current.target_torque, from, to), torque_unit: to }));
    dispatch({ type: "message", message: null });
  };

  const onSubmit = () =>
    submit((current, pending) => {
      const failure = staticFirstFailure(current, sensors, pending);
      if (failure) return { failure };
      const override = staticOverrideToSend(current, pending);
      return {
        send: () => saveStaticTorqueProfile(sessionToken, staticRequestBody(current, override)),
        failureKey: "workSettings.saveStaticTorqueFailed",
        afterSave: (after) => ({ ...after, multiplier_override: override }),
      };
    });

  const section = (id: string, className: string, heading: string, body: ReactNode) => (
    <section id={id} className={`hmi-form-card setup-section-block ${className}`} aria-label={heading}>
      <div className="section-heading">
        <h3>{heading}</h3>
      </div>
      {body}
    </section>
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
          {section(
            "static-sensor-section",
            "setup-cell-identity static-required-extra-section work-settings-sensor-panel",
            tr("workSettings.sensorInformation"),
            <div className="form-grid settings-form setup-grid-single">
              <SensorProfileField
                sessionToken={sessionToken}
                sensorId={copy.sensor_id}
                showSummary={false}
                disabled={busy}
                onSensorsChange={setSensors}
                onLoadError={() => dispatch({ type: "message", message: { key: "workSettings.loadPairedSensorsFailed" } })}
                onSensorIdChange={(sensorId) =>
                  edit((current) => ({ ...current, sensor_id: sensorId, target_torque: Number.NaN }))
                }
              />
            </div>,
          )}
          {section(
            "setup-section-info",
            "setup-cell-info static-work-info-section",
            `01 / ${tr("page2.sectionWorkInfo")}`,
            <div className="form-grid settings-form">
              <label className="setup-field">
                <span>{tr("page1.workStationLabel")}</span>
                <input
                  type="text"
                  value={copy.workstation}
                  disabled={busy}
                  onChange={(event) => edit((current) => ({ ...current, workstation: event.target.value }))}
                />
              </label>
              <label className="setup-field">
                <span>{tr("label.workpieceNumber")}</span>
                <input
                  type="text"
                  value={copy.workpiece_number}
                  disabled={busy}
                  onChange={(event) => edit((current) => ({ ...current, workpiece_number: event.target.value }))}
                />
              </label>
            </div>,
          )}
        </div>
        <div className="kestrane-layout-b__right">
          {section(
            "setup-section-params",
            "setup-cell-params static-work-parameter-section",
            `02 / ${tr("workSettings.torqueParameters")}`,
            <div className="form-grid settings-form">
              <label className="setup-field" htmlFor="static-target-torque">
                <span>{tr("page1.targetTorqueLabel")}</span>
                <span className="input-with-unit">
                  <LocaleNumberInput
                    key={copy.sensor_id}
                    id="static-target-torque"
                    value={copy.target_torque}
                    min={range?.minimum}
                    max={range?.maximum}
                    step="any"
                    maximumFractionDigits={2}
                    disabled={busy}
                    aria-describedby="target-range-wrench"
                    onValueChange={(value) => edit((current) => ({ ...current, target_torque: value }))}
                  />
                  <span className="input-unit">{unitLabel}</span>
                </span>
                <TargetTorqueRangeHint id="target-range-wrench" range={range} unit={copy.torque_unit} />
              </label>
              <label className="setup-field" htmlFor="kestrane-unit">
                <span>{tr("label.torqueUnit")}</span>
                <select
                  id="kestrane-unit"
                  value={copy.torque_unit}
                  disabled={busy}
                  onChange={(event) => changeUnit(event.target.value)}
                >
                  {!unitKnown && (
                    <option value={copy.torque_unit} disabled>
                      {copy.torque_unit}
                    </option>
                  )}
                  {selectableTorqueUnits.map((unit) => (
                    <option key={unit.value} value={unit.value}>
                      {unit.label}
                    </option>
                  ))}
                </select>
              </label>
              <div className="setup-field">
                <span>{tr("label.errorType")}</span>
                <div className="action-row tolerance-choice" role="group" aria-label={tr("label.errorType")}>
                  {(
                    [
                      ["plus_minus", "±"],
                      ["greater_than", "+"],
                    ] as const
                  ).map(([condition, text]) => (
                    <button
                      key={condition}
                      type="button"
                      className={copy.condition === condition ? "condition-button condition-button--active" : "condition-button"}
                      aria-pressed={copy.condition === condition}
                      disabled={busy}
                      onClick={() => edit((current) => ({ ...current, condition }))}
                    >
                      {text}
                    </button>
                  ))}
                </div>
              </div>
              <label className="setup-field" htmlFor="static-precision-percent">
                <span>{toleranceLabel}</span>
                <span className="input-with-unit">
                  <LocaleNumberInput
                    id="static-precision-percent"
                    value={copy.precision_percent}
                    min={1}
                    max={30}
                    step={1}
                    disabled={busy}
                    onValueChange={(value) => edit((current) => ({ ...current, precision_percent: value }))}
                  />
                  <span className="input-unit">%</span>
                </span>
              </label>
            </div>,
          )}
          {section(
            "setup-section-advanced",
            "setup-cell-advanced static-advanced-section",
            `03 / ${tr("page3.sectionAdvanced")}`,
            <div className="setup-advanced-grid">
              <div className="setup-toggle-card">
                <BooleanChoice
                  label={batchLabel}
                  value={copy.batch_enabled}
                  disabled={busy}
                  onChange={(batch_enabled) => edit((current) => ({ ...current, batch_enabled }))}
                />
                <label className="setup-field" htmlFor="static-batch-count">
                  <span>{batchCountLabel}</span>
                  <span className="input-with-unit">
                    <LocaleNumberInput
                      id="static-batch-count"
                      value={copy.batch_count}
                      min={1}
                      step={1}
                      disabled={busy}
                      onValueChange={(value) => edit((current) => ({ ...current, batch_count: value }))}
                    />
                    <span className="input-unit">{tr("workSettings.itemUnit")}</span>
                  </span>
                </label>
              </div>
              <WorkProfileMultiplierFields
                enabled={copy.multiplier_enabled}
                loading={busy}
                torqueRatio={shownRatio}
                onEnabledChange={(multiplier_enabled) => edit((current) => ({ ...current, multiplier_enabled }))}
                onRatioChange={(typed) => dispatch({ type: "pending", override: { torque_ratio: typed.torque_ratio, gear_ratio: 1 } })}
              />
            </div>,
          )}
        </div>
      </div>
    </SettingsPageShell>
  );
}
