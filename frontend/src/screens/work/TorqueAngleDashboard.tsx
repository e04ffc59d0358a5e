// The torque & angle work page: the frame of the work pages with the torque & angle cycle detector, which measures
// the angle from the start torque, and the page's own torque and angle series.

import { useCallback, useMemo, useRef, useState } from "react";
import { translate } from "../../i18n";
import { sendTorqueAngleStartWork } from "../../shell/commands";
import { BACKEND_EVENTS } from "../../shell/generated/backendTables";
import { formatNumber, formatTorqueValue } from "../../shell/localeFormat";
import { appendChartPoints, type ChartSeries, type StreamPoint } from "../../shell/realtime/realtimeTorqueRaw";
import { fromNewtonMetres, toNewtonMetres, torqueUnitLabel } from "../../shell/units";
import { angleLimits } from "./measurementLimits";
import { RealtimeTorqueChart } from "./RealtimeTorqueChart";
import {
  feedTorqueAngleSamples,
  initialTorqueAngleState,
  isRepeatedSampleEvent,
  torqueAngleCycleOpen,
  torqueAngleLegacySample,
  torqueAngleRealtimeSample,
  torqueAngleTorqueLimits,
  type OwnSeriesPoint,
  type TorqueAngleContext,
  type TorqueAngleDisplay,
  type TorqueAngleSample,
} from "./torqueAngleCycle";
import { useWorkPage, type TelemetrySample, type WorkDashboardProps, type WorkPageSpec } from "./useWorkPage";
import { WorkSensorSummary } from "./WorkSensorSummary";
import { torqueReading } from "./workTorqueReading";
import { WorkPageLayout } from "./WorkPageLayout";
import { angleCycleBasis, batteryLevel, finiteNumber, numberField, rebasedChartSeries, replacedAngle } from "./workSamples";
import type { Reading } from "./workResultModel";
import "./workChartCaption.css";

const SERIES_POINTS = 600;

const ANGLE_PAGE: WorkPageSpec = {
  mode: "torque_angle",
  startWork: sendTorqueAngleStartWork,
  allowDisconnectedRecovery: true,
  readsMultiplier: true,
  loadFailedKey: "torqueAngle.loadFailed",
  errorTexts: {
    ownKeys: {
      "workDashboard.saveMeasurementFailed": "workDashboard.torqueAngleSaveFailed",
      "workDashboard.liveTorqueUnavailable": "workDashboard.torqueAngleLiveUnavailable",
      "workDashboard.binaryDataInvalid": "workDashboard.torqueAngleBinaryInvalid",
    },
    startFallbackKey: "workDashboard.angleStartFailed",
    chineseMessageFor: [],
  },
  torqueSource: "torque_angle",
  includeAngleSeries: true,
  binaryEvent: BACKEND_EVENTS.sampleBinaryBatchTorqueAngle,
};

function emptySeries(): ChartSeries {
  return { timeMs: [], torqueNm: [], angleDeg: [] };
}

// The page's own series after the detector's points: a point that opens a cycle empties it first.
function withSeriesPoints(series: ChartSeries, points: readonly OwnSeriesPoint[]): ChartSeries {
  let result = series;
  for (const { point, startsCycle } of points) {
    result = appendChartPoints(startsCycle ? emptySeries() : result, [point], SERIES_POINTS);
  }
  return result;
}



