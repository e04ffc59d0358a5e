// The sensor fault history of the settings: the stored fault events, newest first, a hundred to a page, with a
// filter for the faults still open and a summary of the page.

import { useEffect, useRef, useState } from "react";
import { sensorDisplayName } from "../../branding/brands";
import { fillText, translate, useLanguage, type LanguageCode } from "../../i18n";
import { isCommandErrorObject } from "../../shell/commandClient";
import { listSensorFaultEvents } from "../../shell/commands";
import { formatNumber } from "../../shell/localeFormat";
import { useSystemDateTimeFormat } from "../../shell/localeFormatDateTime";
import { toolFaultText } from "../../shell/toolFaults";
import "./settings.css";

export interface SensorFaultEvent {
  id: string;
  sensor_id: string;
  sensor_serial: string;
  sensor_model: string;
  sensor_channel: number;
  fault_code: string;
  message: string;
  stops_work: boolean;
  occurred_at_utc: string;
  cleared_at_utc: string | null;
}

export const FAULT_HISTORY_PAGE_SIZE = 100;

const ERROR_KEYS: Readonly<Record<string, string>> = {
  session_required: "faultHistory.sessionRequired",
  session_expired: "faultHistory.sessionExpired",
  forbidden: "faultHistory.pageForbidden",
  device_unavailable: "faultHistory.pageUnavailable",
};

// The page's failure lead-in and the failure; a blank between them except in Chinese.
const UNSPACED_LANGUAGES: ReadonlySet<LanguageCode> = new Set<LanguageCode>(["zh-TW", "zh-CN"]);

export function faultHistoryErrorText(failure: unknown, language: LanguageCode): string {
  let detail: string;
  if (isCommandErrorObject(failure) && Object.hasOwn(ERROR_KEYS, failure.code)) {
    detail = translate(ERROR_KEYS[failure.code], language);
  } else if (isCommandErrorObject(failure) || failure instanceof Error) {
    detail = failure.message;
  } else {
    detail = String(failure);
  }
  const separator = UNSPACED_LANGUAGES.has(language) ? "" : " ";
  return `${translate("pending.tool.fault.015", language)}${separator}${detail}`;
}

export function faultStatusText(event: SensorFaultEvent, language: LanguageCode): string {
  if (event.cleared_at_utc !== null && event.cleared_at_utc !== undefined) return translate("faultHistory.cleared", language);
  return translate(event.stops_work ? "pending.tool.fault.010" : "pending.tool.fault.017", language);
}

export function faultMessageText(event: SensorFaultEvent, language: LanguageCode): string {
  return toolFaultText({ code: event.fault_code, message: event.message }, language);
}

export interface FaultHistoryView {
  rows: SensorFaultEvent[];
  hasNext: boolean;
  loading: boolean;
  error: unknown;
}

// One page of the history: asks for one row more than it shows, so it knows whether a next page exists. Only the
// newest request's answer is used.
export function useFaultHistory(sessionToken: string, activeOnly: boolean, pageIndex: number, refresh: number): FaultHistoryView {
  const [view, setView] = useState<FaultHistoryView>({ rows: [], hasNext: false, loading: true, error: null });
  const requests = useRef(0);
  useEffect(() => {
    const number = ++requests.current;
    setView({ rows: [], hasNext: false, loading: true, error: null });
    listSensorFaultEvents<SensorFaultEvent[]>(sessionToken, {
      activeOnly,
      limit: FAULT_HISTORY_PAGE_SIZE + 1,
      offset: pageIndex * FAULT_HISTORY_PAGE_SIZE,
    }).then(
      (answer) => {
        if (number !== requests.current) return;
        const rows = Array.isArray(answer) ? answer : [];
        setView({
          rows: rows.slice(0, FAULT_HISTORY_PAGE_SIZE),
          hasNext: rows.length > FAULT_HISTORY_PAGE_SIZE,
          loading: false,
          error: null,
        });
      },
      (failure: unknown) => {
        if (number === requests.current) setView({ rows: [], hasNext: false, loading: false, error: failure ?? "" });
      },
    );
    return () => {
      requests.current += 1;
    };
  }, [sessionToken, activeOnly, pageIndex, refresh]);
  return view;
}

export interface SensorFaultHistoryPageProps {
  sessionToken: string;
  // Inside the settings panel with the shell's top rail the panel shows the title.
  embeddedInSettings?: boolean;
}

