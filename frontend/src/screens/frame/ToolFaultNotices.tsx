import { useEffect, useRef } from "react";
import { translate, type LanguageCode } from "../../i18n";
import { bannerLines, FAULT_TEXT_SEPARATOR, severityOf, type ToolFault } from "../../shell/toolFaults";

// The active tool faults at the top of the main area, on every page; nothing while none is active.
export function ToolFaultBanner({ active, language }: { active: readonly ToolFault[]; language: LanguageCode }) {
  const lines = bannerLines(active, language);
  if (lines.length === 0) return null;
  const severity = severityOf(active);
  return (
    <section
      className={`tool-fault-banner tool-fault-banner--${severity}`}
      role="alert"
      aria-label={translate("pending.tool.fault.008", language)}
    >
      <strong>{translate(severity === "error" ? "pending.tool.fault.009" : "pending.tool.fault.007", language)}</strong>
      <span>{lines.join(FAULT_TEXT_SEPARATOR)}</span>
    </section>
  );
}

export interface WorkBlockerProps {
  active: readonly ToolFault[];
  language: LanguageCode;
  // With the right to see the system settings the way out is the sensor pairing page, else signing out.
  canOpenSettings: boolean;
  onOpenPairing: () => void;
  onSignOut: () => void;
}

type InertMark = { element: Element; wasInert: boolean };

// Makes everything outside `blocker` inert (each sibling on the way up to the body); answers how to undo it.
function inertOutside(blocker: Element): () => void {
  const marks: InertMark[] = [];
  for (let node: Element = blocker; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (sibling === node) continue;
      marks.push({ element: sibling, wasInert: sibling.hasAttribute("inert") });
      sibling.setAttribute("inert", "");
    }
  }
  return () => {
    for (const { element, wasInert } of marks) {
      if (wasInert) element.setAttribute("inert", "");
      else element.removeAttribute("inert");
    }
  };
}

function enabledButtons(blocker: Element): HTMLButtonElement[] {
  return Array.from(blocker.querySelectorAll("button")).filter((button) => !button.disabled);
}

// Covers the work screen while a stop-work fault is active. While shown, nothing outside it can be clicked or
// focused, the focus stays inside it and the page does not scroll; when it goes, all of that is given back.
export function WorkBlocker({ active, language, canOpenSettings, onOpenPairing, onSignOut }: WorkBlockerProps) {
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    const blocker = ref.current;
    if (!blocker) return undefined;
    const restoreInert = inertOutside(blocker);
    const previousFocus = document.activeElement;
    const previousOverflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    enabledButtons(blocker)[0]?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Tab") return;
      const buttons = enabledButtons(blocker);
      if (buttons.length === 0) return;
      const first = buttons[0];
      const last = buttons[buttons.length - 1];
      const focused = document.activeElement;
      const outside = !focused || !blocker.contains(focused);
      if (event.shiftKey && (focused === first || outside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (focused === last || outside)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      restoreInert();
      document.body.style.overflow = previousOverflow;
      if (previousFocus instanceof HTMLElement && previousFocus.isConnected && !previousFocus.closest("[inert]")) {
        previousFocus.focus();
      }
    };
  }, []);
  const heading = translate("fault.workBlocked", language);
  return (
    <section ref={ref} className="tool-fault-blocker" role="alertdialog" aria-label={heading} aria-modal="true">
      <div className="tool-fault-blocker__panel">
        <strong>{heading}</strong>
        <p>{bannerLines(active, language).join(FAULT_TEXT_SEPARATOR)}</p>
        {canOpenSettings ? (
          <button type="button" onClick={onOpenPairing}>
            {translate("pending.tool.fault.011", language)}
          </button>
        ) : (
          <button type="button" onClick={onSignOut}>
            {translate("menu.logout", language)}
          </button>
        )}
      </div>
    </section>
  );
}
