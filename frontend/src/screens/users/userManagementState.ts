// The user management page as a state machine. Every answer of a command carries the page generation (and the
// password dialog's generation) current when the command was sent; an answer whose generation has since grown is
// dropped whole, so a slow answer can never overwrite what a newer visit, session or dialog shows.

import {
  CAPABILITY_NAMES,
  hasCapability,
  type Capability,
  type CapabilityOverrides,
} from "../../shell/sessionCapabilities";

export interface User {
  id: string;
  username: string;
  display_name: string;
  permission: string;
  capability_overrides: Readonly<Record<string, boolean>>;
  created_at_utc: string;
  updated_at_utc: string;
}

export type OverrideMap = Readonly<Partial<Record<Capability, boolean>>>;

export interface FormAccount {
  id: string | null;
  username: string;
  display_name: string;
  password: string;
  permission: string;
}

export const EMPTY_FORM_ACCOUNT: FormAccount = {
  id: null,
  username: "",
  display_name: "",
  password: "",
  permission: "[C]",
};

// An error is a text key of the page, or the failure of a command, described at drawing time in the language then
// current.
export type PageError = { kind: "key"; key: string } | { kind: "failure"; failure: unknown };

export interface ResetDialog {
  target: User;
  newPassword: string;
  confirmPassword: string;
}

export interface UsersState {
  generation: number;
  dialogGeneration: number;
  users: readonly User[];
  loading: boolean;
  form: FormAccount;
  formOverrides: OverrideMap;
  fieldErrors: { username?: string; password?: string };
  editorOpen: boolean;
  status: string | null;
  error: PageError | null;
  busy: boolean;
  resetBusy: boolean;
  dialog: ResetDialog | null;
  // Grows each time the editor is opened on an account, so the view can bring its heading into sight.
  editorFocusRequest: number;
}

export const INITIAL_USERS_STATE: UsersState = {
  generation: 0,
  dialogGeneration: 0,
  users: [],
  loading: true,
  form: EMPTY_FORM_ACCOUNT,
  formOverrides: {},
  fieldErrors: {},
  editorOpen: false,
  status: null,
  error: null,
  busy: false,
  resetBusy: false,
  dialog: null,
  editorFocusRequest: 0,
};

export type UsersAction =
  | { type: "opened"; canView: boolean }
  | { type: "closed" }
  | { type: "loadStarted"; generation: number }
  | { type: "listAnswered"; generation: number; users: readonly User[] }
  | { type: "listFailed"; generation: number; failure: unknown }
  | { type: "editorToggled" }
  | { type: "editAccount"; user: User }
  | { type: "formField"; field: "username" | "password" | "permission"; value: string }
  | { type: "overrideChosen"; capability: Capability; value: boolean }
  | { type: "overridesReset" }
  | { type: "submitStarted" }
  | { type: "fieldError"; field: "username" | "password"; key: string }
  | { type: "saveAnswered"; generation: number; user: User; created: boolean }
  | { type: "changeStarted" }
  | { type: "changeRefused"; generation: number }
  | { type: "changeFailed"; generation: number; failure: unknown }
  | { type: "levelAnswered"; generation: number; user: User }
  | { type: "deleteAnswered"; generation: number }
  | { type: "dialogOpened"; user: User }
  | { type: "dialogClosed" }
  | { type: "dialogInput"; field: "newPassword" | "confirmPassword"; value: string }
  | { type: "resetChecked"; error: string | null }
  | { type: "resetStarted" }
  | { type: "resetAnswered"; generation: number; dialogGeneration: number }
  | { type: "resetFailed"; generation: number; dialogGeneration: number; failure: unknown };

function isBusy(state: UsersState): boolean {
  return state.busy || state.resetBusy;
}

function withEmptyForm(state: UsersState): UsersState {
  return { ...state, form: EMPTY_FORM_ACCOUNT, formOverrides: {}, fieldErrors: {} };
}

// The overrides of a listed or answered account, reduced to known capabilities with boolean values.
export function overridesOf(source: CapabilityOverrides | null | undefined): OverrideMap {
  const map: Partial<Record<Capability, boolean>> = {};
  if (source === null || typeof source !== "object") return map;
  for (const capability of CAPABILITY_NAMES) {
    const value = (source as Record<string, unknown>)[capability];
    if (Object.hasOwn(source, capability) && typeof value === "boolean") map[capability] = value;
  }
  return map;
}

