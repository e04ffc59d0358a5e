import { useState } from "react";
import { showConfirmDialog } from "../../shell/commandClient";
import { deleteMeasurementRecord } from "../../shell/commands";
import type { RecordRow } from "./recordVocabulary";
import { RECORD_KIND, recordKey } from "./recordsPageModel";
import type { TableSpec } from "./recordsPageView";

export interface RecordDeletion {
  // The key of the row whose deletion is running.
  deleting: string | undefined;
  // The text key of the last deletion's outcome.
  message: string | undefined;
  deleteRow: (table: TableSpec, row: RecordRow) => Promise<void>;
}

// A row's deletion after the operator confirms it: the answer goes to `onRecordDeleted`, then `onDeleted` asks for
// the rows again.
export function useRecordDeletion(
  sessionToken: string,
  tr: (key: string) => string,
  onRecordDeleted: ((pending: unknown) => void | Promise<void>) | undefined,
  onDeleted: () => void,
): RecordDeletion {
  const [deleting, setDeleting] = useState<string | undefined>();
  const [message, setMessage] = useState<string | undefined>();
  const deleteRow = async (table: TableSpec, row: RecordRow) => {
    const key = recordKey(table.list, row);
    setDeleting(key);
    setMessage(undefined);
    try {
      const confirmed = await showConfirmDialog(tr("records.confirmDeleteMessage"), tr("users.delete"), tr("btn.cancel"));
      if (!confirmed) return;
      const pending = await deleteMeasurementRecord(sessionToken, RECORD_KIND[table.list], String(row.id));
      await onRecordDeleted?.(pending);
      onDeleted();
      setMessage("records.deleteSuccessMessage");
    } catch (error) {
      console.error("record deletion failed", error);
      setMessage("records.deleteFailed");
    } finally {
      setDeleting(undefined);
    }
  };
  return { deleting, message, deleteRow };
}
