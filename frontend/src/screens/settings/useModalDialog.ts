// A choice dialog's behaviour, on the shared in-page dialog (shell/inPageDialog.ts): while it is open everything
// else in the document is inert and the page does not scroll, its first enabled button holds the focus and Tab
// cycles between its buttons only; Escape closes it. Closing puts back the earlier inert states and scrolling and
// returns the focus to the opener, or to the fallback element when the opener has gone.

import type { RefObject } from "react";
import { dialogControls, useInPageDialog } from "../../shell/inPageDialog";

export function useModalDialog(
  open: boolean,
  dialog: RefObject<HTMLElement | null>,
  onClose: () => void,
  returnFocus: () => HTMLElement | null,
): void {
  useInPageDialog(open, dialog, {
    onClose,
    returnFocus,
    cycle: "buttons",
    initialFocus: (root) => dialogControls(root, "buttons")[0] ?? null,
  });
}