// The map as the back end reads it: entries in capability order, so its JSON text is the stored form.
export function orderedOverrides(map: OverrideMap): Record<string, boolean> {
  const ordered: Record<string, boolean> = {};
  for (const capability of CAPABILITY_NAMES) {
    const value = map[capability];
    if (value !== undefined) ordered[capability] = value;
  }
  return ordered;
}

// True when any capability has an entry in one map and none, or another value, in the other.
export function overridesDiffer(a: OverrideMap, b: OverrideMap): boolean {
  return CAPABILITY_NAMES.some((capability) => a[capability] !== b[capability]);
}

// What the capability choice shows for the form's level and overrides.
export function effectiveCapability(level: string, overrides: OverrideMap, capability: Capability): boolean {
  return hasCapability(level, capability, overrides);
}

// Choosing the level's own default removes the entry; choosing the other value sets it.
export function chooseOverride(
  level: string,
  overrides: OverrideMap,
  capability: Capability,
  value: boolean,
): OverrideMap {
  const next: Partial<Record<Capability, boolean>> = { ...overrides };
  if (hasCapability(level, capability, {}) === value) delete next[capability];
  else next[capability] = value;
  return next;
}

function formOf(user: User): FormAccount {
  return {
    id: user.id,
    username: user.username,
    display_name: user.display_name,
    password: "",
    permission: user.permission,
  };
}

export function usersReducer(state: UsersState, action: UsersAction): UsersState {
  switch (action.type) {
    case "opened":
      return {
        ...INITIAL_USERS_STATE,
        generation: state.generation + 1,
        dialogGeneration: state.dialogGeneration,
        loading: action.canView,
        editorFocusRequest: state.editorFocusRequest,
      };
    case "closed":
      return { ...state, generation: state.generation + 1 };
    case "loadStarted":
      return action.generation === state.generation ? { ...state, loading: true } : state;
    case "listAnswered":
      if (action.generation !== state.generation) return state;
      return { ...state, users: action.users, loading: false };
    case "listFailed":
      if (action.generation !== state.generation) return state;
      return { ...state, users: [], loading: false, error: { kind: "failure", failure: action.failure } };
    case "editorToggled":
      if (isBusy(state)) return state;
      if (state.editorOpen) return { ...withEmptyForm(state), editorOpen: false };
      return { ...state, editorOpen: true };
    case "editAccount":
      if (isBusy(state)) return state;
      return {
        ...state,
        form: formOf(action.user),
        formOverrides: overridesOf(action.user.capability_overrides),
        fieldErrors: {},
        editorOpen: true,
        editorFocusRequest: state.editorFocusRequest + 1,
      };
    case "formField": {
      if (isBusy(state)) return state;
      const form = { ...state.form, [action.field]: action.value };
      if (action.field === "permission") {
        const changed = action.value !== state.form.permission;
        return { ...state, form, formOverrides: changed ? {} : state.formOverrides };
      }
      return { ...state, form, fieldErrors: { ...state.fieldErrors, [action.field]: undefined } };
    }
    case "overrideChosen":
      if (isBusy(state)) return state;
      return {
        ...state,
        formOverrides: chooseOverride(state.form.permission, state.formOverrides, action.capability, action.value),
      };
    case "overridesReset":
      if (isBusy(state)) return state;
      return { ...state, formOverrides: {} };
    case "submitStarted":
      return { ...state, busy: true, error: null, status: null, fieldErrors: {} };
    case "fieldError":
      return { ...state, busy: false, fieldErrors: { ...state.fieldErrors, [action.field]: action.key } };
    case "saveAnswered":
      if (action.generation !== state.generation) return state;
      return {
        ...state,
        busy: false,
        form: formOf(action.user),
        formOverrides: overridesOf(action.user.capability_overrides),
        fieldErrors: {},
        status: action.created ? "users.created" : "users.saved",
      };
    case "changeStarted":
      return { ...state, busy: true, error: null, status: null };
    case "changeRefused":
      return action.generation === state.generation ? { ...state, busy: false } : state;
    case "changeFailed":
      if (action.generation !== state.generation) return state;
      return { ...state, busy: false, error: { kind: "failure", failure: action.failure } };
    case "levelAnswered": {
      if (action.generation !== state.generation) return state;
      const next: UsersState = { ...state, busy: false, status: "users.roleUpdated" };
      if (state.form.id !== null && state.form.id === action.user.id) {
        return { ...next, form: formOf(action.user), formOverrides: overridesOf(action.user.capability_overrides) };
      }
      return next;
    }
    case "deleteAnswered":
      if (action.generation !== state.generation) return state;
      return { ...withEmptyForm(state), busy: false, status: "users.deleted" };
    case "dialogOpened":
      if (isBusy(state)) return state;
      return {
        ...state,
        dialogGeneration: state.dialogGeneration + 1,
        error: null,
        dialog: { target: action.user, newPassword: "", confirmPassword: "" },
      };
    case "dialogClosed":
      if (state.resetBusy || state.dialog === null) return state;
      return { ...state, dialogGeneration: state.dialogGeneration + 1, dialog: null, error: null };
    case "dialogInput":
      if (state.dialog === null || state.resetBusy) return state;
      return { ...state, dialog: { ...state.dialog, [action.field]: action.value } };
    case "resetChecked":
      return { ...state, status: null, error: action.error === null ? null : { kind: "key", key: action.error } };
    case "resetStarted":
      return { ...state, resetBusy: true };
    case "resetAnswered":
      if (action.generation !== state.generation || action.dialogGeneration !== state.dialogGeneration) return state;
      return {
        ...state,
        resetBusy: false,
        dialog: null,
        dialogGeneration: state.dialogGeneration + 1,
        status: "users.passwordReset",
      };
    case "resetFailed":
      if (action.generation !== state.generation || action.dialogGeneration !== state.dialogGeneration) return state;
      return { ...state, resetBusy: false, error: { kind: "failure", failure: action.failure } };
  }
}

