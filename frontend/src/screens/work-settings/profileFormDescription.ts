// What a measurement profile settings page is made of, as data: its load and save, the cards of its two columns
// with their fields in the page's order, and the summary beside the form. One form component draws every mode's
// page from such a description; the rules (working copy, checks, request body) stay in each mode's model.

import type { ReactNode } from "react";
import type { LanguageCode } from "../../i18n";
import type { JsonRecord } from "../../shell/commandClient";
import type { Sensor } from "../sensors/sensorSerial";
import type { SummaryItem } from "./ClassicSettingsLayout";
import type { NumberField, SettingsMessage } from "./profileSettingsState";
import { saveWithOverride, type ProfilePageOptions, type SubmitPlan } from "./useProfileSettings";
import type { ProfileMultiplierOverride } from "./workSettingsValidation";

type FieldOf<C, V> = { [K in keyof C]: C[K] extends V ? K : never }[keyof C];

// A field's own way of taking in an edit, where setting its member alone is not enough.
export type FieldChange<C, V> = (copy: C, value: V) => C;

// A choice of a row of buttons: its text as it stands, or the key of its text.
export type Choice = { value: string; text: string } | { value: string; key: string };

// The unit written after a number entry: a percentage, degrees, seconds, or the working copy's torque unit.
export type FieldUnit = "%" | "°" | "s" | "torque";

// How an entry is named to assistive technology when its visible label is not enough: by the label itself, or by
// the label followed by its unit in parentheses.
export type FieldAriaLabel = "label" | "labelWithUnit" | "labelWithDegree";

export type ProfileField<C> =
  // The workstation and workpiece number.
  | { kind: "workInfo"; className?: string }
  // A text entry of one member.
  | { kind: "text"; id: string; field: FieldOf<C, string>; labelKey: string }
  // A text the operator cannot change, shown as an entry.
  | { kind: "fixedText"; id: string; labelKey: string; valueKey: string }
  // The target torque against the chosen sensor's range.
  | {
      kind: "targetTorque";
      id: string;
      field: NumberField<C>;
      labelKey: string;
      className?: string;
      hintId: string;
      step: number | "any";
      ariaLabel?: FieldAriaLabel;
      unitHidden?: boolean;
      change?: FieldChange<C, number>;
    }
  // A number followed by its unit.
  | {
      kind: "number";
      id: string;
      field: NumberField<C>;
      labelKey: string;
      className?: string;
      min?: number;
      max?: number;
      step: number | "any";
      unit: FieldUnit;
      ariaLabel?: FieldAriaLabel;
      shown?: (copy: C) => boolean;
      // The entry is held while this is false.
      enabled?: (copy: C) => boolean;
    }
  // A number with no unit after it.
  | { kind: "plainNumber"; id: string; field: NumberField<C>; labelKey: string; min?: number; step: number }
  // The torque unit; a change converts the description's `unitFields`.
  | { kind: "unit"; id: string }
  // A row of condition buttons under its label.
  | {
      kind: "condition";
      field: FieldOf<C, string>;
      className?: string;
      // The button row's own class, "tolerance-choice" when absent.
      rowClassName?: string;
      labelKey: string;
      choices: readonly Choice[] | ((copy: C) => readonly Choice[]);
      change?: FieldChange<C, string>;
    }
  // The tool type buttons of a power tool, the whole field named as a group.
  | { kind: "toolType"; field: FieldOf<C, string>; labelKey: string; choices: readonly Choice[] }
  // An on/off reminder with bell icons.
  | { kind: "reminder"; field: FieldOf<C, boolean>; labelKey: string }
  // Batch counting: the switch and the count.
  | { kind: "batch"; inputId: string; countLabelKey: string }
  // The profile's torque multiplier; `gearRatio` shows the gear ratio beside the torque ratio.
  | { kind: "multiplier"; gearRatio: boolean }
  // A part of a page that only it has, drawn by the page; `name` tells it apart from the others.
  | { kind: "custom"; name: string; render: (copy: C, busy: boolean) => ReactNode }
  // Fields that the page lays out together in a block of their own.
  | { kind: "group"; className: string; fields: readonly ProfileField<C>[]; shown?: (copy: C) => boolean };

