import { useCallback, useReducer, useRef, useState } from "react";
import { detectLanguage, useLanguage } from "./i18n";
import { loginUser, logoutUser } from "./shell/commands";
import { playAlarm } from "./shell/alarm";
import {
  EMPTY_SIGN_IN_FORM,
  isLoginResponse,
  signInErrorEntry,
  signInFormReducer,
  type LoginResponse,
} from "./shell/session";
import { permissionEditorLabels } from "./shell/sessionLabels";
import { stopWorkFaultActive } from "./shell/toolFaults";
import { useRfReconnection, useToolFaultIndicator } from "./shell/useShellEvents";
import { LoginPage } from "./screens/login/LoginPage";
import { AppFrame } from "./screens/frame/AppFrame";
import { frameReducer, initialFrameState } from "./screens/frame/frameState";

// The root component: the sign-in page while nobody is signed in, the frame while a session exists. The session
// lives only here, so a reload begins signed out.
export function AppShell() {
  useLanguage();
  const [session, setSession] = useState<LoginResponse | null>(null);
  const [form, formDispatch] = useReducer(signInFormReducer, EMPTY_SIGN_IN_FORM);
  const [frame, frameDispatch] = useReducer(frameReducer, undefined, () =>
    initialFrameState(typeof window === "undefined" ? 1280 : window.innerWidth),
  );
  const formRef = useRef(form);
  formRef.current = form;
  const sessionRef = useRef(session);
  sessionRef.current = session;
  const { active: activeFaults, endSession: endFaultAlerts } = useToolFaultIndicator(
    session?.session_token ?? null,
    session !== null,
  );
  const activeFaultsRef = useRef(activeFaults);
  activeFaultsRef.current = activeFaults;
  useRfReconnection(session?.session_token ?? null);

  const signIn = useCallback(() => {
    const { username, password, pending } = formRef.current;
    if (pending) return;
    formDispatch({ type: "submitted" });
    loginUser<unknown>(username, password).then(
      (answer) => {
        if (!isLoginResponse(answer)) {
          formDispatch({ type: "failed", error: signInErrorEntry(undefined, detectLanguage()) });
          return;
        }
        playAlarm("NOTICE");
        setSession(answer);
        formDispatch({ type: "signedIn" });
      },
      (failure: unknown) => formDispatch({ type: "failed", error: signInErrorEntry(failure, detectLanguage()) }),
    );
  }, []);

  // Ends the session whether or not the back end confirmed it, then passes a failure on to the caller.
  const signOut = useCallback(async () => {
    const current = sessionRef.current;
    if (!current) return;
    let failure: unknown;
    let failed = false;
    // Before the token ends: a tower still lit by a fault alert goes dark with this session.
    await endFaultAlerts();
    try {
      await logoutUser(current.session_token);
    } catch (error: unknown) {
      failed = true;
      failure = error;
    }
    // A stop-work fault still active holds the work screen back after the next sign-in.
    frameDispatch({ type: "signedOut", hold: stopWorkFaultActive(activeFaultsRef.current) });
    setSession(null);
    formDispatch({ type: "signedOut" });
    if (failed) throw failure;
  }, [endFaultAlerts]);

  // User management reports a user whose access it changed; for the signed-in user that means signing in again.
  const accessChanged = useCallback(
    (userId: string) => {
      if (sessionRef.current?.user_id !== userId) return;
      void signOut()
        .catch(() => undefined)
        .then(() =>
          formDispatch({
            type: "error",
            error: { kind: "message", text: permissionEditorLabels(detectLanguage()).reauth },
          }),
        );
    },
    [signOut],
  );

  // The work blocker's way out for a user who may not open the settings.
  const signOutFromBlocker = useCallback(() => {
    void signOut().catch(() =>
      formDispatch({ type: "error", error: { kind: "key", key: "login.serviceUnavailable" } }),
    );
  }, [signOut]);

  if (!session) return <LoginPage form={form} dispatch={formDispatch} onSubmit={signIn} />;
  return (
    <AppFrame
      session={session}
      frame={frame}
      dispatch={frameDispatch}
      onSignOut={signOut}
      onAccessChanged={accessChanged}
      activeFaults={activeFaults}
      onBlockerSignOut={signOutFromBlocker}
    />
  );
}

