import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, FileArchive, Loader2, ShieldAlert, X } from 'lucide-react';
import { invoke } from '../../shared/bridge';
import { DialogButtons, ModalFrame } from '../../shared/modals';
import { t as translate } from '../../i18n';
import { Toggle } from '../settings/controls';
import { useImportReview, type PackPreview } from '../stores/importReview';
import { useProfileStore } from '../stores/profiles';
import { lastSegment } from '../events/dropRouter';
import { groupChoices, importArgs, removedLines, reviewSubtitle, screeningBlocks } from './importReviewLogic';
import { runTrackedImport } from './trackedImport';

/** Drawn by the frame while a pack file's review is open. */
export function ImportReviewHost() {
  const open = useImportReview((s) => s.isOpen);
  const filePath = useImportReview((s) => s.filePath);
  if (!open || !filePath) return null;
  return <ImportReviewDialog key={filePath} />;
}

/** Starts the tracked import of a reviewed pack file; opens the new profile when it answers. */
export function importPackFile(filePath: string, args: Record<string, unknown>, navigate: (path: string) => void) {
  return runTrackedImport<string>({
    key: filePath,
    label: lastSegment(filePath) || filePath,
    job: (eventId) => invoke<string>('import_profile', { ...args, eventId }),
    onSuccess: (id) => {
      if (typeof id === 'string' && id) navigate(`/profilesv2/${id}`);
    },
  });
}

function ImportReviewDialog() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const isLoading = useImportReview((s) => s.isLoading);
  const preview = useImportReview((s) => s.preview);
  const filePath = useImportReview((s) => s.filePath)!;
  const close = useImportReview((s) => s.close);

  const [name, setName] = useState('');
  const [group, setGroup] = useState('');
  const [useFeatures, setUseFeatures] = useState(false);

  // The form follows the preview when it arrives.
  useEffect(() => {
    if (!preview) return;
    setName(preview.profileName ?? '');
    setGroup(preview.group ?? '');
    setUseFeatures(preview.tandelPack?.preselected === true);
  }, [preview]);

  const canImport = !!preview && !isLoading && name.trim() !== '';
  const start = () => {
    if (!canImport) return;
    const args = importArgs(filePath, name, group, useFeatures, preview?.tandelPack?.packId);
    close();
    void importPackFile(filePath, args, navigate);
  };

  return (
    <div className="modal-layer" data-modal-id="import-review" style={{ zIndex: 1000 }}>
      <ModalFrame
        title={t('import_review.title')}
        subtitle={preview ? <span data-testid="review-subtitle" style={{ whiteSpace: 'pre-wrap' }}>{reviewSubtitle(preview)}</span> : undefined}
        icon={<FileArchive size={18} />}
        size="lg"
        onClose={close}
        footer={<DialogButtons onCancel={close} label={t('import_review.import')} disabled={!canImport} onConfirm={start} />}
      >
        {isLoading || !preview ? (
          <div className="row gap dim" data-testid="review-loading">
            <Loader2 size={16} className="spin" /> {t('import_review.reading')}
          </div>
        ) : (
          <div className="import-review">
            <label className="field">
              <span>{t('import_review.profile_name')}</span>
              <input aria-label={t('import_review.profile_name')} placeholder={t('import_review.name_placeholder')} value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <GroupField key={filePath} value={group} onChange={setGroup} suggested={preview.group} />
            <div className="row between">
              <span>{t('import_review.use_features')}</span>
              <Toggle checked={useFeatures} onChange={setUseFeatures} label={t('import_review.use_features')} />
            </div>
            <SafetyNotes preview={preview} />
          </div>
        )}
      </ModalFrame>
    </div>
  );
}

/** The group of an imported profile: the known groups as choices, or a new one typed in. */
export function GroupField({ value, onChange, suggested }: { value: string; onChange(g: string): void; suggested?: string | null }) {
  const { t } = useTranslation();
  const profiles = useProfileStore((s) => s.profiles);
  const [typing, setTyping] = useState(false);
  const choices = useMemo(() => groupChoices(profiles.map((p) => p.group), suggested), [profiles, suggested]);
  const typedIsNew = value.trim() !== '' && !choices.includes(value);
  return (
    <div className="field">
      <span>{t('import_review.group')}</span>
      {typing || typedIsNew ? (
        <div className="row gap">
          <input
            className="grow"
            aria-label={t('import_review.group')}
            placeholder={t('import_review.group_placeholder')}
            value={value}
            autoFocus
            onChange={(e) => onChange(e.target.value)}
          />
          <button
            type="button"
            className="icon-btn"
            aria-label={t('import_review.cancel_new_group')}
            onClick={() => {
              setTyping(false);
              onChange(suggested ?? '');
            }}
          >
            <X size={14} />
          </button>
        </div>
      ) : (
        <div className="chips row gap wrap" role="radiogroup" aria-label={t('import_review.group')}>
          <GroupChoice label={t('import_review.no_group')} on={value.trim() === ''} onPick={() => onChange('')} />
          {choices.map((g) => (
            <GroupChoice key={g} label={g} on={g === value} onPick={() => onChange(g)} />
          ))}
          <button
            type="button"
            className="chip"
            onClick={() => {
              onChange('');
              setTyping(true);
            }}
          >
            + {t('import_review.new_group')}
          </button>
        </div>
      )}
    </div>
  );
}

function GroupChoice({ label, on, onPick }: { label: string; on: boolean; onPick: () => void }) {
  return (
    <button type="button" role="radio" aria-checked={on} className={`chip${on ? ' on' : ''}`} onClick={onPick}>
      {label}
    </button>
  );
}

/** The trust warning, the safety screening and what the screening removed. */
export function SafetyNotes({ preview }: { preview: PackPreview }) {
  return (
    <>
      <p className="warn-text small row gap">
        <AlertTriangle size={14} /> {translate('import_review.trust_warning')}
      </p>
      <ScreeningPanel preview={preview} />
      <RemovedList preview={preview} />
    </>
  );
}

// Pack, mod, host and path names are the pack's own words: shown as text, never as markup.
function ScreeningPanel({ preview }: { preview: PackPreview }) {
  const blocks = screeningBlocks(preview);
  if (blocks.length === 0) return null;
  return (
    <div className="screening-panel" data-testid="screening-panel">
      {blocks.map((b) => (
        <section key={b.kind} className={`screening-block screening-${b.kind}`} data-testid={`screening-${b.kind}`}>
          <h4 className="row gap">
            <ShieldAlert size={14} /> {b.title}
          </h4>
          <p className="dim small">{b.text}</p>
          <ul className="screening-entries mono small">
            {b.entries.map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

function RemovedList({ preview }: { preview: PackPreview }) {
  const lines = removedLines(preview);
  if (lines.length === 0) return null;
  return (
    <div className="removed-list" data-testid="removed-list">
      <div className="dim small">{translate('import_review.removed')}</div>
      <ul className="small">
        {lines.map((l, i) => (
          <li key={i}>{l}</li>
        ))}
      </ul>
    </div>
  );
}
