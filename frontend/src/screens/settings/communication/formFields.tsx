// The field shapes the Modbus and Open Protocol forms share. Every control is disabled when `disabled` is set
// (without the edit right, and while a save runs).

import type { ReactNode } from "react";
import { LocaleNumberInput } from "../../../shell/LocaleNumberInput";

export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="communication-field">
      <span>{label}</span>
      {children}
    </label>
  );
}

interface ControlProps<T> {
  name: string;
  value: T;
  disabled: boolean;
  onChange: (value: T) => void;
}

export function CheckField({ label, name, value, disabled, onChange }: ControlProps<boolean> & { label: string }) {
  return (
    <label className="communication-check">
      <input
        type="checkbox"
        name={name}
        checked={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      {label}
    </label>
  );
}

export function TextField({ label, name, value, disabled, onChange }: ControlProps<string> & { label: string }) {
  return (
    <Field label={label}>
      <input
        type="text"
        name={name}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </Field>
  );
}

interface BoundedNumberProps extends ControlProps<number> {
  label: string;
  min: number;
  max: number;
}

// A native number field holding a whole number; NaN while it is empty, which the form's validation refuses.
export function WholeNumberField(props: BoundedNumberProps & { required?: boolean }) {
  return (
    <Field label={props.label}>
      <input
        type="number"
        name={props.name}
        min={props.min}
        max={props.max}
        required={props.required}
        value={Number.isFinite(props.value) ? props.value : ""}
        disabled={props.disabled}
        onChange={(event) =>
          props.onChange(event.target.value.trim() === "" ? Number.NaN : Number(event.target.value))
        }
      />
    </Field>
  );
}

// A required whole count typed in the current language's number form.
export function CountField(props: BoundedNumberProps) {
  return (
    <Field label={props.label}>
      <LocaleNumberInput
        name={props.name}
        required
        min={props.min}
        max={props.max}
        step={1}
        value={props.value}
        disabled={props.disabled}
        onValueChange={(value) => props.onChange(value)}
      />
    </Field>
  );
}
