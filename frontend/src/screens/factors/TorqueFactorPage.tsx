// The torque factor page of the settings: a calibration workbench that shows the live torque of the selected
// sensor, takes the torque a reference instrument measured, computes the factor and saves it as a named setting.

import { useCallback, useEffect, useRef, useState } from "react";
import { fillText, translate, useLanguage, type LanguageCode } from "../../i18n";
import { playAlarm } from "../../shell/alarm";
import { listTorqueFactorSettings, saveTorqueFactorSetting } from "../../shell/commands";
import { formatNumber } from "../../shell/localeFormat";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import { useCapability, type PermissionLevel } from "../../shell/sessionCapabilities";
import { SensorProfileField } from "../sensors/SensorProfileField";
import type { Sensor } from "../sensors/sensorSerial";
import {
  CALIBRATION_MAX_AGE_MS,
  DEFAULT_TORQUE_FACTOR_FORM,
  formOfSetting,
  torqueFactorOf,
  torqueFactorSaveInput,
  withSavedSetting,
  type TorqueFactorForm,
  type TorqueFactorSetting,
} from "./factorsLogic";
import { FactorsBackButton, FactorsPageFeedback, FactorsPageHeader } from "./FactorsPageParts";
import "./factors.css";
import { failureDiagnostic, type PageMessage } from "./pageMessages";
import { useCalibrationSample } from "./useCalibrationSample";

export interface TorqueFactorPageProps {
  sessionToken: string;
  currentPermission: string;
  embeddedInSettings: boolean;
  onBack?: () => void;
}

type Choice = { value: string; key: string };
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

type ScopeKey = "tool_type" | "spec_system" | "bolt_spec" | "bolt_grade" | "joint_type";

// The fields of the setting's scope, in the order the page shows them.
const SCOPE_FIELDS: ReadonlyArray<[labelKey: string, key: ScopeKey, options: Choice[] | string[]]> = [
  ["replace.toolType", "tool_type", TOOL_TYPES],
  ["replace.specType", "spec_system", SPEC_SYSTEMS],
  ["replace.boltSpec", "bolt_spec", BOLT_SPECS],
  ["replace.boltGrade", "bolt_grade", BOLT_GRADES],
  ["replace.jointType", "joint_type", JOINTS],
];

