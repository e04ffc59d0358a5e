// The step progress of the batch work page: one card per step of the combination, with the progress pill.

import { translate, type LanguageCode } from "../../i18n";
import { progressPill, stepCards, type LoadedBatchRecipe } from "./batchDashboardView";

export function BatchStepProgress({ recipe, language }: { recipe: LoadedBatchRecipe; language: LanguageCode }) {
  return (
    <section className="batch-dashboard-steps" aria-label={translate("batchDash.stepProgress", language)}>
      <header>
        <h2>{translate("batchDash.stepProgress", language)}</h2>
        <span className="batch-dashboard-pill">{progressPill(recipe, language)}</span>
      </header>
      <ol>
        {stepCards(recipe, language).map((card) => (
          <li key={card.id} className="batch-step-card" data-step-state={card.stateKind}>
            <strong>{card.title}</strong>
            <span>{card.category}</span>
            <span data-step-count="">{card.count}</span>
            <span>{card.state}</span>
            <span>{card.target}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}
