// The torque factor page of the settings: a calibration workbench that shows the live torque of the selected
// sensor, takes the torque a reference instrument measured, computes the factor and saves it as a named setting.

import { useCallback, useEffect, useState } from "react";
import { translate, useLanguage } from "../../i18n";
import { playAlarm } from "../../shell/alarm";
import { listTorqueFactorSettings, saveTorqueFactorSetting } from "../../shell/commands";
import { useGenerationCounters } from "../../shell/generationCounters";
import { useSaveLock } from "../../shell/saveLock";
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
import { CalibrationFields, ChoiceField, FactorResult, SavedFactorSettings, SCOPE_FIELDS } from "./TorqueFactorParts";
import { useCalibrationSample } from "./useCalibrationSample";

export interface TorqueFactorPageProps {
  sessionToken: string;
  currentPermission: string;
  embeddedInSettings: boolean;
  onBack?: () => void;
}

export function TorqueFactorPage({ sessionToken, currentPermission, embeddedInSettings, onBack }: TorqueFactorPageProps) {
  const [language] = useLanguage();
  const canEdit = useCapability((currentPermission || "[C]") as PermissionLevel, "edit_live_targets");
  const [form, setForm] = useState<TorqueFactorForm>(DEFAULT_TORQUE_FACTOR_FORM);
  const [saved, setSaved] = useState<TorqueFactorSetting[]>([]);
  const [sensorId, setSensorId] = useState("");
  const [sensors, setSensors] = useState<Sensor[]>([]);
  const [resetKey, setResetKey] = useState(0);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<PageMessage | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  // An answer of an older load, or one that comes after the page was left or its token or rights changed, is dropped.
  const counters = useGenerationCounters<"load" | "save">([sessionToken, currentPermission, canEdit]);
  const saveLock = useSaveLock(counters);
  const saving = saveLock.busy;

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
    const stamp = counters.begin("load");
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
        if (!counters.isCurrent(stamp)) return;
        setSaved(list);
        setForm(list.length > 0 ? formOfSetting(list[0]) : DEFAULT_TORQUE_FACTOR_FORM);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!counters.isCurrent(stamp)) return;
        setError({ key: "torqueFactor.loadFailed", diagnostic: failureDiagnostic(failure) });
        setLoading(false);
      },
    );
  }, [sessionToken, currentPermission, canEdit, counters]);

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
    const input = torqueFactorSaveInput(form, displayed, factor);
    void saveLock.run(() => saveTorqueFactorSetting<TorqueFactorSetting>(sessionToken, input)).then((outcome) => {
      if (outcome.status === "failed") {
        setError({ key: "torqueFactor.saveFailed", diagnostic: failureDiagnostic(outcome.error) });
        return;
      }
      if (outcome.status !== "saved") return;
      const setting = outcome.value;
      setForm(formOfSetting(setting));
      setSaved((list) => withSavedSetting(list, setting));
      playAlarm("NOTICE");
      setNotice(translate("torqueFactor.saved", language));
      const stamp = counters.begin("load");
      listTorqueFactorSettings<TorqueFactorSetting>(sessionToken).then(
        (list) => {
          if (counters.isCurrent(stamp)) setSaved(list);
        },
        () => {
          if (counters.isCurrent(stamp)) setError({ key: "torqueFactor.loadFailed" });
        },
      );
    });
  }, [form, sample, sensorId, factor, displayed, sessionToken, language, saveLock, counters]);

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