export type ProfileSection<C> =
  // The sensor choice, in a card of its own.
  | {
      kind: "sensor";
      id: string;
      className: string;
      headingClassName?: string;
      gridClassName: string;
      fieldClassName?: string;
      change: (copy: C, sensorId: string, sensors: readonly Sensor[]) => C;
    }
  // A card of fields under a heading; `number` stands before the heading's text ("02 / ..."), and `grid` is the
  // class of the block that holds the fields, when they have one.
  | {
      kind: "fields";
      id: string;
      className: string;
      headingKey: string;
      number?: string;
      headingClassName?: string;
      grid?: string;
      fields: readonly ProfileField<C>[];
    };

// What the summary beside the form may show besides the working copy.
export interface SummaryView {
  tr: (key: string) => string;
  unitLabel: string;
  // The torque ratio the multiplier fields show.
  shownRatio: number;
}

export interface ProfileFormDescription<C, A> {
  initial: C;
  load: (sessionToken: string) => Promise<A>;
  fromAnswer: ProfilePageOptions<C, A>["fromAnswer"];
  loadFailedKey: string;
  clearSavedOnLanguageChange?: boolean;

  titleKey: string;
  // The page's own classes and ids, as SettingsPageShell takes them.
  pageClassName: string;
  classPrefix: string;
  formId: string;
  formClassName: string;
  resetClassName: string;
  saveClassName: string;
  // The class of the block holding both columns; the columns are its `__left` and `__right`.
  layoutClassName: string;
  // The top rail shows the sensor chosen from the list loaded here, named by `labelKey`, or the sensor looked up
  // on its own under the page's title.
  sensorSummary: { kind: "chosen"; labelKey: string } | { kind: "lookedUp" };
  actionsLabel: (title: string, tr: (key: string) => string) => string;
  savedKey: string;
  summary: (copy: C, view: SummaryView) => SummaryItem[];

  // The torques a unit change converts, and what the copy does after it.
  unitFields: readonly NumberField<C>[];
  afterUnitChange?: (copy: C) => C;

  left: readonly ProfileSection<C>[];
  right: readonly ProfileSection<C>[];

  firstFailure: (
    copy: C,
    sensors: readonly Sensor[],
    pending: ProfileMultiplierOverride | null,
    language: LanguageCode,
  ) => SettingsMessage | null;
  // A page with a multiplier of its own sends the override and keeps it after the save; one without sends none.
  withOverride: boolean;
  requestBody: (copy: C, override: ProfileMultiplierOverride | null) => JsonRecord;
  save: (sessionToken: string, body: JsonRecord) => Promise<unknown>;
  saveFailedKey: string;
}

type OverrideCopy = { multiplier_enabled: boolean; multiplier_override?: ProfileMultiplierOverride | null };

// The submit of a described page: its first failing check, else the save of its request body.
export function profileSubmitPlan<C extends OverrideCopy, A>(
  description: ProfileFormDescription<C, A>,
  sessionToken: string,
  copy: C,
  pending: ProfileMultiplierOverride | null,
  sensors: readonly Sensor[],
  language: LanguageCode,
): SubmitPlan<C> {
  const failure = description.firstFailure(copy, sensors, pending, language);
  const send = (override: ProfileMultiplierOverride | null) =>
    description.save(sessionToken, description.requestBody(copy, override));
  if (description.withOverride) return saveWithOverride(copy, pending, failure, send, description.saveFailedKey);
  if (failure) return { failure };
  return { send: () => send(null), failureKey: description.saveFailedKey };
}

// Every field of a description, groups opened, in the page's order: the left column's cards, then the right's.
export function describedFields<C, A>(description: ProfileFormDescription<C, A>): ProfileField<C>[] {
  const open = (fields: readonly ProfileField<C>[]): ProfileField<C>[] =>
    fields.flatMap((field) => (field.kind === "group" ? open(field.fields) : [field]));
  return [...description.left, ...description.right].flatMap((section) =>
    section.kind === "fields" ? open(section.fields) : [],
  );
}

// The working copy after an edit of a field that holds one member: the field's own change, or the member set.
export function fieldEdit<C, V>(copy: C, field: keyof C, value: V, change?: FieldChange<C, V>): C {
  return change ? change(copy, value) : { ...copy, [field]: value };
}
