import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DialogButtons, ModalFrame } from '../../shared/modals';
import type { PreviewEntry } from './logic';

export function AdoptDialog({ profile, pack, entries, answer }: { profile: string; pack: string; entries: PreviewEntry[]; answer: (ok: boolean) => void }) {
  const { t } = useTranslation();
  const moves = entries.some((e) => e.moves > 0);
  const collides = entries.some((e) => e.collisions > 0);
  return (
    <ModalFrame
      title={t('sync.adopt.title')}
      subtitle={t('sync.adopt.subtitle', { profile, pack })}
      onClose={() => answer(false)}
      footer={<DialogButtons onCancel={() => answer(false)} onConfirm={() => answer(true)} label={t('sync.adopt.confirm')} />}
    >
      <ul className="sync-adopt-list">
        {entries.map((e) => (
          <li key={e.target_path} className="row gap">
            <strong className="grow">{e.target_path}</strong>
            {e.moves > 0 && <span>{t('sync.adopt.joins', { count: e.moves })}</span>}
            {e.collisions > 0 && <span>{t('sync.adopt.already', { count: e.collisions })}</span>}
          </li>
        ))}
      </ul>
      {moves && <p className="small">{t('sync.adopt.moves_text')}</p>}
      {collides && <p className="small">{t('sync.adopt.collisions_text')}</p>}
      <p className="small dim">{t('sync.adopt.nothing_deleted')}</p>
    </ModalFrame>
  );
}

interface ChoiceDialogProps {
  title: string;
  subtitle: string;
  choices: { value: string; label: string; text: string; button: string }[];
  answer: (v: string | null) => void;
}

/** Two ways to go on, each with its explanation; the button names the chosen one. */
export function ChoiceDialog({ title, subtitle, choices, answer }: ChoiceDialogProps) {
  const [value, setValue] = useState(choices[0].value);
  const chosen = choices.find((c) => c.value === value) ?? choices[0];
  return (
    <ModalFrame
      title={title}
      subtitle={subtitle}
      size="sm"
      onClose={() => answer(null)}
      footer={<DialogButtons onCancel={() => answer(null)} onConfirm={() => answer(chosen.value)} label={chosen.button} />}
    >
      <div className="col gap">
        {choices.map((c) => (
          <label key={c.value} className="sync-choice row gap">
            <input type="radio" name="sync-choice" checked={value === c.value} onChange={() => setValue(c.value)} />
            <span>
              <strong>{c.label}</strong>
              <span className="dim small block">{c.text}</span>
            </span>
          </label>
        ))}
      </div>
    </ModalFrame>
  );
}
