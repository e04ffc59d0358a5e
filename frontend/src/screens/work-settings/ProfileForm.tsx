import { Bell, BellOff } from "lucide-react";
import type { ComponentType } from "react";
import { BooleanChoice } from "../../shell/controls/BooleanChoice";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import { CurrentSensorToolSummary } from "../sensors/CurrentSensorToolSummary";
import { SensorToolSummary } from "../sensors/SensorToolSummary";
import type { Sensor } from "../sensors/sensorSerial";
import {
  fieldEdit,
  profileSubmitPlan,
  type Choice,
  type FieldAriaLabel,
  type FieldUnit,
  type ProfileField,
  type ProfileFormDescription,
  type ProfileSection,
} from "./profileFormDescription";
import { settingsMessageText } from "./profileSettingsState";
import { SettingsPageShell, type SettingsPageShellProps } from "./SettingsPageShell";
import { BatchToggleCard, ConditionButtons, SensorSection, SettingsSection, TargetTorqueField, TorqueUnitSelect, UnitNumberField, WorkInfoFields } from "./SettingsSection";
import { useProfilePage, type ProfileFormProps } from "./useProfileSettings";
import { WorkProfileMultiplierFields } from "./WorkProfileMultiplierFields";
import type { ProfileMultiplierOverride, TorqueRange } from "./workSettingsValidation";

const BELL_ICONS = { off: BellOff, on: Bell };

// The members every working copy drawn by described fields has.
export interface FieldCopy {
  torque_unit: string;
  sensor_id: string;
}

// The members every described page's working copy has.
export interface DescribedCopy extends FieldCopy {
  multiplier_enabled: boolean;
  multiplier_ratio: number;
  multiplier_override?: ProfileMultiplierOverride | null;
}

// What a field needs of its page to draw itself and take in an edit.
export interface FieldContext<C> {
  copy: C;
  busy: boolean;
  tr: (key: string) => string;
  range: TorqueRange | null;
  unitLabel: string;
  set: (change: Partial<C>) => void;
  edit: (change: (copy: C) => C) => void;
  changeUnit: (next: string) => void;
  // The ratios the multiplier fields show and where their edits go, on pages with a multiplier of their own.
  multiplier?: { torqueRatio: number; gearRatio: number; setPending: (override: ProfileMultiplierOverride) => void };
}

export interface SectionContext<C> extends FieldContext<C> {
  sessionToken: string;
  sensors: readonly Sensor[];
  setSensors: (sensors: Sensor[]) => void;
  sensorsFailed: () => void;
}

const choiceText = (choice: Choice, tr: (key: string) => string) => ("key" in choice ? tr(choice.key) : choice.text);

function ariaLabelOf(kind: FieldAriaLabel | undefined, label: string, ctx: FieldContext<unknown>): string | undefined {
  if (kind === "label") return label;
  if (kind === "labelWithUnit") return `${label} (${ctx.unitLabel})`;
  if (kind === "labelWithDegree") return `${label} (${ctx.tr("unit.degree")})`;
  return undefined;
}

const unitText = (unit: FieldUnit, unitLabel: string) => (unit === "torque" ? unitLabel : unit);

