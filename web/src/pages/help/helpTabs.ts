export const HELP_TABS = [
  { id: 'overview', label: 'Overview' },
  { id: 'getting-started', label: 'Getting started' },
  { id: 'browsing', label: 'Browsing offline' },
  { id: 'pairing', label: 'Your phone' },
  { id: 'shortcuts', label: 'Keyboard shortcuts' },
  { id: 'privacy', label: 'Privacy' },
] as const;

export type HelpTabId = (typeof HELP_TABS)[number]['id'];

export function isHelpTab(id: unknown): id is HelpTabId {
  return HELP_TABS.some((t) => t.id === id);
}

/** The tab a `vantal:help-open` detail opens the overlay on. */
export function overlayTabFor(detail: unknown): string {
  return typeof detail === 'string' && detail !== '' ? detail : 'getting-started';
}

/** The tab HelpView starts on. */
export function viewTabFor(initial: unknown): HelpTabId {
  return isHelpTab(initial) ? initial : 'overview';
}

export const SHORTCUT_ROWS: [string, string][] = [
  ['Drives & Folders', 'Ctrl+Alt+1'],
  ['Library', 'Ctrl+Alt+2'],
  ['Settings', 'Ctrl+,'],
  ['Help', 'Ctrl+/'],
  ['Quit', 'Ctrl+Q'],
];
