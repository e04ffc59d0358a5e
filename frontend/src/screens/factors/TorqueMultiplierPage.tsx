// The torque multiplier page of the settings: the global multiplier's stacked stages with a live preview of the
// total ratios. It always saves the multiplier as on, with 1 to 3 stages.

import { useCallback, useEffect, useState } from "react";
import { fillText, translate, useLanguage } from "../../i18n";
import { playAlarm } from "../../shell/alarm";
import { getGlobalTorqueMultiplierSetting, saveGlobalTorqueMultiplierSetting } from "../../shell/commands";
import { formatNumber } from "../../shell/localeFormat";
import { useGenerationCounters } from "../../shell/generationCounters";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import { useSaveLock } from "../../shell/saveLock";
import { useCapability, type PermissionLevel } from "../../shell/sessionCapabilities";
import {
  DEFAULT_MULTIPLIER_FORM,
  multiplierFormOfRow,
  multiplierPreview,
  multiplierSaveFailure,
  multiplierSaveInput,
  type MultiplierForm,
} from "./factorsLogic";
import { FactorsBackButton, FactorsPageFeedback, FactorsPageHeader } from "./FactorsPageParts";
import "./factors.css";
import { failureDiagnostic, type PageMessage } from "./pageMessages";

export interface TorqueMultiplierPageProps {
  sessionToken: string;
  currentPermission: string;
  embeddedInSettings: boolean;
  onBack?: () => void;
}

const STAGES = [1, 2, 3] as const;

