import { useCallback, useContext, useEffect, useMemo, useReducer, useRef } from "react";
import { translate, useLanguage } from "../../i18n";
import { CapabilityContext, hasCapability } from "../../shell/sessionCapabilities";
import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";
import {
  INITIAL_USERS_STATE,
  usersReducer,
  type User,
  type UsersAction,
  type UsersState,
} from "./userManagementState";
import {
  changeLevel,
  loadUsers,
  removeUser,
  SHELL_USER_COMMANDS,
  submitEditor,
  submitPasswordReset,
  type UserActionContext,
  type UserCommands,
} from "./userManagementActions";
import { pageErrorText } from "./userManagementTexts";
import { UsersBackButton } from "./UsersBackButton";
import { UserList } from "./UserList";
import { UserEditor } from "./UserEditor";
import { PasswordResetDialog } from "./PasswordResetDialog";
import "./userManagement.css";

export interface UserManagementPanelProps {
  currentPermission?: string;
  sessionToken: string;
  onBack?: () => void;
  onAccessChanged?: (userId: string) => void;
  // The back end as the page reaches it; the shell's command wrappers unless a test stands in.
  commands?: UserCommands;
}

// The local accounts: the list for those who may see it, and for those who may edit it the editor, level changes,
// password resets and deletion. Nothing is kept between visits.
export function UserManagementPanel({
  currentPermission,
  sessionToken,
  onBack,
  onAccessChanged,
  commands = SHELL_USER_COMMANDS,
}: UserManagementPanelProps) {
  const [language] = useLanguage();
  const capabilities = useContext(CapabilityContext);
  // Without any level given the page grants the least, never the most.
  const level = capabilities?.permission || currentPermission || "[C]";
  const overrides = capabilities?.overrides ?? {};
  const canView = hasCapability(level, "view_users", overrides);
  const canEdit = hasCapability(level, "edit_users", overrides);

  // The reducer also runs on a copy kept beside React's, so an action started right after another sees its effect.
  const [state, reactDispatch] = useReducer(usersReducer, INITIAL_USERS_STATE);
  const stateRef = useRef<UsersState>(INITIAL_USERS_STATE);
  const dispatch = useCallback((action: UsersAction) => {
    stateRef.current = usersReducer(stateRef.current, action);
    reactDispatch(action);
  }, []);

  const text = useCallback((key: string) => translate(key, language), [language]);
  const accessChangedRef = useRef(onAccessChanged);
  accessChangedRef.current = onAccessChanged;
  const context: UserActionContext = useMemo(
    () => ({
      commands,
      state: () => stateRef.current,
      dispatch,
      sessionToken,
      canEdit,
      onAccessChanged: (id: string) => accessChangedRef.current?.(id),
      text,
    }),
    [commands, dispatch, sessionToken, canEdit, text],
  );
  const contextRef = useRef(context);
  contextRef.current = context;
  const resetOpener = useRef<HTMLElement | null>(null);

  // A new visit, session or level starts the page afresh; leaving it drops every answer still on its way.
  useEffect(() => {
    dispatch({ type: "opened", canView });
    if (canView) void loadUsers(contextRef.current);
    return () => dispatch({ type: "closed" });
  }, [currentPermission, sessionToken, canView, dispatch]);

  const goBack = onBack ?? (() => window.history.back());
  const header = (
    <ToprailPageHeader title={text("users.title")} actions={<UsersBackButton language={language} onClick={goBack} />} />
  );

  if (!canView) {
    return (
      <div className="users-page user-management-page">
        {header}
        <div className="load-error" role="alert">
          {text("users.noViewPermission")}
        </div>
      </div>
    );
  }

  const anyBusy = state.busy || state.resetBusy;
  return (
    <div className="users-page user-management-page">
      {header}
      {state.error && state.dialog === null ? (
        <div className="load-error" role="alert">
          {pageErrorText(state.error, language)}
        </div>
      ) : null}
      {state.status ? (
        <div className="users-status" role="status">
          {text(state.status)}
        </div>
      ) : null}
      <div className={canEdit ? "users-layout users-layout--editing" : "users-layout"}>
        <UserList
          language={language}
          state={state}
          canEdit={canEdit}
          onToggleEditor={() => dispatch({ type: "editorToggled" })}
          onEdit={(user: User) => dispatch({ type: "editAccount", user })}
          onLevel={(user: User, permission: string) => void changeLevel(context, user, permission)}
          onResetPassword={(user: User, opener: HTMLElement) => {
            if (anyBusy) return;
            resetOpener.current = opener;
            dispatch({ type: "dialogOpened", user });
          }}
          onDelete={(user: User) => void removeUser(context, user.id)}
        />
        {canEdit ? (
          <UserEditor
            language={language}
            state={state}
            dispatch={dispatch}
            onSubmit={() => void submitEditor(context)}
            onDelete={(id: string) => void removeUser(context, id)}
          />
        ) : null}
      </div>
      {state.dialog ? (
        <PasswordResetDialog
          key={state.dialogGeneration}
          language={language}
          dialog={state.dialog}
          busy={state.resetBusy}
          error={state.error ? pageErrorText(state.error, language) : null}
          opener={resetOpener}
          dispatch={dispatch}
          onSubmit={() => void submitPasswordReset(context)}
        />
      ) : null}
    </div>
  );
}
