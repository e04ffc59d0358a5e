import type { LanguageCode } from "../../i18n";
import { BooleanChoice } from "../../shell/controls/BooleanChoice";
import { CAPABILITY_NAMES, type Capability } from "../../shell/sessionCapabilities";
import { capabilityLabel, permissionEditorLabels } from "../../shell/sessionLabels";
import { effectiveCapability, type OverrideMap } from "./userManagementState";

export interface CapabilityOverridesEditorProps {
  language: LanguageCode;
  level: string;
  overrides: OverrideMap;
  disabled: boolean;
  onChoose: (capability: Capability, value: boolean) => void;
  onReset: () => void;
}

// One allow/deny choice per capability, showing what the level and the account's own overrides give together.
export function CapabilityOverridesEditor({
  language,
  level,
  overrides,
  disabled,
  onChoose,
  onReset,
}: CapabilityOverridesEditorProps) {
  const labels = permissionEditorLabels(language);
  return (
    <fieldset className="users-capabilities" disabled={disabled}>
      <legend className="users-capabilities-title">{labels.title}</legend>
      <button type="button" className="users-secondary-button users-capabilities-reset" onClick={onReset}>
        {labels.reset}
      </button>
      <div className="users-capability-grid">
        {CAPABILITY_NAMES.map((capability) => (
          <BooleanChoice
            key={capability}
            label={capabilityLabel(capability, language)}
            value={effectiveCapability(level, overrides, capability)}
            labels={{ on: labels.allow, off: labels.deny }}
            disabled={disabled}
            onChange={(value) => onChoose(capability, value)}
          />
        ))}
      </div>
    </fieldset>
  );
}
