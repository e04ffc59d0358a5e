// The recipe choice of the batch work page: a select of the set-up combinations. While the page's own combination
// is unavailable the choice is picked first and started with its button; otherwise choosing switches at once.

import { translate, type LanguageCode } from "../../i18n";
import type { BatchChoice } from "./batchDashboardView";
import { batchRecipeLabel } from "./batchRecipeModel";

export interface BatchRecipeSelectProps {
  choices: readonly BatchChoice[];
  unavailable: boolean;
  // The loaded combination's id (or "").
  selected: string;
  picked: string;
  disabled: boolean;
  language: LanguageCode;
  onPick(id: string): void;
  onSwitch(id: string): void;
}

export function BatchRecipeSelect(props: BatchRecipeSelectProps) {
  const { choices, unavailable, selected, picked, disabled, language, onPick, onSwitch } = props;
  return (
    <span className="batch-dashboard-choice">
      <select
        aria-label={translate("batchDash.batchName", language)}
        value={unavailable ? picked : selected}
        disabled={disabled}
        onChange={(event) => {
          if (unavailable) onPick(event.target.value);
          else onSwitch(event.target.value);
        }}
      >
        {unavailable && (
          <option value="" disabled>
            --
          </option>
        )}
        {choices.map((choice) => (
          <option key={choice.id} value={choice.id}>
            {batchRecipeLabel(choice, choice.group_name)}
          </option>
        ))}
      </select>
      {unavailable && (
        <button type="button" disabled={disabled || picked === ""} onClick={() => onSwitch(picked)}>
          {translate("workDashboard.startBatchRecipe", language)}
        </button>
      )}
    </span>
  );
}
