import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, ChevronDown, FlaskConical, ShieldCheck } from 'lucide-react';
import { invoke } from '../../shared/bridge';
import { log } from '../../shared/log';
import { usePopover } from '../../shared/popover';
import { useAccountStore } from '../stores/accounts';
import { buttonLabel, groupEntries, loadPackCatalogue, permissionNodes, visibleEntries, type PackCatalogue, type PackEntry } from './packPickerLogic';

/**
 * The window's catalogue and the packs the active account may see; permissions are asked
 * again on every permission change. `entries` is null until the catalogue arrived.
 */
export function useVisiblePacks(): { entries: PackEntry[] | null; catalogue: PackCatalogue | null } {
  const [catalogue, setCatalogue] = useState<PackCatalogue | null>(null);
  const [granted, setGranted] = useState<ReadonlySet<string>>(new Set());
  const revision = useAccountStore((s) => s.permissionRevision);
  const accountId = useAccountStore((s) => s.activeAccount?.id ?? null);
  useEffect(() => {
    let live = true;
    void loadPackCatalogue().then((c) => live && setCatalogue(c));
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (!catalogue) return;
    let live = true;
    invoke<string[]>('get_granted_permissions', { nodes: permissionNodes(catalogue) }).then(
      (nodes) => live && setGranted(new Set(Array.isArray(nodes) ? nodes : [])),
      (e) => {
        log.warn('Pack permissions not read:', e);
        if (live) setGranted(new Set());
      },
    );
    return () => {
      live = false;
    };
  }, [catalogue, revision, accountId]);
  const entries = useMemo(() => (catalogue ? visibleEntries(catalogue, granted) : null), [catalogue, granted]);
  return { entries, catalogue };
}

interface PickerProps {
  entries: PackEntry[] | null;
  selectedId: string | null;
  onChange(id: string | null): void;
  allowNone?: boolean;
  label?: string;
  size?: 'sm' | 'md';
  loading?: boolean;
  disabled?: boolean;
}

/** The curated-pack picker: "No pack selected", then the packs grouped by category. */
export function PackPicker({ entries, selectedId, onChange, allowNone = true, label, size = 'md', loading, disabled }: PickerProps) {
  const { t } = useTranslation();
  const { open, setOpen, ref } = usePopover();
  const [showMore, setShowMore] = useState(false);
  const list = useMemo(() => entries ?? [], [entries]);
  const { groups, hasHidden } = useMemo(() => groupEntries(list, selectedId, showMore), [list, selectedId, showMore]);
  const busy = (loading ?? entries === null) && list.length === 0;
  const choose = (id: string | null) => {
    setOpen(false);
    onChange(id);
  };
  return (
    <div className={`pack-picker pack-picker-${size}`} ref={ref} data-testid="pack-picker">
      {label && <span className="pack-picker-label">{label}</span>}
      <button className="btn pack-picker-btn" disabled={busy || disabled} onClick={() => setOpen(!open)} aria-haspopup="listbox" aria-expanded={open}>
        <span className="grow">{buttonLabel(list, selectedId) ?? t('packs.none')}</span>
        <ChevronDown size={14} />
      </button>
      {open && (
        <div className="pack-menu" role="listbox">
          {allowNone && (
            <button role="option" aria-selected={!selectedId} className="picker-item" onClick={() => choose(null)}>
              <span className="grow">{t('packs.none')}</span>
              {!selectedId && <Check size={14} />}
            </button>
          )}
          {groups.map((g) => (
            <div key={g.category} className="pack-group" data-category={g.category}>
              {g.category && <div className="dim small pack-group-head">{g.category}</div>}
              {g.entries.map((e) => (
                <button key={e.id} role="option" aria-selected={e.id === selectedId} className="picker-item" title={e.description} onClick={() => choose(e.id)}>
                  {e.hidden ? <FlaskConical size={14} aria-label="hidden" /> : <ShieldCheck size={14} />}
                  <span className="grow">{e.label}</span>
                  {e.id === selectedId && <Check size={14} />}
                </button>
              ))}
            </div>
          ))}
          {(hasHidden || showMore) && (
            <button className="picker-item dim small" onClick={() => setShowMore(!showMore)}>
              {showMore ? t('packs.show_less') : t('packs.show_more')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
