import { translate, type LanguageCode } from "../../i18n";
import type { RecipeForm } from "./batchRecipeModel";

export interface BatchCompletionOptionsProps {
  language: LanguageCode;
  action: RecipeForm["completionAction"];
  onChange: (action: RecipeForm["completionAction"]) => void;
}

// What follows the recipe's last step: it starts again, or the work stops and returns.
export function BatchCompletionOptions({ language, action: chosen, onChange }: BatchCompletionOptionsProps) {
  const tr = (key: string) => translate(key, language);
  return (
    <div className="batch-completion-options" role="radiogroup" aria-label={tr("batchCompletion.after")}>
      {(["cycle", "stop"] as const).map((action) => (
        <label key={action} className="batch-completion-choice">
          <input type="radio" name="completion-action" checked={chosen === action} onChange={() => onChange(action)} />
          {tr(action === "cycle" ? "batchCompletion.restart" : "batchCompletion.stopAndReturn")}
        </label>
      ))}
    </div>
  );
}
