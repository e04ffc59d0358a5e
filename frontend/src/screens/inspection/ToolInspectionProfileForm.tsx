// The tool inspection settings form: the tool, the torque specification with its tolerance preset and the
// sampling with its acceptance thresholds. It loads the profile in force, checks the entries before anything is
// sent, saves the whole profile and hands over to the frame once the save went through.

import { useRef, useState, type ReactNode } from "react";
import { fillText, translate, type LanguageCode } from "../../i18n";
import { loadToolInspectionProfile, saveToolInspectionProfile } from "../../shell/commands";
import { formatNumber } from "../../shell/localeFormat";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import type { SummaryItem } from "../work-settings/ClassicSettingsLayout";
import { settingsMessageText, type SettingsMessage } from "../work-settings/profileSettingsState";
import { SettingsPageShell } from "../work-settings/SettingsPageShell";
import type { ProfileSection } from "../work-settings/profileFormDescription";
import { ProfileSectionView, type SectionContext } from "../work-settings/ProfileForm";
import { SettingsSection } from "../work-settings/SettingsSection";
import { useProfilePage } from "../work-settings/useProfileSettings";
import {
  DEFAULT_TOOL_INSPECTION_PROFILE,
  firstFailure,
  loadedProfile,
  profileFromAnswer,
  SAMPLE_COUNTS,
  saveBody,
  TOOL_TYPES,
  WORK_TIME_MINIMUM_SECONDS,
  withPreset,
  withSensor,
  withTarget,
  withUnit,
  type TolerancePreset,
  type ToolInspectionProfile,
} from "./toolInspectionProfile";

export interface ToolInspectionProfileFormProps {
  sessionToken: string;
  onSaved?: () => unknown;
  // Called with the profile's inspection mode.
  onOpenRecords: (inspectionMode: string) => void;
  submitLabel?: string;
}

const TOOL_TYPE_KEYS: Readonly<Record<(typeof TOOL_TYPES)[number], string>> = {
  Impact: "page3.impact",
  Pulse: "page3.hydraulicPulse",
  Wrench: "menu.torqueWrench",
  Clutch: "page3.clutch",
};

// The text of a message of this form; the work time names its lower bound.
export function profileMessageText(message: SettingsMessage, language: LanguageCode): string {
  if (message.key === "page3.workTime") {
    return `${settingsMessageText(message, language)} > ${formatNumber(WORK_TIME_MINIMUM_SECONDS, language)} s`;
  }
  return settingsMessageText(message, language);
}

function presetLabel(percent: 5 | 10, language: LanguageCode): string {
  return language === "tr" ? `±%${percent}` : `±${percent}%`;
}

