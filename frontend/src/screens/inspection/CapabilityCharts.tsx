// The two charts of the capability report as SVG groups: the individuals control chart and the histogram with its
// normal curve. Both draw into a box of the given width and height from 0, 0, so the on-page figures and the sheet
// (which places them scaled) share one drawing. Every computed coordinate is rounded to 2 decimals.

import type { LanguageCode } from "../../i18n";
import { formatNumber, formatTorqueValue } from "../../shell/localeFormat";
import type { ChartTexts, ReportPalette } from "./capabilityReport";
import {
  estimateTextWidth,
  histogramBins,
  labelListWidth,
  niceTicks,
  normalCurvePoints,
  round2 as r,
  spreadLabels,
  tickDecimals,
  type CapabilityStatistics,
  type ReportSample,
} from "./capabilityReportMath";

const CHART_FONT = 11;
const LINE_LABEL_FONT = 12;

export interface ChartProps {
  width: number;
  height: number;
  samples: readonly ReportSample[];
  stats: CapabilityStatistics;
  lsl: number;
  usl: number;
  palette: ReportPalette;
  texts: ChartTexts;
  language: LanguageCode;
}

function tickLabels(ticks: readonly number[], language: LanguageCode): string[] {
  const decimals = tickDecimals(ticks);
  return ticks.map((tick) => formatNumber(tick, language, { minimumFractionDigits: decimals, maximumFractionDigits: decimals }));
}

const SAMPLE_STEPS = [1, 2, 5, 10, 20, 25, 50, 100];

interface AxisTitlesProps {
  box: { left: number; right: number; top: number; bottom: number; h: number };
  horizontal: string;
  vertical: string;
  color: string;
}

// The horizontal title centred under the plot, 4 units above the bottom edge; the vertical one turned by −90°
// around x = 12 at the plot's middle.
function AxisTitles({ box: { left, right, top, bottom, h }, horizontal, vertical, color }: AxisTitlesProps) {
  const middle = r((top + bottom) / 2);
  return (
    <>
      <text x={r((left + right) / 2)} y={r(h - 4)} textAnchor="middle" fill={color}>
        {horizontal}
      </text>
      <text x={12} y={middle} textAnchor="middle" transform={`rotate(-90 12 ${middle})`} fill={color}>
        {vertical}
      </text>
    </>
  );
}

