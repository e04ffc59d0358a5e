import { translate, type LanguageCode } from "../../i18n";
import { formatNumber } from "../../shell/localeFormat";
import { displayedUnit } from "../work-settings/profileSettingsState";
import type { EditedStep, RecipeForm } from "./batchRecipeModel";
import { stepTitle } from "./batchStepTitles";

export interface BatchRecipeSummaryProps {
  language: LanguageCode;
  form: RecipeForm;
  step: EditedStep | undefined;
  selected: number | null;
}

// The values in force beside the recipe editor, in the settings pages' summary column: the selected step, its
// target and count, and what follows the last step.
export function BatchRecipeSummary({ language, form, step, selected }: BatchRecipeSummaryProps) {
  const tr = (key: string) => translate(key, language);
  return (
    <aside className="classic-settings-summary batch-setup-summary-column">
      <dl className="batch-setup-summary" aria-label={tr("page2.sectionCurrentParams")}>
        <div>
          <dt>{tr("batchManagement.selected")}</dt>
          <dd>{step && selected !== null ? `${selected + 1} / ${stepTitle(step.category, language)}` : "--"}</dd>
        </div>
        <div>
          <dt>{tr("page1.targetTorqueLabel")}</dt>
          <dd>
            {step && step.target_torque !== null && Number.isFinite(step.target_torque)
              ? `${formatNumber(step.target_torque, language, { maximumFractionDigits: 2 })} ${displayedUnit(step.torque_unit)}`
              : "--"}
          </dd>
        </div>
        <div>
          <dt>{tr("staBatch.batchCount")}</dt>
          <dd>{step && step.expected_count !== null && Number.isFinite(step.expected_count) ? String(step.expected_count) : "--"}</dd>
        </div>
        <div>
          <dt>{tr("batchCompletion.after")}</dt>
          <dd>{tr(form.completionAction === "stop" ? "batchCompletion.stopAndReturn" : "batchCompletion.restart")}</dd>
        </div>
      </dl>
    </aside>
  );
}
