import { fillText } from "../../i18n";
import { LOAD_CAP } from "./recordsPageModel";

export interface RecordsListStatusProps {
  tr: (key: string) => string;
  // The counts are unknown while loading and after a failed query.
  unknownCounts: boolean;
  matched: number;
  results: { ok: number; nok: number; rehit: number };
  truncated: boolean;
  // The text key of the last deletion's outcome.
  deleteMessage: string | undefined;
  timesFailed: boolean;
  timesLoading: boolean;
  // Nothing matched: `noRecords` when there are no records at all, else the filters matched none.
  empty: boolean;
  noRecords: boolean;
}

// The counts above the tables and the page's status lines.
export function RecordsListStatus(props: RecordsListStatusProps) {
  const { tr, unknownCounts, matched, results, truncated, deleteMessage, timesFailed, timesLoading, empty, noRecords } =
    props;
  return (
    <>
      <dl className="qvx-records-summary" aria-label={tr("records.summaryAria")}>
        <dt>{tr("records.matched")}</dt>
        <dd data-testid="records-matched">{unknownCounts ? "--" : matched}</dd>
        <dt>OK</dt>
        <dd>{unknownCounts ? "--" : results.ok}</dd>
        <dt>NOK</dt>
        <dd>{unknownCounts ? "--" : results.nok}</dd>
        <dt>Rehit</dt>
        <dd>{unknownCounts ? "--" : results.rehit}</dd>
      </dl>
      {truncated ? <p role="status">{fillText(tr("records.truncatedWarning"), { cap: LOAD_CAP })}</p> : null}
      {deleteMessage ? <p role="status">{tr(deleteMessage)}</p> : null}
      {timesFailed ? (
        <p role="alert">{`${tr("records.colTime")}: ${tr("records.queryFailed")}`}</p>
      ) : timesLoading ? (
        <p role="status">{tr("records.loading")}</p>
      ) : null}
      {empty ? (
        noRecords ? (
          <div className="qvx-records-empty">
            <p>{tr("records.noData")}</p>
            <p>{tr("records.emptyHint")}</p>
          </div>
        ) : (
          <p className="qvx-records-empty">{tr("records.noFilterMatches")}</p>
        )
      ) : null}
    </>
  );
}
