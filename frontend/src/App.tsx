import { useEffect, useState } from "react";
import { invoke } from "./shell/transport";

// Until the application frame exists the page only proves the road to the back end: it makes one granted call
// (without signing in, so the answer is the command's error object) and shows the raw answer.
export function App() {
  const [probe, setProbe] = useState("");
  useEffect(() => {
    let live = true;
    invoke("list_sensors", { sessionToken: "" }).then(
      (value) => live && setProbe(JSON.stringify({ ok: value })),
      (error: unknown) => live && setProbe(JSON.stringify({ error: error instanceof Error ? error.message : error })),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <main>
      <h1>QVX RF</h1>
      <pre data-probe="list_sensors">{probe}</pre>
    </main>
  );
}
