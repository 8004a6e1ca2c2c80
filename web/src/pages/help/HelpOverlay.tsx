import { useState } from 'react';
import { useWindowEvent } from '../../lib/hooks';
import { HELP_OPEN_EVENT } from '../../product';
import { overlayTabFor } from './helpTabs';
import { HelpView } from './HelpView';

export function HelpOverlay() {
  const [tab, setTab] = useState<string | null>(null);
  useWindowEvent<CustomEvent>(HELP_OPEN_EVENT, (e) => {
    setTab((open) => open ?? overlayTabFor(e.detail));
  });
  if (tab === null) return null;
  return (
    <div role="dialog" aria-modal="true" aria-label="Help" className="fixed inset-0 z-[100] bg-surface">
      <HelpView initialTab={tab} onClose={() => setTab(null)} />
    </div>
  );
}
