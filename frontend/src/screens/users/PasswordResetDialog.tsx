import { useEffect, useRef, type Dispatch, type KeyboardEvent, type MutableRefObject } from "react";
import { createPortal } from "react-dom";
import { translate, type LanguageCode } from "../../i18n";
import type { ResetDialog, UsersAction } from "./userManagementState";
import { dialogAccountLine } from "./userManagementTexts";

export interface PasswordResetDialogProps {
  language: LanguageCode;
  dialog: ResetDialog;
  busy: boolean;
  error: string | null;
  // The row button that opened the dialog; the focus returns there on closing.
  opener: MutableRefObject<HTMLElement | null>;
  dispatch: Dispatch<UsersAction>;
  onSubmit: () => void;
}

const FOCUSABLE = "button:not(:disabled), input:not(:disabled)";

// Sets another account's password. Modal: the rest of the page is inert and does not scroll while it is open.
export function PasswordResetDialog({ language, dialog, busy, error, opener, dispatch, onSubmit }: PasswordResetDialogProps) {
  const text = (key: string) => translate(key, language);
  const boxRef = useRef<HTMLDivElement>(null);
  const firstInputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const root = document.getElementById("root");
    const hadInert = root?.inert ?? false;
    const overflow = document.body.style.overflow;
    if (root) root.inert = true;
    document.body.style.overflow = "hidden";
    firstInputRef.current?.focus();
    const returnTo = opener.current;
    return () => {
      if (root) root.inert = hadInert;
      document.body.style.overflow = overflow;
      if (returnTo && returnTo.isConnected && !returnTo.closest("[inert]")) returnTo.focus();
    };
  }, [opener]);

  const close = () => {
    if (!busy) dispatch({ type: "dialogClosed" });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      close();
      return;
    }
    if (event.key !== "Tab" || !boxRef.current) return;
    const items = Array.from(boxRef.current.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div
      className="users-dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div
        ref={boxRef}
        className="users-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="users-reset-title"
        onKeyDown={onKeyDown}
      >
        <div className="users-dialog-head">
          <h2 id="users-reset-title">{text("users.resetPassword")}</h2>
          <button
            type="button"
            className="users-dialog-close"
            aria-label={text("users.closeResetDialog")}
            disabled={busy}
            onClick={close}
          >
            ×
          </button>
        </div>
        <p className="users-dialog-account">{dialogAccountLine(dialog.target.username, language)}</p>
        <form
          noValidate
          onSubmit={(event) => {
            event.preventDefault();
            onSubmit();
          }}
        >
          <label className="users-field">
            <span className="field-label">{text("password.new")}</span>
            <input
              ref={firstInputRef}
              type="password"
              name="new-password"
              autoComplete="new-password"
              value={dialog.newPassword}
              disabled={busy}
              onChange={(event) => dispatch({ type: "dialogInput", field: "newPassword", value: event.target.value })}
            />
          </label>
          <label className="users-field">
            <span className="field-label">{text("password.confirm")}</span>
            <input
              type="password"
              name="confirm-password"
              autoComplete="new-password"
              value={dialog.confirmPassword}
              disabled={busy}
              onChange={(event) =>
                dispatch({ type: "dialogInput", field: "confirmPassword", value: event.target.value })
              }
            />
          </label>
          {error !== null ? (
            <div className="load-error" role="alert">
              {error}
            </div>
          ) : null}
          <div className="users-form-buttons">
            <button type="button" className="users-secondary-button" disabled={busy} onClick={close}>
              {text("btn.cancel")}
            </button>
            <button type="submit" className="users-primary-button" disabled={busy}>
              {text("password.submit")}
            </button>
          </div>
        </form>
      </div>
    </div>,
    document.body,
  );
}
