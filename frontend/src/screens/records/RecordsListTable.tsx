import { fillText, translate, type LanguageCode } from "../../i18n";
import { formatTorqueValue } from "../../shell/localeFormat";
import { parseTorqueUnit, torqueUnitLabel } from "../../shell/units";
import { COLUMN } from "./recordTerms";
import {
  displayColumns,
  headerLabel,
  joinWords,
  localizeNumbers,
  localizeValue,
  resultAttribute,
  secondsWord,
  type RecordRow,
} from "./recordVocabulary";
import { pageRows, recordKey } from "./recordsPageModel";
import { residualSummary, residualTrend, type TableSpec } from "./recordsPageView";

function statusClass(row: RecordRow): string {
  const status = typeof row.qc_status === "string" ? row.qc_status.toLowerCase() : "";
  return `qvx-records-status qvx-records-status--${status || "none"}`;
}

// The residual torque summary and its trend over the table's filtered rows.
function ResidualBlock(props: { rows: readonly RecordRow[]; displayUnit: string; language: LanguageCode }) {
  const { rows, displayUnit, language } = props;
  const tr = (key: string) => translate(key, language);
  const summary = residualSummary(rows, displayUnit);
  const unitLabel = torqueUnitLabel(parseTorqueUnit(displayUnit) ?? "Nm");
  const trend = residualTrend(summary.values);
  const torqueText = (value: number) => formatTorqueValue(value, language);
  const axisName = `${tr("cpk.vavFinalTorque")} (${unitLabel})`;
  const yLabel = `${axisName} ${torqueText(trend.low)} - ${torqueText(trend.high)}`;
  return (
    <div className="qvx-records-residual">
      <dl className="qvx-records-summary" aria-label={tr("records.residualSummary")}>
        <dt>{tr("records.totalRecords")}</dt>
        <dd>{summary.total}</dd>
        <dt>OK / NOK</dt>
        <dd>{`${summary.ok} / ${summary.nok}`}</dd>
        <dt>{tr("records.averageResidualTorque")}</dt>
        <dd>{summary.averageTorque === undefined ? "--" : `${torqueText(summary.averageTorque)} ${unitLabel}`}</dd>
        <dt>{tr("records.averagePromptTime")}</dt>
        <dd>
          {summary.averagePromptSeconds === undefined
            ? "--"
            : `${localizeNumbers(summary.averagePromptSeconds.toFixed(2), language)} ${secondsWord(language)}`}
        </dd>
      </dl>
      <figure>
        <svg width={520} height={160} viewBox="0 0 520 160" role="img" aria-label={tr("records.residualTrend")}>
          <line x1={18} y1={142} x2={502} y2={142} stroke="currentColor" />
          <line x1={18} y1={18} x2={18} y2={142} stroke="currentColor" />
          <text x={260} y={156} textAnchor="middle" fontSize={10}>
            {fillText(tr("records.sampleRange"), { first: 1, last: rows.length })}
          </text>
          <text x={22} y={13} fontSize={10}>
            {yLabel}
          </text>
          {trend.points ? <polyline points={trend.points} fill="none" stroke="#2e90fa" strokeWidth={2} /> : null}
        </svg>
        <figcaption>{axisName}</figcaption>
      </figure>
    </div>
  );
}

// The pager of a table with more than one page.
function RecordsPager(props: {
  page: number;
  pages: number;
  tr: (key: string) => string;
  onPage: (page: number) => void;
}) {
  const { page, pages, tr, onPage } = props;
  return (
    <nav className="qvx-records-pager" aria-label={tr("records.paginationAria")}>
      <button type="button" disabled={page <= 1} onClick={() => onPage(page - 1)}>
        {tr("records.previousPage")}
      </button>
      <span>{fillText(tr("records.pageInfo"), { page, total: pages })}</span>
      <button type="button" disabled={page >= pages} onClick={() => onPage(page + 1)}>
        {tr("records.nextPage")}
      </button>
    </nav>
  );
}

export interface RecordsListTableProps {
  table: TableSpec;
  // The 1-based page the table keeps; undefined is the first.
  page: number | undefined;
  language: LanguageCode;
  displayUnit: string;
  loading: boolean;
  // Undefined until the system date-time formats are loaded.
  formatDateTime: ((value: string) => string | undefined) | undefined;
  // The key of the row whose deletion is running.
  deleting: string | undefined;
  onOpen: (table: TableSpec, row: RecordRow) => void;
  onDelete: (table: TableSpec, row: RecordRow) => void;
  onPage: (page: number) => void;
}

// One table of the records list: the residual summary of its family, its heading, its page of rows with their
// delete buttons, and its pager.
export function RecordsListTable(props: RecordsListTableProps) {
  const { table, page, language, displayUnit, loading, formatDateTime, deleting } = props;
  const { onOpen, onDelete, onPage } = props;
  const tr = (key: string) => translate(key, language);
  const deleteName =
    language === "en" ? `${tr("users.delete")} Records` : joinWords(language, tr("users.delete"), tr("btn.records"));
  const columns = displayColumns(table.family, table.rows);
  const paged = pageRows(table.rows, page);
  const offset = (paged.page - 1) * 50;
  return (
    <section className="qvx-records-table" data-family={table.family}>
      {table.family === "residual" ? (
        <ResidualBlock rows={table.rows} displayUnit={displayUnit} language={language} />
      ) : null}
      {table.heading ? <h2>{table.heading}</h2> : null}
      <table>
        <thead>
          <tr>
            {columns.map((column) => (
              <th key={column.header} scope="col">
                {headerLabel(column.header, language)}
              </th>
            ))}
            <th aria-hidden="true" />
          </tr>
        </thead>
        <tbody>
          {paged.rows.map((row, index) => {
            const key = recordKey(table.list, row);
            return (
              <tr
                key={key}
                data-record-key={key}
                data-result={resultAttribute(row.qc_status)}
                tabIndex={0}
                onClick={() => onOpen(table, row)}
                onKeyDown={(event) => {
                  if (event.target !== event.currentTarget) return;
                  if (event.key === "Enter" || event.key === " ") {
                    event.preventDefault();
                    onOpen(table, row);
                  }
                }}
              >
                {columns.map((column) => {
                  const cell = column.value(row, { displayUnit }, offset + index + 1);
                  const shown = localizeValue(column.header, cell, { language, formatDateTime });
                  return (
                    <td key={column.header}>
                      {column.header === COLUMN.result ? <span className={statusClass(row)}>{shown}</span> : shown}
                    </td>
                  );
                })}
                <td>
                  <button
                    type="button"
                    title={tr("users.delete")}
                    aria-label={deleteName}
                    disabled={deleting === key}
                    onClick={(event) => {
                      event.stopPropagation();
                      onDelete(table, row);
                    }}
                  >
                    {tr("users.delete")}
                  </button>
                </td>
              </tr>
            );
          })}
          {loading && table.family === "static" ? (
            <tr>
              <td colSpan={columns.length + 1}>{tr("records.loadingRows")}</td>
            </tr>
          ) : null}
        </tbody>
      </table>
      {paged.pages > 1 ? <RecordsPager page={paged.page} pages={paged.pages} tr={tr} onPage={onPage} /> : null}
    </section>
  );
}
