// The export of the tool inspection page's capability report: the sheet printed, or rasterised and saved as an
// image. A failure shows the session's own text when the session refused it, else the export failure.

import { useState } from "react";
import { resolveBrandIdentity } from "../../branding/brands";
import { translate, type LanguageCode } from "../../i18n";
import { describeCommandError, isCommandErrorObject } from "../../shell/commandClient";
import { saveCapabilityReportImage, type SessionToken } from "../../shell/commands";
import { loadSystemDateTimeFormat } from "../../shell/localeFormat";
import { sensor_display_model, sensor_display_serial } from "../sensors/sensorSerial";
import { reportExportable } from "./capabilityReport";
import { capabilityReportFileName } from "./capabilityReportMath";
import { printCapabilityReport, rasterizeReportSvg, renderCapabilityReportSheet, SHEET_HEIGHT, SHEET_WIDTH } from "./capabilityReportSheet";
import { modeLabel, type InspectionDetail, type InspectionProfileView, type reportDataOf } from "./inspectionPageModel";

export interface ReportExportInput {
  sessionToken: SessionToken;
  reportData: ReturnType<typeof reportDataOf>;
  profile: InspectionProfileView;
  detail: InspectionDetail | null;
  residual: boolean;
  unitLabel: string;
  language: LanguageCode;
}

export interface ReportExport {
  exportable: boolean;
  exportError: string | null;
  clearExportError(): void;
  exportReport(kind: "print" | "image"): Promise<void>;
}

export function useCapabilityReportExport(input: ReportExportInput): ReportExport {
  const { sessionToken, reportData, profile, detail, residual, unitLabel, language } = input;
  const [exportError, setExportError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const tr = (key: string) => translate(key, language);
  const exportable = reportExportable(reportData) && !exporting;

  const exportReport = async (kind: "print" | "image") => {
    if (!exportable || reportData === null) return;
    setExporting(true);
    setExportError(null);
    try {
      const moment = new Date();
      const format = await loadSystemDateTimeFormat([moment.getTime()]);
      const reportTitle = tr("capabilityWork.reportTitle");
      const sensorText =
        detail && (detail.sensor_model || typeof detail.sensor_tool_type === "number")
          ? `${sensor_display_model(detail.sensor_model, detail.sensor_tool_type)} / ${sensor_display_serial(detail.sensor_serial)}`
          : "--";
      const header = {
        title: reportTitle,
        product: resolveBrandIdentity().displayName,
        rows: [
          { label: tr("cpk.toolNumber"), value: profile.toolNumber || "--" },
          { label: tr("cpk.workStation"), value: profile.workstation || "--" },
          { label: tr("cpk.modeLabel"), value: modeLabel(profile.mode, language) },
          { label: tr(residual ? "capabilityWork.meterDevice" : "cpk.rqlDevice"), value: sensorText },
          { label: tr("label.torqueUnit"), value: unitLabel },
          { label: tr("capabilityWork.reportTime"), value: format(moment.getTime(), "dateTime") },
        ],
      };
      const markup = renderCapabilityReportSheet(reportData, header, language);
      if (kind === "print") {
        printCapabilityReport(markup);
      } else {
        const png = await rasterizeReportSvg(markup, SHEET_WIDTH, SHEET_HEIGHT, 2);
        await saveCapabilityReportImage(sessionToken, capabilityReportFileName(reportTitle, profile.toolNumber, moment), png);
      }
    } catch (failure: unknown) {
      console.error("capability report export failed", failure);
      const sessionCode = isCommandErrorObject(failure) && ["session_required", "session_expired", "forbidden"].includes(failure.code);
      setExportError(sessionCode ? describeCommandError(failure, language) : tr("capabilityWork.exportFailed"));
    } finally {
      setExporting(false);
    }
  };

  return { exportable, exportError, clearExportError: () => setExportError(null), exportReport };
}
