// A modal dialog inside a page. While it is open every sibling of the dialog's ancestors is inert and the page does
// not scroll; the focus goes to its close button; Tab and Shift+Tab cycle through its enabled, visible controls;
// Escape or a click on the backdrop closes it, except while `closeBlocked` (a save runs). Closing puts the earlier
// inert states and scrolling back and returns the focus to the opener.
//
// How a page uses it:
//   const dialog = useRef<HTMLDivElement>(null);
//   const { backdropProps, requestClose } = useInPageDialog(open, dialog, {
//     onClose: () => setOpen(false),
//     returnFocus: () => opener.current,
//     closeBlocked: saveLock.busy,
//   });
//   {open && createPortal(
//     <div className="…-backdrop" {...backdropProps}>
//       <div role="dialog" aria-modal="true" ref={dialog}>
//         <button type="button" data-dialog-close onClick={requestClose}>…</button> …
//       </div>
//     </div>, document.body)}
// The close button is the element marked `data-dialog-close`; without one the first control takes the focus.

import { useCallback, useEffect, useRef, type MouseEvent, type RefObject } from "react";

export type DialogCycle = "controls" | "buttons";

export interface InPageDialogOptions {
  onClose: () => void;
  // Where the focus goes back to on closing; nothing when it returns null.
  returnFocus: () => HTMLElement | null;
  // While true, Escape, the backdrop and `requestClose` leave the dialog open.
  closeBlocked?: boolean;
  // What Tab cycles through: every enabled, visible control (the default), or the buttons only.
  cycle?: DialogCycle;
  // The element focused on opening, when it is not the close button.
  initialFocus?: (root: HTMLElement) => HTMLElement | null;
}

const CONTROLS = "button, input, select, textarea, a[href], [tabindex]";

function disabled(element: HTMLElement): boolean {
  return (element as HTMLButtonElement).disabled === true || element.getAttribute("tabindex") === "-1";
}

function visible(element: HTMLElement): boolean {
  if (element.hidden) return false;
  return typeof element.getClientRects !== "function" || element.getClientRects().length > 0;
}

// The controls Tab cycles through, in document order.
export function dialogControls(root: HTMLElement, cycle: DialogCycle = "controls"): HTMLElement[] {
  const found = [...root.querySelectorAll<HTMLElement>(cycle === "buttons" ? "button" : CONTROLS)];
  return found.filter((element) => !disabled(element) && (cycle === "buttons" || visible(element)));
}

// Where Tab (or Shift+Tab) from `active` has to go to stay inside: the other end of the cycle from its first or
// last control, or the first (last) one when the focus is outside; null when the browser's own move stays inside.
export function trappedFocus<T>(controls: readonly T[], active: T | null, shift: boolean, inside: boolean): T | null {
  if (controls.length === 0) return null;
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (!inside) return shift ? last : first;
  if (shift && active === first) return last;
  if (!shift && active === last) return first;
  return null;
}

// Makes every sibling of `root` and of each of its ancestors up to the body inert; the function returned puts the
// earlier states back.
export function makeOutsideInert(root: HTMLElement): () => void {
  const changed: Array<{ element: HTMLElement; inert: boolean }> = [];
  for (let node: HTMLElement | null = root; node && node !== document.body; node = node.parentElement) {
    const parent: HTMLElement | null = node.parentElement;
    if (!parent) break;
    for (const sibling of Array.from(parent.children) as HTMLElement[]) {
      if (sibling === node || typeof sibling.inert !== "boolean") continue;
      changed.push({ element: sibling, inert: sibling.inert });
      sibling.inert = true;
    }
  }
  return () => {
    for (const { element, inert } of changed) element.inert = inert;
  };
}

export function useInPageDialog(
  open: boolean,
  dialog: RefObject<HTMLElement | null>,
  options: InPageDialogOptions,
): { backdropProps: { onClick: (event: MouseEvent<HTMLElement>) => void }; requestClose: () => void } {
  const latest = useRef(options);
  latest.current = options;
  const requestClose = useCallback(() => {
    if (!latest.current.closeBlocked) latest.current.onClose();
  }, []);

  useEffect(() => {
    const root = dialog.current;
    if (!open || !root) return undefined;
    const restoreInert = makeOutsideInert(root);
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    const cycle = latest.current.cycle ?? "controls";
    const first =
      latest.current.initialFocus?.(root) ??
      root.querySelector<HTMLElement>("[data-dialog-close]") ??
      dialogControls(root, cycle)[0] ??
      null;
    first?.focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        requestClose();
        return;
      }
      if (event.key !== "Tab") return;
      const active = document.activeElement as HTMLElement | null;
      const target = trappedFocus(dialogControls(root, cycle), active, event.shiftKey, root.contains(active));
      if (target) {
        event.preventDefault();
        target.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      restoreInert();
      document.body.style.overflow = overflow;
      latest.current.returnFocus()?.focus();
    };
  }, [open, dialog, requestClose]);

  const onBackdrop = useCallback(
    (event: MouseEvent<HTMLElement>) => {
      if (event.target === event.currentTarget) requestClose();
    },
    [requestClose],
  );
  return { backdropProps: { onClick: onBackdrop }, requestClose };
}
