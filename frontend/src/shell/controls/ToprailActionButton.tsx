import type { ButtonHTMLAttributes } from "react";
import { ClipboardList, Settings } from "lucide-react";

export interface ToprailActionButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  action: "settings" | "records";
  label: string;
}

// An icon button for a page's top-rail actions group; it shows in the top rail because the group is placed there.
export function ToprailActionButton({ action, label, className, ...rest }: ToprailActionButtonProps) {
  const Icon = action === "settings" ? Settings : ClipboardList;
  return (
    <button
      type="button"
      {...rest}
      className={className ? `hmi-toprail-icon-button ${className}` : "hmi-toprail-icon-button"}
      data-toprail-action={action}
      aria-label={label}
      title={label}
    >
      <Icon size={20} aria-hidden="true" focusable="false" />
    </button>
  );
}
