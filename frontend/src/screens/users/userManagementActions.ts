// What the user management page does with the back end: each action checks the page's state, sends through the
// command wrappers, and reports the answer tagged with the generations current when it was sent.

import { showConfirmDialog } from "../../shell/commandClient";
import { deleteUser, listUsers, saveUser } from "../../shell/commands";
import {
  accessChanged,
  editorSubmission,
  resetPasswordProblem,
  type User,
  type UsersAction,
  type UsersState,
} from "./userManagementState";

export interface UserCommands {
  listUsers(sessionToken: string): Promise<User[]>;
  saveUser(sessionToken: string, input: Record<string, unknown>, capabilityOverrides?: Record<string, boolean>): Promise<User>;
  deleteUser(sessionToken: string, id: string): Promise<unknown>;
  confirm(message: string, confirmLabel: string, cancelLabel: string): Promise<boolean>;
}

export const SHELL_USER_COMMANDS: UserCommands = {
  listUsers: (token) => listUsers<User[]>(token),
  saveUser: (token, input, overrides) => saveUser<User>(token, input, overrides),
  deleteUser: (token, id) => deleteUser(token, id),
  confirm: showConfirmDialog,
};

export interface UserActionContext {
  commands: UserCommands;
  // The page's state as of the last dispatch (not the last drawing), so two quick clicks see each other.
  state: () => UsersState;
  dispatch: (action: UsersAction) => void;
  sessionToken: string;
  canEdit: boolean;
  onAccessChanged: (userId: string) => void;
  // The text of a key in the current language.
  text: (key: string) => string;
}

function busy(context: UserActionContext): boolean {
  const state = context.state();
  return state.busy || state.resetBusy;
}

export async function loadUsers(context: UserActionContext): Promise<void> {
  const generation = context.state().generation;
  context.dispatch({ type: "loadStarted", generation });
  try {
    const users = await context.commands.listUsers(context.sessionToken);
    context.dispatch({ type: "listAnswered", generation, users: Array.isArray(users) ? users : [] });
  } catch (failure: unknown) {
    context.dispatch({ type: "listFailed", generation, failure });
  }
}

function stillCurrent(context: UserActionContext, generation: number): boolean {
  return context.state().generation === generation;
}

export async function submitEditor(context: UserActionContext): Promise<void> {
  if (!context.canEdit || busy(context)) return;
  const before = context.state();
  const generation = before.generation;
  context.dispatch({ type: "submitStarted" });
  const submission = editorSubmission(before.form, before.formOverrides, before.users);
  if (submission.kind === "fieldError") {
    context.dispatch({ type: "fieldError", field: submission.field, key: submission.key });
    return;
  }
  let saved: User;
  try {
    saved = await context.commands.saveUser(context.sessionToken, submission.input, submission.capabilityOverrides);
  } catch (failure: unknown) {
    context.dispatch({ type: "changeFailed", generation, failure });
    return;
  }
  if (!stillCurrent(context, generation)) return;
  context.dispatch({ type: "saveAnswered", generation, user: saved, created: submission.input.id === null });
  if (accessChanged(submission.record, saved)) context.onAccessChanged(saved.id);
  await loadUsers(context);
}

export async function changeLevel(context: UserActionContext, user: User, permission: string): Promise<void> {
  if (!context.canEdit || busy(context)) return;
  const generation = context.state().generation;
  context.dispatch({ type: "changeStarted" });
  const confirmed = await askConfirmation(context, "users.confirmRoleChange", "btn.save");
  if (!confirmed || !stillCurrent(context, generation)) {
    context.dispatch({ type: "changeRefused", generation });
    return;
  }
  let saved: User;
  try {
    saved = await context.commands.saveUser(context.sessionToken, {
      id: user.id,
      username: user.username,
      display_name: user.display_name,
      password: null,
      permission,
    });
  } catch (failure: unknown) {
    context.dispatch({ type: "changeFailed", generation, failure });
    return;
  }
  if (!stillCurrent(context, generation)) return;
  context.dispatch({ type: "levelAnswered", generation, user: saved });
  if (saved.permission !== user.permission) context.onAccessChanged(user.id);
  await loadUsers(context);
}

export async function removeUser(context: UserActionContext, id: string): Promise<void> {
  if (!context.canEdit || busy(context)) return;
  const generation = context.state().generation;
  context.dispatch({ type: "changeStarted" });
  const confirmed = await askConfirmation(context, "users.confirmDelete", "users.delete");
  if (!confirmed || !stillCurrent(context, generation)) {
    context.dispatch({ type: "changeRefused", generation });
    return;
  }
  try {
    await context.commands.deleteUser(context.sessionToken, id);
  } catch (failure: unknown) {
    context.dispatch({ type: "changeFailed", generation, failure });
    return;
  }
  if (!stillCurrent(context, generation)) return;
  context.dispatch({ type: "deleteAnswered", generation });
  context.onAccessChanged(id);
  await loadUsers(context);
}

export async function submitPasswordReset(context: UserActionContext): Promise<void> {
  const state = context.state();
  const dialog = state.dialog;
  if (!context.canEdit || dialog === null || busy(context)) return;
  const problem = resetPasswordProblem(dialog.newPassword, dialog.confirmPassword);
  context.dispatch({ type: "resetChecked", error: problem });
  if (problem !== null) return;
  const { generation, dialogGeneration } = state;
  context.dispatch({ type: "resetStarted" });
  try {
    await context.commands.saveUser(context.sessionToken, {
      id: dialog.target.id,
      username: dialog.target.username,
      display_name: dialog.target.display_name,
      permission: dialog.target.permission,
      password: dialog.newPassword,
    });
  } catch (failure: unknown) {
    context.dispatch({ type: "resetFailed", generation, dialogGeneration, failure });
    return;
  }
  const now = context.state();
  if (now.generation !== generation || now.dialogGeneration !== dialogGeneration) return;
  context.dispatch({ type: "resetAnswered", generation, dialogGeneration });
  await loadUsers(context);
}

async function askConfirmation(context: UserActionContext, messageKey: string, confirmKey: string): Promise<boolean> {
  try {
    return await context.commands.confirm(context.text(messageKey), context.text(confirmKey), context.text("btn.cancel"));
  } catch {
    return false;
  }
}
