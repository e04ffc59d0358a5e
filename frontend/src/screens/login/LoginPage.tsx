import { useEffect, type Dispatch, type FormEvent } from "react";
import { isSupportedLanguage, LANGUAGE_OPTIONS, translate, useLanguage, type LanguageCode } from "../../i18n";
import { resolveBrandIdentity } from "../../branding/brands";
import { errorEntryText, type SignInFormAction, type SignInFormState } from "../../shell/session";
import { ThemeToggle } from "../../shell/controls/ThemeToggle";
import { LoginArtwork } from "./LoginArtwork";
import { VersionBlock } from "./VersionBlock";
import { startHeadingFit } from "./fitHeadingWords";

// The languages that show the note under the language choice.
const LANGUAGE_HINT_SHOWN: ReadonlySet<LanguageCode> = new Set<LanguageCode>(["zh-TW"]);

export interface LoginPageProps {
  form: SignInFormState;
  dispatch: Dispatch<SignInFormAction>;
  onSubmit: () => void;
}

// The sign-in page shown while nobody is signed in.
export function LoginPage({ form, dispatch, onSubmit }: LoginPageProps) {
  const [language, setLanguage, direction] = useLanguage();
  const tr = (key: string) => translate(key, language);
  const brand = resolveBrandIdentity();
  useEffect(() => startHeadingFit("login"), [language]);

  function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    onSubmit();
  }

  return (
    <div className="qvx-login-page-host">
      <ThemeToggle />
      <main className="qvx-login-page" aria-labelledby="system-login-title">
        <header className="qvx-login-topbar">
          <div className="qvx-login-brand">
            <strong>{brand.displayName}</strong>
            <span>{tr("login.title")}</span>
          </div>
        </header>
        <div className="qvx-login-layout">
          <LoginArtwork />
          <section className="qvx-login-card" dir={direction}>
            <div className="qvx-login-header">
              <h1 id="system-login-title">{tr("login.header")}</h1>
              <span className="qvx-login-identity-rule" aria-hidden="true" />
            </div>
            <form className="qvx-login-form" aria-busy={form.pending} onSubmit={submit}>
              <div className="qvx-login-field">
                <label htmlFor="login-username">{tr("login.usernameLabel")}</label>
                <input
                id="login-username"
                name="username"
                type="text"
                autoComplete="username"
                required
                autoFocus
                value={form.username}
                onChange={(event) => dispatch({ type: "username", value: event.target.value })}
                />
              </div>
              <div className="qvx-login-field">
                <label htmlFor="login-password">{tr("login.passwordLabel")}</label>
                <input
                id="login-password"
                name="password"
                type="password"
                autoComplete="current-password"
                required
                value={form.password}
                onChange={(event) => dispatch({ type: "password", value: event.target.value })}
                />
              </div>
              {form.error ? (
                <p className="load-error" role="alert">
                  {errorEntryText(form.error, language, tr)}
                </p>
              ) : null}
              <button type="submit" disabled={form.pending}>
                {form.pending ? tr("login.pending") : tr("login.submit")}
              </button>
            </form>
            <VersionBlock language={language} />
            <div className="qvx-login-language">
              <label htmlFor="login-language">{tr("lang.label")}</label>
              <select
                id="login-language"
                value={language}
                onChange={(event) => {
                  if (isSupportedLanguage(event.target.value)) setLanguage(event.target.value);
                }}
              >
                {LANGUAGE_OPTIONS.map((option) => (
                  <option key={option.code} value={option.code}>
                    {option.label}
                  </option>
                ))}
              </select>
              {LANGUAGE_HINT_SHOWN.has(language) ? <p>{tr("login.languageHint")}</p> : null}
            </div>
          </section>
        </div>
      </main>
    </div>
  );
}
