import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router-dom';
import { useBackendEvent } from '../lib/hooks';
import { openHelp } from '../product';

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

function isTextTarget(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  return t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable;
}

export function MenuBridge() {
  const navigate = useNavigate();
  const nav = useRef(navigate);
  nav.current = navigate;

  useBackendEvent<string>('menu-event', (e) => {
    const action = menuAction(e.payload);
    if (!action) return;
    if (action.navigate) nav.current(action.navigate);
    if (action.help) openHelp(action.help.tab);
  });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = screenKeyTarget(e);
      if (target) {
        e.preventDefault();
        nav.current(target);
      }
    };
    const guard = (e: KeyboardEvent) => {
      if ((e.key === 'Backspace' || e.key === 'Delete') && !isTextTarget(e.target)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('keydown', guard, true);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keydown', guard, true);
    };
  }, []);
  return null;
}
