// The Cpk and Cmk tiles of the tool inspection page: each index with its grade against its threshold, the
// statistics of its sample window and the samples it was computed on.

import { translate, type LanguageCode } from "../../i18n";
import { formatNumber } from "../../shell/localeFormat";
import { statusClassOf, STATUS_TEXT_KEYS, type IndexStatus } from "./capabilityReportMath";
import { indexShown } from "./inspectionTexts";

export interface IndexTileRow {
  label: string;
  value: number | null | undefined;
  status: IndexStatus;
  thresholdKey: string;
  threshold: number;
  windowStats: string | null;
  basis: string;
}

interface IndexTileProps {
  label: string;
  value: number | null | undefined;
  status: IndexStatus;
  thresholdLabel: string;
  threshold: number;
  windowStats: string | null;
  basis: string;
  language: LanguageCode;
}

function IndexTile({ label, value, status, thresholdLabel, threshold, windowStats, basis, language }: IndexTileProps) {
  const statusKey = STATUS_TEXT_KEYS[status];
  return (
    <div className="capability-index-tile" data-index={label}>
      <span className="panel-label">{label}</span>
      <strong className={`capability-index-value ${statusClassOf(status)}`}>{indexShown(value, language)}</strong>
      <span className={`capability-status ${statusClassOf(status)}`}>{statusKey === null ? "--" : translate(statusKey, language)}</span>
      <span className="capability-threshold">
        {thresholdLabel} {Number.isFinite(threshold) ? formatNumber(threshold, language) : "--"}
      </span>
      {windowStats !== null && <span className="capability-window-stats">{windowStats}</span>}
      <span className="capability-sample-basis">{basis}</span>
    </div>
  );
}

export function CapabilityIndexTiles({ rows, language }: { rows: readonly IndexTileRow[]; language: LanguageCode }) {
  return (
    <div className="capability-index-tiles">
      {rows.map((tile) => (
        <IndexTile
          key={tile.label}
          label={tile.label}
          value={tile.value}
          status={tile.status}
          thresholdLabel={translate(tile.thresholdKey, language)}
          threshold={tile.threshold}
          windowStats={tile.windowStats}
          basis={tile.basis}
          language={language}
        />
      ))}
    </div>
  );
}
