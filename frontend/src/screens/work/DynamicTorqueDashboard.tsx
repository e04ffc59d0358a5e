// The power tool work page: the frame of the work pages with the power tool cycle detector, its display tracker
// and the work time reminder. The tool type of the profile picks the torque channel and the cycle's end.

import { useCallback, useMemo, useRef, useState } from "react";
import { translate, useLanguage, type LanguageCode } from "../../i18n";
import { sendDynamicTorqueStartWork } from "../../shell/commands";
import { formatNumber } from "../../shell/localeFormat";
import {
  isLiveStreamStatus,
  rawTorqueOfPoint,
  type ChartSeries,
  type StreamPoint,
  type StreamStatus,
} from "../../shell/realtime/realtimeTorqueRaw";
import { toNewtonMetres } from "../../shell/units";
import { torqueLimits } from "./measurementLimits";
import {
  clearPowerToolState,
  feedPowerToolDisplay,
  feedPowerToolSampleEvent,
  feedPowerToolSamples,
  initialPowerToolDisplay,
  initialPowerToolState,
  powerToolCycleOpen,
  powerToolRealtimeSample,
  toolTypeRule,
  type PowerToolContext,
  type PowerToolSample,
  type PowerToolStep,
} from "./powerToolCycle";
import { RealtimeTorqueChart } from "./RealtimeTorqueChart";
import { batteryLevel, numberField } from "./workSamples";
import { torqueReading } from "./workTorqueReading";
import { useWorkPage, type TelemetrySample, type WorkDashboardProps, type WorkPageSpec } from "./useWorkPage";
import { useWorkTimeReminder } from "./useWorkTimeReminder";
import { WorkSensorSummary } from "./WorkSensorSummary";
import { WorkPageLayout, WorkParameter } from "./WorkPageLayout";
import type { WorkProfile } from "./workPageModel";

function pageSpec(toolType: string): WorkPageSpec {
  const rule = toolTypeRule(toolType);
  return {
    mode: "power_tool",
    startWork: sendDynamicTorqueStartWork,
    allowDisconnectedRecovery: true,
    loadFailedKey: "workSettings.loadDynamicTorqueFailed",
    errorTexts: {
      ownKeys: {},
      startFallbackKey: "workDashboard.startWorkFailed",
      chineseMessageFor: "all",
    },
    torqueSource: rule.torqueSource,
    binaryEvent: rule.binaryEvent,
    ownSeries: { torqueRaw: (sample) => Number(rule.rawOf(sample)) || 0 },
  };
}

// The specs of the tool types, made once so that the frame sees the same object on every render.
const SPECS = new Map<string, WorkPageSpec>();
function specOf(toolType: string): WorkPageSpec {
  const key = toolType === "Impact" || toolType === "Clutch" ? toolType : "Hydraulic";
  let spec = SPECS.get(key);
  if (spec === undefined) {
    spec = pageSpec(key);
    SPECS.set(key, spec);
  }
  return spec;
}

function scaled(series: ChartSeries, scale: number): ChartSeries {
  if (scale === 1) return series;
  return { ...series, torqueNm: series.torqueNm.map((torque) => torque * scale) };
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}


// The pulse count and time of the peak shown: the open cycle's, else the last closed one's.
interface CycleFigures {
  pulse: number | null;
  peakSeconds: number | null;
}

