import { useEffect, useState } from "react";

// The actions group of the page shown in the top rail, followed as pages come and go. Without a top rail (the
// sign-in page) there is never a target; before the first look-up there is none either.
export function useToprailActionsTarget(): HTMLElement | null {
  const [target, setTarget] = useState<HTMLElement | null>(null);
  useEffect(() => {
    const toprail = document.querySelector<HTMLElement>(".qvx-toprail");
    if (!toprail) return undefined;
    const read = () => setTarget(toprail.querySelector<HTMLElement>(".qvx-toprail-actions"));
    read();
    const observer = new MutationObserver(read);
    observer.observe(toprail, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, []);
  return target;
}

// The top rail element itself, when the frame shows one.
export function findToprail(): HTMLElement | null {
  return typeof document === "undefined" ? null : document.querySelector<HTMLElement>(".qvx-toprail");
}
