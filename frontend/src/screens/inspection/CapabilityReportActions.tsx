// The capability report's actions: the work time reminder, the export failure, the image export and the print.

import { Download, Printer } from "lucide-react";
import type { ReactNode } from "react";
import { translate, type LanguageCode } from "../../i18n";
import type { ReportExport } from "./useCapabilityReportExport";

export function CapabilityReportActions({ report, alert, language }: { report: ReportExport; alert: ReactNode; language: LanguageCode }) {
  return (
    <>
      {alert}
      {report.exportError !== null && (
        <p className="form-error" role="alert">
          {report.exportError}
        </p>
      )}
      <button type="button" disabled={!report.exportable} onClick={() => void report.exportReport("image")}>
        <Download size={18} aria-hidden="true" />
        {translate("capabilityWork.exportImage", language)}
      </button>
      <button type="button" disabled={!report.exportable} onClick={() => void report.exportReport("print")}>
        <Printer size={18} aria-hidden="true" />
        {translate("capabilityWork.print", language)}
      </button>
    </>
  );
}
