// A modal dialog's behaviour: while it is open everything else in the document is inert and the page does not
// scroll, its first button holds the focus and Tab cycles between its first and last enabled buttons; Escape closes
// it. Closing puts back the earlier inert states and scrolling and returns the focus to the opener, or to the
// fallback element when the opener has gone.

import { useEffect, type RefObject } from "react";

function enabledButtons(root: HTMLElement): HTMLButtonElement[] {
  return [...root.querySelectorAll<HTMLButtonElement>("button")].filter((button) => !button.disabled);
}

export function useModalDialog(
  open: boolean,
  dialog: RefObject<HTMLElement | null>,
  onClose: () => void,
  returnFocus: () => HTMLElement | null,
): void {
  useEffect(() => {
    const root = dialog.current;
    if (!open || !root) return undefined;
    // Everything outside the dialog's branch, at every level of its ancestors, becomes inert.
    const changed: Array<{ element: HTMLElement; inert: boolean }> = [];
    for (let node: HTMLElement | null = root; node && node !== document.body; node = node.parentElement) {
      const parent: HTMLElement | null = node.parentElement;
      if (!parent) break;
      for (const sibling of Array.from(parent.children) as Element[]) {
        if (sibling === node || !(sibling instanceof HTMLElement)) continue;
        changed.push({ element: sibling, inert: sibling.inert });
        sibling.inert = true;
      }
    }
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    enabledButtons(root)[0]?.focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        onClose();
        return;
      }
      if (event.key !== "Tab") return;
      const buttons = enabledButtons(root);
      if (buttons.length === 0) return;
      const first = buttons[0];
      const last = buttons[buttons.length - 1];
      const active = document.activeElement;
      if (event.shiftKey && (active === first || !root.contains(active))) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || !root.contains(active))) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      for (const { element, inert } of changed) element.inert = inert;
      document.body.style.overflow = overflow;
      returnFocus()?.focus();
    };
    // The callbacks are read when the dialog opens and closes; a new callback identity does not reopen it.
  }, [open, dialog]);
}