export function TorqueMultiplierPage({ sessionToken, currentPermission, embeddedInSettings, onBack }: TorqueMultiplierPageProps) {
  const [language] = useLanguage();
  const canEdit = useCapability((currentPermission || "[C]") as PermissionLevel, "edit_live_targets");
  const [form, setForm] = useState<MultiplierForm>(DEFAULT_MULTIPLIER_FORM);
  const [loaded, setLoaded] = useState(false);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<PageMessage | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  // An answer of an older load, or one that comes after the page was left or its token or rights changed, is dropped.
  const counters = useGenerationCounters<"load" | "save">([sessionToken, currentPermission, canEdit]);
  const saveLock = useSaveLock(counters);
  const saving = saveLock.busy;

  const load = useCallback(() => {
    const stamp = counters.begin("load");
    setLoading(true);
    setLoaded(false);
    setForm(DEFAULT_MULTIPLIER_FORM);
    setError(null);
    setNotice(null);
    getGlobalTorqueMultiplierSetting<Record<string, unknown>>(sessionToken).then(
      (row) => {
        if (!counters.isCurrent(stamp)) return;
        setForm(multiplierFormOfRow(row));
        setLoaded(true);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!counters.isCurrent(stamp)) return;
        setError({ key: "torqueMultiplier.loadFailed", diagnostic: failureDiagnostic(failure) });
        setLoading(false);
      },
    );
  }, [sessionToken, counters]);

  useEffect(() => {
    load();
  }, [load, currentPermission, canEdit]);

  const busy = loading || saving;
  const inputsEnabled = canEdit && loaded && !busy;
  const change = (patch: Partial<MultiplierForm>) => {
    if (!inputsEnabled) return;
    setNotice(null);
    setForm((current) => ({ ...current, ...patch }));
  };

  const save = () => {
    if (!inputsEnabled) return;
    setError(null);
    setNotice(null);
    const failure = multiplierSaveFailure(form);
    if (failure) {
      setError({ key: failure });
      return;
    }
    void saveLock
      .run(() => saveGlobalTorqueMultiplierSetting<Record<string, unknown>>(sessionToken, { ...multiplierSaveInput(form) }))
      .then((outcome) => {
        if (outcome.status === "saved") {
          setForm(multiplierFormOfRow(outcome.value));
          playAlarm("NOTICE");
          setNotice(translate("torqueMultiplier.saved", language));
        } else if (outcome.status === "failed") {
          setError({ key: "torqueMultiplier.saveFailed", diagnostic: failureDiagnostic(outcome.error) });
        }
      });
  };

  const preview = multiplierPreview(form);
  const four = (value: number) => formatNumber(value, language, { minimumFractionDigits: 4, maximumFractionDigits: 4 });
  const title = translate("multiplier.pageTitle", language);
  const stageLabel = (stage: number) => translate(`multiplier.stageShort${stage}`, language);

  return (
    <section className="factors-page torque-multiplier-page" aria-label={title}>
      {!embeddedInSettings && <FactorsPageHeader title={title} />}
      <div className="factors-panel">
        <h2>{translate("torqueMultiplier.stackedSettings", language)}</h2>
        {loading && <p className="factors-note">{translate("torqueMultiplier.loading", language)}</p>}
        <fieldset className="factors-section">
          <legend>{translate("sta.sensor", language)}</legend>
          <label className="factors-field">
            <span>{translate("torqueMultiplier.sensorType", language)}</span>
            <input readOnly value={translate("menu.rotarySensor", language)} />
          </label>
          <label className="factors-field">
            <span>{translate("multiplier.stage", language)}</span>
            <select
              value={form.segment}
              disabled={!inputsEnabled}
              onChange={(event) => change({ segment: Number(event.target.value) })}
            >
              {STAGES.map((stage) => (
                <option key={stage} value={stage}>
                  {stage}
                </option>
              ))}
            </select>
          </label>
        </fieldset>
        <fieldset className="factors-section">
          <legend>{translate("torqueMultiplier.threeStageInputs", language)}</legend>
          {STAGES.map((stage) => {
            const gearKey = `subtraction_ratio${stage}` as const;
            const torqueKey = `torque_ratio${stage}` as const;
            return (
              <div key={stage} className={`factors-stage-card${stage > form.segment ? " inactive" : ""}`}>
                <h3>{stageLabel(stage)}</h3>
                <label className="factors-field">
                  <span>{translate(`multiplier.stageGearRatio${stage}`, language)}</span>
                  <LocaleNumberInput
                    value={form[gearKey]}
                    step="0.0001"
                    min={0}
                    disabled={!inputsEnabled}
                    onValueChange={(value) => change({ [gearKey]: value })}
                  />
                </label>
                <label className="factors-field">
                  <span>{translate(`multiplier.stageTorqueRatio${stage}`, language)}</span>
                  <LocaleNumberInput
                    value={form[torqueKey]}
                    step="0.0001"
                    min={0}
                    disabled={!inputsEnabled}
                    onValueChange={(value) => change({ [torqueKey]: value })}
                  />
                </label>
              </div>
            );
          })}
        </fieldset>
      </div>
      <div className="factors-panel factors-result">
        <h2>{translate("torqueMultiplier.conversionCenter", language)}</h2>
        <p className="factors-note">{translate("torqueMultiplier.livePreview", language)}</p>
        <dl>
          <dt>{translate("torqueMultiplier.totalTorqueRatio", language)}</dt>
          <dd data-testid="total-torque-ratio">{four(preview.torque)}</dd>
          <dt>{translate("torqueMultiplier.totalGearRatio", language)}</dt>
          <dd data-testid="total-gear-ratio">{four(preview.gear)}</dd>
        </dl>
        <p>{fillText(translate("torqueMultiplier.torqueFormula", language), { ratio: four(preview.torque) })}</p>
        <p>{fillText(translate("torqueMultiplier.angleFormula", language), { ratio: four(preview.gear) })}</p>
      </div>
      <FactorsPageFeedback error={error} notice={notice} />
      <div className="factors-actions">
        {!embeddedInSettings && <FactorsBackButton onBack={onBack} />}
        {!loaded && (
          <button
            type="button"
            aria-label={translate("bleLogs.refresh", language)}
            title={translate("bleLogs.refresh", language)}
            disabled={busy}
            onClick={load}
          >
            ↻
          </button>
        )}
        <button type="button" disabled={!inputsEnabled} onClick={save}>
          {translate("multiplier.saveSettings", language)}
        </button>
      </div>
    </section>
  );
}
