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
    rolldownOptions: {
      output: {
        // Each language's text table is a chunk of its own: together they outweigh the rest of the first screen's
        // code, and one file for all of them would be one large download that nothing can start to use early.
        codeSplitting: {
          groups: [
            {
              test: /[\\/]i18n[\\/]tables[\\/][^\\/]+\.json$/,
              name: (id: string) => `texts-${/([^\\/]+)\.json$/.exec(id)?.[1] ?? "other"}`,
            },
          ],
        },
      },
    },
  },
});
