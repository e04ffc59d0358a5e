// The batch progress share and the workpiece number field of the work pages.

import { useEffect, useRef, type KeyboardEvent } from "react";

// value ÷ total as a percentage held to 0..100; 0 unless both are numbers and the total is above 0.
export function progressPercent(value: number, total: number): number {
  if (!Number.isFinite(value) || !Number.isFinite(total) || total <= 0) return 0;
  return Math.min(100, Math.max(0, (value / total) * 100));
}

export interface WorkpieceNumberInputProps {
  value: string;
  // Disabled until the profile has loaded; the field is focused and its text selected once it has.
  loaded: boolean;
  // Every edit: the page raises its workpiece revision with it.
  onChange: (text: string) => void;
  // Raised by the page to focus the field and select its text (after an OK emptied it).
  focusRequest?: number;
  ariaLabel?: string;
  id?: string;
}

// A scanner types the number and ends with Enter: Enter keeps the text and selects it whole, so the next scan or
// typing replaces it. A change event passes the text on only when it differs from the value, since the input
// events already did.
export function WorkpieceNumberInput(props: WorkpieceNumberInputProps) {
  const { value, loaded, onChange, focusRequest, ariaLabel, id } = props;
  const field = useRef<HTMLInputElement>(null);
  const latest = useRef({ value, onChange });
  latest.current = { value, onChange };
  const passOn = (text: string) => {
    if (text !== latest.current.value) latest.current.onChange(text);
  };

  useEffect(() => {
    if (!loaded) return;
    field.current?.focus();
    field.current?.select();
  }, [loaded, focusRequest]);

  // React's onChange follows every input; the element's own change event (on leaving the field) is listened to here.
  useEffect(() => {
    const input = field.current;
    if (!input) return undefined;
    const changed = () => passOn(input.value);
    input.addEventListener("change", changed);
    return () => input.removeEventListener("change", changed);
  }, []);

  return (
    <input
      ref={field}
      id={id}
      type="text"
      className="workpiece-number-input"
      autoComplete="off"
      disabled={!loaded}
      aria-label={ariaLabel}
      value={value}
      onChange={(event) => onChange(event.currentTarget.value)}
      onKeyDown={(event: KeyboardEvent<HTMLInputElement>) => {
        if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
        event.preventDefault();
        passOn(event.currentTarget.value);
        event.currentTarget.select();
      }}
    />
  );
}
