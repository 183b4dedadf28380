import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, AlertTriangle } from 'lucide-react';
import { invoke, listen } from '../shared/bridge';
import { i18n } from '../i18n';
import { upperCamel } from './editorLogic';

type Card = { kind: 'saved'; seconds: number; megabytes: number } | { kind: 'error'; code: string };

/** Two short sine tones; a system without audio output plays nothing. */
export function playTones(high: boolean) {
  const Ctx = (window as unknown as { AudioContext?: typeof AudioContext }).AudioContext;
  if (!Ctx) return;
  let ctx: AudioContext;
  try {
    ctx = new Ctx();
  } catch {
    return;
  }
  const tones = high ? [880, 1318.5] : [740, 554];
  tones.forEach((freq, i) => {
    const at = ctx.currentTime + i * 0.09;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.value = freq;
    gain.gain.setValueAtTime(0.0001, at);
    gain.gain.linearRampToValueAtTime(0.16, at + 0.015);
    gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.22);
    osc.connect(gain).connect(ctx.destination);
    osc.start(at);
    osc.stop(at + 0.24);
  });
  setTimeout(() => void ctx.close().catch(() => undefined), 800);
}

/** The transparent capture overlay: one card per saved clip or failure, gone after 3 s. */
export function CaptureOverlay() {
  const { t } = useTranslation();
  const [card, setCard] = useState<{ card: Card; fading: boolean; serial: number } | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const serial = useRef(0);
  useEffect(() => {
    document.documentElement.classList.add('transparent-page');
    const show = (c: Card) => {
      timers.current.forEach(clearTimeout);
      const n = ++serial.current;
      setCard({ card: c, fading: false, serial: n });
      playTones(c.kind === 'saved');
      requestAnimationFrame(() => void invoke('capture_show_overlay').catch(() => undefined));
      timers.current = [
        setTimeout(() => setCard((s) => (s && s.serial === n ? { ...s, fading: true } : s)), 2600),
        setTimeout(() => {
          void invoke('capture_hide_overlay').catch(() => undefined);
          setCard((s) => (s && s.serial === n ? null : s));
        }, 3000),
      ];
    };
    const offs = [
      listen<{ duration_seconds?: number; size_bytes?: number }>('clip_saved', (e) =>
        show({ kind: 'saved', seconds: Math.round(e.payload?.duration_seconds ?? 0), megabytes: Math.round((e.payload?.size_bytes ?? 0) / 1_000_000) }),
      ),
      listen<{ code?: string }>('clip_error', (e) => {
        const code = e.payload?.code ?? '';
        if (code === 'audio_device') return;
        show({ kind: 'error', code });
      }),
    ];
    return () => {
      timers.current.forEach(clearTimeout);
      offs.forEach((p) => void p.then((off) => off()));
    };
  }, []);
  if (!card) return null;
  const c = card.card;
  let title: string;
  let hint: string | null = null;
  if (c.kind === 'saved') title = t('overlay.clip.saved');
  else {
    const key = `overlay.clip.error.${upperCamel(c.code)}`;
    if (c.code && i18n.exists(key)) {
      title = t(key);
      hint = t(`${key}.hint`);
    } else title = t('overlay.clip.error_unknown');
  }
  return (
    <div className={`capture-card${card.fading ? ' fading' : ''}`} data-testid="capture-card" key={card.serial}>
      {c.kind === 'saved' ? <Check size={18} /> : <AlertTriangle size={18} />}
      <div className="col">
        <strong>{title}</strong>
        {c.kind === 'saved' ? (
          <span className="small">{t('overlay.clip.saved_line', { seconds: c.seconds, megabytes: c.megabytes })}</span>
        ) : (
          hint && <span className="small">{hint}</span>
        )}
      </div>
    </div>
  );
}
