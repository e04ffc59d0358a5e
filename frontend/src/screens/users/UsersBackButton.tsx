import type { LanguageCode } from "../../i18n";
import { backButtonName } from "./userManagementTexts";

export interface UsersBackButtonProps {
  language: LanguageCode;
  onClick: () => void;
}

// The page's way back, drawn like the shell's back buttons and named as this page names it.
export function UsersBackButton({ language, onClick }: UsersBackButtonProps) {
  const label = backButtonName(language);
  return (
    <button type="button" className="hmi-back-button" aria-label={label} title={label} onClick={onClick}>
      <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round"
        strokeLinejoin="round" aria-hidden="true" focusable="false">
        <path d="M19 12H5M12 19l-7-7 7-7" />
      </svg>
    </button>
  );
}
