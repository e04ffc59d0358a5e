import { useEffect, useRef, type Dispatch } from "react";
import { UserRound } from "lucide-react";
import { translate, type LanguageCode } from "../../i18n";
import type { UsersAction, UsersState } from "./userManagementState";
import { editHeading, levelLabel } from "./userManagementTexts";
import { CapabilityOverridesEditor } from "./CapabilityOverridesEditor";

export interface UserEditorProps {
  language: LanguageCode;
  state: UsersState;
  dispatch: Dispatch<UsersAction>;
  onSubmit: () => void;
  onDelete: (id: string) => void;
}

const FORM_LEVELS = ["[C]", "[B]", "[A]"] as const;
const TOPRAIL_MARGIN_PX = 8;

interface AccountFieldProps {
  field: "username" | "password";
  label: string;
  // The field's error text, linked to its input as the input's description.
  error?: string;
  required: boolean;
  autoComplete: string;
  placeholder?: string;
  value: string;
  onChange: (value: string) => void;
}

// One input of the account form (the password masked), with its label and its error below it.
function AccountField({ field, label, error, required, autoComplete, placeholder, value, onChange }: AccountFieldProps) {
  const id = `users-editor-${field}`;
  return (
    <div className="users-field">
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        type={field === "password" ? "password" : "text"}
        name={field}
        required={required}
        autoComplete={autoComplete}
        placeholder={placeholder}
        value={value}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? `${id}-error` : undefined}
        onChange={(event) => onChange(event.target.value)}
      />
      {error ? (
        <span id={`${id}-error`} className="users-field-error">
          {error}
        </span>
      ) : null}
    </div>
  );
}

// The account form: user name, password, level and capability overrides of a new or a listed account.
export function UserEditor({ language, state, dispatch, onSubmit, onDelete }: UserEditorProps) {
  const text = (key: string) => translate(key, language);
  const headingRef = useRef<HTMLHeadingElement>(null);
  const { form, fieldErrors } = state;
  const anyBusy = state.busy || state.resetBusy;

  // Opening the editor on an account brings its heading into sight below the top rail and gives it the focus.
  useEffect(() => {
    const heading = headingRef.current;
    if (state.editorFocusRequest === 0 || !heading) return;
    const toprail = document.querySelector<HTMLElement>(".qvx-toprail");
    const railBottom = toprail ? toprail.getBoundingClientRect().bottom : 0;
    heading.style.scrollMarginTop = `${Math.max(0, railBottom) + TOPRAIL_MARGIN_PX}px`;
    heading.scrollIntoView({ block: "start" });
    heading.focus({ preventScroll: true });
  }, [state.editorFocusRequest]);

  const heading = form.id !== null ? editHeading(form.username, language) : text("users.addHeading");
  return (
    <section className="users-editor" aria-labelledby="users-editor-heading" inert={state.busy}>
      <h2 id="users-editor-heading" ref={headingRef} tabIndex={-1}>
        {heading}
      </h2>
      {state.editorOpen ? (
        <form
          className="users-form"
          noValidate
          onSubmit={(event) => {
            event.preventDefault();
            onSubmit();
          }}
        >
          <div className="users-form-fields">
            <AccountField
              field="username"
              label={text("users.username")}
              error={fieldErrors.username ? text(fieldErrors.username) : undefined}
              required
              autoComplete="off"
              placeholder={text("users.username")}
              value={form.username}
              onChange={(value) => dispatch({ type: "formField", field: "username", value })}
            />
            <AccountField
              field="password"
              label={text("users.password")}
              error={fieldErrors.password ? text(fieldErrors.password) : undefined}
              required={form.id === null}
              autoComplete="new-password"
              value={form.password}
              onChange={(value) => dispatch({ type: "formField", field: "password", value })}
            />
            <label className="users-field">
              <span className="field-label">{text("users.role")}</span>
              <select
                name="permission"
                value={form.permission}
                onChange={(event) => dispatch({ type: "formField", field: "permission", value: event.target.value })}
              >
                {(FORM_LEVELS as readonly string[]).includes(form.permission) ? null : (
                  <option value={form.permission}>{form.permission}</option>
                )}
                {FORM_LEVELS.map((level) => (
                  <option key={level} value={level}>
                    {levelLabel(level, language)}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <CapabilityOverridesEditor
            language={language}
            level={form.permission}
            overrides={state.formOverrides}
            disabled={anyBusy}
            onChoose={(capability, value) => dispatch({ type: "overrideChosen", capability, value })}
            onReset={() => dispatch({ type: "overridesReset" })}
          />
          <div className="users-form-buttons">
            <button type="submit" className="users-primary-button" disabled={anyBusy}>
              {text(form.id !== null ? "btn.save" : "users.add")}
            </button>
            {form.id !== null ? (
              <button
                type="button"
                className="users-danger-button"
                disabled={anyBusy}
                onClick={() => onDelete(form.id as string)}
              >
                {text("users.delete")}
              </button>
            ) : null}
          </div>
        </form>
      ) : (
        <div className="users-editor-placeholder">
          <UserRound size={32} aria-hidden="true" />
          <span>{text("users.username")}</span>
          <span>—</span>
        </div>
      )}
    </section>
  );
}