export function TorqueAngleDashboard(props: WorkDashboardProps) {
  const detector = useRef(initialTorqueAngleState());
  const [display, setDisplay] = useState<TorqueAngleDisplay>(detector.current.display);
  const [series, setSeries] = useState<ChartSeries>(emptySeries);
  const [chartRestarts, setChartRestarts] = useState(0);
  const pageRef = useRef<ReturnType<typeof useWorkPage> | null>(null);

  const feed = useCallback((samples: readonly TorqueAngleSample[]) => {
    const page = pageRef.current;
    const context: TorqueAngleContext | null = page === null ? null : angleCycleBasis(page);
    if (page === null || context === null || samples.length === 0) return;
    const step = feedTorqueAngleSamples(detector.current, samples, context);
    detector.current = step.state;
    setDisplay(step.state.display);
    if (step.seriesPoints.length > 0) setSeries((current) => withSeriesPoints(current, step.seriesPoints));
    if (step.measuring) page.setStatus("WAITING");
    for (const closed of step.closed) page.queueCapture({ ...closed.input }, closed.workpieceRevision);
  }, []);

  const clearDetector = useCallback(() => {
    detector.current = initialTorqueAngleState();
    setDisplay(detector.current.display);
    setSeries(emptySeries());
  }, []);

  const spec = useMemo(() => ({ ...ANGLE_PAGE, chartResetKey: chartRestarts }), [chartRestarts]);
  const page = useWorkPage(spec, props, {
    onRealtimePoints: (points: StreamPoint[]) => feed(points.map(torqueAngleRealtimeSample)),
    onBinaryPoints: (points: StreamPoint[]) => {
      const chartHasPoints = (pageRef.current?.stream.chartSeries.timeMs.length ?? 0) > 0;
      const samples = points.map(torqueAngleRealtimeSample);
      feed(chartHasPoints ? samples.filter((sample) => sample.raw === 0) : samples);
    },
    onSamples: (samples: TelemetrySample[]) => {
      pageRef.current?.clearError();
      const legacy = samples.map(torqueAngleLegacySample);
      const chartHasPoints = (pageRef.current?.stream.chartSeries.timeMs.length ?? 0) > 0;
      if (isRepeatedSampleEvent(detector.current, legacy, chartHasPoints)) return;
      feed(legacy);
    },
    onLogicalDisconnect: clearDetector,
    isCycleOpen: () => torqueAngleCycleOpen(detector.current),
  });
  pageRef.current = page;

  const { language, profile, unit, torqueScale, gearRatio, stream, newestSample, newestBinaryPoint, rfConnected } = page;
  const tr = (key: string) => translate(key, language);
  const controlMode = typeof profile?.control_mode === "string" ? profile.control_mode : "Torque";

  const livePoint = rfConnected ? (stream.latestPoint ?? newestBinaryPoint) : null;
  const liveSample = rfConnected ? newestSample : null;
  const hasLive = livePoint !== null || liveSample !== null;

  const heldValue = fromNewtonMetres(display.heldTorqueNm, unit);
  const limits = profile
    ? torqueAngleTorqueLimits({
        control_mode: controlMode,
        start_torque: numberField(profile.start_torque),
        target_torque: numberField(profile.target_torque),
        torque_condition: String(profile.torque_condition ?? ""),
        torque_precision_percent: numberField(profile.torque_precision_percent),
      })
    : {};
  const torque = torqueReading(
    page,
    tr("records.detailFinalTorque"),
    display.heldTorqueNm > 0 || hasLive ? display.heldTorqueNm : null,
    limits,
    controlMode === "Angle" ? { lowerLabel: tr("page2.initialTorqueLabel") } : {},
  );

  // The held angle, else the live one (the newest point's, else the newest sample's), at the output.
  let angleAtSensor: number | null = display.heldAngle > 0 ? display.heldAngle : null;
  if (angleAtSensor === null && livePoint !== null && finiteNumber(livePoint.angle)) angleAtSensor = livePoint.angle;
  if (angleAtSensor === null && liveSample !== null) angleAtSensor = replacedAngle(liveSample.seating_angle_degrees, 0);
  const angleValue = angleAtSensor === null ? null : angleAtSensor / gearRatio;
  const angleText =
    angleValue === null
      ? null
      : formatNumber(angleValue, language, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  let angleDetail: string;
  if (livePoint !== null) angleDetail = tr("chart.liveAngleData");
  else if (liveSample !== null && finiteNumber(liveSample.angular_velocity_dps)) {
    angleDetail = `${liveSample.angular_velocity_dps} ${tr("chart.angularVelocityUnit")}`;
  } else angleDetail = tr("chart.noAngleData");
  const angle: Reading = {
    label: tr("staBatch.finalAngle"),
    value: angleText,
    unit: "°",
    reference: controlMode === "Torque",
    range:
      angleValue === null
        ? undefined
        : {
            value: angleValue,
            ...angleLimits(
              numberField(profile?.target_angle),
              String(profile?.angle_condition ?? ""),
              numberField(profile?.angle_precision),
              controlMode,
            ),
          },
    detail: angleDetail,
  };

  const startTorqueNm = profile ? toNewtonMetres(numberField(profile.start_torque), unit) || 0 : 0;
  const realtimeSeries = stream.chartSeries;
  const chartSeries = useMemo(() => {
    if (!rfConnected) return emptySeries();
    if (realtimeSeries.timeMs.length > 0 && display.chartSource !== "legacy") {
      return rebasedChartSeries(realtimeSeries, {
        torqueScale,
        startTorqueNm,
        gearRatio,
        startAngle: display.chartStartAngle,
      });
    }
    return series;
  }, [rfConnected, realtimeSeries, display, series, torqueScale, startTorqueNm, gearRatio]);

  const resetStatistics = () => {
    clearDetector();
    page.clearLive();
    page.setStatus("WAITING");
    page.resetCounters(true);
    setChartRestarts((count) => count + 1);
  };

  const batteryPercent = batteryLevel(livePoint?.battery_percent ?? liveSample?.battery_percent);
  const targetValue = numberField(profile?.target_torque);
  const chartTitle = tr("staBatch.chartTitle");
  const degree = tr("unit.degree");

  return (
    <WorkPageLayout
      page={page}
      shell={props}
      title={`${tr("page2.title")} ${tr("btn.work")}`}
      sensorSummary={
        <WorkSensorSummary page={page} mode="torque_angle" batteryPercent={batteryPercent} />
      }
      torque={torque}
      angle={angle}
      chartTitle={chartTitle}
      chart={
        <>
          <p className="work-chart-caption">
            <span>
              {tr("chart.actualTorque")}{" "}
              <strong>
                {formatTorqueValue(heldValue, language)} {torqueUnitLabel(unit)}
              </strong>
            </span>
            <span>
              {tr("chart.actualAngle")} <strong>{`${angleText ?? "--"} ${degree}`}</strong>
            </span>
          </p>
          <RealtimeTorqueChart
            title={chartTitle}
            series={chartSeries}
            torqueUnit={unit}
            targetTorqueNm={profile && Number.isFinite(targetValue) ? toNewtonMetres(targetValue, unit) : null}
            torqueCondition={typeof profile?.torque_condition === "string" ? profile.torque_condition : null}
            torquePrecisionPercent={numberField(profile?.torque_precision_percent)}
            targetAngleDegrees={numberField(profile?.target_angle)}
            angleCondition={typeof profile?.angle_condition === "string" ? profile.angle_condition : null}
            anglePrecisionDegrees={numberField(profile?.angle_precision)}
            angleControlMode={controlMode}
            verticalTorqueRelease
          />
        </>
      }
      onResetStatistics={resetStatistics}
    />
  );
}
