// The tool inspection work page: it watches the live samples of the torque sensor, cuts them into cycles, sends the
// peak of each finished cycle as one capture, and shows the last result, the running statistics of the collection
// with Cpk and Cmk against their thresholds, and the capability report with its export and print.

import { Download, Printer } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { resolveBrandIdentity } from "../../branding/brands";
import { translate, useLanguage, type LanguageCode } from "../../i18n";
import { isCommandErrorObject, readWorkRuntime, describeCommandError, showConfirmDialog } from "../../shell/commandClient";
import {
  confirmToolInspectionCapture,
  resetToolInspectionCollectionSession,
  saveCapabilityReportImage,
  sendStaticTorqueStopWork,
  sendToolInspectionStartWork,
  type SessionToken,
} from "../../shell/commands";
import { gradeCapabilityIndex, qcStatusText } from "../../shell/controls/uiLabels";
import { ToprailActionButton } from "../../shell/controls/ToprailActionButton";
import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";
import { formatNumber, formatTorqueValue, loadSystemDateTimeFormat, parseLocaleNumber } from "../../shell/localeFormat";
import { useRealtimeTorqueStream } from "../../shell/realtime/useRealtimeTorqueStream";
import type { StreamPoint, StreamStatus } from "../../shell/realtime/realtimeTorqueRaw";
import { isRfLogicallyConnected, subscribeRfLink } from "../../shell/rfLink";
import { hasCapability } from "../../shell/sessionCapabilities";
import { listen } from "../../shell/transport";
import { fromNewtonMetres, torqueUnitLabel } from "../../shell/units";
import { createWorkSessionController, type WorkStartResult } from "../../shell/workSession";
import { CurrentSensorToolSummary } from "../sensors/CurrentSensorToolSummary";
import { sensor_display_model, sensor_display_serial } from "../sensors/sensorSerial";
import { useQcIndicator } from "../work/useQcIndicator";
import { SAMPLE_BATCH_EVENT, type TelemetrySample } from "../work/useWorkPage";
import { useWorkTimeReminder } from "../work/useWorkTimeReminder";
import { effectiveTorqueFactor, errorLineText, type ErrorEntry, type ErrorTextRules } from "../work/workPageModel";
import { WorkResultWorkbench } from "../work/WorkResultWorkbench";
import { WorkSettingsBand } from "../work/WorkSettingsBand";
import type { Reading } from "../work/workResultModel";
import { reportExportable } from "./capabilityReport";
import { capabilityReportFileName, statusClassOf, STATUS_TEXT_KEYS, worseStatus, CMK_FLOOR, CPK_FLOOR, type IndexStatus } from "./capabilityReportMath";
import { CapabilityReportPanel } from "./CapabilityReportPanel";
import { printCapabilityReport, rasterizeReportSvg, renderCapabilityReportSheet, SHEET_HEIGHT, SHEET_WIDTH } from "./capabilityReportSheet";
import {
  beginWorkStart,
  captureAllowed,
  closeCycle,
  discardCycle,
  enqueueForSession,
  feedSample,
  initialDetectorState,
  logicalDisconnect,
  workStarted,
  type CycleToken,
  type DetectorState,
} from "./cycleDetector";
import {
  captureInput,
  cmuCml,
  EMPTY_MANUAL_ENTRIES,
  globalTorqueRatio,
  modeLabel,
  pageTitle,
  PRELOAD_PROFILE,
  profileView,
  recentAfterAnswer,
  recentSummary,
  reportDataOf,
  sampleBasisText,
  sampleOfStreamPoint,
  shownFactor,
  windowStatsText,
  type CaptureAnswer,
  type InspectionProfileView,
  type ManualEntries,
  type RecentEntry,
} from "./inspectionPageModel";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import "./capabilityReport.css";

export interface ToolInspectionDashboardProps {
  sessionToken: SessionToken;
  currentPermission?: string;
  onCaptureConfirmed?: (answer: CaptureAnswer) => void | Promise<void>;
  onEditSettings?: () => void;
  onOpenRecords?: (inspectionMode: string) => void;
}

const ERROR_RULES: ErrorTextRules = {
  ownKeys: {},
  startFallbackKey: "workDashboard.startWorkFailed",
  chineseMessageFor: "all",
};

function streamUsable(status: StreamStatus | null): boolean {
  return status === null || status.connected || status.state === "detecting";
}

// The source modes the back end names, by their texts.
const SOURCE_MODE_KEYS: Readonly<Record<string, string>> = {
  residual_torque: "capabilityWork.sourceResidualTorque",
  torque_sensor: "capabilityWork.sourceTorqueSensor",
  residual_and_torque_sensor: "capabilityWork.sourceBoth",
  manual_reference: "capabilityWork.sourceManualReference",
  static_torque: "capabilityWork.sourceStaticTorque",
};