export function SensorFaultHistoryPage({ sessionToken, embeddedInSettings = false }: SensorFaultHistoryPageProps) {
  const [language] = useLanguage();
  const [activeOnly, setActiveOnly] = useState(false);
  const [pageIndex, setPageIndex] = useState(0);
  const [refresh, setRefresh] = useState(0);
  const [pageKey, setPageKey] = useState({ sessionToken, activeOnly });
  // A new session or filter starts again at the first page.
  if (pageKey.sessionToken !== sessionToken || pageKey.activeOnly !== activeOnly) {
    setPageKey({ sessionToken, activeOnly });
    setPageIndex(0);
  }
  const shownIndex = pageKey.sessionToken !== sessionToken || pageKey.activeOnly !== activeOnly ? 0 : pageIndex;
  const { rows, hasNext, loading, error } = useFaultHistory(sessionToken, activeOnly, shownIndex, refresh);
  const times = useSystemDateTimeFormat(
    rows.flatMap((row) => (row.cleared_at_utc ? [row.occurred_at_utc, row.cleared_at_utc] : [row.occurred_at_utc])),
  );
  const tr = (key: string) => translate(key, language);
  const failed = error !== null;
  const summaryValue = (count: number) => (loading || failed ? "--" : formatNumber(count, language));
  const open = rows.filter((row) => row.cleared_at_utc === null || row.cleared_at_utc === undefined);
  const timeText = (value: string | null) => {
    if (value === null || value === undefined) return tr("pending.tool.fault.020");
    if (times.error) return `${tr("records.colTime")}: ${tr("records.queryFailed")}`;
    if (!times.format) return tr("records.loading");
    return times.format(value);
  };

  return (
    <div className="fault-history-page">
      {!embeddedInSettings && <h1 className="hmi-page-title">{tr("pending.tool.fault.012")}</h1>}
      <div className="fault-history-toolbar">
        <label>
          <input type="checkbox" checked={activeOnly} onChange={(event) => setActiveOnly(event.target.checked)} />
          {tr("pending.tool.fault.013")}
        </label>
        <button type="button" onClick={() => setRefresh((count) => count + 1)}>
          {tr("bleLogs.refresh")}
        </button>
      </div>
      <dl className="fault-history-summary">
        <div>
          <dt>{tr("pending.tool.fault.017")}</dt>
          <dd>{summaryValue(open.length)}</dd>
        </div>
        <div>
          <dt>{tr("pending.tool.fault.010")}</dt>
          <dd>{summaryValue(rows.filter((row) => row.stops_work).length)}</dd>
        </div>
        <div>
          <dt>{tr("faultHistory.cleared")}</dt>
          <dd>{summaryValue(rows.length - open.length)}</dd>
        </div>
      </dl>
      {loading && <p role="status">{tr("pending.tool.fault.014")}</p>}
      {failed && <p role="alert">{faultHistoryErrorText(error, language)}</p>}
      {!loading && !failed && rows.length === 0 && <p>{tr("pending.tool.fault.016")}</p>}
      {rows.length > 0 && (
        <section className="fault-history-table" aria-label={tr("faultHistory.auditTable")}>
          <h2>
            {tr("faultHistory.auditTable")} <span>{fillText(tr("faultHistory.rowCount"), { n: formatNumber(rows.length, language) })}</span>
          </h2>
          <table>
            <thead>
              <tr>
                <th>{tr("page1.statusLabel")}</th>
                <th>{tr("pending.tool.fault.019")}</th>
                <th>{tr("header.model")}</th>
                <th>{tr("header.serial")}</th>
                <th>{tr("pending.rf.pairing.037")}</th>
                <th>{tr("pending.tool.fault.018")}</th>
                <th>{tr("pending.tool.fault.021")}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <tr key={row.id} data-fault-code={row.fault_code} data-open={row.cleared_at_utc === null}>
                  <td>{faultStatusText(row, language)}</td>
                  <td className={row.stops_work ? "fault-history-stops-work" : undefined}>{faultMessageText(row, language)}</td>
                  <td>{row.sensor_model === "" ? "--" : sensorDisplayName(row.sensor_model)}</td>
                  <td>{row.sensor_serial === "" ? "--" : row.sensor_serial}</td>
                  <td>CH {row.sensor_channel}</td>
                  <td>{timeText(row.occurred_at_utc)}</td>
                  <td>{timeText(row.cleared_at_utc)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      )}
      {(hasNext || shownIndex > 0) && (
        <nav className="fault-history-paging">
          <button type="button" disabled={loading || shownIndex === 0} onClick={() => setPageIndex(shownIndex - 1)}>
            ‹
          </button>
          <span>{formatNumber(shownIndex + 1, language)}</span>
          <button type="button" disabled={loading || failed || !hasNext} onClick={() => setPageIndex(shownIndex + 1)}>
            ›
          </button>
        </nav>
      )}
    </div>
  );
}
