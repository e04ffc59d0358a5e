// The settings panel's home page: the three preferences that hold for the whole front-end, each a field that opens
// the choice dialog. The torque unit and the language are the shell's own preferences and take effect everywhere at
// once; the force unit is the panel's state and lasts only while the panel is open.

import { useRef, useState } from "react";
import { LANGUAGE_OPTIONS, isSupportedLanguage, translate, useLanguage, type LanguageCode } from "../../i18n";
import {
  isSelectableTorqueUnit,
  selectableTorqueUnits,
  storeTorqueUnit,
  torqueUnitSettingsLabel,
  useTorqueUnit,
  type TorqueUnit,
} from "../../shell/units";
import { ChoiceDialog, type Choice } from "./ChoiceDialog";
import "./globalPreferences.css";

export const FORCE_UNITS: readonly Choice[] = [
  { value: "kN", label: "kN (KILONEWTON)" },
  { value: "N", label: "N (NEWTON)" },
  { value: "lbf", label: "lbf (POUND-FORCE)" },
  { value: "kgf", label: "kgf (KILOGRAM-FORCE)" },
];

export const DEFAULT_FORCE_UNIT = "kN";

export const TORQUE_UNIT_CHOICES: readonly Choice[] = selectableTorqueUnits.map(({ value }) => ({
  value,
  label: torqueUnitSettingsLabel(value),
}));

export const LANGUAGE_CHOICES: readonly Choice[] = LANGUAGE_OPTIONS.map(({ code, label }) => ({ value: code, label }));

// The unit a torque choice stores: one of the six, anything else N·m.
export function chosenTorqueUnit(value: string): TorqueUnit {
  return isSelectableTorqueUnit(value) ? value : "Nm";
}

// The language a choice switches to; null (no change) for a value that is not one of the sixteen.
export function chosenLanguage(value: string): LanguageCode | null {
  return isSupportedLanguage(value) ? value : null;
}

export interface GlobalPreferencesPageProps {
  forceUnit: string;
  onForceUnit: (unit: string) => void;
}

type FieldKey = "torqueUnit" | "forceUnit" | "language";

interface FieldSpec {
  key: FieldKey;
  label: string;
  listLabel: string;
  choices: readonly Choice[];
  current: string;
  columns: number;
  choose: (value: string) => void;
}

export function GlobalPreferencesPage({ forceUnit, onForceUnit }: GlobalPreferencesPageProps) {
  const [language, setLanguage] = useLanguage();
  const [torqueUnit] = useTorqueUnit();
  const [open, setOpen] = useState<FieldKey | null>(null);
  const buttons = useRef<Partial<Record<FieldKey, HTMLButtonElement | null>>>({});
  const tr = (key: string) => translate(key, language);

  const fields: FieldSpec[] = [
    {
      key: "torqueUnit",
      label: tr("label.torqueUnit"),
      listLabel: tr("label.torqueUnit"),
      choices: TORQUE_UNIT_CHOICES,
      current: torqueUnit,
      columns: 3,
      choose: (value) => storeTorqueUnit(chosenTorqueUnit(value)),
    },
    {
      key: "forceUnit",
      label: tr("label.forceUnit"),
      listLabel: tr("settingsHome.forceUnitPicker"),
      choices: FORCE_UNITS,
      current: forceUnit,
      columns: 2,
      choose: (value) => {
        if (FORCE_UNITS.some((choice) => choice.value === value)) onForceUnit(value);
      },
    },
    {
      key: "language",
      label: tr("lang.label"),
      listLabel: tr("lang.label"),
      choices: LANGUAGE_CHOICES,
      current: language,
      columns: 4,
      choose: (value) => {
        const chosen = chosenLanguage(value);
        if (chosen !== null) setLanguage(chosen);
      },
    },
  ];
  const openField = fields.find((field) => field.key === open);
  const close = () => setOpen(null);

  return (
    <section className="global-preferences" data-screen="GlobalPreferences" aria-labelledby="global-preferences-title">
      <h2 id="global-preferences-title">{tr("page0.globalSettings")}</h2>
      <div className="global-preferences-fields">
        {fields.map((field) => (
          <button
            key={field.key}
            ref={(element) => {
              buttons.current[field.key] = element;
            }}
            type="button"
            className="preference-field"
            data-preference={field.key}
            aria-haspopup="dialog"
            aria-expanded={open === field.key}
            onClick={() => setOpen(field.key)}
          >
            <span className="preference-field-label">{field.label}</span>
            <span className="preference-field-value">
              {field.choices.find((choice) => choice.value === field.current)?.label ?? field.current}
            </span>
            <span className="preference-field-mark" aria-hidden="true">
              ⌄
            </span>
          </button>
        ))}
      </div>
      {openField ? (
        <ChoiceDialog
          heading={openField.label}
          listLabel={openField.listLabel}
          cancelText={tr("btn.cancel")}
          choices={openField.choices}
          current={openField.current}
          columns={openField.columns}
          onChoose={(value) => {
            openField.choose(value);
            close();
          }}
          onClose={close}
          returnFocus={() => buttons.current[openField.key] ?? null}
        />
      ) : null}
    </section>
  );
}