// One described field of a settings page.
export function ProfileFieldView<C extends FieldCopy>({ field, ctx }: { field: ProfileField<C>; ctx: FieldContext<C> }) {
  const { copy, busy, tr, set, edit } = ctx;
  const member = copy as unknown as Record<string, unknown>;
  const number = (name: keyof C) => member[name as string] as number;
  const text = (name: keyof C) => member[name as string] as string;
  switch (field.kind) {
    case "workInfo": {
      const info = copy as unknown as { workstation: string; workpiece_number: string };
      return (
        <WorkInfoFields
          className={field.className}
          workstation={info.workstation}
          workpieceNumber={info.workpiece_number}
          disabled={busy}
          onChange={(change) => set(change as Partial<C>)}
        />
      );
    }
    case "text":
      return (
        <label className="setup-field" htmlFor={field.id}>
          <span>{tr(field.labelKey)}</span>
          <input id={field.id} value={text(field.field)} disabled={busy} onChange={(event) => set({ [field.field]: event.target.value } as Partial<C>)} />
        </label>
      );
    case "fixedText":
      return (
        <label className="setup-field" htmlFor={field.id}>
          <span>{tr(field.labelKey)}</span>
          <input id={field.id} readOnly value={tr(field.valueKey)} />
        </label>
      );
    case "targetTorque": {
      const label = tr(field.labelKey);
      return (
        <TargetTorqueField
          id={field.id}
          className={field.className}
          label={label}
          inputAriaLabel={ariaLabelOf(field.ariaLabel, label, ctx as FieldContext<unknown>)}
          unitHidden={field.unitHidden}
          value={number(field.field)}
          range={ctx.range}
          unit={copy.torque_unit}
          hintId={field.hintId}
          step={field.step}
          sensorId={copy.sensor_id}
          disabled={busy}
          onChange={(value) => edit((current) => fieldEdit(current, field.field, value, field.change))}
        />
      );
    }
    case "number": {
      if (field.shown && !field.shown(copy)) return null;
      const label = tr(field.labelKey);
      return (
        <UnitNumberField
          id={field.id}
          className={field.className}
          label={label}
          value={number(field.field)}
          min={field.min}
          max={field.max}
          step={field.step}
          disabled={busy || (field.enabled !== undefined && !field.enabled(copy))}
          inputAriaLabel={ariaLabelOf(field.ariaLabel, label, ctx as FieldContext<unknown>)}
          onChange={(value) => set({ [field.field]: value } as Partial<C>)}
          unit={unitText(field.unit, ctx.unitLabel)}
        />
      );
    }
    case "plainNumber":
      return (
        <label className="setup-field" htmlFor={field.id}>
          <span>{tr(field.labelKey)}</span>
          <LocaleNumberInput
            id={field.id}
            value={number(field.field)}
            min={field.min}
            step={field.step}
            disabled={busy}
            onValueChange={(value) => set({ [field.field]: value } as Partial<C>)}
          />
        </label>
      );
    case "unit":
      return (
        <label className="setup-field" htmlFor={field.id}>
          <span>{tr("label.torqueUnit")}</span>
          <TorqueUnitSelect id={field.id} unit={copy.torque_unit} disabled={busy} onChange={ctx.changeUnit} />
        </label>
      );
    case "condition": {
      const label = tr(field.labelKey);
      const choices = typeof field.choices === "function" ? field.choices(copy) : field.choices;
      return (
        <div className={field.className ? `setup-field ${field.className}` : "setup-field"}>
          <span>{label}</span>
          <ConditionButtons
            label={label}
            className={field.rowClassName}
            choices={choices.map((choice) => ({ value: choice.value, text: choiceText(choice, tr) }))}
            value={text(field.field)}
            disabled={busy}
            onChange={(value) => edit((current) => fieldEdit(current, field.field, value, field.change))}
          />
        </div>
      );
    }
    case "toolType": {
      const label = tr(field.labelKey);
      const chosen = text(field.field);
      return (
        <div className="setup-field" role="group" aria-label={label}>
          <span>{label}</span>
          <div className="hmi-tool-type-switch">
            {field.choices.map((choice) => (
              <button
                key={choice.value}
                type="button"
                className={chosen === choice.value ? "condition-button condition-button--active" : "condition-button"}
                aria-pressed={chosen === choice.value}
                disabled={busy}
                onClick={() => set({ [field.field]: choice.value } as Partial<C>)}
              >
                {choiceText(choice, tr)}
              </button>
            ))}
          </div>
        </div>
      );
    }
    case "reminder":
      return (
        <BooleanChoice
          label={tr(field.labelKey)}
          value={member[field.field as string] as boolean}
          disabled={busy}
          icons={BELL_ICONS}
          onChange={(value) => set({ [field.field]: value } as Partial<C>)}
        />
      );
    case "batch": {
      const batch = copy as unknown as { batch_enabled: boolean; batch_count: number };
      return (
        <BatchToggleCard
          countLabel={tr(field.countLabelKey)}
          inputId={field.inputId}
          enabled={batch.batch_enabled}
          count={batch.batch_count}
          disabled={busy}
          onChange={(change) => set(change as Partial<C>)}
        />
      );
    }
    case "multiplier":
      if (!ctx.multiplier) return null;
      return (
        <WorkProfileMultiplierFields
          enabled={(copy as unknown as DescribedCopy).multiplier_enabled}
          loading={busy}
          torqueRatio={ctx.multiplier.torqueRatio}
          gearRatio={field.gearRatio ? ctx.multiplier.gearRatio : undefined}
          onEnabledChange={(multiplier_enabled) => set({ multiplier_enabled } as unknown as Partial<C>)}
          onRatioChange={ctx.multiplier.setPending}
        />
      );
    case "custom":
      return field.render(copy, busy);
    case "group":
      if (field.shown && !field.shown(copy)) return null;
      return (
        <div className={field.className}>
          <ProfileFields fields={field.fields} ctx={ctx} />
        </div>
      );
  }
}

export function ProfileFields<C extends FieldCopy>({ fields, ctx }: { fields: readonly ProfileField<C>[]; ctx: FieldContext<C> }) {
  return (
    <>
      {fields.map((field, at) => (
        <ProfileFieldView key={at} field={field} ctx={ctx} />
      ))}
    </>
  );
}

