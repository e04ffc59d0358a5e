import { ToprailPageHeader } from "../../shell/controls/ToprailPageHeader";

// Stands in for a screen that its own subsystem has not delivered yet: it shows the page's title and nothing else.
export function PlaceholderPage({ title, screen }: { title: string; screen: string }) {
  return (
    <div className="qvx-page-placeholder" data-screen={screen}>
      <ToprailPageHeader title={title} />
    </div>
  );
}