export function IndividualsChart({ width: w, height: h, samples, stats, lsl, usl, palette, texts, language }: ChartProps) {
  const values = samples.filter((sample) => Number.isFinite(sample.value));
  const n = values.length;
  const extremes = [stats.min, stats.max, lsl, usl, stats.ucl, stats.lcl].filter(
    (value): value is number => value !== null && Number.isFinite(value),
  );
  const lo = Math.min(...extremes);
  const hi = Math.max(...extremes);
  const pad = (hi - lo === 0 ? Math.max(Math.abs(hi) * 0.1, 1) : hi - lo) * 0.05;
  const low = lo - pad;
  const high = hi + pad;
  const yTicks = niceTicks(low, high, 5);
  const yLabels = tickLabels(yTicks, language);
  const left = Math.max(56, 26 + labelListWidth(yLabels));
  const right = w - 96;
  const top = 12;
  const bottom = h - 36;
  const s = Math.max(1, right - left - 20);
  const xAt = (i: number) => left + 10 + (s * i) / Math.max(1, n - 1);
  const yAt = (v: number) => bottom - ((v - low) / (high - low)) * (bottom - 12);
  const wanted = Math.min(10, Math.max(2, Math.floor(s / 28)));
  const step = SAMPLE_STEPS.find((candidate) => n / candidate <= wanted) ?? n;
  const sampleNumbers = [1];
  for (let k = step; k <= n; k += step) if (k !== 1) sampleNumbers.push(k);
  const lines: Array<{ name: string; value: number; color: string; dash?: string }> = [
    { name: "USL", value: usl, color: palette.spec },
    { name: "LSL", value: lsl, color: palette.spec },
    { name: "X\u0304", value: stats.mean, color: palette.mean },
  ];
  if (stats.ucl !== null) lines.push({ name: "UCL", value: stats.ucl, color: palette.control, dash: "6 4" });
  if (stats.lcl !== null) lines.push({ name: "LCL", value: stats.lcl, color: palette.control, dash: "6 4" });
  const labelYs = spreadLabels(
    lines.map((line) => yAt(line.value)),
    14,
    8,
    h - 8,
  );
  const radius = n > 60 ? 2.5 : 3.5;
  return (
    <g fontSize={CHART_FONT}>
      {yTicks.map((tick, i) => (
        <g key={`y${i}`}>
          <line x1={r(left)} x2={r(right)} y1={r(yAt(tick))} y2={r(yAt(tick))} stroke={palette.grid} strokeWidth={1} />
          <text x={r(left - 6)} y={r(yAt(tick))} textAnchor="end" dominantBaseline="middle" fill={palette.axis}>
            {yLabels[i]}
          </text>
        </g>
      ))}
      <line x1={r(left)} x2={r(left)} y1={top} y2={r(bottom)} stroke={palette.axis} strokeWidth={1} />
      <line x1={r(left)} x2={r(right)} y1={r(bottom)} y2={r(bottom)} stroke={palette.axis} strokeWidth={1} />
      {sampleNumbers.map((k) => (
        <text key={`x${k}`} x={r(xAt(k - 1))} y={r(bottom + 14)} textAnchor="middle" fill={palette.axis}>
          {formatNumber(k, language)}
        </text>
      ))}
      <AxisTitles box={{ left, right, top, bottom, h }} horizontal={texts.sampleAxis} vertical={texts.valueAxis} color={palette.axis} />
      {lines.map((line) => (
        <line
          key={`l${line.name}`}
          x1={r(left)}
          x2={r(right)}
          y1={r(yAt(line.value))}
          y2={r(yAt(line.value))}
          stroke={line.color}
          strokeWidth={1.5}
          strokeDasharray={line.dash}
        />
      ))}
      <polyline
        points={values.map((sample, i) => `${r(xAt(i))},${r(yAt(sample.value))}`).join(" ")}
        fill="none"
        stroke={palette.axis}
        strokeWidth={1}
      />
      {values.map((sample, i) => (
        <circle
          key={`p${i}`}
          cx={r(xAt(i))}
          cy={r(yAt(sample.value))}
          r={radius}
          fill={sample.inSpec ? palette.inSpec : palette.outOfSpec}
        />
      ))}
      {lines.map((line, i) => (
        <text
          key={`t${line.name}`}
          x={r(right + 6)}
          y={r(labelYs[i])}
          dominantBaseline="middle"
          fontSize={LINE_LABEL_FONT}
          fontWeight={600}
          fill={line.color}
        >
          {`${line.name} ${formatTorqueValue(line.value, language)}`}
        </text>
      ))}
    </g>
  );
}

