import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router-dom';
import { useBackendEvent } from '../lib/hooks';
import { menuAction, screenKeyTarget } from '../lib/menu';
import { openHelp } from '../product';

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
