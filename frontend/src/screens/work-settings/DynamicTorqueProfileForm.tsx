import { Bell, BellOff } from "lucide-react";
import { BooleanChoice } from "../../shell/controls/BooleanChoice";
import { loadDynamicTorqueProfile, saveDynamicTorqueProfile } from "../../shell/commands";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import { CurrentSensorToolSummary } from "../sensors/CurrentSensorToolSummary";
import type { SummaryItem } from "./ClassicSettingsLayout";
import {
  dynamicCopyFromAnswer,
  dynamicFirstFailure,
  dynamicRequestBody,
  hasWorkTime,
  INITIAL_DYNAMIC_PROFILE,
  TOOL_TYPES,
  type DynamicTorqueProfile,
} from "./dynamicTorqueProfile";
import { settingsMessageText } from "./profileSettingsState";
import { SettingsPageShell } from "./SettingsPageShell";
import { BatchToggleCard, ConditionButtons, SensorSection, SettingsSection, TargetTorqueField, TorqueUnitSelect, UnitNumberField, WorkInfoFields } from "./SettingsSection";
import { useProfilePage, type ProfileFormProps } from "./useProfileSettings";

const CONDITIONS = [
  { value: "plus_minus", text: "+ -" },
  { value: "greater_than", text: "+" },
];
const TOOL_TYPE_KEYS: Readonly<Record<(typeof TOOL_TYPES)[number], string>> = {
  Pulse: "page3.hydraulicPulse",
  Impact: "page3.impact",
  Clutch: "page3.clutch",
};
const BELL_ICONS = { off: BellOff, on: Bell };

