// The torque inspection work page: the frame of the work pages with the torque inspection cycle detector, which
// takes the torque at the profile's target angle and captures a cycle only when that angle was reached.

import { useCallback, useMemo, useRef, useState } from "react";
import { translate } from "../../i18n";
import { sendTorqueTestStartWork } from "../../shell/commands";
import { BACKEND_EVENTS } from "../../shell/generated/backendTables";
import { formatNumber } from "../../shell/localeFormat";
import { isLiveStreamStatus, type StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import { toNewtonMetres } from "../../shell/units";
import { torqueLimits } from "./measurementLimits";
import { RealtimeTorqueChart } from "./RealtimeTorqueChart";
import {
  feedTorqueTestSamples,
  initialTorqueTestState,
  resetTorqueTestDisplay,
  torqueTestCycleOpen,
  torqueTestLegacySample,
  torqueTestRealtimeSample,
  type TorqueTestContext,
  type TorqueTestDisplay,
  type TorqueTestSample,
} from "./torqueTestCycle";
import { useWorkPage, type TelemetrySample, type WorkDashboardProps, type WorkPageSpec } from "./useWorkPage";
import { WorkSensorSummary } from "./WorkSensorSummary";
import { torqueReading } from "./workTorqueReading";
import { WorkPageLayout } from "./WorkPageLayout";
import { angleCycleBasis, batteryLevel, finiteNumber, numberField, rebasedChartSeries } from "./workSamples";
import "./workChartCaption.css";

const TEST_PAGE: WorkPageSpec = {
  mode: "torque_inspection",
  startWork: sendTorqueTestStartWork,
  readsMultiplier: true,
  factorFailureFailsLoad: true,
  loadFailedKey: "torqueTest.loadFailed",
  errorTexts: {
    ownKeys: {
      "workDashboard.saveMeasurementFailed": "workDashboard.torqueTestSaveFailed",
      "workDashboard.liveTorqueUnavailable": "workDashboard.torqueTestLiveUnavailable",
      "workDashboard.binaryDataInvalid": "workDashboard.torqueTestBinaryInvalid",
    },
    startFallbackKey: "workDashboard.startWorkFailed",
    chineseMessageFor: "all",
  },
  torqueSource: "torque_test",
  includeAngleSeries: true,
  binaryEvent: BACKEND_EVENTS.sampleBinaryBatchTorqueTest,
  ownSeries: {
    torqueRaw: (sample) => Math.max(Number(sample.static_torque_raw) || 0, Number(sample.instantaneous_torque_raw) || 0),
    angle: (sample) => sample.seating_angle_degrees ?? null,
  },
};

// Languages that write the two words of the reading's label without a blank between them.
const CLOSED_LABEL_LANGUAGES: ReadonlySet<string> = new Set(["zh-TW", "zh-CN", "ja"]);



export function TorqueTestDashboard(props: WorkDashboardProps) {
  const detector = useRef(initialTorqueTestState());
  const [display, setDisplay] = useState<TorqueTestDisplay>(detector.current.display);
  const pageRef = useRef<ReturnType<typeof useWorkPage> | null>(null);

  const feed = useCallback((samples: readonly TorqueTestSample[]) => {
    const page = pageRef.current;
    const basis = page === null ? null : angleCycleBasis(page);
    if (page === null || basis === null || samples.length === 0) return;
    const context: TorqueTestContext = { ...basis, targetAngle: numberField(basis.profile.target_angle) };
    const step = feedTorqueTestSamples(detector.current, samples, context);
    detector.current = step.state;
    setDisplay(step.state.display);
    if (step.measuring) page.setStatus("WAITING");
    for (const closed of step.closed) {
      // A cycle let go short of the target angle is not captured.
      if (closed.input !== null) page.queueCapture({ ...closed.input }, closed.workpieceRevision);
    }
  }, []);

  const page = useWorkPage(TEST_PAGE, props, {
    onRealtimePoints: (points: StreamPoint[]) => feed(points.map(torqueTestRealtimeSample)),
    onSamples: (samples: TelemetrySample[]) => {
      pageRef.current?.clearError();
      feed(samples.map(torqueTestLegacySample));
    },
    onLogicalDisconnect: () => {
      detector.current = initialTorqueTestState();
      setDisplay(detector.current.display);
    },
    isCycleOpen: () => torqueTestCycleOpen(detector.current),
  });
  pageRef.current = page;

  const { language, profile, unit, torqueScale, gearRatio, stream, newestSample, newestBinaryPoint, rfConnected } = page;
  const tr = (key: string) => translate(key, language);

  const livePoint = rfConnected ? (stream.latestPoint ?? newestBinaryPoint) : null;
  const liveSample = rfConnected ? newestSample : null;

  const labelJoin = CLOSED_LABEL_LANGUAGES.has(language) ? "" : " ";
  const limits = profile
    ? torqueLimits(numberField(profile.target_torque), String(profile.condition ?? ""), numberField(profile.precision_percent))
    : {};
  const torque = torqueReading(
    page,
    `${tr("page6.angleProgressLabel")}${labelJoin}${tr("page6.torqueProgressLabel")}`,
    display.angleTorqueRaw === null ? null : (display.angleTorqueRaw / 100) * torqueScale,
    limits,
  );

  // The largest angle, else the current one, else the live one, at the output.
  let angleAtSensor = display.largestAngle ?? display.currentAngle;
  if (angleAtSensor === null && livePoint !== null && finiteNumber(livePoint.angle)) angleAtSensor = livePoint.angle;
  if (angleAtSensor === null && liveSample !== null && finiteNumber(liveSample.seating_angle_degrees)) {
    angleAtSensor = liveSample.seating_angle_degrees;
  }
  const angleText =
    angleAtSensor === null
      ? "--"
      : formatNumber(angleAtSensor / gearRatio, language, { minimumFractionDigits: 1, maximumFractionDigits: 1 });

  const startTorqueNm = profile ? toNewtonMetres(numberField(profile.start_torque), unit) || 0 : 0;
  const streamLive = isLiveStreamStatus(stream.status);
  const realtimeSeries = stream.chartSeries;
  const chartSeries = useMemo(() => {
    const rebase = { torqueScale, startTorqueNm, gearRatio, startAngle: display.chartStartAngle, baseFromSeries: true };
    if (realtimeSeries.timeMs.length > 0) return rebasedChartSeries(realtimeSeries, rebase);
    if (streamLive) return rebasedChartSeries(page.ownSeries, rebase);
    return { timeMs: [], torqueNm: [], angleDeg: [] };
  }, [realtimeSeries, streamLive, page.ownSeries, torqueScale, startTorqueNm, gearRatio, display.chartStartAngle]);

  const resetStatistics = () => {
    detector.current = resetTorqueTestDisplay(detector.current);
    setDisplay(detector.current.display);
    page.clearLive();
    page.setStatus("WAITING");
    page.clearOwnSeries();
    page.resetCounters(true);
  };

  const batteryPercent = batteryLevel(livePoint?.battery_percent ?? liveSample?.battery_percent);
  const targetValue = numberField(profile?.target_torque);
  const chartTitle = tr("staBatch.chartTitle");

  return (
    <WorkPageLayout
      page={page}
      shell={props}
      title={`${tr("page4.title")} ${tr("btn.work")}`}
      sensorSummary={
        <WorkSensorSummary page={page} mode="torque_inspection" batteryPercent={batteryPercent} />
      }
      torque={torque}
      chartTitle={chartTitle}
      chart={
        <>
          <p className="work-chart-caption">
            <span>
              {tr("chart.actualAngle")} <strong>{`${angleText} ${tr("unit.degree")}`}</strong>
            </span>
          </p>
          <RealtimeTorqueChart
            title={chartTitle}
            series={chartSeries}
            torqueUnit={unit}
            targetTorqueNm={profile && Number.isFinite(targetValue) ? toNewtonMetres(targetValue, unit) : null}
            torqueCondition={typeof profile?.condition === "string" ? profile.condition : null}
            torquePrecisionPercent={numberField(profile?.precision_percent)}
            targetAngleDegrees={numberField(profile?.target_angle)}
          />
        </>
      }
      onResetStatistics={resetStatistics}
    />
  );
}
