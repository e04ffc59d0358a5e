// The names of a recipe step's mode, as the editor's parts show them.

import { translate, type LanguageCode } from "../../i18n";
import { STEP_CATEGORIES, type StepCategory } from "./batchRecipeModel";

export const MODE_KEYS = ["menu.torqueWrench", "menu.torqueAngle", "menu.powerTool", "menu.torqueMeasure"];
const MODE_TITLE_KEYS = ["page6.step1Settings", "page6.step2Settings", "page6.step3Settings", "page6.step4Settings"];

// A step's settings title; a mode this front-end does not know is shown as it stands.
export function stepTitle(category: string, language: LanguageCode): string {
  const at = STEP_CATEGORIES.indexOf(category as StepCategory);
  return at < 0 ? category : translate(MODE_TITLE_KEYS[at], language);
}
