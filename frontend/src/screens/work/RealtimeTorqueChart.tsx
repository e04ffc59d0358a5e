// The live torque chart (and, for stored curves, a fixed snapshot): torque over time in the display unit, the angle
// on a second axis when the series has one, and the limit lines, drawn by uPlot with the chart's own smooth path.

import { useContext, useEffect, useMemo, useRef, useState } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { useLanguage, type LanguageCode } from "../../i18n";
import { formatTorqueValue } from "../../shell/localeFormat";
import type { ChartSeries } from "../../shell/realtime/realtimeTorqueRaw";
import { documentTheme, type Theme } from "../../shell/theme";
import { torqueUnitLabel } from "../../shell/units";
import { ChartDialogContext } from "./measurementLimits";
import {
  CHART_PALETTES,
  chartColumns,
  chartLimitLines,
  chartTexts,
  degrees,
  legendRows,
  limitColor,
  limitLabel,
  monotonePath,
  seriesLayoutKey,
  timeTickTexts,
  tooltipReading,
  tooltipText,
  type ChartColumns,
  type ChartLimitSettings,
  type ChartTexts,
  type LimitLine,
} from "./realtimeChartModel";
import "./realtimeChart.css";

// The time axis's label ("Time (s)"), for pages that name the time elsewhere as the chart does.
export { timeAxisLabel } from "./realtimeChartModel";

export interface RealtimeTorqueChartProps extends ChartLimitSettings {
  title: string;
  series: ChartSeries;
  torqueUnit?: string;
  width?: number;
  height?: number;
  // Draws the data given when the plot is built and never replaces it.
  staticSnapshot?: boolean;
  // Draws the release at the end of a cycle as a vertical drop.
  verticalTorqueRelease?: boolean;
}

const TOOLTIP_OFFSET_PX = 12;