export function HistogramChart({ width: w, height: h, samples, stats, lsl, usl, palette, texts, language }: ChartProps) {
  const histogram = histogramBins(samples, lsl, usl);
  const { bins, binWidth } = histogram;
  const curve = normalCurvePoints(histogram, stats.n, stats.mean, stats.sigma);
  const left = 44;
  const right = w - 16;
  const top = 16;
  const bottom = h - 36;
  const start = bins[0].start;
  const end = bins[bins.length - 1].end;
  const xAt = (v: number) => left + ((v - start) / (end - start)) * (right - left);
  const biggest = Math.max(1, ...bins.map((bin) => bin.inSpec + bin.outOfSpec));
  const curveTop = curve.reduce((most, point) => Math.max(most, point.y), 0);
  const scaleTop = Math.max(biggest, Math.min(curveTop, 3 * biggest)) * 1.08;
  const yAt = (count: number) => Math.max(top, bottom - (count / scaleTop) * (bottom - 16));
  const endLabels = [formatTorqueValue(start, language), formatTorqueValue(end, language)];
  const labelWidth = labelListWidth(endLabels) + 14;
  let xTicks = niceTicks(start, end, Math.min(6, Math.max(2, Math.floor((right - left) / labelWidth))));
  let xLabels = tickLabels(xTicks, language);
  while (xTicks.length > 2 && xAt(xTicks[1]) - xAt(xTicks[0]) < labelListWidth(xLabels) + 14) {
    xTicks = xTicks.filter((_, i) => i % 2 === 0);
    xLabels = tickLabels(xTicks, language);
  }
  const yTicks = niceTicks(0, scaleTop, 4).filter((tick) => Number.isInteger(tick));
  const barWidth = Math.max(1, ((right - left) * binWidth) / (end - start) - 2);
  const specXs = spreadLabels([xAt(lsl), xAt(usl)], 28, left, right);
  const curvePath = curve.map((point, i) => `${i === 0 ? "M" : "L"}${r(xAt(point.x))} ${r(yAt(point.y))}`).join(" ");
  return (
    <g fontSize={CHART_FONT}>
      {yTicks.map((tick) => (
        <g key={`y${tick}`}>
          <line x1={left} x2={r(right)} y1={r(yAt(tick))} y2={r(yAt(tick))} stroke={palette.grid} strokeWidth={1} />
          <text x={left - 6} y={r(yAt(tick))} textAnchor="end" dominantBaseline="middle" fill={palette.axis}>
            {formatNumber(tick, language, { maximumFractionDigits: 0 })}
          </text>
        </g>
      ))}
      {bins.map((bin, i) => {
        const x = r(xAt(bin.start) + 1);
        const inTop = yAt(bin.inSpec);
        const outTop = yAt(bin.inSpec + bin.outOfSpec);
        return (
          <g key={`b${i}`}>
            {bin.inSpec > 0 && (
              <rect x={x} y={r(inTop)} width={r(barWidth)} height={r(bottom - inTop)} fill={palette.inSpec} />
            )}
            {bin.outOfSpec > 0 && (
              <rect x={x} y={r(outTop)} width={r(barWidth)} height={r(inTop - outTop)} fill={palette.outOfSpec} />
            )}
          </g>
        );
      })}
      {curve.length > 1 && <path d={curvePath} fill="none" stroke={palette.curve} strokeWidth={2} />}
      <line x1={left} x2={left} y1={top} y2={r(bottom)} stroke={palette.axis} strokeWidth={1} />
      <line x1={left} x2={r(right)} y1={r(bottom)} y2={r(bottom)} stroke={palette.axis} strokeWidth={1} />
      {xTicks.map((tick, i) => (
        <text key={`x${i}`} x={r(xAt(tick))} y={r(bottom + 14)} textAnchor="middle" fill={palette.axis}>
          {xLabels[i]}
        </text>
      ))}
      <AxisTitles box={{ left, right, top, bottom, h }} horizontal={texts.valueAxis} vertical={texts.countAxis} color={palette.axis} />
      {[lsl, usl].map((limit, i) => (
        <line
          key={`s${i}`}
          x1={r(xAt(limit))}
          x2={r(xAt(limit))}
          y1={top}
          y2={r(bottom)}
          stroke={palette.spec}
          strokeWidth={1.5}
        />
      ))}
      {["LSL", "USL"].map((name, i) => (
        <text key={name} x={r(specXs[i])} y={top - 4} textAnchor="middle" fill={palette.spec}>
          {name}
        </text>
      ))}
    </g>
  );
}

// The legend items of the sheet: where each dot and text sits after the title.
export function legendStart(title: string): number {
  return 40 + estimateTextWidth(title, 17) + 36;
}
