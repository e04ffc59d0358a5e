import { useId } from "react";
import { translate, useLanguage } from "../../i18n";
import { BooleanChoice } from "../../shell/controls/BooleanChoice";
import { LocaleNumberInput } from "../../shell/LocaleNumberInput";
import type { ProfileMultiplierOverride } from "./workSettingsValidation";

export interface WorkProfileMultiplierFieldsProps {
  enabled: boolean;
  loading: boolean;
  torqueRatio: number;
  // Given only by forms whose multiplier has a gear ratio of its own; without it the gear ratio is 1.
  gearRatio?: number;
  onEnabledChange: (enabled: boolean) => void;
  // Every edit of either ratio, with the other ratio as currently shown.
  onRatioChange: (override: ProfileMultiplierOverride) => void;
}

// The torque multiplier switch and ratio fields of a work profile form; the owner keeps every value.
export function WorkProfileMultiplierFields(props: WorkProfileMultiplierFieldsProps) {
  const { enabled, loading, torqueRatio, gearRatio, onEnabledChange, onRatioChange } = props;
  const [language] = useLanguage();
  const torqueId = useId();
  const gearId = useId();
  const ratioDisabled = loading || !enabled;
  return (
    <div className="setup-toggle-card">
      <BooleanChoice
        label={translate("workSettings.enableTorqueMultiplier", language)}
        value={enabled}
        disabled={loading}
        onChange={onEnabledChange}
      />
      <label className="setup-field" htmlFor={torqueId}>
        <span>{translate("multiplier.torqueRatio", language)}</span>
        <span className="input-with-unit">
          <LocaleNumberInput
            id={torqueId}
            value={torqueRatio}
            step="any"
            disabled={ratioDisabled}
            onValueChange={(value) => onRatioChange({ torque_ratio: value, gear_ratio: gearRatio ?? 1 })}
          />
          <span>: 1</span>
        </span>
      </label>
      {gearRatio !== undefined && (
        <label className="setup-field" htmlFor={gearId}>
          <span>{translate("multiplier.gearRatio", language)}</span>
          <span className="input-with-unit">
            <LocaleNumberInput
              id={gearId}
              value={gearRatio}
              step="any"
              disabled={ratioDisabled}
              onValueChange={(value) => onRatioChange({ torque_ratio: torqueRatio, gear_ratio: value })}
            />
            <span>: 1</span>
          </span>
        </label>
      )}
    </div>
  );
}
