import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The built files are embedded into the kestrane binary; relative asset paths keep them servable from the
// window's custom scheme and from the loopback bridge alike.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
