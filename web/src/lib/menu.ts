// What the application menu's ids and the screen keys do on the page.

/** What a menu item id does on the page; unknown ids do nothing. */
export function menuAction(id: unknown): { navigate?: string; help?: { tab?: string } } | null {
  switch (id) {
    case 'view_catalog':
      return { navigate: '/catalog' };
    case 'view_library':
      return { navigate: '/library' };
    case 'open_settings':
      return { navigate: '/settings' };
    case 'help_open':
      return { help: {} };
    case 'help_shortcuts':
      return { help: { tab: 'shortcuts' } };
    case 'help_diagnostics':
      return { navigate: '/diagnostics' };
    default:
      return null;
  }
}

/** The screen key of a key press: Ctrl/Meta + Alt (no Shift) + the digit row's 1 or 2. */
export function screenKeyTarget(e: { ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean; code: string }): string | null {
  if (!(e.ctrlKey || e.metaKey) || !e.altKey || e.shiftKey) return null;
  if (e.code === 'Digit1') return '/catalog';
  if (e.code === 'Digit2') return '/library';
  return null;
}
