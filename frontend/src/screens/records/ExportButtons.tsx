import { translate, type LanguageCode } from "../../i18n";
import type { ExportFormat } from "./recordsExport";

export interface ExportButtonsProps {
  language: LanguageCode;
  disabled: boolean;
  onExport: (format: ExportFormat) => void;
  // The list's buttons sit in a labelled group; the detail view's in its action row.
  group?: boolean;
}

function SpreadsheetIcon() {
  return (
    <svg viewBox="0 0 16 16" width={14} height={14} aria-hidden="true" focusable="false">
      <rect x={2} y={1.5} width={12} height={13} rx={1.5} fill="none" stroke="currentColor" />
      <path d="M2 6h12M2 10h12M7 1.5v13" stroke="currentColor" />
    </svg>
  );
}

function FileIcon() {
  return (
    <svg viewBox="0 0 16 16" width={14} height={14} aria-hidden="true" focusable="false">
      <path d="M4 1.5h5l3 3v10H4z" fill="none" stroke="currentColor" />
      <path d="M9 1.5v3h3M6 8h4M6 11h4" stroke="currentColor" />
    </svg>
  );
}

// The Excel and CSV buttons of the records page and of a record's detail view.
export function ExportButtons({ language, disabled, onExport, group = false }: ExportButtonsProps) {
  const tr = (key: string) => translate(key, language);
  const excelName = tr("records.exportExcelName");
  const csvName = tr("records.exportCsvName");
  const buttons = (
    <>
      <button type="button" aria-label={excelName} title={excelName} disabled={disabled} onClick={() => onExport("xlsx")}>
        <SpreadsheetIcon /> Excel
      </button>
      <button type="button" aria-label={csvName} title={csvName} disabled={disabled} onClick={() => onExport("csv")}>
        <FileIcon /> CSV
      </button>
    </>
  );
  if (!group) return buttons;
  return (
    <div role="group" className="qvx-records-export" aria-label={tr("records.exportFile")}>
      {buttons}
    </div>
  );
}
