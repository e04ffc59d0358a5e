import { useEffect } from "react";
import { createPortal } from "react-dom";
import { translate, useLanguage } from "../../i18n";
import { applyTheme, otherTheme, useTheme } from "../theme";
import { useToprailActionsTarget } from "./useToprailActionsTarget";

function SunIcon() {
  return (
    <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round"
      strokeLinejoin="round" aria-hidden="true" focusable="false">
      <circle cx="12" cy="12" r="4" />
      <path d="M12 2v2M12 20v2M4.93 4.93l1.41 1.41M17.66 17.66l1.41 1.41M2 12h2M20 12h2M6.34 17.66l-1.41 1.41M19.07 4.93l-1.41 1.41" />
    </svg>
  );
}

function MoonIcon() {
  return (
    <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round"
      strokeLinejoin="round" aria-hidden="true" focusable="false">
      <path d="M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z" />
    </svg>
  );
}

// The light/dark switch. Each mounted toggle reads the stored theme at mount and follows every change, so the theme
// carries across signing in and out; it renders into the current page's top-rail actions group when there is one.
export function ThemeToggle() {
  const [language] = useLanguage();
  const [theme, setTheme] = useTheme();
  const target = useToprailActionsTarget();
  // The theme read at mount is applied to the document (and written back) once; changes apply as they are stored.
  useEffect(() => applyTheme(theme), []);
  const label = translate("btn.toggleTheme", language);
  const button = (
    <button
      type="button"
      className="hmi-theme-toggle"
      aria-label={label}
      title={label}
      aria-pressed={theme === "light"}
      onClick={() => setTheme(otherTheme(theme))}
    >
      {theme === "dark" ? <SunIcon /> : <MoonIcon />}
    </button>
  );
  return target ? createPortal(button, target) : button;
}
