// The batch recipe editor: picks a combination or starts a new one, edits its head fields and ordered steps, and
// saves the whole recipe. The rules live in batchRecipeModel and the state and calls in useBatchRecipeEditor; this
// component lays out the page's parts.

import { createPortal } from "react-dom";
import { translate, useLanguage } from "../../i18n";
import { BackButton } from "../../shell/controls/BackButton";
import { useToprailPageSlot } from "../work-settings/useProfileSettings";
import { BatchGroupManagementPage } from "./BatchGroupManagementPage";
import { BatchInformationGroup } from "./BatchInformationGroup";
import { recipeMessageText } from "./batchRecipeModel";
import { BatchRecipeSummary } from "./BatchRecipeSummary";
import { StepFields } from "./BatchStepFields";
import { BatchStepList } from "./BatchStepList";
import { stepTitle } from "./batchStepTitles";
import { useBatchRecipeEditor } from "./useBatchRecipeEditor";
import "../work-settings/workSettings.css";
import "./batchRecipeEditor.css";

export interface BatchOperationProfileFormProps {
  sessionToken: string;
  initialCombinationId?: string;
  stopUnconfirmed?: boolean;
  onReturnToWork?: () => void;
  onSaved?: (combinationId: string) => void;
  onOpenRecords?: () => void;
  submitLabel?: string;
}

export function BatchOperationProfileForm(props: BatchOperationProfileFormProps) {
  const { sessionToken, initialCombinationId, stopUnconfirmed = false } = props;
  const [language] = useLanguage();
  const tr = (key: string) => translate(key, language);
  const editor = useBatchRecipeEditor({
    sessionToken,
    initialCombinationId,
    stopUnconfirmed,
    language,
    onReturnToWork: props.onReturnToWork,
    onSaved: props.onSaved,
  });
  const { form, selected, busy, asking, message, submit } = editor;
  const { looked, slot } = useToprailPageSlot();

  const step = form && selected !== null ? form.steps[selected] : undefined;
  const messageText = message ? recipeMessageText(message, language) : null;
  const submitLabel = props.submitLabel ?? tr("page6.saveCombo");
  const title = tr("page6.settingsTitle");

  const toprail = (
    <>
      <div className="section-heading batch-setup-title qvx-toprail-title">{title}</div>
      <div className="hmi-mode-switch qvx-toprail-actions" role="group" aria-label={title}>
        <button type="submit" form="batch-recipe-form" disabled={asking}>
          {tr("btn.work")}
        </button>
        <button type="button" className="hmi-secondary-button" onClick={() => props.onOpenRecords?.()}>
          {tr("btn.records")}
        </button>
        <BackButton onClick={() => void submit()} disabled={asking} />
      </div>
    </>
  );

  return (
    <section className="hmi-reference-page classic-settings-page batch-setup-page" aria-label={title}>
      {looked && (slot ? createPortal(toprail, slot) : <header className="batch-setup-topbar">{toprail}</header>)}
      {busy && messageText && (
        <p className="form-error" role="alert">
          {messageText}
        </p>
      )}
      {form && editor.managingGroups && (
        <BatchGroupManagementPage sessionToken={sessionToken} onBack={() => editor.setManagingGroups(false)} onGroupSaved={editor.groupSaved} />
      )}
      {form && !editor.managingGroups && (
        <div className="classic-settings-layout batch-setup-layout">
          <div className="classic-settings-editor">
            <form id="batch-recipe-form" className="batch-setup-form" onSubmit={submit} noValidate aria-busy={busy}>
              <BatchInformationGroup
                language={language}
                busy={busy}
                form={form}
                combinations={editor.combinations}
                groups={editor.groups}
                newGroupName={editor.newGroupName}
                edit={editor.edit}
                onPick={(entry) => void editor.pick(entry)}
                onNewGroupNameChange={editor.setNewGroupName}
                onAddGroup={() => void editor.addGroup()}
                onManageGroups={() => editor.setManagingGroups(true)}
              />

              <BatchStepList
                language={language}
                busy={busy}
                form={form}
                selected={selected}
                sensors={editor.sensors}
                edit={editor.edit}
                onSelect={editor.setSelected}
              />

              <fieldset disabled={busy} className="hmi-form-card batch-step-detail">
                {step && selected !== null ? (
                  <StepFields
                    sessionToken={sessionToken}
                    language={language}
                    position={selected + 1}
                    step={step}
                    title={stepTitle(step.category, language)}
                    sensors={editor.sensors}
                    onSensorsChange={(list) => {
                      editor.setSensors(list);
                      editor.setSensorError(null);
                    }}
                    onSensorError={editor.setSensorError}
                    onChange={(change) => editor.editStep(selected, change)}
                    onMessage={editor.setMessage}
                    global={editor.global}
                  />
                ) : (
                  <p>{tr("page6.noStepSelected")}</p>
                )}
              </fieldset>

              <div className="balanced-settings-feedback" aria-live="polite">
                {editor.savedNotice && <span className="form-success">{tr("page6.savedLocally")}</span>}
                {!busy && messageText && (
                  <span className="form-error" role="alert">
                    {messageText}
                  </span>
                )}
                {editor.sensorError && <span className="form-error">{editor.sensorError}</span>}
              </div>
              <div className="hmi-action-bar hmi-action-bar--equal">
                <button type="button" className="hmi-secondary-button" disabled={busy} onClick={editor.reset}>
                  {tr("calibration.reset")}
                </button>
                <button type="submit" className="batch-save-action" disabled={busy || stopUnconfirmed}>
                  {submitLabel}
                </button>
              </div>
            </form>
          </div>
          <BatchRecipeSummary language={language} form={form} step={step} selected={selected} />
        </div>
      )}
    </section>
  );
}