// The document's theme, followed while the chart is shown.
export function useDocumentTheme(): Theme {
  const [theme, setTheme] = useState<Theme>(documentTheme);
  useEffect(() => {
    if (typeof MutationObserver === "undefined" || typeof document === "undefined") return undefined;
    const observer = new MutationObserver(() => setTheme(documentTheme()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    setTheme(documentTheme());
    return () => observer.disconnect();
  }, []);
  return theme;
}

// A uPlot path builder drawing `monotonePath` in canvas pixels (an axis-wise linear map of the data, so the
// monotone slopes carry over).
function smoothPath(verticalRelease: boolean): uPlot.Series.PathBuilder {
  return (u, seriesIdx, idx0, idx1) => {
    const xs = u.data[0];
    const ys = u.data[seriesIdx];
    const scale = u.series[seriesIdx].scale ?? "y";
    const px: Array<number | null> = [];
    const py: Array<number | null> = [];
    const values: Array<number | null | undefined> = [];
    for (let i = idx0; i <= idx1; i += 1) {
      const x = xs[i];
      const y = ys[i];
      values.push(y);
      px.push(x === null || x === undefined ? null : u.valToPos(x, "x", true));
      py.push(y === null || y === undefined ? null : u.valToPos(y, scale, true));
    }
    // The release belongs to the end of the data, not to the end of a visible window.
    const release = verticalRelease && idx1 === ys.length - 1;
    const path = new Path2D();
    for (const command of monotonePath(px, py, release, values)) {
      if (command.op === "M") path.moveTo(command.x, command.y);
      else if (command.op === "L") path.lineTo(command.x, command.y);
      else path.bezierCurveTo(command.x1, command.y1, command.x2, command.y2, command.x, command.y);
    }
    return { stroke: path, fill: null, clip: null, flags: 0 };
  };
}

interface PlotConfig {
  texts: ChartTexts;
  theme: Theme;
  unit: string;
  language: LanguageCode;
  title: string;
  width: number;
  height: number;
  hasAngle: boolean;
  lines: readonly LimitLine[];
  verticalRelease: boolean;
  tooltip: HTMLDivElement;
}

function plotOptions(config: PlotConfig): uPlot.Options {
  const { texts, language, unit, hasAngle, lines, verticalRelease } = config;
  const palette = CHART_PALETTES[config.theme];
  const grid = { stroke: `${palette.axis}22`, width: 1 };
  const series: uPlot.Series[] = [
    { label: texts.time },
    {
      label: texts.liveTorque,
      scale: "torque",
      stroke: palette.torque,
      width: 2,
      paths: smoothPath(verticalRelease),
      points: { show: true, size: 5, stroke: palette.torque, fill: palette.torque },
    },
  ];
  if (hasAngle) {
    series.push({
      label: texts.liveAngle,
      scale: "angle",
      stroke: palette.angle,
      width: 2,
      paths: smoothPath(false),
      points: { show: true, size: 5, stroke: palette.angle, fill: palette.angle },
    });
  }
  for (const line of lines) {
    series.push({
      label: limitLabel(line.key, texts),
      scale: line.scale,
      stroke: limitColor(line.key, palette),
      width: 1,
      dash: line.key.endsWith("target") ? [6, 4] : [8, 6],
      points: { show: false },
    });
  }
  const axes: uPlot.Axis[] = [
    {
      label: texts.time,
      stroke: palette.axis,
      grid,
      ticks: grid,
      values: (_u, splits) => timeTickTexts(splits, language),
    },
    {
      scale: "torque",
      label: `${texts.torqueAxis} (${torqueUnitLabel(unit)})`,
      stroke: palette.axis,
      grid,
      ticks: grid,
      values: (_u, splits) => splits.map((value) => formatTorqueValue(value, language)),
    },
  ];
  if (hasAngle) {
    axes.push({
      scale: "angle",
      side: 1,
      label: `${texts.angleAxis} (°)`,
      stroke: palette.axis,
      grid: { show: false },
      ticks: grid,
      values: (_u, splits) => splits.map((value) => degrees(value, language)),
    });
  }
  return {
    title: config.title,
    width: config.width,
    height: config.height,
    legend: { show: false },
    cursor: { y: false, drag: { x: false, y: false } },
    scales: { x: { time: false }, torque: { auto: true }, ...(hasAngle ? { angle: { auto: true } } : {}) },
    series,
    axes,
    hooks: {
      setCursor: [(u) => placeTooltip(u, config)],
    },
  };
}

// Shows the reading under the cursor 12 px right of and above it, kept inside the plot area.
function placeTooltip(u: uPlot, config: PlotConfig): void {
  const tip = config.tooltip;
  const left = u.cursor.left;
  const top = u.cursor.top;
  const reading =
    left === undefined || left < 0 || top === undefined
      ? null
      : tooltipReading(u.data as ChartColumns, config.hasAngle, u.posToVal(left, "x"), config.verticalRelease);
  if (reading === null || top === undefined || left === undefined) {
    tip.style.display = "none";
    return;
  }
  tip.textContent = tooltipText(reading, config.texts, config.unit, config.language);
  tip.style.display = "block";
  const areaWidth = u.over.clientWidth;
  const areaHeight = u.over.clientHeight;
  const x = Math.min(Math.max(0, left + TOOLTIP_OFFSET_PX), Math.max(0, areaWidth - tip.offsetWidth));
  const y = Math.min(Math.max(0, top - TOOLTIP_OFFSET_PX - tip.offsetHeight), Math.max(0, areaHeight - tip.offsetHeight));
  tip.style.transform = `translate(${x}px, ${y}px)`;
}

// Touch and pen move the cursor as the mouse does; the plot keeps the pointer and does not scroll the page.
function followTouch(u: uPlot): () => void {
  const over = u.over;
  over.style.touchAction = "none";
  const move = (event: PointerEvent) => {
    if (event.pointerType === "mouse") return;
    const box = over.getBoundingClientRect();
    u.setCursor({ left: event.clientX - box.left, top: event.clientY - box.top });
  };
  const down = (event: PointerEvent) => {
    if (event.pointerType === "mouse") return;
    over.setPointerCapture?.(event.pointerId);
    move(event);
  };
  over.addEventListener("pointerdown", down);
  over.addEventListener("pointermove", move);
  return () => {
    over.removeEventListener("pointerdown", down);
    over.removeEventListener("pointermove", move);
  };
}

function hostSize(host: HTMLElement, width: number, height: number, keepHeight: boolean) {
  const box = host.getBoundingClientRect();
  return {
    width: Math.max(1, Math.round(box.width) || width),
    height: keepHeight ? height : Math.round(box.height) || height,
  };
}

export function RealtimeTorqueChart(props: RealtimeTorqueChartProps) {
  const {
    title,
    series,
    torqueUnit = "Nm",
    width = 600,
    height = 260,
    staticSnapshot = false,
    verticalTorqueRelease = false,
  } = props;
  const [language] = useLanguage();
  const theme = useDocumentTheme();
  const visible = useContext(ChartDialogContext);
  const texts = useMemo(() => chartTexts(language), [language]);

  const lines = useMemo(
    () => chartLimitLines(props, torqueUnit),
    // The limit settings by value, so that a page re-rendering with equal numbers keeps its lines.
    [
      torqueUnit,
      props.targetTorqueNm,
      props.torqueCondition,
      props.torquePrecisionPercent,
      props.targetAngleDegrees,
      props.angleCondition,
      props.anglePrecisionDegrees,
      props.angleControlMode,
    ],
  );
  const hasAngle = series.angleDeg !== undefined;
  const layout = seriesLayoutKey(hasAngle, lines);
  const columns = useMemo(() => chartColumns(series, lines, torqueUnit), [series, lines, torqueUnit]);
  const latestColumns = useRef(columns);
  latestColumns.current = columns;
  const visibleRef = useRef(visible);
  visibleRef.current = visible;

  const hostRef = useRef<HTMLDivElement>(null);
  const plotRef = useRef<uPlot | null>(null);
  const snapshotData = useRef<ChartColumns | null>(null);
  // What the plot was last given: a rebuild while the chart is hidden keeps it rather than taking newer data.
  const shownData = useRef<ChartColumns | null>(null);

  // Built again only for what changes the plot's make-up; data changes go through setData below.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return undefined;
    const tooltip = document.createElement("div");
    tooltip.className = "realtime-torque-chart-tooltip";
    tooltip.style.display = "none";
    if (staticSnapshot) snapshotData.current ??= latestColumns.current;
    else snapshotData.current = null;
    // A new set of series cannot take the old columns: then the newest data are all there is.
    const kept = shownData.current;
    if (visibleRef.current || kept === null || kept.length !== latestColumns.current.length) {
      shownData.current = latestColumns.current;
    }
    const size = hostSize(host, width, height, true);
    const config: PlotConfig = {
      texts,
      theme,
      unit: torqueUnit,
      language,
      title,
      width: size.width,
      height: size.height,
      hasAngle,
      lines,
      verticalRelease: verticalTorqueRelease,
      tooltip,
    };
    const data = (snapshotData.current ?? shownData.current) as uPlot.AlignedData;
    const plot = new uPlot(plotOptions(config), data, host);
    plot.over.appendChild(tooltip);
    plotRef.current = plot;
    const stopTouch = followTouch(plot);

    let shown = { width: size.width, height: size.height };
    const resize = () => {
      const next = hostSize(host, width, height, staticSnapshot);
      if (next.width === shown.width && next.height === shown.height) return;
      shown = next;
      plot.setSize(next);
    };
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(resize);
    observer?.observe(host);
    window.addEventListener("resize", resize);
    return () => {
      window.removeEventListener("resize", resize);
      observer?.disconnect();
      stopTouch();
      plot.destroy();
      plotRef.current = null;
    };
    // `lines` and `hasAngle` enter through `layout`; their values are read from the render that built the plot.
  }, [theme, torqueUnit, language, title, height, width, staticSnapshot, verticalTorqueRelease, layout, texts]);

  // New data, only for a live chart that may draw; a chart shown again takes the newest.
  useEffect(() => {
    if (staticSnapshot || !visible) return;
    shownData.current = columns;
    plotRef.current?.setData(columns as uPlot.AlignedData);
  }, [columns, staticSnapshot, visible]);

  const chartName = `${title}${texts.separator}${texts.chartSuffix}`;
  const rows = legendRows(lines, hasAngle, texts, CHART_PALETTES[theme]);
  return (
    <div className="realtime-torque-chart" role="group" aria-label={chartName}>
      <ul className="realtime-chart-legend" aria-label={`${title}${texts.separator}${texts.legend}`}>
        {rows.flatMap((row, rowIndex) => [
          ...(rowIndex > 0 ? [<li key={`break-${rowIndex}`} className="realtime-chart-legend-break" aria-hidden="true" />] : []),
          ...row.map((entry) => (
            <li key={entry.key} className="realtime-chart-legend-entry" data-legend-key={entry.key}>
              <span
                className={`realtime-chart-legend-swatch${entry.dashed ? " realtime-chart-legend-swatch--dashed" : ""}`}
                style={{ borderTopColor: entry.color }}
                aria-hidden="true"
              />
              <span className="realtime-chart-legend-label">{entry.label}</span>
            </li>
          )),
        ])}
      </ul>
      <div ref={hostRef} className="realtime-torque-chart-host" role="img" aria-label={title} />
    </div>
  );
}