export function TorqueFactorPage({ sessionToken, currentPermission, embeddedInSettings, onBack }: TorqueFactorPageProps) {
  const [language] = useLanguage();
  const canEdit = useCapability((currentPermission || "[C]") as PermissionLevel, "edit_live_targets");
  const [form, setForm] = useState<TorqueFactorForm>(DEFAULT_TORQUE_FACTOR_FORM);
  const [saved, setSaved] = useState<TorqueFactorSetting[]>([]);
  const [sensorId, setSensorId] = useState("");
  const [sensors, setSensors] = useState<Sensor[]>([]);
  const [resetKey, setResetKey] = useState(0);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<PageMessage | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const generation = useRef(0);

  const sensor = sensors.find((item) => item.id === sensorId) ?? null;
  const sensorKey = sensor ? `${sensor.serial}/${sensor.channel}` : null;
  const sample = useCalibrationSample(sessionToken, sensorKey, sensorId, resetKey);
  const displayed = sample ? sample.rawTorqueNm : Number.NaN;
  const factor = torqueFactorOf(form.measured_torque_nm, displayed);

  const reset = () => {
    setResetKey((key) => key + 1);
    setError(null);
    setNotice(null);
  };

  useEffect(() => {
    const mine = ++generation.current;
    setLoading(true);
    setForm(DEFAULT_TORQUE_FACTOR_FORM);
    setSensorId("");
    setSensors([]);
    setSaved([]);
    setError(null);
    setNotice(null);
    setResetKey((key) => key + 1);
    listTorqueFactorSettings<TorqueFactorSetting>(sessionToken).then(
      (list) => {
        if (generation.current !== mine) return;
        setSaved(list);
        setForm(list.length > 0 ? formOfSetting(list[0]) : DEFAULT_TORQUE_FACTOR_FORM);
        setLoading(false);
      },
      (failure: unknown) => {
        if (generation.current !== mine) return;
        setError({ key: "torqueFactor.loadFailed", diagnostic: failureDiagnostic(failure) });
        setLoading(false);
      },
    );
    return () => {
      generation.current += 1;
    };
  }, [sessionToken, currentPermission]);

  const busy = loading || saving;
  const editable = canEdit && !busy;
  const change = (patch: Partial<TorqueFactorForm>) => {
    setNotice(null);
    setForm((current) => ({ ...current, ...patch }));
  };

  const save = useCallback(() => {
    setError(null);
    setNotice(null);
    if (!Number.isFinite(form.measured_torque_nm) || form.measured_torque_nm < 0) {
      setError({ key: "torqueFactor.measuredNonnegative" });
      return;
    }
    const age = sample ? Date.now() - sample.capturedAt : Number.NaN;
    if (!sensorId || !sample || !(age >= 0 && age < CALIBRATION_MAX_AGE_MS)) {
      setError({ key: "workDashboard.liveTorqueUnavailable" });
      return;
    }
    if (!Number.isFinite(factor) || factor < 0) {
      setError({ key: "torqueFactor.factorNonnegative" });
      return;
    }
    const mine = generation.current;
    setSaving(true);
    saveTorqueFactorSetting<TorqueFactorSetting>(sessionToken, torqueFactorSaveInput(form, displayed, factor)).then(
      (setting) => {
        if (generation.current !== mine) return;
        setForm(formOfSetting(setting));
        setSaved((list) => withSavedSetting(list, setting));
        setSaving(false);
        playAlarm("NOTICE");
        setNotice(translate("torqueFactor.saved", language));
        listTorqueFactorSettings<TorqueFactorSetting>(sessionToken).then(
          (list) => {
            if (generation.current === mine) setSaved(list);
          },
          () => {
            if (generation.current === mine) setError({ key: "torqueFactor.loadFailed" });
          },
        );
      },
      (failure: unknown) => {
        if (generation.current !== mine) return;
        setSaving(false);
        setError({ key: "torqueFactor.saveFailed", diagnostic: failureDiagnostic(failure) });
      },
    );
  }, [form, sample, sensorId, factor, displayed, sessionToken, language]);

  const current = saved.find((item) => item.id === form.id);
  const savedMark =
    !notice &&
    current !== undefined &&
    JSON.stringify(torqueFactorSaveInput(form, displayed, factor)) ===
      JSON.stringify(torqueFactorSaveInput(formOfSetting(current), current.display_torque_nm, current.torque_factor));
  const title = translate("replace.pageTitle", language);
  return (
    <section className="factors-page torque-factor-page" aria-label={title}>
      {!embeddedInSettings && <FactorsPageHeader title={title} />}
      {loading && <p className="factors-note">{translate("torqueFactor.loading", language)}</p>}
      <fieldset className="factors-section">
        <legend>{translate("torqueFactor.identity", language)}</legend>
        <label className="factors-field">
          <span>{translate("replace.settingName", language)}</span>
          <input value={form.name} disabled={!editable} onChange={(event) => change({ name: event.target.value })} />
        </label>
        <SensorProfileField
          sessionToken={sessionToken}
          sensorId={sensorId}
          onSensorIdChange={setSensorId}
          onSensorsChange={setSensors}
          onLoadError={() => setError({ key: "workDashboard.liveTorqueUnavailable" })}
          showSummary={false}
          disabled={busy}
        />
        {savedMark && <span className="factors-saved-mark">{translate("torqueFactor.savedShort", language)}</span>}
      </fieldset>
      <fieldset className="factors-section">
        <legend>{translate("torqueFactor.scope", language)}</legend>
        {SCOPE_FIELDS.map(([labelKey, key, options]) => (
          <ChoiceField
            key={key}
            label={translate(labelKey, language)}
            value={form[key]}
            options={options}
            disabled={!editable}
            language={language}
            onChange={(value) => change({ [key]: value })}
          />
        ))}
      </fieldset>
      <CalibrationFields
        measured={form.measured_torque_nm}
        displayed={displayed}
        factor={factor}
        editable={editable}
        language={language}
        onMeasuredChange={(value) => change({ measured_torque_nm: value })}
      />
      <FactorResult form={form} displayed={displayed} factor={factor} language={language} />
      <SavedFactorSettings
        saved={saved}
        selectedId={form.id}
        busy={busy}
        language={language}
        onLoad={(setting) => {
          setForm(formOfSetting(setting));
          reset();
        }}
      />
      <FactorsPageFeedback error={error} notice={notice} />
      <div className="factors-actions">
        {!embeddedInSettings && <FactorsBackButton onBack={onBack} />}
        <button
          type="button"
          disabled={!editable}
          onClick={() => {
            setForm(DEFAULT_TORQUE_FACTOR_FORM);
            reset();
          }}
        >
          {translate("replace.addNew", language)}
        </button>
        <button type="button" disabled={!editable || sample === null} onClick={save}>
          {translate("replace.saveSettings", language)}
        </button>
      </div>
    </section>
  );
}

function ChoiceField(props: {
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
function CalibrationFields(props: {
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
function FactorResult(props: { form: TorqueFactorForm; displayed: number; factor: number; language: LanguageCode }) {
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
function SavedFactorSettings(props: {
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
