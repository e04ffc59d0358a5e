import { useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { translate, useLanguage } from "../../i18n";
import { BackButton } from "../../shell/controls/BackButton";
import { ToprailActionButton } from "../../shell/controls/ToprailActionButton";
import { ClassicSettingsLayout, type SummaryItem } from "./ClassicSettingsLayout";
import { useToprailPageSlot } from "./useProfileSettings";

export interface SettingsPageShellProps {
  // The page's own class names, before the ones every settings page has.
  pageClassName: string;
  title: string;
  // The prefix of the page's title, topbar and action classes ("static-setup", "torque-angle-setup", ...).
  classPrefix: string;
  sensorSummary: ReactNode;
  actionsLabel: string;
  formId: string;
  formClassName: string;
  busy: boolean;
  items: readonly SummaryItem[];
  successText: string | null;
  errorText: string | null;
  // The reset and save buttons' own classes.
  resetClassName: string;
  saveClassName: string;
  submitLabel?: string;
  onSubmit: () => void;
  // The reset button is left out when there is no reset.
  onReset?: () => void;
  onOpenRecords: () => void;
  // The records button is held while this is true (a save is under way).
  recordsDisabled?: boolean;
  // The page's `data-page-id`, for pages that name their mode on the section.
  pageId?: string;
  children: ReactNode;
}

// The frame every measurement profile settings page shares: its top rail content, the summary beside the form,
// the feedback line and the action bar. The save button, the top rail's work button and the back button all
// submit the one form.
export function SettingsPageShell(props: SettingsPageShellProps) {
  const { title, busy, formId, onSubmit, classPrefix } = props;
  const [language] = useLanguage();
  const tr = (key: string) => translate(key, language);
  const form = useRef<HTMLFormElement>(null);
  const { looked, slot } = useToprailPageSlot();
  const toprail = (
    <>
      {props.sensorSummary}
      <div className={`section-heading ${classPrefix}-title qvx-toprail-title`}>
        <h2>{title}</h2>
      </div>
      <div className="hmi-mode-switch qvx-toprail-actions" role="group" aria-label={props.actionsLabel}>
        <button type="submit" form={formId} disabled={busy}>
          {tr("btn.work")}
        </button>
        <ToprailActionButton
          action="records"
          label={tr("btn.records")}
          className="hmi-secondary-button"
          disabled={props.recordsDisabled}
          onClick={props.onOpenRecords}
        />
      </div>
    </>
  );
  return (
    <section
      className={`hmi-reference-page ${props.pageClassName} balanced-settings-page work-settings-section-page classic-settings-page`}
      aria-label={title}
      data-page-id={props.pageId}
    >
      <BackButton onClick={() => form.current?.requestSubmit()} />
      {looked && (slot ? createPortal(toprail, slot) : <header className={`${classPrefix}-topbar`}>{toprail}</header>)}
      <ClassicSettingsLayout items={props.items} busy={busy}>
        <form
          ref={form}
          id={formId}
          className={props.formClassName}
          aria-busy={busy}
          noValidate
          onSubmit={(event) => {
            event.preventDefault();
            onSubmit();
          }}
        >
          {props.children}
          <div className="balanced-settings-feedback" aria-live="polite">
            {props.successText !== null && <span className="form-success">{props.successText}</span>}
            {props.errorText !== null && (
              <span className="form-error" role="alert">
                {props.errorText}
              </span>
            )}
          </div>
          <div className="hmi-action-bar hmi-action-bar--equal" role="group" aria-label={tr("btn.saveApply")}>
            {props.onReset && (
              <button
                type="button"
                className={`hmi-secondary-button ${props.resetClassName}`}
                disabled={busy}
                onClick={props.onReset}
              >
                {tr("calibration.reset")}
              </button>
            )}
            <button type="submit" className={props.saveClassName} disabled={busy}>
              {props.submitLabel ?? tr("btn.save")}
            </button>
          </div>
        </form>
      </ClassicSettingsLayout>
    </section>
  );
}
