import { NavLink, Outlet, useLocation } from 'react-router-dom';
import { LOGO_URL, openHelp } from '../product';

const NAV_ITEMS = [
  { to: '/library', label: 'Library' },
  { to: '/catalog', label: 'Drives & Folders' },
  { to: '/settings', label: 'Settings' },
];

export function isActivePath(current: string, target: string): boolean {
  const c = current.toLowerCase();
  const t = target.toLowerCase();
  return c === t || c.startsWith(t + '/');
}

const LINK = 'rounded-md px-3 py-1 text-sm transition-colors';
const ACTIVE = 'bg-white/10 font-medium text-white';
const INACTIVE = 'text-slate-400 hover:text-white';

export function AppLayout() {
  const { pathname } = useLocation();
  return (
    <div className="flex h-full flex-col bg-surface-2">
      <nav data-drag-region className="flex h-11 shrink-0 select-none items-center gap-1 border-b border-white/10 bg-dark pl-20 pr-3">
        <img src={LOGO_URL} alt="" width={24} height={24} draggable={false} className="mr-1.5 h-6 w-6" />
        <span className="mr-4 text-sm font-semibold tracking-tight">
          <span className="text-white">Quill</span>
          <span className="text-[#2dd4bf]">mar</span>
        </span>
        {NAV_ITEMS.map((item) => (
          <NavLink key={item.to} to={item.to} className={`${LINK} ${isActivePath(pathname, item.to) ? ACTIVE : INACTIVE}`}>
            {item.label}
          </NavLink>
        ))}
        <button type="button" className={`${LINK} ${INACTIVE}`} onClick={() => openHelp()}>Help</button>
      </nav>
      <main className="min-h-0 flex-1 overflow-hidden">
        <Outlet />
      </main>
    </div>
  );
}
