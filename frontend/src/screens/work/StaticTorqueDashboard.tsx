// The torque wrench work page: the frame of the work pages with the static torque cycle detector, the page's own
// provisional judgement and the module-level capture queue.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../../i18n";
import { sendStaticTorqueStartWork } from "../../shell/commands";
import { BACKEND_EVENTS } from "../../shell/generated/backendTables";
import {
  isLiveStreamStatus,
  rawTorqueOfPoint,
  type ChartSeries,
  type StreamPoint,
  type StreamStatus,
} from "../../shell/realtime/realtimeTorqueRaw";
import { toNewtonMetres } from "../../shell/units";
import { useBatteryHysteresis } from "../sensors/batteryHysteresis";
import type { Sensor } from "../sensors/sensorSerial";
import { SensorToolSummary } from "../sensors/SensorToolSummary";
import { useSensorList } from "../sensors/useSensorList";
import { RealtimeTorqueChart } from "./RealtimeTorqueChart";
import {
  clearStaticCycle,
  feedStaticSample,
  idleStaticCycle,
  staticStreamStatus,
  type StaticCycleState,
  type StaticPageContext,
  type StaticSample,
} from "./staticTorqueCycle";
import {
  queueStaticCapture,
  raiseDisplayGeneration,
  raiseStatisticsGeneration,
  showStaticCapturePage,
} from "./staticTorqueCaptures";
import { useWorkPage, type TelemetrySample, type WorkDashboardProps, type WorkPageSpec } from "./useWorkPage";
import { torqueReadingOf, WorkPageLayout } from "./WorkPageLayout";

const STATIC_PAGE: WorkPageSpec = {
  mode: "torque_wrench",
  startWork: (sessionToken) => sendStaticTorqueStartWork(sessionToken, true),
  allowDisconnectedRecovery: true,
  loadFailedKey: "workSettings.loadStaticTorqueFailed",
  errorTexts: {
    ownKeys: { "workDashboard.saveMeasurementFailed": "workDashboard.staticSaveFailed" },
    startFallbackKey: "workDashboard.startWorkFailed",
    chineseMessageFor: ["workDashboard.saveMeasurementFailed"],
  },
  torqueSource: "static",
  dedupeChart: true,
  binaryEvent: BACKEND_EVENTS.sampleBinaryBatch,
  sampleBatchAttempts: 5,
  watchStorage: true,
  ownSeries: { torqueRaw: (sample) => sample.static_torque_raw },
  // Every instance of the page shares one queue, so captures queued on a page that was left are still sent.
  capture: (entry, props) => queueStaticCapture({ ...entry, confirmed: props.onCaptureConfirmed }),
};

const NOT_CONNECTED_STATES: ReadonlySet<string> = new Set(["idle", "disconnected", "reconnecting"]);

function realtimeSample(point: StreamPoint): StaticSample {
  const raw = rawTorqueOfPoint(point);
  return {
    raw,
    source: "realtime",
    timeSeconds: point.time_ms / 1000,
    closesWithZero: point.torque === 0 && (point.raw_torque === null || point.raw_torque === 0),
  };
}

function legacySample(sample: TelemetrySample): StaticSample {
  const raw = Number(sample.static_torque_raw) || 0;
  return { raw, source: "legacy", closesWithZero: raw === 0 };
}

function scaled(series: ChartSeries, scale: number): ChartSeries {
  if (scale === 1) return series;
  return { ...series, torqueNm: series.torqueNm.map((torque) => torque * scale) };
}

function batteryOf(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  return Math.min(100, Math.max(0, Math.round(value)));
}

function shownSensor(sensors: readonly Sensor[], sensorId: unknown): Sensor | null {
  return sensors.find((sensor) => sensor.id === sensorId) ?? sensors[0] ?? null;
}

