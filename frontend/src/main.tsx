import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppShell } from "./App";
import { installCloseConfirmationSync } from "./shell/closePrompt";
import "./styles/index.css";

installCloseConfirmationSync();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppShell />
    </StrictMode>,
  );
}
