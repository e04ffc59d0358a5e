// The batch group management page: the group list and an editor that creates a group or renames the selected one.
// A saved group is handed to the recipe editor, which takes it as the recipe's group.

import { useEffect, useState, type FormEvent } from "react";
import { fillText, translate, useLanguage } from "../../i18n";
import { listBatchGroups, saveBatchGroup } from "../../shell/commands";

export interface BatchGroup {
  id: string;
  group_no: number;
  work_serial: string;
  name: string;
}

// The list with `group` in place of the entry of the same id (or added), ordered by group number.
export function withSavedGroup(list: readonly BatchGroup[], group: BatchGroup): BatchGroup[] {
  return [...list.filter((entry) => entry.id !== group.id), group].sort((a, b) => a.group_no - b.group_no);
}

// The first failing check of a group save as a text key, or null; both fields are trimmed first.
export function groupInputFailure(code: string, name: string): string | null {
  if (code.trim() === "") return "batchManagement.groupCodeRequired";
  if (name.trim() === "") return "batchManagement.groupNameRequired";
  return null;
}

export interface BatchGroupManagementPageProps {
  sessionToken: string;
  onGroupSaved: (group: BatchGroup) => void;
  onBack: () => void;
}

export function BatchGroupManagementPage({ sessionToken, onGroupSaved, onBack }: BatchGroupManagementPageProps) {
  const [language] = useLanguage();
  const tr = (key: string) => translate(key, language);
  const [groups, setGroups] = useState<BatchGroup[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [code, setCode] = useState("");
  const [name, setName] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState(false);

  const select = (group: BatchGroup | undefined) => {
    setSelectedId(group?.id ?? null);
    setCode(group?.work_serial ?? "");
    setName(group?.name ?? "");
  };

  useEffect(() => {
    let shown = true;
    listBatchGroups<BatchGroup[]>(sessionToken).then(
      (list) => {
        if (!shown) return;
        setGroups(list);
        select(list[0]);
      },
      () => {
        if (shown) setError("batchManagement.loadGroupsError");
      },
    );
    return () => {
      shown = false;
    };
  }, [sessionToken]);

  const selected = groups.find((group) => group.id === selectedId);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    const failure = groupInputFailure(code, name);
    setNotice(false);
    if (failure) {
      setError(failure);
      return;
    }
    setSaving(true);
    try {
      const group = await saveBatchGroup<BatchGroup>(sessionToken, { id: selectedId, work_serial: code.trim(), name: name.trim() });
      setGroups((list) => withSavedGroup(list, group));
      select(group);
      setError(null);
      setNotice(true);
      onGroupSaved(group);
    } catch {
      setError("batchManagement.saveGroupError");
    } finally {
      setSaving(false);
    }
  };

  const title = translate("batchManagement.pageTitle", language);
  return (
    <section className="batch-group-page" aria-label={title}>
      <header>
        <h2>{title}</h2>
        <button type="button" className="batch-group-back" onClick={onBack}>
          {tr("btn.back")}
        </button>
      </header>
      <form id="batch-group-form" onSubmit={save} noValidate>
        <h3>{translate("batchManagement.groupEditorHeading", language)}</h3>
        <p>{tr(selected ? "batchManagement.groupEditHelp" : "batchManagement.groupCreateHelp")}</p>
        <p className="batch-group-current">
          {selected
            ? `${translate("batchManagement.currentSelection", language)} ${String(selected.group_no).padStart(2, "0")} · ${selected.work_serial} · ${selected.name}`
            : `${tr("batchManagement.createMode")} ${translate("batchManagement.creatingNewGroup", language)}`}
        </p>
        <label>
          {tr("batchManagement.groupNumber")}
          <input readOnly value={selected ? String(selected.group_no) : ""} />
        </label>
        <label>
          {tr("batchManagement.groupCode")}
          <input id="batch-group-code" value={code} onChange={(e) => setCode(e.target.value)} />
        </label>
        <label>
          {tr("batchManagement.groupName")}
          <input id="batch-group-name" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <button type="submit" className="batch-group-save" disabled={saving}>
          {saving ? `${tr("btn.save")}...` : tr("batchManagement.saveGroup")}
        </button>
        <div aria-live="polite">
          {notice && <span className="form-success">{tr("batchManagement.groupSaved")}</span>}
          {error && (
            <span className="form-error" role="alert">
              {tr(error)}
            </span>
          )}
        </div>
      </form>
      <section className="batch-group-list" aria-label={tr("batchManagement.groupList")}>
        <h3>{tr("batchManagement.groupList")}</h3>
        <p>
          {fillText(tr("batchManagement.groupCount"), { n: String(groups.length) })}
        </p>
        <button type="button" className="batch-group-new" onClick={() => select(undefined)}>
          {tr("batchManagement.addGroup")}
        </button>
        <table>
          <thead>
            <tr>
              <th>{tr("batchManagement.groupNumber")}</th>
              <th>{tr("batchManagement.groupCode")}</th>
              <th>{tr("batchManagement.groupName")}</th>
              <th>{tr("users.actions")}</th>
            </tr>
          </thead>
          <tbody>
            {groups.length === 0 ? (
              <tr>
                <td colSpan={4}>{tr("records.noData")}</td>
              </tr>
            ) : (
              groups.map((group) => (
                <tr key={group.id}>
                  <td>{group.group_no}</td>
                  <td>{group.work_serial}</td>
                  <td>{group.name}</td>
                  <td>
                    <button type="button" onClick={() => select(group)}>
                      {tr("batchManagement.edit")}
                    </button>
                  </td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </section>
    </section>
  );
}