// One described card of a settings page.
export function ProfileSectionView<C extends FieldCopy>({ section, ctx }: { section: ProfileSection<C>; ctx: SectionContext<C> }) {
  if (section.kind === "sensor") {
    return (
      <SensorSection
        id={section.id}
        className={section.className}
        headingClassName={section.headingClassName}
        gridClassName={section.gridClassName}
        fieldClassName={section.fieldClassName}
        sessionToken={ctx.sessionToken}
        sensorId={ctx.copy.sensor_id}
        disabled={ctx.busy}
        onSensorsChange={ctx.setSensors}
        onLoadError={ctx.sensorsFailed}
        onSensorIdChange={(sensorId) => ctx.edit((current) => section.change(current, sensorId, ctx.sensors))}
      />
    );
  }
  const heading = section.number ? `${section.number} / ${ctx.tr(section.headingKey)}` : ctx.tr(section.headingKey);
  const fields = <ProfileFields fields={section.fields} ctx={ctx} />;
  return (
    <SettingsSection id={section.id} className={section.className} heading={heading} headingClassName={section.headingClassName}>
      {section.grid ? <div className={section.grid}>{fields}</div> : fields}
    </SettingsSection>
  );
}

export interface DescribedProfileFormProps<C, A> extends ProfileFormProps {
  description: ProfileFormDescription<C, A>;
}

// A described page's load and save cycle: what its fields draw from and edit, and what its frame shows.
export function useDescribedProfile<C extends DescribedCopy, A>(props: DescribedProfileFormProps<C, A>) {
  const { description, sessionToken, onSaved, onOpenRecords, submitLabel } = props;
  const settings = useProfilePage({
    sessionToken,
    initial: description.initial,
    load: description.load,
    fromAnswer: description.fromAnswer,
    loadFailedKey: description.loadFailedKey,
    onSaved,
    clearSavedOnLanguageChange: description.clearSavedOnLanguageChange,
  });
  const { state, busy, dispatch, submit, reset, language, tr, sensors, selected, range, unitLabel } = settings;
  const { copy, message, saved, pendingOverride } = state;
  const shownOverride = pendingOverride ?? copy.multiplier_override ?? null;
  const shownTorqueRatio = shownOverride?.torque_ratio ?? copy.multiplier_ratio;

  const title = tr(description.titleKey);
  const ctx: SectionContext<C> = {
    copy,
    busy,
    tr,
    range,
    unitLabel,
    set: settings.set,
    edit: settings.edit,
    changeUnit: (next) => settings.changeUnit(next, description.unitFields, description.afterUnitChange),
    multiplier: {
      torqueRatio: shownTorqueRatio,
      gearRatio: shownOverride?.gear_ratio ?? settings.gearRatio,
      setPending: (override) => dispatch({ type: "pending", override }),
    },
    sessionToken,
    sensors,
    setSensors: settings.setSensors,
    sensorsFailed: settings.sensorsFailed,
  };
  const summary = description.sensorSummary;
  const shell: Omit<SettingsPageShellProps, "children"> = {
    pageClassName: description.pageClassName,
    classPrefix: description.classPrefix,
    title,
    sensorSummary:
      summary.kind === "chosen" ? (
        <SensorToolSummary sensor={selected} variant="header" ariaLabel={tr(summary.labelKey)} />
      ) : (
        <CurrentSensorToolSummary
          sessionToken={sessionToken}
          sensorId={copy.sensor_id}
          ariaLabel={`${title} ${tr("workSettings.sensorInformation")}`}
          variant="header"
        />
      ),
    actionsLabel: description.actionsLabel(title, tr),
    formId: description.formId,
    formClassName: description.formClassName,
    busy,
    items: description.summary(copy, { tr, unitLabel, shownRatio: shownTorqueRatio }),
    successText: saved ? tr(description.savedKey) : null,
    errorText: message ? settingsMessageText(message, language) : null,
    resetClassName: description.resetClassName,
    saveClassName: description.saveClassName,
    submitLabel,
    onSubmit: () => submit((current, pending) => profileSubmitPlan(description, sessionToken, current, pending, sensors, language)),
    onReset: reset,
    onOpenRecords,
  };
  return { ctx, shell, submit: shell.onSubmit };
}

// The two columns of a described page's cards.
export function ProfileColumns<C extends DescribedCopy, A>({ description, ctx }: { description: ProfileFormDescription<C, A>; ctx: SectionContext<C> }) {
  const column = (side: "left" | "right") => (
    <div className={`${description.layoutClassName}__${side}`}>
      {description[side].map((section) => (
        <ProfileSectionView key={section.id} section={section} ctx={ctx} />
      ))}
    </div>
  );
  return (
    <div className={description.layoutClassName}>
      {column("left")}
      {column("right")}
    </div>
  );
}

// A measurement profile settings page drawn from its description: the sensor summary and actions in the top rail,
// the cards of both columns, the summary beside them, and the submit that runs the page's checks and saves.
export function ProfileForm<C extends DescribedCopy, A>(props: DescribedProfileFormProps<C, A>) {
  const { ctx, shell } = useDescribedProfile(props);
  return (
    <SettingsPageShell {...shell}>
      <ProfileColumns description={props.description} ctx={ctx} />
    </SettingsPageShell>
  );
}

// The settings page component of one mode, for the frame's page table.
export function describedProfileForm<C extends DescribedCopy, A>(
  description: ProfileFormDescription<C, A>,
): ComponentType<ProfileFormProps> {
  return function DescribedProfileForm(props: ProfileFormProps) {
    return <ProfileForm description={description} {...props} />;
  };
}