// A source mode by its text; one the page does not know as the back end sent it.
function sourceModeText(source: string | null | undefined, language: LanguageCode): string {
  if (source === null || source === undefined) return "--";
  return Object.hasOwn(SOURCE_MODE_KEYS, source) ? translate(SOURCE_MODE_KEYS[source], language) : source;
}

function statusText(status: string, language: LanguageCode): string {
  if (status === "WAITING") return translate("capabilityWork.waiting", language);
  if (status === "REHIT") return translate("status.rehit", language);
  return qcStatusText(status);
}

function indexShown(value: number | null | undefined, language: LanguageCode): string {
  return typeof value === "number" && Number.isFinite(value)
    ? formatNumber(value, language, { minimumFractionDigits: 2, maximumFractionDigits: 2 })
    : "--";
}

interface IndexTileProps {
  label: string;
  value: number | null | undefined;
  status: IndexStatus;
  thresholdLabel: string;
  threshold: number;
  windowStats: string | null;
  basis: string;
  language: LanguageCode;
}

function IndexTile({ label, value, status, thresholdLabel, threshold, windowStats, basis, language }: IndexTileProps) {
  const statusKey = STATUS_TEXT_KEYS[status];
  return (
    <div className="capability-index-tile" data-index={label}>
      <span className="panel-label">{label}</span>
      <strong className={`capability-index-value ${statusClassOf(status)}`}>{indexShown(value, language)}</strong>
      <span className={`capability-status ${statusClassOf(status)}`}>{statusKey === null ? "--" : translate(statusKey, language)}</span>
      <span className="capability-threshold">
        {thresholdLabel} {Number.isFinite(threshold) ? formatNumber(threshold, language) : "--"}
      </span>
      {windowStats !== null && <span className="capability-window-stats">{windowStats}</span>}
      <span className="capability-sample-basis">{basis}</span>
    </div>
  );
}

