import { useState } from 'react';
import { ALL_SCOPE, scopeIdentity, type CatalogScope } from '../../lib/paging';
import { CatalogGrid } from './CatalogGrid';
import { CatalogNavigator } from './CatalogNavigator';
import { LibraryScopeBar } from './LibraryScopeBar';

export function LibraryPage() {
  const [scope, setScope] = useState<CatalogScope>(ALL_SCOPE);
  const [navigatorShown, setNavigatorShown] = useState(true);
  return (
    <div className="flex h-full">
      {navigatorShown && (
        <aside className="w-64 shrink-0 overflow-y-auto border-r border-white/10 bg-dark text-slate-200">
          <CatalogNavigator scope={scope} onScope={setScope} />
        </aside>
      )}
      <div className="flex min-w-0 flex-1 flex-col">
        <LibraryScopeBar scope={scope} navigatorShown={navigatorShown} onToggleNavigator={() => setNavigatorShown((v) => !v)} />
        <CatalogGrid key={scopeIdentity(scope)} scope={scope} />
      </div>
    </div>
  );
}
