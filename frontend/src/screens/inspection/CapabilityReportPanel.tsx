// The capability report on the page: the action row, the legend, the individuals chart, and below it the histogram
// beside the index list. The charts follow the document's theme and the width of their figures.

import { useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { translate, type LanguageCode } from "../../i18n";
import { useDocumentTheme } from "../work/RealtimeTorqueChart";
import { chartTexts, indexRows, REPORT_PALETTES, reportFontFamily, reportStatistics, type CapabilityReportData } from "./capabilityReport";
import { HistogramChart, IndividualsChart, type ChartProps } from "./CapabilityCharts";
import "./capabilityReport.css";

const MIN_WIDTH = 240;
const INITIAL_WIDTH = 640;

// The measured width of an element, followed on every resize; at least 240, 640 before the first measurement.
function useMeasuredWidth(): [RefObject<HTMLElement | null>, number] {
  const ref = useRef<HTMLElement | null>(null);
  const [width, setWidth] = useState(INITIAL_WIDTH);
  useEffect(() => {
    const element = ref.current;
    if (element === null) return undefined;
    const measure = () => setWidth(Math.max(MIN_WIDTH, Math.round(element.getBoundingClientRect().width)));
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

type Chart = typeof IndividualsChart;

function ReportFigure({ title, height, chart, props }: { title: string; height: number; chart: Chart; props: Omit<ChartProps, "width" | "height"> }) {
  const [ref, width] = useMeasuredWidth();
  const Drawing = chart;
  return (
    <figure className="capability-report-figure" ref={ref}>
      <figcaption>{title}</figcaption>
      <svg role="img" aria-label={title} direction="ltr" width={width} height={height} viewBox={`0 0 ${width} ${height}`}>
        <Drawing width={width} height={height} {...props} />
      </svg>
    </figure>
  );
}

export interface CapabilityReportPanelProps {
  data: CapabilityReportData | null;
  language: LanguageCode;
  actions?: ReactNode;
}

export function CapabilityReportPanel({ data, language, actions }: CapabilityReportPanelProps) {
  const theme = useDocumentTheme();
  const tr = (key: string) => translate(key, language);
  const title = tr("capabilityWork.reportTitle");
  const stats = useMemo(() => (data === null ? null : reportStatistics(data)), [data]);
  const rows = useMemo(() => (data === null ? [] : indexRows(data, language)), [data, language]);
  const palette = REPORT_PALETTES[theme === "light" ? "light" : "dark"];
  const content =
    data === null || stats === null || rows.length === 0 ? (
      <p className="hmi-chart-empty">{tr("capabilityWork.histogramEmpty")}</p>
    ) : (
      <>
        <div className="capability-report-legend" role="list" aria-label={`${title} ${tr("chart.legend")}`}>
          <span role="listitem">
            <svg width={10} height={10} aria-hidden="true">
              <circle cx={5} cy={5} r={5} fill={palette.inSpec} />
            </svg>
            {tr("cpk.inSpec")}
          </span>
          <span role="listitem">
            <svg width={10} height={10} aria-hidden="true">
              <circle cx={5} cy={5} r={5} fill={palette.outOfSpec} />
            </svg>
            {tr("cpk.outOfSpec")}
          </span>
        </div>
        <ReportFigure
          title={tr("capabilityWork.controlChart")}
          height={280}
          chart={IndividualsChart}
          props={{ samples: data.samples, stats, lsl: data.lsl, usl: data.usl, palette, texts: chartTexts(data.unitLabel, language), language }}
        />
        <div className="capability-report-lower">
          <ReportFigure
            title={tr("capabilityWork.reportHistogram")}
            height={260}
            chart={HistogramChart}
            props={{ samples: data.samples, stats, lsl: data.lsl, usl: data.usl, palette, texts: chartTexts(data.unitLabel, language), language }}
          />
          <section className="capability-report-indices" aria-label={tr("capabilityWork.reportIndices")}>
            <h3>{tr("capabilityWork.reportIndices")}</h3>
            {rows.map((row) => (
              <div key={row.key} className="capability-report-index-row" data-row={row.key}>
                <span className="capability-report-index-label">{row.label}</span>
                <span className="capability-report-index-body">
                  <span className="capability-report-value">{row.value}</span>
                  {row.unit !== undefined && <span className="capability-report-unit">{row.unit}</span>}
                  {row.threshold !== undefined && <span className="capability-report-threshold">{row.threshold}</span>}
                  {row.statusText !== undefined && (
                    <span className={`capability-status ${row.statusClass ?? "status-waiting"}`}>
                      {row.statusText}
                    </span>
                  )}
                  {row.note !== undefined && <span className="capability-sample-basis">{row.note}</span>}
                </span>
              </div>
            ))}
          </section>
        </div>
      </>
    );
  return (
    <section className="hmi-chart-placeholder capability-report" aria-label={title} style={{ fontFamily: reportFontFamily(language) }}>
      <div className="capability-report-actions">{actions}</div>
      {content}
    </section>
  );
}
