import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ProductInfo } from '../../product';
import { HELP_TABS, SHORTCUT_ROWS, viewTabFor, type HelpTabId } from './helpTabs';

const name = ProductInfo.name;

function P({ children }: { children: ReactNode }) {
  return <p className="mt-3 text-sm leading-relaxed text-text-secondary">{children}</p>;
}

function Step({ n, children }: { n: number; children: ReactNode }) {
  return (
    <div className="mt-4 flex items-start gap-3">
      <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full border-2 border-accent text-xs font-semibold text-text-primary">{n}</span>
      <p className="text-sm leading-relaxed text-text-secondary">{children}</p>
    </div>
  );
}

function TabContent({ tab }: { tab: HelpTabId }) {
  switch (tab) {
    case 'overview':
      return (
        <>
          <h2 className="text-xl font-semibold text-text-primary">What {name} does</h2>
          <P>{name} catalogs your photo libraries so you can browse everything offline — even when the originals live on external drives that aren't plugged in. It builds a fast, cached index of thumbnails and previews; your original files are never moved or modified.</P>
          <P>Browse your whole catalog on this computer, and sync it to your phone over your local network so it's with you anywhere. Nothing is stored in the cloud.</P>
        </>
      );
    case 'getting-started':
      return (
        <>
          <h2 className="text-xl font-semibold text-text-primary">Getting started</h2>
          <Step n={1}>Go to <b>Drives &amp; Folders</b> and add a folder to catalog. Point it at a folder on an internal or external drive.</Step>
          <Step n={2}>{name} indexes it in the background — caching a thumbnail and a preview for every photo. You can keep working while it runs.</Step>
          <Step n={3}>Open <b>Library</b> to browse everything you've cataloged. Unplug the drive and the photos are still there, from the cached previews.</Step>
        </>
      );
    case 'browsing':
      return (
        <>
          <h2 className="text-xl font-semibold text-text-primary">Browsing offline</h2>
          <P>The <b>Library</b> shows every cataloged photo from its cached preview, so drives can be unplugged. Pick a scope on the left — all cataloged photos, a single drive, or a folder.</P>
          <P>A green dot means the drive is connected — then you get full resolution, plus <b>Reveal in file manager</b> and <b>Copy Full-Res</b> when you open a photo. A gray dot means the drive is offline and you're seeing previews only.</P>
          <P>Removing something from the catalog only clears {name}'s cached copy — it never touches the files on your drives.</P>
        </>
      );
    case 'pairing':
      return (
        <>
          <h2 className="text-xl font-semibold text-text-primary">Your phone</h2>
          <P>The {name} phone app browses the same catalog over your local Wi-Fi — no cloud, no uploads. Pair it from <b>Drives &amp; Folders</b> and your phone pulls thumbnails (and previews on demand) straight from this computer.</P>
          <P>Both devices just need to be on the same network.</P>
        </>
      );
    case 'shortcuts':
      return (
        <>
          <h2 className="text-xl font-semibold text-text-primary">Keyboard shortcuts</h2>
          <div className="mt-4 overflow-hidden rounded-[12px] border border-border">
            {SHORTCUT_ROWS.map(([action, keys], i) => (
              <div key={action} className={`flex items-center justify-between px-4 py-2.5 text-sm ${i % 2 === 0 ? 'bg-chrome' : 'bg-surface'}`}>
                <span className="text-text-primary">{action}</span>
                <kbd className="rounded border border-border px-1.5 py-0.5 font-mono text-xs text-text-secondary">{keys}</kbd>
              </div>
            ))}
          </div>
        </>
      );
    case 'privacy':
      return (
        <>
          <h2 className="text-xl font-semibold text-text-primary">Privacy</h2>
          <P>{name} is local-first. Your photos never leave your machine — there is no cloud storage and no upload. The catalog and its cached previews live on this computer; syncing to your phone happens directly over your local network.</P>
          <P>Your original files are never modified. Cataloging and removing only affect {name}'s own index and cached previews.</P>
        </>
      );
  }
}

export function HelpView({ initialTab, onClose }: { initialTab?: string; onClose?: () => void }) {
  const [tab, setTab] = useState<HelpTabId>(viewTabFor(initialTab));
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    if (!onClose) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current?.();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div className="flex h-full">
      <aside className="flex w-56 shrink-0 flex-col border-r border-border bg-chrome p-4">
        <div className="text-sm font-semibold text-text-primary">{name} Help</div>
        <div className="mb-4 text-xs text-text-muted">{ProductInfo.tagline}</div>
        <nav className="flex flex-col gap-0.5" role="tablist">
          {HELP_TABS.map((t) => (
            <button key={t.id} type="button" role="tab" aria-selected={t.id === tab} onClick={() => setTab(t.id)}
              className={`rounded-md px-3 py-1.5 text-left text-sm ${t.id === tab ? 'bg-surface font-medium text-text-primary' : 'text-text-secondary hover:text-text-primary'}`}>
              {t.label}
            </button>
          ))}
        </nav>
        {onClose && (
          <button type="button" onClick={onClose} className="mt-auto rounded-md border border-border px-3 py-1.5 text-sm text-text-secondary hover:text-text-primary">
            Close
          </button>
        )}
      </aside>
      <div className="flex-1 overflow-y-auto">
        <div className="mx-auto max-w-[42rem] px-10 py-8">
          <TabContent tab={tab} />
        </div>
      </div>
    </div>
  );
}
