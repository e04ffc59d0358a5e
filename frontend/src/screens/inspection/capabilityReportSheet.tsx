// The capability report as a fixed sheet of 1400 × 990 units: rendered to static SVG markup, printed through the
// web view's print dialog, or drawn on a canvas at twice its size and encoded as PNG.

import { renderToStaticMarkup } from "react-dom/server";
import { translate, type LanguageCode } from "../../i18n";
import { chartTexts, indexRows, REPORT_PALETTES, reportFontFamily, reportStatistics, type CapabilityReportData } from "./capabilityReport";
import { HistogramChart, IndividualsChart, legendStart } from "./CapabilityCharts";
import { estimateTextWidth, fitText, round2 as r } from "./capabilityReportMath";

export const SHEET_WIDTH = 1400;
export const SHEET_HEIGHT = 990;

export interface CapabilityReportHeader {
  title: string;
  // The running edition's display name; empty for none.
  product: string;
  // At most 8 are drawn.
  rows: ReadonlyArray<{ label: string; value: string }>;
}

function CapabilityReportSheet({ data, header, language }: { data: CapabilityReportData; header: CapabilityReportHeader; language: LanguageCode }) {
  const palette = REPORT_PALETTES.light;
  const tr = (key: string) => translate(key, language);
  const stats = reportStatistics(data);
  const texts = chartTexts(data.unitLabel, language);
  const controlTitle = tr("capabilityWork.controlChart");
  const legend: Array<{ color: string; text: string; x: number }> = [];
  let legendX = legendStart(controlTitle);
  for (const [color, key] of [
    [palette.inSpec, "cpk.inSpec"],
    [palette.outOfSpec, "cpk.outOfSpec"],
  ] as const) {
    const text = tr(key);
    legend.push({ color, text, x: legendX });
    legendX += 16 + estimateTextWidth(text, 14) + 24;
  }
  const statusColors = { pass: palette.inSpec, marginal: palette.control, fail: palette.outOfSpec, unknown: palette.text };
  let rowY = 622;
  const rows = indexRows(data, language).map((row) => {
    const y = rowY;
    rowY += row.note !== undefined ? 38 : 22;
    let x = 1060 + estimateTextWidth(row.value, 15);
    const parts: Array<{ text: string; x: number; size: number; weight?: number; color: string }> = [];
    const add = (text: string | undefined, gap: number, size: number, color: string, weight?: number) => {
      if (text === undefined || text === "") return;
      x += gap;
      parts.push({ text, x, size, weight, color });
      x += estimateTextWidth(text, size);
    };
    add(row.unit, 6, 12, palette.axis);
    add(row.threshold, 12, 12, palette.text);
    add(row.statusText, 10, 13, statusColors[row.status ?? "unknown"], 700);
    return { row, y, parts };
  });
  const productName = header.product.trim();
  const chartData = { samples: data.samples, lsl: data.lsl, usl: data.usl, palette, texts, language };
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={SHEET_WIDTH}
      height={SHEET_HEIGHT}
      viewBox={`0 0 ${SHEET_WIDTH} ${SHEET_HEIGHT}`}
      fontFamily={reportFontFamily(language)}
      fill={palette.text}
    >
      <rect x={0} y={0} width={SHEET_WIDTH} height={SHEET_HEIGHT} fill={palette.background} />
      <text x={40} y={58} fontSize={30} fontWeight={700}>
        {fitText(header.title, productName === "" ? 1320 : 940, 30)}
      </text>
      {productName !== "" && (
        <text x={1360} y={58} fontSize={18} fontWeight={600} textAnchor="end" fill={palette.axis}>
          {fitText(productName, 360, 18)}
        </text>
      )}
      {header.rows.slice(0, 8).map((item, i) => {
        const x = 40 + (i % 4) * 330;
        const y = 92 + Math.floor(i / 4) * 46;
        return (
          <g key={`h${i}`}>
            <text x={x} y={y} fontSize={13} fill={palette.axis}>
              {fitText(item.label, 310, 13)}
            </text>
            <text x={x} y={y + 21} fontSize={16} fontWeight={600}>
              {fitText(item.value, 310, 16)}
            </text>
          </g>
        );
      })}
      <line x1={40} y1={176} x2={1360} y2={176} stroke={palette.grid} strokeWidth={1} />
      <text x={40} y={204} fontSize={17} fontWeight={600}>
        {controlTitle}
      </text>
      {legend.map((item) => (
        <g key={item.text}>
          <circle cx={r(item.x + 5)} cy={199} r={5} fill={item.color} />
          <text x={r(item.x + 16)} y={204} fontSize={14} fill={palette.axis}>
            {item.text}
          </text>
        </g>
      ))}
      {stats !== null && (
        <g transform="translate(40 214) scale(1.25)">
          <IndividualsChart width={1056} height={272} stats={stats} {...chartData} />
        </g>
      )}
      <text x={40} y={590} fontSize={17} fontWeight={600}>
        {tr("capabilityWork.reportHistogram")}
      </text>
      {stats !== null && (
        <g transform="translate(40 600) scale(1.25)">
          <HistogramChart width={624} height={272} stats={stats} {...chartData} />
        </g>
      )}
      <text x={860} y={590} fontSize={17} fontWeight={600}>
        {tr("capabilityWork.reportIndices")}
      </text>
      {rows.map(({ row, y, parts }) => (
        <g key={row.key} data-row={row.key}>
          <text x={860} y={y} fontSize={14} fill={palette.axis}>
            {fitText(row.label, 188, 14)}
          </text>
          <text x={1060} y={y} fontSize={15} fontWeight={600}>
            {row.value}
          </text>
          {parts.map((part) => (
            <text key={part.text} x={r(part.x)} y={y} fontSize={part.size} fontWeight={part.weight} fill={part.color}>
              {part.text}
            </text>
          ))}
          {row.note !== undefined && (
            <text x={860} y={y + 16} fontSize={11} fill={palette.axis}>
              {fitText(row.note, 500, 11)}
            </text>
          )}
          <line
            x1={860}
            x2={1360}
            y1={y + (row.note !== undefined ? 23 : 7)}
            y2={y + (row.note !== undefined ? 23 : 7)}
            stroke={palette.grid}
            strokeWidth={1}
          />
        </g>
      ))}
    </svg>
  );
}

