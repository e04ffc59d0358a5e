// The torque reading of a work page's result panel: a value in N·m at the tool shown in the profile's unit, with
// the profile's limits once the profile's setup is completed.

import { formatTorqueValue } from "../../shell/localeFormat";
import { fromNewtonMetres, torqueUnitLabel } from "../../shell/units";
import type { MeasurementLimits } from "./measurementLimits";
import type { WorkPage } from "./useWorkPage";
import type { Reading, ReadingRange } from "./workResultModel";

// `valueNm` null: nothing measured yet, the reading shows no value and no limits. `limits` are in the profile's
// unit; `range` adds to the limits (a caption of the lower limit).
export function torqueReading(
  page: Pick<WorkPage, "language" | "unit" | "profile">,
  label: string,
  valueNm: number | null,
  limits: MeasurementLimits,
  range: Partial<ReadingRange> = {},
): Reading {
  const value = valueNm === null ? null : fromNewtonMetres(valueNm, page.unit);
  return {
    label,
    value: value === null ? null : formatTorqueValue(value, page.language),
    unit: torqueUnitLabel(page.unit),
    range:
      value !== null && page.profile?.setup_completed === true
        ? { value, ...limits, torqueUnit: page.unit, ...range }
        : undefined,
  };
}
