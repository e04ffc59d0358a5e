// The parts of the torque factor page: the choices of a setting's scope, the calibration fields, the computed
// factor and the list of saved settings.

import { fillText, translate, type LanguageCode } from "../../i18n";
import { formatNumber } from "../../shell/localeFormat";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import type { TorqueFactorForm, TorqueFactorSetting } from "./factorsLogic";

export type Choice = { value: string; key: string };
const TOOL_TYPES: Choice[] = [
  { value: "pulse", key: "replace.hydraulic" },
  { value: "clutch", key: "replace.clutch" },
];
const SPEC_SYSTEMS: Choice[] = [
  { value: "metric", key: "replace.metric" },
  { value: "imperial", key: "replace.imperial" },
];
const JOINTS: Choice[] = [
  { value: "soft", key: "replace.softJoint" },
  { value: "hard", key: "replace.hardJoint" },
];
const BOLT_SPECS = ["M1.6", "M2.0", "M3.0", "M4.0"];
const BOLT_GRADES = ["4.6", "8.8", "10.9", "12.9"];

// A torque or a factor with a fixed number of decimals; "--" while there is none to show.
function fixedText(value: number, digits: number, language: LanguageCode): string {
  return Number.isFinite(value)
    ? formatNumber(value, language, { minimumFractionDigits: digits, maximumFractionDigits: digits })
    : "--";
}

// The text of a stored choice; a value the page does not offer is shown as it is stored.
function choiceLabel(choices: Choice[], value: string, language: LanguageCode): string {
  const found = choices.find((choice) => choice.value === value);
  return found ? translate(found.key, language) : value;
}

export type ScopeKey = "tool_type" | "spec_system" | "bolt_spec" | "bolt_grade" | "joint_type";

// The fields of the setting's scope, in the order the page shows them.
export const SCOPE_FIELDS: ReadonlyArray<[labelKey: string, key: ScopeKey, options: Choice[] | string[]]> = [
  ["replace.toolType", "tool_type", TOOL_TYPES],
  ["replace.specType", "spec_system", SPEC_SYSTEMS],
  ["replace.boltSpec", "bolt_spec", BOLT_SPECS],
  ["replace.boltGrade", "bolt_grade", BOLT_GRADES],
  ["replace.jointType", "joint_type", JOINTS],
];

export function ChoiceField(props: {
  label: string;
  value: string;
  options: Choice[] | string[];
  disabled: boolean;
  language: LanguageCode;
  onChange: (value: string) => void;
}) {
  const { label, value, options, disabled, language, onChange } = props;
  return (
    <label className="factors-field">
      <span>{label}</span>
      <select value={value} disabled={disabled} onChange={(event) => onChange(event.target.value)}>
        {options.map((option) =>
          typeof option === "string" ? (
            <option key={option} value={option}>
              {option}
            </option>
          ) : (
            <option key={option.value} value={option.value}>
              {translate(option.key, language)}
            </option>
          ),
        )}
      </select>
    </label>
  );
}

// The torque the reference instrument measured, beside the torque the sensor shows and the factor they give.
export function CalibrationFields(props: {
  measured: number;
  displayed: number;
  factor: number;
  editable: boolean;
  language: LanguageCode;
  onMeasuredChange: (value: number) => void;
}) {
  const { measured, displayed, factor, editable, language, onMeasuredChange } = props;
  return (
    <fieldset className="factors-section">
      <legend>{translate("torqueFactor.calibrationParameters", language)}</legend>
      <label className="factors-field">
        <span>{translate("replace.measuredTorque", language)}</span>
        <LocaleNumberInput
          value={measured}
          step="0.01"
          min={0}
          disabled={!editable}
          onValueChange={onMeasuredChange}
        />
        <span>N·m</span>
      </label>
      <label className="factors-field">
        <span>{translate("replace.displayValue", language)}</span>
        <output data-testid="display-torque">{fixedText(displayed, 2, language)}</output>
        <span>N·m</span>
      </label>
      <label className="factors-field">
        <span>{translate("replace.torquefactor", language)}</span>
        <output data-testid="torque-factor">{fixedText(factor, 4, language)}</output>
      </label>
    </fieldset>
  );
}

// The factor the form gives, with what it was computed from and the scope it is for.
export function FactorResult(props: { form: TorqueFactorForm; displayed: number; factor: number; language: LanguageCode }) {
  const { form, displayed, factor, language } = props;
  const two = (value: number) => fixedText(value, 2, language);
  return (
    <div className="factors-panel factors-result">
      <h2>{translate("torqueFactor.calculationResult", language)}</h2>
      <p className="factors-big">{fixedText(factor, 4, language)}</p>
      <p>
        {two(form.measured_torque_nm)} N·m / {two(displayed)} N·m
      </p>
      <p>{form.name || "--"}</p>
      <p>{[form.bolt_spec, form.bolt_grade, choiceLabel(JOINTS, form.joint_type, language)].join(" · ")}</p>
      <p>{choiceLabel(TOOL_TYPES, form.tool_type, language)}</p>
    </div>
  );
}

// The saved settings, each with the button that loads it into the form.
export function SavedFactorSettings(props: {
  saved: TorqueFactorSetting[];
  selectedId: string | null;
  busy: boolean;
  language: LanguageCode;
  onLoad: (setting: TorqueFactorSetting) => void;
}) {
  const { saved, selectedId, busy, language, onLoad } = props;
  return (
    <div className="factors-panel">
      <h2>
        {translate("replace.savedSettings", language)}{" "}
        <span>{fillText(translate("replace.savedCount", language), { count: saved.length })}</span>
      </h2>
      {saved.length === 0 ? (
        <p>{translate("replace.noSaved", language)}</p>
      ) : (
        <table className="factors-table">
          <thead>
            <tr>
              <th>{translate("replace.settingName", language)}</th>
              <th>{translate("replace.toolType", language)}</th>
              <th>{translate("replace.boltSpec", language)}</th>
              <th>{translate("replace.jointType", language)}</th>
              <th>{translate("replace.measuredTorque", language)} (N·m)</th>
              <th>{translate("replace.displayValue", language)} (N·m)</th>
              <th>{translate("replace.torquefactor", language)}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {saved.map((setting) => {
              const loadLabel = fillText(translate("torqueFactor.loadNamed", language), { name: setting.name });
              return (
                <tr key={setting.id} aria-selected={setting.id === selectedId}>
                  <td>{setting.name}</td>
                  <td>{choiceLabel(TOOL_TYPES, setting.tool_type, language)}</td>
                  <td>{setting.bolt_spec}</td>
                  <td>{choiceLabel(JOINTS, setting.joint_type, language)}</td>
                  <td>{fixedText(setting.measured_torque_nm, 2, language)}</td>
                  <td>{fixedText(setting.display_torque_nm, 2, language)}</td>
                  <td>{fixedText(setting.torque_factor, 4, language)}</td>
                  <td>
                    <button
                      type="button"
                      aria-label={loadLabel}
                      title={loadLabel}
                      disabled={busy}
                      onClick={() => onLoad(setting)}
                    >
                      {loadLabel}
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </div>
  );
}
