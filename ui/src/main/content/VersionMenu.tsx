import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../../shared/bridge';
import { usePopover } from '../../shared/popover';
import { newestFirst, type UnifiedVersion } from './installLogic';

/** The versions of one project for one game version (and loader, for mods). */
interface VersionQuery {
  /** The platform's name as the version command takes it ("Modrinth", "CurseForge"). */
  source: string;
  projectId: string;
  gameVersion: string;
  loader: string | null;
}

interface VersionMenuProps {
  label: ReactNode;
  labelClass?: string;
  /** What to list; null when the item is linked to no project. */
  query: VersionQuery | null;
  /** Lists asked before, under `key`: an opening finds its list there at once, and a new list is kept there. */
  cache?: { lists: Map<string, UnifiedVersion[]>; key: string };
  /** The menu's first lines, above the versions. */
  head(close: () => void): ReactNode;
  /** What follows a version's number on its line. */
  mark(v: UnifiedVersion): ReactNode;
  disabled?(v: UnifiedVersion): boolean;
  onPick(v: UnifiedVersion): void;
}

/** A link-like button that opens the versions of a project, newest first, asked when it opens. */
export function VersionMenu({ label, labelClass, query, cache, head, mark, disabled, onPick }: VersionMenuProps) {
  const { t } = useTranslation();
  const pop = usePopover();
  const [versions, setVersions] = useState<UnifiedVersion[] | null | 'failed'>(null);
  const source = query?.source;
  const projectId = query?.projectId;
  const gameVersion = query?.gameVersion;
  const loader = query?.loader;
  const lists = cache?.lists;
  const key = cache?.key;
  useEffect(() => {
    if (!pop.open || projectId === undefined) return;
    const known = key === undefined ? undefined : lists?.get(key);
    if (known) {
      setVersions(known);
      return;
    }
    setVersions(null);
    const params: Record<string, unknown> = { source, project_id: projectId, game_versions: [gameVersion] };
    if (loader != null) params.loaders = [loader];
    invoke<{ versions?: UnifiedVersion[] }>('get_mod_versions_unified_command', { params }).then(
      (a) => {
        const list = newestFirst(a?.versions ?? []);
        if (key !== undefined) lists?.set(key, list);
        setVersions(list);
      },
      () => setVersions('failed'),
    );
  }, [pop.open, source, projectId, gameVersion, loader, lists, key]);
  const close = () => pop.setOpen(false);
  return (
    <div className="popover-anchor inline-anchor" ref={pop.ref}>
      <button className={labelClass ? `link-btn small ${labelClass}` : 'link-btn small'} onClick={() => pop.setOpen(!pop.open)}>
        {label}
      </button>
      {pop.open && (
        <div className="popover" role="menu">
          {head(close)}
          {!query ? (
            <div className="dim small">{t('content.no_linked_project')}</div>
          ) : versions === null ? (
            <div className="dim small">{t('content.loading_versions_short')}</div>
          ) : versions === 'failed' ? (
            <div className="err-text small">{t('content.versions_failed')}</div>
          ) : versions.length === 0 ? (
            <div className="dim small">{t('content.no_matching_available')}</div>
          ) : (
            versions.map((v) => (
              <button
                key={v.id}
                role="menuitem"
                className="menu-item"
                disabled={disabled?.(v)}
                onClick={() => {
                  close();
                  onPick(v);
                }}
              >
                {v.version_number}
                {mark(v)}
              </button>
            ))
          )}
        </div>
      )}
    </div>
  );
}
