import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

// Pieces the profile page's tabs share: the failed-load view and the selection of rows with
// its Escape key.

export function LoadFailed({ error, onRetry }: { error: string; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="empty-state">
      <p className="err-text">{error}</p>
      <button className="btn btn-accent" onClick={onRetry}>
        {t('worlds.retry')}
      </button>
    </div>
  );
}

/** A set of selected keys; Escape clears it while anything is selected. */
export function useSelection() {
  const [selected, setSelected] = useState<Set<string>>(new Set());
  useEffect(() => {
    if (selected.size === 0) return;
    const key = (e: KeyboardEvent) => e.key === 'Escape' && setSelected(new Set());
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [selected.size]);
  const toggle = useCallback(
    (key: string) =>
      setSelected((s) => {
        const next = new Set(s);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      }),
    [],
  );
  /** Drops the selected keys that are no longer present. */
  const keepOnly = useCallback((present: (key: string) => boolean) => setSelected((s) => new Set([...s].filter(present))), []);
  return { selected, setSelected, toggle, keepOnly };
}

/**
 * Runs `remove` for each key one after another; a failure is handed to `onFailure` and skipped.
 * Answers how many were removed.
 */
export async function removeEach(keys: string[], remove: (key: string) => Promise<unknown>, onFailure: (key: string, e: unknown) => void): Promise<number> {
  let removed = 0;
  for (const key of keys) {
    try {
      await remove(key);
      removed += 1;
    } catch (e) {
      onFailure(key, e);
    }
  }
  return removed;
}

/** The bar over a list with selected rows: count, optional "All", clear and delete. */
export function BatchBar({ count, onAll, onClear, onDelete }: { count: number; onAll?: () => void; onClear: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  if (count === 0) return null;
  return (
    <div className="batch-bar row gap" data-testid="batch-bar">
      <span>{t('worlds.selected_count', { count })}</span>
      {onAll && (
        <button className="btn btn-ghost btn-sm" onClick={onAll}>
          {t('worlds.all')}
        </button>
      )}
      <button className="btn btn-ghost btn-sm" onClick={onClear}>
        {t('worlds.clear')}
      </button>
      <button className="btn btn-danger btn-sm" onClick={onDelete}>
        {t('worlds.delete')}
      </button>
    </div>
  );
}