export function ToolInspectionProfileForm({ sessionToken, onSaved, onOpenRecords, submitLabel }: ToolInspectionProfileFormProps) {
  const [preset, setPreset] = useState<TolerancePreset>(10);
  const [saving, setSaving] = useState(false);
  const inFlight = useRef(false);
  const settings = useProfilePage({
    sessionToken,
    initial: DEFAULT_TOOL_INSPECTION_PROFILE,
    load: (token: string) => loadToolInspectionProfile<Partial<ToolInspectionProfile>>(token),
    fromAnswer: (answer: Partial<ToolInspectionProfile>) => {
      const loaded = loadedProfile(answer);
      setPreset(loaded.preset);
      return { copy: loaded.profile, message: loaded.message };
    },
    loadFailedKey: "capability.loadFailed",
    onSaved,
    clearSavedOnLanguageChange: true,
  });
  const { state, submit, language, tr, sensors, setSensors, range, unitLabel, sensorsFailed, edit, dispatch } = settings;
  const { copy, message, saved } = state;
  const busy = settings.busy || saving;
  const limitDigits = preset === "custom" ? 6 : 3;

  const title = tr("cpk.settingsPageTitle");
  const targetLabel = tr("cpk.targetTorqueNM");
  const lowerLabel = tr("cpk.lsl");
  const upperLabel = tr("cpk.usl");
  const samplesLabel = `${tr("cpk.targetSamples")} (N)`;
  const cpkLabel = fillText(tr("capability.acceptanceThreshold"), { index: "CPK" });
  const cmkLabel = fillText(tr("capability.acceptanceThreshold"), { index: "CMK" });
  const items: SummaryItem[] = [
    { label: targetLabel, value: copy.target_torque, unit: unitLabel, maximumFractionDigits: 2 },
    { label: lowerLabel, value: copy.lower_specification30, unit: unitLabel, maximumFractionDigits: limitDigits },
    { label: upperLabel, value: copy.upper_specification30, unit: unitLabel, maximumFractionDigits: limitDigits },
    { label: samplesLabel, value: copy.sample_count },
    { label: cpkLabel, value: copy.cpk_value30 },
    { label: cmkLabel, value: copy.cmk_value30 },
  ];

  const sections = inspectionSections(preset, {
    presetChoice: (disabled) => (
      <TolerancePresetChoice
        language={language}
        preset={preset}
        disabled={disabled}
        onChoose={(choice) => {
          setPreset(choice);
          edit((current) => withPreset(current, choice));
        }}
      />
    ),
    limitFields: (current, disabled) => (
      <SpecificationLimitFields
        copy={current}
        labels={{ upper: upperLabel, lower: lowerLabel }}
        unitLabel={unitLabel}
        limitDigits={limitDigits}
        readOnly={preset !== "custom"}
        disabled={disabled}
        onChange={(change) => settings.set(change)}
      />
    ),
  });

  const changeUnit = (next: string) => {
    const outcome = withUnit(copy, next);
    if ("message" in outcome) {
      dispatch({ type: "message", message: outcome.message, clearSaved: true });
      return;
    }
    edit(() => outcome.profile);
    dispatch({ type: "message", message: null });
    dispatch({ type: "clearSaved" });
  };

  const ctx: SectionContext<ToolInspectionProfile> = {
    copy,
    busy,
    tr,
    range,
    unitLabel,
    set: settings.set,
    edit,
    changeUnit,
    sessionToken,
    sensors,
    setSensors,
    sensorsFailed,
  };

  const onSubmit = async () => {
    if (busy || inFlight.current) return;
    let stored: Partial<ToolInspectionProfile> | null = null;
    inFlight.current = true;
    setSaving(true);
    try {
      await submit((current) => {
        const failure = firstFailure(current, sensors);
        if (failure) return { failure };
        return {
          send: async () => {
            stored = await saveToolInspectionProfile<Partial<ToolInspectionProfile>>(sessionToken, saveBody(current));
          },
          failureKey: "capability.saveFailed",
          afterSave: (after) => (stored === null ? after : profileFromAnswer(stored)),
        };
      });
    } finally {
      inFlight.current = false;
      setSaving(false);
    }
  };

  return (
    <SettingsPageShell
      pageClassName="capability-setup-page capability-setup-layout-c-page"
      pageId={`Tool_Inspection/${copy.inspection_mode}`}
      classPrefix="capability-setup"
      title={title}
      sensorSummary={null}
      actionsLabel={`${title} ${tr("sta.operation")}`}
      formId="tool-inspection-setup-form"
      formClassName="capability-setup-form balanced-settings-form work-settings-section-form"
      busy={busy}
      items={items}
      successText={saved ? tr("capability.saved") : null}
      errorText={message ? profileMessageText(message, language) : null}
      resetClassName=""
      saveClassName="capability-save-action"
      submitLabel={submitLabel}
      onSubmit={() => void onSubmit()}
      onOpenRecords={() => onOpenRecords(copy.inspection_mode)}
      recordsDisabled={saving}
    >
      {sections.map((section) => (
        <ProfileSectionView key={section.id} section={section} ctx={ctx} />
      ))}
      <SettingsSection
        id="capability-setup-sampling"
        className="capability-setup-sampling"
        heading={tr("cpk.capabilityThresholds")}
      >
        <div
          className="form-grid settings-form"
          role="group"
          aria-label={tr("cpk.samplingSection")}
        >
          <div className="setup-field">
            <span>{samplesLabel}</span>
            <div className="action-row sample-count-choice" role="group" aria-label={samplesLabel}>
              {SAMPLE_COUNTS.map((count) => (
                <button
                  key={count}
                  type="button"
                  className={copy.sample_count === count ? "condition-button condition-button--active" : "condition-button"}
                  aria-pressed={copy.sample_count === count}
                  disabled={busy}
                  onClick={() => settings.set({ sample_count: count })}
                >
                  {count}
                </button>
              ))}
            </div>
          </div>
          {(
            [
              ["capability-cpk-threshold", cpkLabel, "cpk_value30"],
              ["capability-cmk-threshold", cmkLabel, "cmk_value30"],
            ] as const
          ).map(([id, label, field]) => (
            <label key={id} className="setup-field" htmlFor={id}>
              <span>{label}</span>
              <LocaleNumberInput
                id={id}
                value={copy[field]}
                min={0}
                step={0.01}
                disabled={busy}
                onValueChange={(value) => settings.set({ [field]: value } as Partial<ToolInspectionProfile>)}
              />
            </label>
          ))}
          <p className="capability-window-hint">{fillText(tr("capability.windowHint"), { count: copy.cpk_sample_window })}</p>
        </div>
      </SettingsSection>
    </SettingsPageShell>
  );
}

interface InspectionParts {
  presetChoice: (disabled: boolean) => ReactNode;
  limitFields: (copy: ToolInspectionProfile, disabled: boolean) => ReactNode;
}

