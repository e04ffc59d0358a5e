import type { RailIconName } from "./pages";

// Single-colour glyphs of the rail, filled with the text colour (even-odd fills cut the inner shapes out).
const GLYPHS: Readonly<Record<RailIconName | "logout", string>> = {
  // A spanner: an open jaw at the top left, the handle running to the bottom right.
  wrench:
    "M14.7 3.2a5.5 5.5 0 0 0-5.3 7.1L2.6 17.1a2 2 0 0 0 0 2.8l1.5 1.5a2 2 0 0 0 2.8 0l6.8-6.8a5.5 5.5 0 0 0 7.1-5.3l-.1-1.2-3.2 3.2-3-.7-.7-3 3.2-3-1.3-.2z",
  // A drawing compass: a hinge at the top and two legs spread apart.
  angle:
    "M12 2a2.5 2.5 0 0 1 1 4.8l6.6 13.6-1.8.9-2.6-5.3a7 7 0 0 1-6.4 0l-2.6 5.3-1.8-.9L11 6.8A2.5 2.5 0 0 1 12 2zm-2.3 12.2a5 5 0 0 0 4.6 0L12 9.5z",
  // A speedometer dial with its needle.
  speed:
    "M12 4a10 10 0 0 0-8.7 15h17.4A10 10 0 0 0 12 4zm0 2a8 8 0 0 1 7.5 11h-15A8 8 0 0 1 12 6zm4.6 3.2-5.3 4.1a1.6 1.6 0 1 0 2.2 2.2z",
  // A power tool: a body with a chuck to the right and a grip below.
  driver:
    "M3 6h11a2 2 0 0 1 2 2v1h3v-1h2v6h-2v-1h-3v1a2 2 0 0 1-2 2h-2l1 5H7l-1-5H3a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1z",
  // Stacked sheets.
  layers: "M12 2 2 7l10 5 10-5zm-7.8 9.1L2 12.2l10 5 10-5-2.2-1.1-7.8 3.9zm0 5L2 17.2l10 5 10-5-2.2-1.1-7.8 3.9z",
  // A cog.
  settings:
    "M10.3 2h3.4l.5 2.6 1.6.7 2.2-1.5 2.4 2.4-1.5 2.2.7 1.6 2.6.5v3.4l-2.6.5-.7 1.6 1.5 2.2-2.4 2.4-2.2-1.5-1.6.7-.5 2.6h-3.4l-.5-2.6-1.6-.7-2.2 1.5-2.4-2.4 1.5-2.2-.7-1.6L2 13.7v-3.4l2.6-.5.7-1.6-1.5-2.2 2.4-2.4 2.2 1.5 1.6-.7zM12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7z",
  // A line chart with a magnifying glass.
  stats:
    "M2 3h2v16h16v2H2zm4 11 4-5 3 3 5-6 1.5 1.3-6.4 7.6-3-3-2.5 3.1zm11 1.5a3 3 0 1 1-1.2 5.8l-1.5 1.5-1.1-1.1 1.5-1.5A3 3 0 0 1 17 15.5zm0 1.5a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3z",
  // A person with a small cog.
  user:
    "M9 3a4 4 0 1 1 0 8 4 4 0 0 1 0-8zM2 20c0-3.9 3.1-7 7-7 1.3 0 2.5.3 3.5.9A6 6 0 0 0 12.2 20zm15.2-6h1.6l.3 1.2.8.4 1.1-.6 1.1 1.1-.6 1.1.4.8 1.1.3v1.6l-1.1.3-.4.8.6 1.1-1.1 1.1-1.1-.6-.8.4-.3 1.1h-1.6l-.3-1.1-.8-.4-1.1.6-1.1-1.1.6-1.1-.4-.8-1.1-.3v-1.6l1.1-.3.4-.8-.6-1.1 1.1-1.1 1.1.6.8-.4zm.8 2.8a1.2 1.2 0 1 0 0 2.4 1.2 1.2 0 0 0 0-2.4z",
  // An arrow leaving a door frame.
  logout: "M4 3h9v2H6v14h7v2H4zm12.6 4.4L21.2 12l-4.6 4.6-1.4-1.4 2.2-2.2H9v-2h8.4l-2.2-2.2z",
};

export function RailIcon({ name }: { name: RailIconName | "logout" }) {
  return (
    <svg className="qvx-nav-icon" viewBox="0 0 24 24" width={20} height={20} aria-hidden="true" focusable="false">
      <path d={GLYPHS[name]} fillRule="evenodd" />
    </svg>
  );
}
