import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { CapabilityContext } from "../../shell/sessionCapabilities";
import { UserManagementPanel } from "./UserManagementPanel";
import { UserList } from "./UserList";
import { UserEditor } from "./UserEditor";
import { INITIAL_USERS_STATE, usersReducer, type User, type UsersState } from "./userManagementState";

// Without a window the language is English; effects (loading, portals) do not run in a static drawing.
const noop = () => {};

function panel(permission: string, overrides: Record<string, boolean> = {}): string {
  return renderToStaticMarkup(
    <CapabilityContext.Provider value={{ permission, overrides }}>
      <UserManagementPanel sessionToken="t" currentPermission={permission} />
    </CapabilityContext.Provider>,
  );
}

const users: User[] = ["anna", "bert"].map((name, index) => ({
  id: `id-${name}`,
  username: name,
  display_name: name,
  permission: index === 0 ? "[A]" : "[B]",
  capability_overrides: {},
  created_at_utc: "",
  updated_at_utc: "",
}));

function listed(): UsersState {
  const opened = usersReducer(INITIAL_USERS_STATE, { type: "opened", canView: true });
  return usersReducer(opened, { type: "listAnswered", generation: opened.generation, users });
}

describe("the page by the signed-in user's rights", () => {
  it("without any level given falls back to the least right", () => {
    const html = renderToStaticMarkup(<UserManagementPanel sessionToken="t" />);
    expect(html).toContain('role="alert">The current user does not have permission to view user management.<');
  });

  it("without view_users shows only the refusal", () => {
    const html = panel("[C]");
    expect(html).toContain('role="alert">The current user does not have permission to view user management.<');
    expect(html).not.toContain("<table");
  });

  it("with view_users only is read-only; with edit_users it has the add button and the editor", () => {
    const readOnly = panel("[B]");
    expect(readOnly).toContain("<table");
    expect(readOnly).not.toContain("users-add-button");
    expect(readOnly).not.toContain("users-editor");
    const editing = panel("[B]", { edit_users: true });
    expect(editing).toContain("users-add-button");
    expect(editing).toContain("users-editor");
    expect(panel("[A]", { view_users: false })).toContain("does not have permission");
  });
});

describe("the list", () => {
  it("read-only: plain names and level labels, no actions; the count below", () => {
    const html = renderToStaticMarkup(
      <UserList language="en" state={listed()} canEdit={false} onToggleEditor={noop} onEdit={noop} onLevel={noop}
        onResetPassword={noop} onDelete={noop} />,
    );
    expect(html).toContain("<td>anna</td><td>Admin</td><td class=\"users-actions\"></td>");
    expect(html).toContain("<td>bert</td><td>Supervisor</td>");
    expect(html).not.toContain("<button");
    expect(html).toContain('<p class="users-count">User List: 2</p>');
  });

  it("editable: named row actions, the level selection and the selected row of the open editor", () => {
    const state = usersReducer(listed(), { type: "editAccount", user: users[1] });
    const html = renderToStaticMarkup(
      <UserList language="en" state={state} canEdit onToggleEditor={noop} onEdit={noop} onLevel={noop}
        onResetPassword={noop} onDelete={noop} />,
    );
    expect(html).toContain('aria-label="Reset Password bert"');
    expect(html).toContain('aria-label="Delete anna"');
    expect(html).toMatch(/<tr class="is-selected" aria-current="true"><td><button[^>]*><svg[^]*?<span>bert<\/span>/);
    expect(html).not.toContain("aria-selected");
    expect([...html.matchAll(/<option value="([^"]+)"( selected="")?>([^<]+)</g)].slice(0, 3).map((m) => m.slice(1)))
      .toEqual([["[A]", ' selected=""', "Admin"], ["[B]", undefined, "Supervisor"], ["[C]", undefined, "User"]]);
    expect(html).toContain("<span>Cancel</span>");
  });

  it("shows one loading row while the list loads", () => {
    const html = renderToStaticMarkup(
      <UserList language="en" state={INITIAL_USERS_STATE} canEdit onToggleEditor={noop} onEdit={noop}
        onLevel={noop} onResetPassword={noop} onDelete={noop} />,
    );
    expect(html).toContain('<tbody><tr><td colSpan="3">Loading users...</td></tr></tbody>');
    expect(html).not.toContain("users-count");
  });
});

describe("the editor", () => {
  it("shows the field errors, the levels [C] [B] [A] and fourteen allow/deny choices with the level's defaults", () => {
    let state = usersReducer(INITIAL_USERS_STATE, { type: "editorToggled" });
    state = usersReducer(state, { type: "fieldError", field: "username", key: "users.usernameRequired" });
    state = usersReducer(state, { type: "fieldError", field: "password", key: "users.passwordRequired" });
    const html = renderToStaticMarkup(
      <UserEditor language="en" state={state} dispatch={noop} onSubmit={noop} onDelete={noop} />,
    );
    expect(html).toContain("Add User</h2>");
    // Each error is the description of its own field.
    for (const [field, text] of [["username", "Username is required"], ["password", "Password is required"]]) {
      const id = `users-editor-${field}-error`;
      expect(html).toContain(`<span id="${id}" class="users-field-error">${text}</span>`);
      expect(html).toMatch(new RegExp(`<input id="users-editor-${field}"[^>]*aria-describedby="${id}"`));
    }
    const levels = [...html.matchAll(/<option value="(\[.\])"/g)].map((m) => m[1]);
    expect(levels).toEqual(["[C]", "[B]", "[A]"]);
    const choices = [...html.matchAll(/<legend class="field-label">([^<]+)<\/legend>[^]*?is-selected"[^>]*><input[^>]*\/><span>(Allow|Deny)/g)];
    expect(choices).toHaveLength(14);
    expect(choices[0].slice(1)).toEqual(["Run · Work", "Allow"]);
    expect(choices[6].slice(1)).toEqual(["Edit · User Management", "Deny"]);
    expect(html).toContain(">Add</button>");
    expect(html).not.toContain("users-danger-button");
  });

  it("of a listed account is headed by its name and offers save and delete; closed it shows the placeholder", () => {
    const state = usersReducer(listed(), { type: "editAccount", user: users[1] });
    const html = renderToStaticMarkup(
      <UserEditor language="en" state={state} dispatch={noop} onSubmit={noop} onDelete={noop} />,
    );
    expect(html).toContain(">Edit bert</h2>");
    expect(html).toContain(">Save Settings</button>");
    expect(html).toContain(">Delete</button>");
    const closed = renderToStaticMarkup(
      <UserEditor language="en" state={listed()} dispatch={noop} onSubmit={noop} onDelete={noop} />,
    );
    expect(closed).toContain("<span>Username</span><span>—</span>");
  });
});