// The cards this form shares with the measurement profile pages, with the parts only it has drawn by the form: the
// tolerance preset, and the limits that follow the target under a preset.
function inspectionSections(preset: TolerancePreset, parts: InspectionParts): ProfileSection<ToolInspectionProfile>[] {
  return [
    {
      kind: "sensor",
      id: "capability-setup-sensor",
      className: "capability-setup-sensor",
      gridClassName: "form-grid settings-form setup-grid-single",
      change: (current, sensorId) => withSensor(current, sensorId, preset),
    },
    {
      kind: "fields",
      id: "capability-setup-work",
      className: "capability-setup-work",
      headingKey: "cpk.workSettings",
      grid: "form-grid settings-form",
      fields: [
        { kind: "text", id: "capability-workstation", field: "workstation", labelKey: "cpk.workStation" },
        { kind: "text", id: "capability-tool-code", field: "tool_code", labelKey: "cpk.toolNumber" },
        { kind: "fixedText", id: "capability-mode", labelKey: "cpk.modeLabel", valueKey: "cpk.modeTorqueSensorLabel" },
        {
          kind: "condition",
          field: "tool_type",
          labelKey: "replace.toolType",
          rowClassName: "tool-type-choice",
          choices: TOOL_TYPES.map((type) => ({ value: type, key: TOOL_TYPE_KEYS[type] })),
        },
        {
          kind: "number",
          id: "capability-work-time",
          field: "work_time_seconds",
          labelKey: "page3.workTime",
          min: WORK_TIME_MINIMUM_SECONDS,
          step: "any",
          unit: "s",
          enabled: (current) => current.work_time_reminder_enabled,
        },
        { kind: "reminder", field: "work_time_reminder_enabled", labelKey: "workSettings.workTimeReminder" },
      ],
    },
    {
      kind: "fields",
      id: "capability-setup-torque",
      className: "capability-setup-torque",
      headingKey: "cpk.torqueSpecSection",
      grid: "form-grid settings-form",
      fields: [
        { kind: "unit", id: "capability-unit" },
        { kind: "custom", name: "tolerancePreset", render: (_copy, disabled) => parts.presetChoice(disabled) },
        {
          kind: "targetTorque",
          id: "capability-target-torque",
          field: "target_torque",
          labelKey: "cpk.targetTorqueNM",
          hintId: "target-range-capability",
          step: 0.001,
          ariaLabel: "labelWithUnit",
          change: (current, target) => withTarget(current, target, preset),
        },
        { kind: "custom", name: "limits", render: (current, disabled) => parts.limitFields(current, disabled) },
      ],
    },
  ];
}

interface TolerancePresetChoiceProps {
  language: LanguageCode;
  preset: TolerancePreset;
  disabled: boolean;
  onChoose: (preset: TolerancePreset) => void;
}

// The tolerance presets: the limits at 5 % or 10 % around the target, or limits of the operator's own.
function TolerancePresetChoice({ language, preset, disabled, onChoose }: TolerancePresetChoiceProps) {
  const label = translate("capability.toleranceLabel", language);
  return (
    <div className="setup-field">
      <span>{label}</span>
      <div className="action-row tolerance-choice" role="group" aria-label={label}>
        {([5, 10, "custom"] as const).map((choice) => (
          <button
            key={choice}
            type="button"
            className={preset === choice ? "condition-button condition-button--active" : "condition-button"}
            aria-pressed={preset === choice}
            disabled={disabled}
            onClick={() => onChoose(choice)}
          >
            {choice === "custom" ? translate("capability.toleranceCustom", language) : presetLabel(choice, language)}
          </button>
        ))}
      </div>
    </div>
  );
}

interface SpecificationLimitFieldsProps {
  copy: ToolInspectionProfile;
  labels: { upper: string; lower: string };
  unitLabel: string;
  limitDigits: number;
  // Under a preset the limits follow the target and cannot be typed.
  readOnly: boolean;
  disabled: boolean;
  onChange: (change: Partial<ToolInspectionProfile>) => void;
}

// The upper and lower specification limits.
function SpecificationLimitFields({ copy, labels, unitLabel, limitDigits, readOnly, disabled, onChange }: SpecificationLimitFieldsProps) {
  return (
    <>
      {(
        [
          ["capability-upper", labels.upper, "upper_specification30"],
          ["capability-lower", labels.lower, "lower_specification30"],
        ] as const
      ).map(([id, label, field]) => (
        <label key={id} className="setup-field" htmlFor={id}>
          <span>{label}</span>
          <span className="input-unit">
            <LocaleNumberInput
              id={id}
              value={copy[field]}
              step={0.001}
              maximumFractionDigits={limitDigits}
              readOnly={readOnly}
              disabled={disabled}
              onValueChange={(value) => onChange({ [field]: value })}
            />
            <span>{unitLabel}</span>
          </span>
        </label>
      ))}
    </>
  );
}