export function DynamicTorqueDashboard(props: WorkDashboardProps) {
  const detector = useRef(initialPowerToolState());
  const display = useRef(initialPowerToolDisplay());
  const [heldPeakRaw, setHeldPeakRaw] = useState(0);
  const [figures, setFigures] = useState<CycleFigures>({ pulse: null, peakSeconds: null });
  const pageRef = useRef<ReturnType<typeof useWorkPage> | null>(null);
  const [toolType, setToolType] = useState("Hydraulic");

  const [language] = useLanguage();
  const reminder = useWorkTimeReminder(translate("workSettings.workTimeReminder", language));
  const reminderRef = useRef(reminder);
  reminderRef.current = reminder;

  const contextOf = useCallback((): PowerToolContext | null => {
    const page = pageRef.current;
    if (page === null || !page.loaded) return null;
    const latest = page.latest.current;
    const profile = latest.profile;
    if (profile === null) return null;
    return {
      toolType: typeof profile.tool_type === "string" ? profile.tool_type : "Hydraulic",
      torqueScale: latest.torqueScale,
      workpieceNumber: latest.workpiece,
      workpieceRevision: latest.revision,
      reminderSeconds: profile.work_time_reminder_enabled === true ? finiteOr(profile.time_precision_seconds, 0) : null,
    };
  }, []);

  // Carries out what a step of the detector asks for: the status, the reminder, the captures, the figures shown.
  const apply = useCallback((step: PowerToolStep) => {
    const page = pageRef.current;
    detector.current = step.state;
    if (page === null) return;
    if (step.measuring) page.setStatus("WAITING");
    if (step.reminder === "clear") reminderRef.current.clear();
    else if (step.reminder !== null) reminderRef.current.start(step.reminder.start);
    for (const closed of step.closed) page.queueCapture({ ...closed.input }, closed.workpieceRevision);
    const cycle = step.state.cycle;
    const last = step.closed.at(-1);
    if (cycle.source !== null) {
      setFigures({ pulse: cycle.highestPulse, peakSeconds: cycle.peakTimeSeconds });
    } else if (last !== undefined) {
      setFigures({ pulse: last.input.pulse, peakSeconds: last.input.maximum_torque_time_seconds });
    }
  }, []);

  const showDisplay = useCallback((source: string, raws: readonly number[], context: PowerToolContext | null) => {
    const zeros = toolTypeRule(context?.toolType).closingZeros;
    let shown = display.current;
    for (const raw of raws) shown = feedPowerToolDisplay(shown, source, raw, zeros);
    display.current = shown;
    setHeldPeakRaw(shown.heldPeakRaw);
  }, []);

  const onRealtimePoints = useCallback(
    (points: StreamPoint[]) => {
      const context = contextOf();
      showDisplay("realtime", points.map(rawTorqueOfPoint), context);
      if (context === null) return;
      const samples = points
        .map(powerToolRealtimeSample)
        .filter((sample): sample is PowerToolSample => sample !== null);
      apply(feedPowerToolSamples(detector.current, samples, context));
    },
    [apply, contextOf, showDisplay],
  );

  const onSamples = useCallback(
    (samples: TelemetrySample[]) => {
      pageRef.current?.clearError();
      const context = contextOf();
      if (context === null) return;
      const step = feedPowerToolSampleEvent(detector.current, samples, context);
      if (step.fedToDetector) {
        const rule = toolTypeRule(context.toolType);
        showDisplay("legacy", samples.map((sample) => Number(rule.rawOf(sample)) || 0), context);
      }
      apply(step);
    },
    [apply, contextOf, showDisplay],
  );

  const clearShown = useCallback(() => {
    display.current = initialPowerToolDisplay();
    setHeldPeakRaw(0);
  }, []);

  const page = useWorkPage(specOf(toolType), props, {
    onRealtimePoints,
    onSamples,
    onBinaryPoints: (points) => {
      if ((pageRef.current?.stream.chartSeries.timeMs.length ?? 0) > 0) return;
      showDisplay("binary", points.map(rawTorqueOfPoint), contextOf());
    },
    onStreamStatus: (status: StreamStatus | null) => {
      if (status?.state !== "disconnected") return;
      pageRef.current?.clearLive();
      clearShown();
    },
    onLogicalDisconnect: () => {
      detector.current = clearPowerToolState();
      clearShown();
      setFigures({ pulse: null, peakSeconds: null });
      reminderRef.current.clear();
    },
    isCycleOpen: () => powerToolCycleOpen(detector.current),
  });
  pageRef.current = page;

  const { profile, unit, torqueScale, stream, newestSample, newestBinaryPoint, rfConnected } = page;
  const loadedToolType = typeof profile?.tool_type === "string" ? profile.tool_type : "Hydraulic";
  if (loadedToolType !== toolType) setToolType(loadedToolType);
  const clutch = loadedToolType === "Clutch";
  const tr = (key: string) => translate(key, language);

  const livePoint = rfConnected ? (stream.latestPoint ?? newestBinaryPoint) : null;
  const hasLive = livePoint !== null || (rfConnected && newestSample !== null);
  const measured = heldPeakRaw > 0 || hasLive;
  const limits = profile
    ? torqueLimits(numberField(profile.target_torque), String(profile.condition ?? ""), numberField(profile.precision_percent))
    : {};
  const torque = torqueReading(
    page,
    tr("records.detailFinalTorque"),
    measured ? (heldPeakRaw / 100) * torqueScale : null,
    limits,
  );

  const streamLive = isLiveStreamStatus(stream.status);
  const batteryPercent = batteryLevel(
    livePoint?.battery_percent ?? (streamLive && rfConnected ? newestSample?.battery_percent : undefined),
  );

  const realtimeSeries = stream.chartSeries;
  const chartSeries = useMemo(() => {
    if (realtimeSeries.timeMs.length > 0) return scaled(realtimeSeries, torqueScale);
    if (streamLive) return scaled(page.ownSeries, torqueScale);
    return { timeMs: [], torqueNm: [] };
  }, [realtimeSeries, streamLive, page.ownSeries, torqueScale]);

  const resetStatistics = () => page.resetCounters(false);

  const parameters = <PowerToolParameters profile={profile} figures={figures} clutch={clutch} language={language} />;

  const targetValue = Number(profile?.target_torque);
  const chartTitle = tr("records.torqueChart");
  const title = `${tr("page3.title")}${clutch ? `-${tr("page3.clutch")}` : ""} ${tr("btn.work")}`;

  return (
    <WorkPageLayout
      page={page}
      shell={props}
      title={title}
      sensorSummary={
        <WorkSensorSummary page={page} mode="power_tool" batteryPercent={batteryPercent} />
      }
      titleExtra={reminder.alert}
      torque={torque}
      chartTitle={chartTitle}
      chart={
        <>
          {reminder.alert}
          <RealtimeTorqueChart
            title={chartTitle}
            series={chartSeries}
            torqueUnit={unit}
            targetTorqueNm={profile && Number.isFinite(targetValue) ? toNewtonMetres(targetValue, unit) : null}
            torqueCondition={typeof profile?.condition === "string" ? profile.condition : null}
            torquePrecisionPercent={typeof profile?.precision_percent === "number" ? profile.precision_percent : null}
          />
        </>
      }
      parameters={parameters}
      onResetStatistics={resetStatistics}
    />
  );
}