// The power tool settings page: sensor, work information, target torque with its tolerance, the tool type with
// the work time of striking tools, and batch counting. The global torque multiplier applies; the page has none.
export function DynamicTorqueProfileForm({ sessionToken, onSaved, onOpenRecords, submitLabel }: ProfileFormProps) {
  const settings = useProfilePage({
    sessionToken,
    initial: INITIAL_DYNAMIC_PROFILE,
    load: (token: string) => loadDynamicTorqueProfile<DynamicTorqueProfile>(token),
    fromAnswer: dynamicCopyFromAnswer,
    loadFailedKey: "workSettings.loadDynamicTorqueFailed",
    onSaved,
    clearSavedOnLanguageChange: true,
  });
  const { state, busy, submit, reset, language, tr, sensors, setSensors, range, unitLabel, sensorsFailed, set } = settings;
  const { copy, message, saved } = state;
  const toolTypeText = (toolType: string) =>
    Object.hasOwn(TOOL_TYPE_KEYS, toolType) ? tr(TOOL_TYPE_KEYS[toolType as keyof typeof TOOL_TYPE_KEYS]) : toolType;

  const title = tr("page3.settingsPageTitle");
  const toleranceLabel = tr("label.toleranceRange");
  const batchCountLabel = tr("label.batchCount");
  const items: SummaryItem[] = [
    { label: tr("page3.targetTorqueLabel"), value: copy.target_torque, unit: unitLabel, maximumFractionDigits: 2 },
    { label: toleranceLabel, value: copy.precision_percent, unit: "%" },
    { label: tr("page3.toolModeLabel"), value: toolTypeText(copy.tool_type) },
    { label: batchCountLabel, value: copy.batch_enabled ? copy.batch_count : tr("option.off") },
  ];

  const changeUnit = (next: string) => settings.changeUnit(next, ["target_torque"]);

  const onSubmit = () =>
    submit((current) => {
      const failure = dynamicFirstFailure(current, sensors);
      if (failure) return { failure };
      return {
        send: () => saveDynamicTorqueProfile(sessionToken, dynamicRequestBody(current)),
        failureKey: "workSettings.saveDynamicTorqueFailed",
      };
    });

  return (
    <SettingsPageShell
      pageClassName="dynamic-torque-setup-page dynamic-torque-layout-b-page"
      classPrefix="dynamic-torque-setup"
      title={title}
      sensorSummary={
        <CurrentSensorToolSummary
          sessionToken={sessionToken}
          sensorId={copy.sensor_id}
          ariaLabel={`${title} ${tr("workSettings.sensorInformation")}`}
          variant="header"
        />
      }
      actionsLabel={title}
      formId="dynamic-torque-setup-form"
      formClassName="dynamic-torque-setup setup-reference-grid dynamic-torque-layout-b-form balanced-settings-form work-settings-section-form"
      busy={busy}
      items={items}
      successText={saved ? tr("workSettings.dynamicTorqueSaved") : null}
      errorText={message ? settingsMessageText(message, language) : null}
      resetClassName="dynamic-reset-action"
      saveClassName="dynamic-save-action"
      submitLabel={submitLabel}
      onSubmit={onSubmit}
      onReset={reset}
      onOpenRecords={onOpenRecords}
    >
      <div className="dynamic-torque-layout-b">
        <div className="dynamic-torque-layout-b__left">
          <SensorSection
            id="dynamic-sensor-section"
            className="setup-cell-identity dynamic-identity-section work-settings-sensor-panel"
            gridClassName="form-grid settings-form dynamic-torque-identity-fields"
            sessionToken={sessionToken}
            sensorId={copy.sensor_id}
            disabled={busy}
            onSensorsChange={setSensors}
            onLoadError={sensorsFailed}
            onSensorIdChange={(sensor_id) => set({ sensor_id, target_torque: Number.NaN })}
          />
          <SettingsSection
            id="setup-section-info"
            className="setup-cell-identity dynamic-work-info-section"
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
        <div className="dynamic-torque-layout-b__right">
          <SettingsSection
            id="setup-section-torque"
            className="setup-cell-params dynamic-work-parameter-section dynamic-torque-judgement-panel"
            heading={`02 / ${tr("workSettings.torqueParameters")}`}
          >
            <div className="form-grid settings-form">
              <TargetTorqueField
                id="dynamic-target-torque"
                label={tr("page3.targetTorqueLabel")}
                inputAriaLabel={tr("page3.targetTorqueLabel")}
                unitHidden
                value={copy.target_torque}
                range={range}
                unit={copy.torque_unit}
                hintId="target-range-power"
                step={0.01}
                sensorId={copy.sensor_id}
                disabled={busy}
                onChange={(target_torque) => set({ target_torque })}
              />
              <label className="setup-field" htmlFor="dynamic-torque-unit">
                <span>{tr("label.torqueUnit")}</span>
                <TorqueUnitSelect id="dynamic-torque-unit" unit={copy.torque_unit} disabled={busy} onChange={changeUnit} />
              </label>
              <div className="setup-field">
                <span>{tr("label.toleranceCondition")}</span>
                <ConditionButtons
                  label={tr("label.toleranceCondition")}
                  choices={CONDITIONS}
                  value={copy.condition}
                  disabled={busy}
                  onChange={(condition) => set({ condition })}
                />
              </div>
              <UnitNumberField
                id="dynamic-precision-percent"
                label={toleranceLabel}
                value={copy.precision_percent}
                min={0}
                step={0.1}
                disabled={busy}
                onChange={(precision_percent) => set({ precision_percent })}
                unit="%"
              />
            </div>
          </SettingsSection>
          <SettingsSection
            id="setup-section-tool"
            className="setup-cell-advanced dynamic-tool-control-section dynamic-torque-controls-panel"
            heading={`03 / ${tr("workSettings.toolParameters")}`}
          >
            <div className="form-grid settings-form">
              <div className="setup-field" role="group" aria-label={tr("page3.toolModeLabel")}>
                <span>{tr("page3.toolModeLabel")}</span>
                <div className="hmi-tool-type-switch">
                  {TOOL_TYPES.map((toolType) => (
                    <button
                      key={toolType}
                      type="button"
                      className={copy.tool_type === toolType ? "condition-button condition-button--active" : "condition-button"}
                      aria-pressed={copy.tool_type === toolType}
                      disabled={busy}
                      onClick={() => set({ tool_type: toolType })}
                    >
                      {toolTypeText(toolType)}
                    </button>
                  ))}
                </div>
              </div>
              {hasWorkTime(copy.tool_type) && (
                <div className="setup-field-span dynamic-inline-pair">
                  <label className="setup-field" htmlFor="dynamic-work-time">
                    <span>{tr("page3.workTime")}</span>
                    <LocaleNumberInput
                      id="dynamic-work-time"
                      value={copy.time_precision_seconds}
                      min={0}
                      step={0.001}
                      disabled={busy}
                      onValueChange={(time_precision_seconds) => set({ time_precision_seconds })}
                    />
                  </label>
                  <BooleanChoice
                    label={tr("workSettings.workTimeReminder")}
                    value={copy.work_time_reminder_enabled}
                    disabled={busy}
                    icons={BELL_ICONS}
                    onChange={(work_time_reminder_enabled) => set({ work_time_reminder_enabled })}
                  />
                </div>
              )}
            </div>
          </SettingsSection>
          <SettingsSection
            id="setup-section-advanced"
            className="setup-cell-advanced dynamic-advanced-section"
            heading={`04 / ${tr("page3.sectionAdvanced")}`}
          >
            <div className="setup-advanced-grid">
              <BatchToggleCard
                countLabel={batchCountLabel}
                inputId="dynamic-batch-count"
                enabled={copy.batch_enabled}
                count={copy.batch_count}
                disabled={busy}
                onChange={set}
              />
            </div>
          </SettingsSection>
        </div>
      </div>
    </SettingsPageShell>
  );
}
