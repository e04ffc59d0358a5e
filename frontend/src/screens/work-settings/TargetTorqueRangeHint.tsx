import { translate, useLanguage } from "../../i18n";
import { formatNumber } from "../../shell/localeFormat";
import { torqueUnitLabel } from "../../shell/units";
import { rangeHintFractionDigits, roundAtDigits, type TorqueRange } from "./workSettingsValidation";

export interface TargetTorqueRangeHintProps {
  id: string;
  range: TorqueRange | null;
  // The profile's unit; a range exists only for a known unit.
  unit: string;
}

// The target torque a sensor allows, shown under the target field. The minimum is rounded up and the maximum
// down, so the shown range never reaches past the real one.
export function TargetTorqueRangeHint({ id, range, unit }: TargetTorqueRangeHintProps) {
  const [language] = useLanguage();
  if (range === null) return null;
  const digits = rangeHintFractionDigits(range.minimum);
  const show = (value: number, mode: "ceil" | "floor") =>
    formatNumber(roundAtDigits(value, digits, mode), language, { maximumFractionDigits: digits });
  return (
    <small id={id}>
      {translate("workSettings.targetTorqueRangeHint", language)}
      {" (10%–100%): "}
      <bdi>
        {show(range.minimum, "ceil")} – {show(range.maximum, "floor")} {torqueUnitLabel(unit)}
      </bdi>
    </small>
  );
}
