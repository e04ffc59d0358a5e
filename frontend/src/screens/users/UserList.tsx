import { KeyRound, Pencil, Plus, Trash2, X } from "lucide-react";
import { translate, type LanguageCode } from "../../i18n";
import { formatNumber } from "../../shell/localeFormat";
import type { User, UsersState } from "./userManagementState";
import { editorCloseText, LEVELS, levelLabel } from "./userManagementTexts";

export interface UserListProps {
  language: LanguageCode;
  state: UsersState;
  canEdit: boolean;
  onToggleEditor: () => void;
  onEdit: (user: User) => void;
  onLevel: (user: User, permission: string) => void;
  onResetPassword: (user: User, opener: HTMLElement) => void;
  onDelete: (user: User) => void;
}

// The list of accounts; with the edit right each row also offers its editor, level, password reset and deletion.
export function UserList({
  language,
  state,
  canEdit,
  onToggleEditor,
  onEdit,
  onLevel,
  onResetPassword,
  onDelete,
}: UserListProps) {
  const text = (key: string) => translate(key, language);
  const anyBusy = state.busy || state.resetBusy;
  const showLoading = state.loading && !state.resetBusy;
  const editing = state.form.id !== null;
  return (
    <section className="users-list" aria-labelledby="users-list-heading">
      <div className="users-section-head">
        <h2 id="users-list-heading">{text("users.listHeading")}</h2>
        {canEdit ? (
          <button
            type="button"
            className="users-add-button"
            aria-expanded={state.editorOpen}
            disabled={anyBusy}
            onClick={onToggleEditor}
          >
            {state.editorOpen ? <X size={18} aria-hidden="true" /> : <Plus size={18} aria-hidden="true" />}
            <span>{state.editorOpen ? editorCloseText(editing, language) : text("users.addHeading")}</span>
          </button>
        ) : null}
      </div>
      <table className="users-table">
        <thead>
          <tr>
            <th scope="col">{text("users.username")}</th>
            <th scope="col">{text("users.role")}</th>
            <th scope="col">{text("users.actions")}</th>
          </tr>
        </thead>
        <tbody>
          {showLoading ? (
            <tr>
              <td colSpan={3}>{text("users.loading")}</td>
            </tr>
          ) : (
            state.users.map((user) => (
              <tr
                key={user.id}
                className={state.editorOpen && state.form.id === user.id ? "is-selected" : undefined}
                aria-current={state.editorOpen && state.form.id === user.id ? true : undefined}
              >
                <td>
                  {canEdit ? (
                    <button type="button" className="users-name-button" disabled={anyBusy} onClick={() => onEdit(user)}>
                      <Pencil size={16} aria-hidden="true" />
                      <span>{user.username}</span>
                    </button>
                  ) : (
                    user.username
                  )}
                </td>
                <td>
                  {canEdit ? (
                    <select
                      className="users-level-select"
                      aria-label={`${text("users.role")} ${user.username}`}
                      value={user.permission}
                      disabled={anyBusy}
                      onChange={(event) => onLevel(user, event.target.value)}
                    >
                      {(LEVELS as readonly string[]).includes(user.permission) ? null : (
                        <option value={user.permission}>{user.permission}</option>
                      )}
                      {LEVELS.map((level) => (
                        <option key={level} value={level}>
                          {levelLabel(level, language)}
                        </option>
                      ))}
                    </select>
                  ) : (
                    levelLabel(user.permission, language)
                  )}
                </td>
                <td className="users-actions">
                  {canEdit ? (
                    <>
                      <button
                        type="button"
                        className="users-icon-button"
                        aria-label={`${text("users.resetPassword")} ${user.username}`}
                        title={text("users.resetPassword")}
                        disabled={state.busy}
                        aria-disabled={state.resetBusy ? true : undefined}
                        onClick={(event) => {
                          if (!state.resetBusy) onResetPassword(user, event.currentTarget);
                        }}
                      >
                        <KeyRound size={16} aria-hidden="true" />
                      </button>
                      <button
                        type="button"
                        className="users-icon-button users-icon-button--danger"
                        aria-label={`${text("users.delete")} ${user.username}`}
                        title={text("users.delete")}
                        disabled={anyBusy}
                        onClick={() => onDelete(user)}
                      >
                        <Trash2 size={16} aria-hidden="true" />
                      </button>
                    </>
                  ) : null}
                </td>
              </tr>
            ))
          )}
        </tbody>
      </table>
      {state.loading ? null : (
        <p className="users-count">
          {`${text("users.listHeading")}: ${formatNumber(state.users.length, language)}`}
        </p>
      )}
    </section>
  );
}
