// The modal list of choices a preference field opens: a heading, a cancel button and a list box laid out in columns,
// the current choice marked "✓". Down and Up move one choice and stop at the ends, Home and End go to the first and
// last, typed characters search the labels (choiceTypeAhead.ts); a click applies a choice and closes the dialog.
// Escape, the backdrop and cancel close it unchanged. useModalDialog keeps the rest of the document inert and still,
// starts the focus on the dialog's first button (cancel) and cycles Tab through its buttons.

import { useId, useRef, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { isTypeAheadKey, typeAhead, type TypeAheadBuffer } from "./choiceTypeAhead";
import { useModalDialog } from "./useModalDialog";

export interface Choice {
  value: string;
  label: string;
}

export interface ChoiceDialogProps {
  heading: string;
  // The list box's accessible name.
  listLabel: string;
  cancelText: string;
  choices: readonly Choice[];
  current: string;
  columns: number;
  onChoose: (value: string) => void;
  onClose: () => void;
  // The control that gets the focus back when the dialog closes (the field that opened it).
  returnFocus: () => HTMLElement | null;
}

// The choice a key moves to from `focused` among `count` choices; null for a key that does not move.
export function choiceAfterKey(key: string, focused: number, count: number): number | null {
  switch (key) {
    case "ArrowDown":
      return Math.min(focused + 1, count - 1);
    case "ArrowUp":
      return Math.max(focused - 1, 0);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

export function ChoiceDialog(props: ChoiceDialogProps) {
  const { heading, listLabel, cancelText, choices, current, columns, onChoose, onClose, returnFocus } = props;
  const dialog = useRef<HTMLDivElement>(null);
  const options = useRef<Array<HTMLButtonElement | null>>([]);
  const search = useRef<TypeAheadBuffer | null>(null);
  const headingId = useId();
  useModalDialog(true, dialog, onClose, returnFocus);

  const focusedIndex = (): number => options.current.findIndex((option) => option !== null && option === document.activeElement);

  const onListKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const focused = focusedIndex();
    if (focused < 0) return;
    const moved = choiceAfterKey(event.key, focused, choices.length);
    if (moved !== null) {
      event.preventDefault();
      options.current[moved]?.focus();
      return;
    }
    if (!isTypeAheadKey(event.key, event)) return;
    event.preventDefault();
    const result = typeAhead(
      choices.map((choice) => choice.label),
      focused,
      search.current,
      event.key,
      performance.now(),
    );
    search.current = result.buffer;
    options.current[result.index]?.focus();
  };

  return createPortal(
    <div className="choice-dialog-backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div className="choice-dialog" role="dialog" aria-modal="true" aria-labelledby={headingId} ref={dialog}>
        <div className="choice-dialog-head">
          <h2 id={headingId}>{heading}</h2>
          <button type="button" className="choice-dialog-cancel" onClick={onClose}>
            {cancelText}
          </button>
        </div>
        <div
          className="choice-dialog-list"
          role="listbox"
          aria-label={listLabel}
          style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
          onKeyDown={onListKeyDown}
        >
          {choices.map((choice, index) => {
            const selected = choice.value === current;
            return (
              <button
                key={choice.value}
                ref={(element) => {
                  options.current[index] = element;
                }}
                type="button"
                role="option"
                aria-selected={selected}
                data-choice-value={choice.value}
                onClick={() => onChoose(choice.value)}
              >
                <span className="choice-dialog-mark" aria-hidden="true">
                  {selected ? "✓" : ""}
                </span>
                <span>{choice.label}</span>
              </button>
            );
          })}
        </div>
      </div>
    </div>,
    document.body,
  );
}
