import type { ReactNode } from 'react';

/** What a page or list shows in place of rows it has none of: a title and a hint. */
export function EmptyState({ title, hint }: { title: ReactNode; hint: ReactNode }) {
  return (
    <div className="empty-state">
      <h3>{title}</h3>
      <p className="dim">{hint}</p>
    </div>
  );
}
