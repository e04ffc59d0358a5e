import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { translate, useLanguage } from "../../i18n";
import { findToprail, useToprailActionsTarget } from "./useToprailActionsTarget";

export interface BackButtonProps {
  onClick: () => void;
  disabled?: boolean;
}

// Returns to the previous view. Wherever a page places it, it shows among the top rail's actions: in the page's
// actions group, else in the top rail itself, else (no frame) at the root element's corner.
export function BackButton({ onClick, disabled }: BackButtonProps) {
  const [language] = useLanguage();
  const target = useToprailActionsTarget();
  const [fallback, setFallback] = useState<HTMLElement | null>(null);
  useEffect(() => setFallback(findToprail() ?? document.getElementById("root")), []);
  const label = translate("btn.back", language);
  const button = (
    <button type="button" className="hmi-back-button" aria-label={label} title={label} onClick={onClick}
      disabled={disabled}>
      <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round"
        strokeLinejoin="round" aria-hidden="true" focusable="false">
        <path d="M19 12H5M12 19l-7-7 7-7" />
      </svg>
    </button>
  );
  const host = target ?? fallback;
  return host ? createPortal(button, host) : button;
}