// The parameters beside the chart: the work time reminder, the pulse count (not for a clutch tool) and the time of
// the cycle's peak, for a clutch tool with its target work time.
function PowerToolParameters(props: {
  profile: WorkProfile | null;
  figures: CycleFigures;
  clutch: boolean;
  language: LanguageCode;
}) {
  const { profile, figures, clutch, language } = props;
  const tr = (key: string) => translate(key, language);
  const reminderOn = profile?.work_time_reminder_enabled === true;
  const numberText = (value: number, digits: number) =>
    formatNumber(value, language, { minimumFractionDigits: digits, maximumFractionDigits: digits });
  const peakTime =
    figures.peakSeconds === null
      ? "--"
      : clutch
        ? `${numberText(figures.peakSeconds * 1000, 0)} ms`
        : `${formatNumber(figures.peakSeconds, language, { maximumFractionDigits: 2 })} s`;
  return (
    <>
      <WorkParameter
        label={tr("workSettings.workTimeReminder")}
        value={profile ? tr(reminderOn ? "option.on" : "option.off") : "--"}
      />
      <WorkParameter
        label={tr("page3.workTime")}
        value={reminderOn ? `${numberText(finiteOr(profile?.time_precision_seconds, 0), 2)} s` : "--"}
      />
      {!clutch && <WorkParameter label={tr("page3.pulseCount")} value={figures.pulse ?? "--"} />}
      <WorkParameter label={clutch ? tr("page3.detectWorkTime") : tr("page3.maxTorqueTime")} value={peakTime} />
      {clutch && (
        <WorkParameter
          label={tr("page3.targetWorkTime")}
          value={profile ? `${numberText(finiteOr(profile.target_work_time_ms, 0), 0)} ms` : "--"}
        />
      )}
    </>
  );
}
