import { useId, type ComponentType } from "react";
import { translate, useLanguage } from "../../i18n";

type ChoiceIcon = ComponentType<{ size?: number; "aria-hidden"?: boolean | "true"; focusable?: "false" }>;

export interface BooleanChoiceProps {
  label: string;
  value: boolean;
  disabled?: boolean;
  onChange: (value: boolean) => void;
  labels?: { on: string; off: string };
  icons?: { on: ChoiceIcon; off: ChoiceIcon };
}

// A yes/no choice as two side-by-side options, "off" first. The owner keeps the value: choosing an option only
// reports it, and the display follows when the owner passes the new value back.
export function BooleanChoice({ label, value, disabled, onChange, labels, icons }: BooleanChoiceProps) {
  const [language] = useLanguage();
  const name = useId();
  const options = [
    { option: false, text: labels?.off ?? translate("option.off", language), Icon: icons?.off },
    { option: true, text: labels?.on ?? translate("option.on", language), Icon: icons?.on },
  ];
  return (
    <fieldset className="boolean-choice" disabled={disabled}>
      <legend className="field-label">{label}</legend>
      <div className="mode-choice">
        {options.map(({ option, text, Icon }) => (
          <label
            key={String(option)}
            className={value === option ? "mode-choice-button is-selected" : "mode-choice-button"}
            title={Icon ? text : undefined}
          >
            <input
              type="radio"
              name={name}
              checked={value === option}
              aria-label={Icon ? text : undefined}
              onChange={() => onChange(option)}
            />
            {Icon ? <Icon size={20} aria-hidden="true" focusable="false" /> : <span>{text}</span>}
          </label>
        ))}
      </div>
    </fieldset>
  );
}