// The check of the password dialog before anything is sent: a text key, or null when the entries may be sent.
export function resetPasswordProblem(newPassword: string, confirmPassword: string): string | null {
  if (newPassword.trim() === "" || confirmPassword.trim() === "") return "password.allRequired";
  if (newPassword !== confirmPassword) return "password.mismatch";
  return null;
}

export type SaveUserInput = {
  id: string | null;
  username: string;
  display_name: string;
  password: string | null;
  permission: string;
};

// The editor's submission: a field error to show, or what `save_user` gets. The overrides go along only when they
// differ from the listed account's, so an untouched editor lets the back end keep them, or drop them on a change of
// level.
export function editorSubmission(
  form: FormAccount,
  formOverrides: OverrideMap,
  users: readonly User[],
):
  | { kind: "fieldError"; field: "username" | "password"; key: string }
  | { kind: "send"; input: SaveUserInput; capabilityOverrides?: Record<string, boolean>; record?: User } {
  const username = form.username.trim();
  if (username === "") return { kind: "fieldError", field: "username", key: "users.usernameRequired" };
  if (form.id === null && form.password.trim() === "") {
    return { kind: "fieldError", field: "password", key: "users.passwordRequired" };
  }
  const input: SaveUserInput = {
    id: form.id,
    username,
    display_name: form.display_name.trim() || username,
    password: form.password.trim() === "" ? null : form.password,
    permission: form.permission,
  };
  const record = form.id === null ? undefined : users.find((user) => user.id === form.id);
  const stored = overridesOf(record?.capability_overrides);
  if (overridesDiffer(formOverrides, stored)) {
    return { kind: "send", input, capabilityOverrides: orderedOverrides(formOverrides), record };
  }
  return { kind: "send", input, record };
}

// Whether a save answered `saved` for the listed `record` changed what the account may do.
export function accessChanged(record: User | undefined, saved: User): boolean {
  if (!record) return false;
  return (
    record.permission !== saved.permission ||
    overridesDiffer(overridesOf(record.capability_overrides), overridesOf(saved.capability_overrides))
  );
}