export function StaticTorqueDashboard(props: WorkDashboardProps) {
  const cycle = useRef<StaticCycleState>(idleStaticCycle());
  const [displayedPeak, setDisplayedPeak] = useState(0);
  const pageRef = useRef<ReturnType<typeof useWorkPage> | null>(null);

  // Feeds samples to the detector; a closed cycle's provisional status shows and its capture is queued.
  const feed = useCallback(
    (samples: readonly StaticSample[]) => {
      const page = pageRef.current;
      if (page === null) return;
      const latest = page.latest.current;
      const context: StaticPageContext | null =
        page.loaded && latest.profile
          ? { profile: latest.profile, torqueFactor: page.torqueFactor, workpiece: latest.workpiece, revision: latest.revision }
          : null;
      let state = cycle.current;
      for (const sample of samples) {
        const result = feedStaticSample(state, sample, context);
        state = result.state;
        if (result.status) page.setStatus(result.status);
        if (result.capture) page.queueCapture(result.capture.input, result.capture.revision);
      }
      cycle.current = state;
      setDisplayedPeak(state.displayedPeak);
    },
    [],
  );

  const resetCycle = useCallback(() => {
    cycle.current = clearStaticCycle(cycle.current, true);
    setDisplayedPeak(0);
  }, []);

  const page = useWorkPage(STATIC_PAGE, props, {
    onRealtimePoints: (points) => feed(points.map(realtimeSample)),
    onSamples: (samples) => feed(samples.map(legacySample)),
    onStreamStatus: (status: StreamStatus | null) => {
      if (status === null) return;
      const connected = status.connected;
      if (!connected && !NOT_CONNECTED_STATES.has(status.state)) return;
      if (!connected) raiseDisplayGeneration();
      const next = staticStreamStatus(cycle.current, connected);
      cycle.current = next.state;
      if (next.waiting) {
        setDisplayedPeak(next.state.displayedPeak);
        pageRef.current?.setStatus("WAITING");
      }
    },
    onLogicalDisconnect: () => {
      raiseDisplayGeneration();
      resetCycle();
      pageRef.current?.setStatus("WAITING");
    },
    onWorkStarted: () => pageRef.current?.clearLive(),
    isCycleOpen: () => cycle.current.peakRaw > 0,
  });
  pageRef.current = page;

  // This instance takes the answers of the shared queue while it is shown; leaving makes older answers stale.
  const { applyAnswer, setStatus, setError } = page;
  useEffect(() => {
    const hide = showStaticCapturePage({
      answered: (entry, result, display) => applyAnswer(result, { revision: entry.revision, display }),
      failed: (error) => {
        setStatus("WAITING");
        setError("workDashboard.saveMeasurementFailed", error);
      },
      refreshFailed: (error) => setError("workDashboard.refreshRecordsFailed", error),
    });
    return () => {
      hide();
      raiseDisplayGeneration();
    };
  }, [applyAnswer, setStatus, setError]);

  const resetStatistics = () => {
    raiseStatisticsGeneration();
    page.clearLive();
    page.setStatus("WAITING");
    page.resetCounters(true);
    page.clearOwnSeries();
    resetCycle();
  };

  const sensors = useSensorList({
    sessionToken: props.sessionToken,
    workScope: { mode: "torque_wrench" },
    onFailure: (failure) => setError("workSettings.loadPairedSensorsFailed", failure),
  });

  const { language, profile, unit, torqueScale, stream, newestSample, rfConnected } = page;
  const tr = (key: string) => translate(key, language);
  const latestPoint = rfConnected ? stream.latestPoint : null;
  const liveSample = rfConnected ? newestSample : null;
  let liveNm = 0;
  if (latestPoint) liveNm = latestPoint.torque * torqueScale;
  else if (liveSample) liveNm = ((Number(liveSample.static_torque_raw) || 0) / 100) * torqueScale;
  const hasLive = latestPoint !== null || liveSample !== null;
  const shownNm = Math.max(displayedPeak, liveNm);
  const measured = displayedPeak > 0 || hasLive;
  const torque = torqueReadingOf(page, measured ? shownNm : null);

  const battery = useBatteryHysteresis(batteryOf(latestPoint?.battery_percent ?? liveSample?.battery_percent));
  const sensor = shownSensor(sensors, profile?.sensor_id);

  const realtimeSeries = stream.chartSeries;
  const chartSeries = useMemo(() => {
    if (realtimeSeries.timeMs.length > 0) return scaled(realtimeSeries, torqueScale);
    if (rfConnected && isLiveStreamStatus(stream.status)) return scaled(page.ownSeries, torqueScale);
    return { timeMs: [], torqueNm: [] };
  }, [realtimeSeries, rfConnected, stream.status, page.ownSeries, torqueScale]);
  const targetValue = Number(profile?.target_torque);
  const chartTitle = tr("records.torqueChart");

  return (
    <WorkPageLayout
      page={page}
      shell={props}
      title={`${tr("page1.title")} ${tr("btn.work")}`}
      sensorSummary={
        <SensorToolSummary
          sensor={sensor}
          variant="header"
          {...(battery === null ? {} : { batteryPercent: battery })}
        />
      }
      torque={torque}
      chartTitle={chartTitle}
      chart={
        <RealtimeTorqueChart
          title={chartTitle}
          series={chartSeries}
          torqueUnit={unit}
          targetTorqueNm={profile && Number.isFinite(targetValue) ? toNewtonMetres(targetValue, unit) : null}
          torqueCondition={typeof profile?.condition === "string" ? profile.condition : null}
          torquePrecisionPercent={typeof profile?.precision_percent === "number" ? profile.precision_percent : null}
          verticalTorqueRelease
        />
      }
      onResetStatistics={resetStatistics}
    />
  );
}