export function renderCapabilityReportSheet(data: CapabilityReportData, header: CapabilityReportHeader, language: LanguageCode): string {
  return renderToStaticMarkup(<CapabilityReportSheet data={data} header={header} language={language} />);
}

export const PRINT_CONTAINER_CLASS = "capability-report-print";

// Puts the sheet into a print container at the end of the body (replacing one an earlier print left behind),
// removes it after the print, and opens the print dialog. When the dialog cannot be opened, nothing is left behind
// and the failure propagates.
export function printCapabilityReport(markup: string): void {
  for (const stale of Array.from(document.body.children)) {
    if (stale.classList.contains(PRINT_CONTAINER_CLASS)) stale.remove();
  }
  const container = document.createElement("div");
  container.className = PRINT_CONTAINER_CLASS;
  container.innerHTML = markup;
  document.body.appendChild(container);
  const done = () => container.remove();
  window.addEventListener("afterprint", done, { once: true });
  try {
    window.print();
  } catch (failure: unknown) {
    window.removeEventListener("afterprint", done);
    container.remove();
    throw failure;
  }
}

export const NO_CANVAS_TEXT = "The report could not be drawn: no canvas.";
export const NOT_DRAWN_TEXT = "The report could not be drawn.";
export const NOT_ENCODED_TEXT = "The report could not be encoded as PNG.";

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(NOT_DRAWN_TEXT));
    image.src = url;
  });
}

// The sheet drawn at `scale` times its size and encoded as PNG bytes; the object URL is released in every case.
export async function rasterizeReportSvg(markup: string, width: number, height: number, scale: number): Promise<Uint8Array> {
  const url = URL.createObjectURL(new Blob([markup], { type: "image/svg+xml;charset=utf-8" }));
  try {
    const image = await loadImage(url);
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
    const context = canvas.getContext("2d");
    if (context === null) throw new Error(NO_CANVAS_TEXT);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    if (blob === null) throw new Error(NOT_ENCODED_TEXT);
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    URL.revokeObjectURL(url);
  }
}
