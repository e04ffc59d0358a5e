import { translate, type LanguageCode } from "../../i18n";
import type { Sensor } from "../sensors/sensorSerial";
import { defaultStep, moveStep, removeStep, stepSummaryLine, stepWord, type RecipeForm } from "./batchRecipeModel";
import { stepTitle } from "./batchStepTitles";

export interface BatchStepListProps {
  language: LanguageCode;
  busy: boolean;
  form: RecipeForm;
  selected: number | null;
  sensors: readonly Sensor[];
  edit: (change: (current: RecipeForm) => RecipeForm) => void;
  onSelect: (index: number | null) => void;
}

// The recipe's steps in their order: each one selected, moved by dragging or by its arrows, or removed; and a new
// step added at the end.
export function BatchStepList({ language, busy, form, selected, sensors, edit, onSelect }: BatchStepListProps) {
  const tr = (key: string) => translate(key, language);
  const move = (from: number, to: number) => {
    edit((current) => ({ ...current, steps: moveStep(current.steps, from, to) }));
    onSelect(null);
  };
  return (
    <fieldset disabled={busy} className="hmi-form-card setup-section-block batch-step-list">
      <legend className="panel-label">
        {tr("page6.workStepsLabel")} ({form.steps.length})
      </legend>
      <ol>
        {form.steps.map((entry, index) => (
          <li
            key={index}
            aria-current={index === selected ? "step" : undefined}
            draggable={!busy}
            onDragStart={(event) => event.dataTransfer.setData("text/plain", String(index))}
            onDragOver={(event) => event.preventDefault()}
            onDrop={(event) => {
              event.preventDefault();
              const from = Number(event.dataTransfer.getData("text/plain"));
              if (!Number.isInteger(from) || from === index) return;
              move(from, index);
            }}
          >
            <button type="button" className="batch-step-select" onClick={() => onSelect(index)}>
              {index + 1}. {stepTitle(entry.category, language)}
            </button>
            <small className="batch-step-summary">{stepSummaryLine(entry, language)}</small>
            <button type="button" aria-label={`${stepWord(language)} ${index + 1} ↑`} disabled={index === 0} onClick={() => move(index, index - 1)}>
              ↑
            </button>
            <button
              type="button"
              aria-label={`${stepWord(language)} ${index + 1} ↓`}
              disabled={index === form.steps.length - 1}
              onClick={() => move(index, index + 1)}
            >
              ↓
            </button>
            <button
              type="button"
              aria-label={`${tr("users.delete")} ${stepWord(language)} ${index + 1}`}
              onClick={() => {
                const removed = removeStep(form.steps, index, selected);
                edit((current) => ({ ...current, steps: removed.steps }));
                onSelect(removed.selected);
              }}
            >
              ✕
            </button>
          </li>
        ))}
      </ol>
      <button
        type="button"
        id="batch-add-step"
        onClick={() => {
          edit((current) => ({ ...current, steps: [...current.steps, defaultStep("static_torque", sensors[0])] }));
          onSelect(form.steps.length);
        }}
      >
        + {tr("page6.addStep")}
      </button>
    </fieldset>
  );
}