export function ToolInspectionDashboard(props: ToolInspectionDashboardProps) {
  const { sessionToken, onEditSettings } = props;
  const permission = props.currentPermission ?? "[A]";
  const [language] = useLanguage();
  const tr = (key: string) => translate(key, language);
  const mayRun = hasCapability(permission, "run_capability_inspection");
  const mayReset = hasCapability(permission, "reset_capability_inspection");

  const [profile, setProfile] = useState<InspectionProfileView>(PRELOAD_PROFILE);
  const [readyToken, setReadyToken] = useState<SessionToken | null>(null);
  const [torqueScale, setTorqueScale] = useState(1);
  const [error, setError] = useState<ErrorEntry | null>(null);
  const [exportError, setExportError] = useState<string | null>(null);
  const [resetting, setResetting] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [latest, setLatest] = useState<CaptureAnswer | null>(null);
  const [recent, setRecent] = useState<RecentEntry[]>([]);
  const [collectionId, setCollectionId] = useState<string | null>(null);
  const [entries, setEntries] = useState<ManualEntries>(EMPTY_MANUAL_ENTRIES);
  const [livePeak, setLivePeak] = useState(0);
  const [pulseShown, setPulseShown] = useState(0);
  const [peakTimeShown, setPeakTimeShown] = useState(0);
  const [eventSample, setEventSample] = useState<TelemetrySample | null>(null);
  const [allowedGeneration, setAllowedGeneration] = useState<number | null>(null);

  const reminder = useWorkTimeReminder(tr("workSettings.workTimeReminder"));
  const detector = useRef<DetectorState>(initialDetectorState());
  const streamDelivered = useRef(false);
  const pendingEventSample = useRef<{ sample: TelemetrySample | null; frame: number | null }>({ sample: null, frame: null });
  // Values read by callbacks, never stale.
  const onCaptureConfirmed = props.onCaptureConfirmed;
  const live = useRef({ profile, collectionId, entries, language, mayRun, sessionToken, reminder, onCaptureConfirmed });
  live.current = { profile, collectionId, entries, language, mayRun, sessionToken, reminder, onCaptureConfirmed };

  const showError = useCallback((key: string, cause?: unknown) => {
    console.error(key, cause);
    setError({ key, error: cause });
  }, []);

  // 1. Loading, once per session token.
  useEffect(() => {
    let alive = true;
    setProfile((current) => ({ ...current, loaded: false, reminderSeconds: 0 }));
    setLivePeak(0);
    const scope = { mode: "tool_inspection" as const };
    Promise.all([
      readWorkRuntime<Record<string, unknown> | null>(sessionToken, scope, "recipe"),
      readWorkRuntime<unknown>(sessionToken, scope, "torque_factor").catch(() => null),
      readWorkRuntime<unknown>(sessionToken, scope, "torque_multiplier").catch(() => null),
    ]).then(
      ([recipe, factor, multiplier]) => {
        if (!alive) return;
        if (recipe === null || typeof recipe !== "object") {
          failLoad(new Error("Work recipe is not configured"));
          return;
        }
        const view = profileView(recipe);
        setProfile(view);
        setTorqueScale(effectiveTorqueFactor(factor) * globalTorqueRatio(multiplier));
        setReadyToken(view.setupCompleted && view.unitKnown ? sessionToken : null);
        if (!view.unitKnown) resetCycleDisplay();
      },
      (failure: unknown) => {
        if (alive) failLoad(failure);
      },
    );
    function failLoad(failure: unknown) {
      setProfile((current) => ({ ...current, loaded: false, unitKnown: false }));
      resetCycleDisplay();
      showError("capability.loadFailed", failure);
    }
    function resetCycleDisplay() {
      detector.current = closeCycle(detector.current);
      setLivePeak(0);
      setPulseShown(0);
      setPeakTimeShown(0);
    }
    return () => {
      alive = false;
    };
  }, [sessionToken, showError]);

  // 2. Starting work while the user may run the inspection.
  useEffect(() => {
    if (!mayRun) return undefined;
    let alive = true;
    const started = beginWorkStart(detector.current);
    detector.current = started.state;
    const controller = createWorkSessionController(sessionToken, sendStaticTorqueStopWork);
    controller.start({ startWorkCommand: (token) => sendToolInspectionStartWork<WorkStartResult>(token) }).then(
      () => {
        if (!alive || started.generation !== detector.current.generation || !isRfLogicallyConnected()) return;
        detector.current = workStarted(detector.current, started.generation);
        setAllowedGeneration(started.generation);
      },
      (failure: unknown) => {
        if (alive) showError("workDashboard.startWorkFailed", failure);
      },
    );
    return () => {
      alive = false;
      live.current.reminder.clear();
      controller.stop().catch((failure: unknown) => console.error("RF work STOP failed", failure));
    };
  }, [sessionToken, mayRun, showError]);

  const gate = () => ({
    mayCapture: live.current.mayRun,
    profileReady: live.current.profile.loaded && live.current.profile.unitKnown,
  });

  const runCapture = useCallback(
    (token: CycleToken, input: (start: boolean) => Record<string, unknown>) => {
      const owner = live.current.sessionToken;
      void enqueueForSession(owner, async () => {
        if (token.discarded) return;
        const held = live.current.collectionId;
        try {
          const answer = await confirmToolInspectionCapture<CaptureAnswer>(owner, input(held === null));
          const size = live.current.profile.collectionSize;
          setLatest(answer);
          setRecent((current) => recentAfterAnswer(current, held, answer, size));
          setCollectionId(answer.collection_result_id);
          live.current.collectionId = answer.collection_result_id;
          setError(null);
          await live.current.onCaptureConfirmed?.(answer);
        } catch (failure: unknown) {
          showError("capabilityWork.captureFailed", failure);
        }
      });
    },
    [showError],
  );

  // 4. Every sample through the detector.
  const feed = useCallback(
    (samples: readonly TelemetrySample[]) => {
      for (const sample of samples) {
        const before = detector.current;
        const step = feedSample(before, sample, gate());
        detector.current = step.state;
        for (const effect of step.effects) {
          if (effect.kind === "opened") live.current.reminder.start(live.current.profile.reminderSeconds);
          else {
            live.current.reminder.clear();
            const { cycle } = effect;
            const { profile: shown, entries: typed, language: lang } = live.current;
            runCapture(cycle.token, (start) => captureInput(cycle, shown.mode, shown.unit, typed, lang, start));
            setPulseShown(0);
            setPeakTimeShown(0);
          }
        }
        if (step.state.token !== null) {
          setError(null);
          setLivePeak(step.state.livePeakNm);
          setPulseShown(step.state.maxPulse);
          setPeakTimeShown(step.state.peakTimeSeconds);
        }
      }
    },
    [runCapture],
  );

  // 3. The realtime stream.
  const stream = useRealtimeTorqueStream(sessionToken, {
    frameIntervalMs: 16,
    chartFrameIntervalMs: 33,
    torqueSource: "static",
    maxChartPoints: 600,
    onPoints: (points: StreamPoint[]) => {
      if (!isRfLogicallyConnected() || points.length === 0) return;
      streamDelivered.current = true;
      feed(points.map(sampleOfStreamPoint));
    },
  });
  const streamStatus = stream.status;
  const streamRef = useRef(streamStatus);
  streamRef.current = streamStatus;
  useEffect(() => {
    if (stream.latestPoint === null) streamDelivered.current = false;
  }, [stream.latestPoint]);

  // 3. The sample events the back end sends when no stream subscriber took them.
  useEffect(() => {
    let alive = true;
    let release: (() => void) | null = null;
    const pending = pendingEventSample.current;
    listen<unknown>(SAMPLE_BATCH_EVENT, (message) => {
      const payload = message.payload;
      if (!alive || !isRfLogicallyConnected() || !Array.isArray(payload) || payload.length === 0) return;
      const samples = payload as TelemetrySample[];
      if (streamUsable(streamRef.current) && !streamDelivered.current) feed(samples);
      pending.sample = samples[samples.length - 1];
      pending.frame ??= requestAnimationFrame(() => {
        pending.frame = null;
        if (alive) setEventSample(pending.sample);
      });
    }).then(
      (unlisten) => {
        if (alive) release = unlisten;
        else unlisten();
      },
      (failure: unknown) => {
        if (alive) showError("workDashboard.liveTorqueUnavailable", failure);
      },
    );
    return () => {
      alive = false;
      if (pending.frame !== null) cancelAnimationFrame(pending.frame);
      pending.frame = null;
      release?.();
    };
  }, [sessionToken, feed, showError]);

  // 7. A logical disconnect ends capture for the rest of the page's life.
  useEffect(() => {
    const check = () => {
      if (isRfLogicallyConnected()) return;
      detector.current = logicalDisconnect(detector.current);
      live.current.reminder.clear();
      setAllowedGeneration(null);
      setEventSample(null);
      setLivePeak(0);
      setPulseShown(0);
      setPeakTimeShown(0);
      streamDelivered.current = false;
      const pending = pendingEventSample.current;
      if (pending.frame !== null) cancelAnimationFrame(pending.frame);
      pending.frame = null;
      pending.sample = null;
    };
    check();
    return subscribeRfLink(check);
  }, []);

  const allowed =
    allowedGeneration !== null &&
    allowedGeneration === detector.current.generation &&
    captureAllowed(detector.current, { mayCapture: mayRun, profileReady: profile.loaded && profile.unitKnown });
  const resetAllowed = allowed && mayReset;
  // The latest render's answer: the confirmation can stay open while the link drops or work stops.
  const resetAllowedNow = useRef(resetAllowed);
  resetAllowedNow.current = resetAllowed;

  // 6. A new round.
  const newRound = async () => {
    setResetting(true);
    try {
      const confirmed = await showConfirmDialog(tr("capabilityWork.confirmNewRound"), tr("capabilityWork.newRoundConfirmButton"), tr("btn.cancel"));
      if (!confirmed || !resetAllowedNow.current) return;
      const openToken = detector.current.token;
      await enqueueForSession(sessionToken, async () => {
        try {
          await resetToolInspectionCollectionSession(sessionToken);
        } catch (failure: unknown) {
          showError("capabilityWork.resetFailed", failure);
          return;
        }
        const wasOpen = openToken !== null && detector.current.token === openToken;
        detector.current = discardCycle(detector.current, openToken);
        if (wasOpen) {
          live.current.reminder.clear();
          setPulseShown(0);
          setPeakTimeShown(0);
        }
        setCollectionId(null);
        live.current.collectionId = null;
        setLatest(null);
        setEventSample(null);
        setRecent([]);
        if (detector.current.token === null) setLivePeak(0);
        setError(null);
        setExportError(null);
      });
    } finally {
      setResetting(false);
    }
  };

  // Display values.
  const detail = latest?.detail ?? null;
  const unitKnown = profile.unitKnown;
  const unitLabel = unitKnown ? torqueUnitLabel(profile.unit) : profile.unit;
  const liveNm = livePeak * torqueScale;
  const shownNm = detail ? detail.actual_torque : liveNm;
  const latestSample = stream.latestPoint ? sampleOfStreamPoint(stream.latestPoint) : streamUsable(streamStatus) ? eventSample : null;
  const status = detail?.qc_status ?? "WAITING";
  useQcIndicator(sessionToken, status);
  const summary = recentSummary(recent);
  const inUnit = (nm: number | null) => (nm === null || !unitKnown ? "--" : formatTorqueValue(fromNewtonMetres(nm, profile.unit), language));
  const cpkWindow = detail?.cpk_sample_window ?? profile.cpkWindow;
  const cmkWindow = detail?.sample_count ?? profile.collectionSize;
  const k = latest ? latest.recent_sample_count : collectionId === null ? 0 : null;
  const cpkBasis = sampleBasisText(k, cpkWindow, language);
  const cmkBasis = sampleBasisText(k, cmkWindow, language);
  const cpkStatus = gradeCapabilityIndex(detail?.cpk, profile.cpkThreshold, CPK_FLOOR);
  const cmkStatus = gradeCapabilityIndex(detail?.cmk, profile.cmkThreshold, CMK_FLOOR);
  const roundDone = profile.loaded && summary.n >= profile.collectionSize;
  const roundStatus = worseStatus(cpkStatus, cmkStatus);
  const { cmu, cml } = cmuCml(summary, profile);
  const reportData = useMemo(
    () => reportDataOf(recent, profile, detail, { cpk: cpkBasis, cmk: cmkBasis }, summary.inSpecRatio),
    [recent, profile, detail, cpkBasis, cmkBasis, summary.inSpecRatio],
  );
  const exportable = reportExportable(reportData) && !exporting;
  const title = pageTitle(profile.mode, language);
  const residual = profile.mode !== "torque_sensor";
  const combined = profile.mode === "residual_and_torque_sensor";

  const torqueReading: Reading = {
    label: residual ? tr(combined ? "cpk.residualReadingBoth" : "cpk.residualReading") : tr("cpk.finalTorqueNm"),
    value: unitKnown ? inUnit(shownNm) : null,
    unit: unitLabel,
    range:
      readyToken === sessionToken && unitKnown
        ? {
            lower: profile.lsl,
            target: profile.target,
            upper: profile.usl,
            torqueUnit: profile.unit,
            value: detail || liveNm > 0 || latestSample ? fromNewtonMetres(shownNm, profile.unit) : undefined,
          }
        : undefined,
  };

  // 10. The export of the report.
  const exportReport = async (kind: "print" | "image") => {
    if (!exportable || reportData === null) return;
    setExporting(true);
    setExportError(null);
    try {
      const moment = new Date();
      const format = await loadSystemDateTimeFormat([moment.getTime()]);
      const reportTitle = tr("capabilityWork.reportTitle");
      const sensorText =
        detail && (detail.sensor_model || typeof detail.sensor_tool_type === "number")
          ? `${sensor_display_model(detail.sensor_model, detail.sensor_tool_type)} / ${sensor_display_serial(detail.sensor_serial)}`
          : "--";
      const header = {
        title: reportTitle,
        product: resolveBrandIdentity().displayName,
        rows: [
          { label: tr("cpk.toolNumber"), value: profile.toolNumber || "--" },
          { label: tr("cpk.workStation"), value: profile.workstation || "--" },
          { label: tr("cpk.modeLabel"), value: modeLabel(profile.mode, language) },
          { label: tr(residual ? "capabilityWork.meterDevice" : "cpk.rqlDevice"), value: sensorText },
          { label: tr("label.torqueUnit"), value: unitLabel },
          { label: tr("capabilityWork.reportTime"), value: format(moment.getTime(), "dateTime") },
        ],
      };
      const markup = renderCapabilityReportSheet(reportData, header, language);
      if (kind === "print") {
        printCapabilityReport(markup);
      } else {
        const png = await rasterizeReportSvg(markup, SHEET_WIDTH, SHEET_HEIGHT, 2);
        await saveCapabilityReportImage(sessionToken, capabilityReportFileName(reportTitle, profile.toolNumber, moment), png);
      }
    } catch (failure: unknown) {
      console.error("capability report export failed", failure);
      const sessionCode = isCommandErrorObject(failure) && ["session_required", "session_expired", "forbidden"].includes(failure.code);
      setExportError(sessionCode ? describeCommandError(failure, language) : tr("capabilityWork.exportFailed"));
    } finally {
      setExporting(false);
    }
  };

  const actions = (
    <>
      {reminder.alert}
      {exportError !== null && (
        <p className="form-error" role="alert">
          {exportError}
        </p>
      )}
      <button type="button" disabled={!exportable} onClick={() => void exportReport("image")}>
        <Download size={18} aria-hidden="true" />
        {tr("capabilityWork.exportImage")}
      </button>
      <button type="button" disabled={!exportable} onClick={() => void exportReport("print")}>
        <Printer size={18} aria-hidden="true" />
        {tr("capabilityWork.print")}
      </button>
    </>
  );

  const progress = (
    <div className="capability-progress" aria-label={tr("cpk.collectProgress")}>
      <span>
        {formatNumber(summary.n, language)} / {formatNumber(profile.collectionSize, language)}
      </span>
      <progress value={summary.n} max={profile.collectionSize} aria-label={tr("cpk.collectProgress")} />
    </div>
  );

  const badge = roundDone ? (
    <span className={`capability-round-badge ${statusClassOf(roundStatus)}`}>
      {tr("capabilityWork.roundComplete")} · {STATUS_TEXT_KEYS[roundStatus] === null ? "--" : tr(STATUS_TEXT_KEYS[roundStatus] ?? "")}
    </span>
  ) : (
    <span className="capability-round-badge status-waiting">{tr("capabilityWork.collecting")}</span>
  );

  const newRoundButton = (
    <button type="button" className="capability-new-round" disabled={!resetAllowed || resetting} onClick={() => void newRound()}>
      {tr("capabilityWork.startNewRound")}
    </button>
  );

  const counts = (
    <dl className="capability-counts">
      <div data-count="ok">
        <dt>{translate("cpk.okCountSpaced", language)}</dt>
        <dd>{summary.ok}</dd>
      </div>
      <div data-count="nok">
        <dt>{translate("cpk.nokCountSpaced", language)}</dt>
        <dd>{summary.nok}</dd>
      </div>
    </dl>
  );

  const ratioText = summary.inSpecRatio === null ? "--" : `${formatNumber(summary.inSpecRatio, language, { minimumFractionDigits: 1, maximumFractionDigits: 1 })}%`;
  const summaryNote = <p className="capability-summary-note">{fillCount(tr("capabilityWork.summarySamples"), summary.n)}</p>;
  const statistics = (
    <div className="capability-statistics">
      {newRoundButton}
      <h3>
        {translate("staBatch.statsSummary", language)} {badge}
      </h3>
      {!residual && (
        <dl className="capability-summary-grid">
          <div data-stat="n">
            <dt>N {translate("cpk.axisSampleCount", language)}</dt>
            <dd>{formatNumber(summary.n, language)}</dd>
          </div>
          <div data-stat="mean">
            <dt>{tr("capabilityWork.mean")}</dt>
            <dd>{inUnit(summary.mean)}</dd>
          </div>
          <div data-stat="sigma">
            <dt>{tr("capabilityWork.standardDeviation")}</dt>
            <dd>{inUnit(summary.deviation)}</dd>
          </div>
          <div data-stat="ratio">
            <dt>{tr("capabilityWork.inSpecRatio")}</dt>
            <dd>{ratioText}</dd>
          </div>
        </dl>
      )}
      {!residual && summaryNote}
      {counts}
    </div>
  );

  const tileRows = [
    { label: "Cpk", value: detail?.cpk, status: cpkStatus, thresholdKey: "cpk.cpkThresholdLabel", threshold: profile.cpkThreshold, window: cpkWindow, basis: cpkBasis },
    { label: "Cmk", value: detail?.cmk, status: cmkStatus, thresholdKey: "cpk.cmkThresholdLabel", threshold: profile.cmkThreshold, window: cmkWindow, basis: cmkBasis },
  ];
  const tiles = (
    <div className="capability-index-tiles">
      {tileRows.map((tile) => (
        <IndexTile
          key={tile.label}
          label={tile.label}
          value={tile.value}
          status={tile.status}
          thresholdLabel={tr(tile.thresholdKey)}
          threshold={tile.threshold}
          windowStats={windowStatsText(recent, tile.window, profile.unit, language)}
          basis={tile.basis}
          language={language}
        />
      ))}
    </div>
  );

  const settingsBand = (
    <WorkSettingsBand
      ariaLabel={tr("cpk.workSettings")}
      identity={
        <>
          <BandItem label={tr("label.workpieceNumber")}>
            <span>{""}</span>
          </BandItem>
          <BandItem label={tr("cpk.workStation")}>
            <span>{profile.workstation || "--"}</span>
          </BandItem>
          <BandItem label={tr("cpk.toolNumber")}>
            <span>{profile.toolNumber}</span>
          </BandItem>
        </>
      }
    />
  );

  const unitError = !unitKnown && profile.loaded && (
    <p className="form-error" role="alert">
      {tr("workSettings.unsupportedTorqueUnit").replace("{unit}", profile.unit)}
    </p>
  );
  const pageError = error !== null && (
    <p className="form-error" role="alert">
      {errorLineText(error, ERROR_RULES, language)}
    </p>
  );

  const setEntry = (key: keyof ManualEntries) => (text: string) => setEntries((current) => ({ ...current, [key]: text }));
  const typed = (text: string) => parseLocaleNumber(text, language);
  const torqueFactorShown = shownFactor(typed(entries.swingTorque), typed(entries.referenceTorque), detail?.torque_factor);
  const angleFactorShown = shownFactor(typed(entries.swingAngle), typed(entries.referenceAngle), detail?.angle_factor);
  const factorText = (value: number | null) =>
    value === null ? "--" : formatNumber(value, language, { minimumFractionDigits: 4, maximumFractionDigits: 4 });

  const residualDetails = residual && (
    <div className="capability-residual-details">
      {settingsBand}
      <section className="capability-pairing-callout" aria-label={`RF 2.4G ${translate("page0.sensorPairing", language)}`}>
        <span>{tr("capabilityWork.meterDevice")}</span>
        <strong>{combined ? "--" : (profile.sensorId ?? "--")}</strong>
        {combined && (
          <>
            <span>{tr("cpk.rqlDevice")}</span>
            <strong>{profile.sensorId ?? "--"}</strong>
          </>
        )}
        <small>{tr("capabilityWork.sensorIdentifier")}</small>
      </section>
      <dl className="capability-metrics" aria-label={tr("capabilityWork.measurementMetrics")}>
        <div>
          <dt>{tr("replace.torquefactor")}</dt>
          <dd>{factorText(torqueFactorShown)}</dd>
        </div>
        <div>
          <dt>{tr("capabilityWork.angleFactor")}</dt>
          <dd>{factorText(angleFactorShown)}</dd>
        </div>
        <div>
          <dt>{translate("records.colPulseShort", language)}</dt>
          <dd>{pulseShown === 0 ? "--" : formatNumber(pulseShown, language)}</dd>
        </div>
        <div>
          <dt>{tr("capabilityWork.peakTorqueTime")}</dt>
          <dd>{`${peakTimeShown.toFixed(2)} S`}</dd>
        </div>
      </dl>
      <fieldset className="capability-manual-reference">
        <legend>
          {tr("capabilityWork.manualReference")} / {tr("capabilityWork.manualReferenceDevices")}
        </legend>
        <ManualNumber id="capability-swing-torque" language={language} label={`${tr("capabilityWork.swingTorque")} (${unitLabel})`} text={entries.swingTorque} onText={setEntry("swingTorque")} />
        <ManualNumber id="capability-reference-torque" language={language} label={`${tr("capabilityWork.referenceTorque")} (${unitLabel})`} text={entries.referenceTorque} onText={setEntry("referenceTorque")} />
        <ManualNumber id="capability-swing-angle" language={language} label={tr("capabilityWork.rotationAngle")} text={entries.swingAngle} onText={setEntry("swingAngle")} />
        <ManualNumber id="capability-reference-angle" language={language} label={tr("capabilityWork.referenceAngle")} text={entries.referenceAngle} onText={setEntry("referenceAngle")} />
        <ManualText id="capability-combination-no" label={tr("sta.combinationNo")} text={entries.combinationNo} onText={setEntry("combinationNo")} />
        <ManualText id="capability-combination-name" label={tr("records.detailCombinationName")} text={entries.combinationName} onText={setEntry("combinationName")} />
        <ManualText id="capability-head-group" label={tr("capabilityWork.headGroupNo")} text={entries.headGroupNo} onText={setEntry("headGroupNo")} />
        <ManualText id="capability-wrench-no" label={tr("capabilityWork.torqueWrenchNo")} text={entries.torqueWrenchNo} onText={setEntry("torqueWrenchNo")} />
      </fieldset>
      {detail && (
        <dl className="capability-latest-detail" aria-label={tr("capabilityWork.latestDetail")}>
          <div>
            <dt>{tr("capabilityWork.sourceMode")}</dt>
            <dd>{sourceModeText(detail.source_mode, language)}</dd>
          </div>
          <div>
            <dt>{tr("capabilityWork.latestActualTorque")}</dt>
            <dd>{inUnit(detail.actual_torque)}</dd>
          </div>
          <div>
            <dt>{tr("capabilityWork.latestResult")}</dt>
            <dd>{statusText(detail.qc_status, language)}</dd>
          </div>
          <div>
            <dt>{tr("sta.combinationNo")}</dt>
            <dd>{detail.combination_no || "--"}</dd>
          </div>
        </dl>
      )}
    </div>
  );

  const residualCards = residual && (
    <div className="capability-value-cards">
      <div>
        <span>{tr("cpk.targetTorqueNM")}</span>
        <strong>
          {Number.isFinite(profile.target) ? formatTorqueValue(profile.target, language) : "--"} {unitLabel} +/-{" "}
          {Number.isFinite(profile.target * profile.tolerancePercent)
            ? formatTorqueValue((profile.target * profile.tolerancePercent) / 100, language)
            : "--"}{" "}
          {unitLabel}
        </strong>
      </div>
      <div>
        <span>
          {tr("cpk.tensionMeterStatus")}
        </span>
        <strong>RF 2.4G</strong>
        <span>
          {latestSample === null
            ? tr("capabilityWork.offline")
            : `${formatNumber(latestSample.battery_percent, language)}% ${tr("header.battery")}`}
        </span>
      </div>
      <section aria-label={translate("cpk.samplingTitle", language)}>
        {tiles}
        <dl className="capability-summary-grid">
          <div data-stat="n">
            <dt>N ({translate("cpk.axisSampleCount", language)})</dt>
            <dd>{formatNumber(summary.n, language)}</dd>
          </div>
          <div data-stat="mean">
            <dt>{translate("cpk.meanLabel", language)}</dt>
            <dd>{inUnit(summary.mean)}</dd>
          </div>
          <div data-stat="sigma">
            <dt>{translate("cpk.deviationLabel", language)}</dt>
            <dd>{inUnit(summary.deviation)}</dd>
          </div>
          <div data-stat="cmu">
            <dt>CMU</dt>
            <dd>{cmu === null ? "--" : formatNumber(cmu, language, { minimumFractionDigits: 3, maximumFractionDigits: 3 })}</dd>
          </div>
          <div data-stat="cml">
            <dt>CML</dt>
            <dd>{cml === null ? "--" : formatNumber(cml, language, { minimumFractionDigits: 3, maximumFractionDigits: 3 })}</dd>
          </div>
          <div data-stat="ratio">
            <dt>{tr("capabilityWork.inSpecRatio")}</dt>
            <dd>{ratioText}</dd>
          </div>
        </dl>
        {summaryNote}
      </section>
    </div>
  );

  const sectionClass = residual
    ? "hmi-reference-page hmi-workbench work-result-page capability-work-page"
    : "hmi-reference-page hmi-workbench work-result-page capability-work-page capability-layout-c capability-layout-classic";

  return (
    <section className={sectionClass} data-page-id={`Tool_Inspection/${profile.mode}`} aria-label={translate("cpk.workspaceLabel", language)}>
      <ToprailPageHeader
        title={
          <span className="work-page-title">
            <CurrentSensorToolSummary
              sessionToken={sessionToken}
              sensorId={profile.sensorId ?? undefined}
              batteryPercent={latestSample?.battery_percent ?? null}
              variant="header"
              workScope={{ mode: "tool_inspection" }}
              ariaLabel={translate("cpk.headerSensorInfoLabel", language)}
            />
            <span className="work-page-title-text">{title}</span>
            {reminder.alert}
          </span>
        }
        label={title}
        actionsLabel={translate("cpk.headerActionsLabel", language)}
        actions={
          <>
            {onEditSettings && <ToprailActionButton action="settings" label={tr("btn.settings")} onClick={onEditSettings} />}
            <ToprailActionButton action="records" label={tr("btn.records")} onClick={() => props.onOpenRecords?.(profile.mode)} />
          </>
        }
      />
      {residual && (
        <p className="capability-pairing-prompt">{tr(combined ? "cpk.pairingPromptCombined" : "cpk.pairingPromptResidual")}</p>
      )}
      <WorkResultWorkbench
        status={status}
        statusLabel={statusText(status, language)}
        torque={torqueReading}
        statistics={statistics}
        chartTitle={tr("capabilityWork.reportTitle")}
        chart={unitKnown ? <CapabilityReportPanel data={reportData} language={language} actions={actions} /> : null}
      >
        {!residual ? (
          <>
            {tiles}
            {progress}
          </>
        ) : (
          progress
        )}
      </WorkResultWorkbench>
      {residualCards}
      {!residual && settingsBand}
      {unitError}
      {pageError}
      {residualDetails}
    </section>
  );
}

function fillCount(text: string, count: number): string {
  return text.replace("{count}", String(count));
}

function BandItem({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="work-band-item">
      <span className="panel-label">{label}</span>
      {children}
    </div>
  );
}

interface ManualNumberProps {
  id: string;
  label: string;
  text: string;
  language: LanguageCode;
  onText: (text: string) => void;
}

// The page keeps the typed text; the capture reads it as a number when it is sent.
function ManualNumber({ id, label, text, language, onText }: ManualNumberProps) {
  return (
    <label className="setup-field" htmlFor={id}>
      <span>{label}</span>
      <LocaleNumberInput id={id} value={parseLocaleNumber(text, language)} onValueChange={(_, typedText) => onText(typedText)} />
    </label>
  );
}

function ManualText({ id, label, text, onText }: { id: string; label: string; text: string; onText: (text: string) => void }) {
  return (
    <label className="setup-field" htmlFor={id}>
      <span>{label}</span>
      <input id={id} value={text} onChange={(event) => onText(event.target.value)} />
    </label>
  );
}
