// The result area of a work page: the QC status, the torque and angle readings, the page's statistics and the
// button that opens the cycle's curve in a modal dialog. The chart inside the dialog draws only while it is open.

import { ChartNoAxesCombined, X } from "lucide-react";
import { useCallback, useId, useRef, useState, type ReactNode } from "react";
import { translate, useLanguage } from "../../i18n";
import { qcStatusClass } from "../../shell/controls/uiLabels";
import { ChartDialogContext } from "./measurementLimits";
import { WorkResultReading } from "./WorkResultReading";
import type { Reading } from "./workResultModel";
import "./workResult.css";

export interface WorkResultWorkbenchProps {
  status: string;
  statusLabel: ReactNode;
  torque: Reading;
  angle?: Reading | null;
  statistics?: ReactNode;
  chartTitle: string;
  chart?: ReactNode;
  children?: ReactNode;
}

function ResultValues({ torque, angle }: { torque: Reading; angle?: Reading | null }) {
  return (
    <div className={`work-result-values${angle ? "" : " work-result-values--torque-only"}`}>
      <WorkResultReading reading={torque} />
      {angle && <WorkResultReading reading={angle} angle />}
    </div>
  );
}

export function WorkResultWorkbench(props: WorkResultWorkbenchProps) {
  const { status, statusLabel, torque, angle, statistics, chartTitle, chart, children } = props;
  const [language] = useLanguage();
  const [open, setOpen] = useState(false);
  const dialogRef = useRef<HTMLDialogElement>(null);
  const headingId = useId();
  const statusClass = qcStatusClass(status);
  const closeText = translate("communication.close", language);

  const openDialog = useCallback(() => {
    setOpen(true);
    const dialog = dialogRef.current;
    if (dialog && !dialog.open) dialog.showModal();
  }, []);
  const closeDialog = useCallback(() => {
    setOpen(false);
    const dialog = dialogRef.current;
    if (dialog?.open) dialog.close();
  }, []);

  return (
    <section className="work-result-workbench" aria-label={translate("records.result", language)}>
      <div className="work-result-stage">
        <div className="work-result-primary">
          <section
            className={`work-result-status work-result-status--${statusClass}`}
            aria-label={translate("cpk.resultLabel", language)}
          >
            <strong className={`status-${statusClass}`}>{statusLabel}</strong>
          </section>
          <ResultValues torque={torque} angle={angle} />
        </div>
        <aside className="work-result-statistics" aria-label={translate("staBatch.stats", language)}>
          {statistics}
          <button type="button" className="work-result-chart-button" onClick={openDialog}>
            <ChartNoAxesCombined size={20} aria-hidden="true" />
            <span>{chartTitle}</span>
          </button>
        </aside>
      </div>
      {children !== undefined && children !== null && children !== false && (
        <div className="work-result-mode-information">{children}</div>
      )}
      <dialog
        ref={dialogRef}
        className="work-result-dialog"
        aria-labelledby={headingId}
        onCancel={(event) => {
          event.preventDefault();
          closeDialog();
        }}
        onClose={() => setOpen(false)}
      >
        <header className="work-result-dialog-header">
          <h2 id={headingId}>{chartTitle}</h2>
          <button type="button" aria-label={closeText} title={closeText} onClick={closeDialog}>
            <X size={22} aria-hidden="true" />
          </button>
        </header>
        {open && (
          <div className="work-result-dialog-summary">
            <strong className={`status-${statusClass}`}>{statusLabel}</strong>
            <ResultValues torque={torque} angle={angle} />
          </div>
        )}
        <ChartDialogContext.Provider value={open}>{chart}</ChartDialogContext.Provider>
      </dialog>
    </section>
  );
}
