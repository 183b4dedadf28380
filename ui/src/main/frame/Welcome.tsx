import { useTranslation } from 'react-i18next';
import { motion } from 'motion/react';
import { LogIn } from 'lucide-react';
import { useAccountStore } from '../stores/accounts';
import { useWelcomeSkip } from '../stores/dialogs';
import { startDrag } from '../../shared/TitleBar';
import { WindowControls } from './WindowControls';
import { signIn } from './signIn';
import { useCoverFrame } from './cover';

/**
 * First run, or signed out and not skipped. Over a frame that is already drawn (after a sign-out)
 * its parts fade in one after another; on the first window (`fadeIn` false) they are drawn whole
 * in its first frame, so nothing the window does next can hold them off the screen.
 */
export function WelcomeScreen({ fadeIn = true }: { fadeIn?: boolean }) {
  const fade = (delay: number) => ({
    initial: fadeIn ? { opacity: 0, y: 6 } : false,
    animate: { opacity: 1, y: 0 },
    transition: { delay: delay / 1000, duration: 0.3 },
  });
  const { t } = useTranslation();
  const busy = useAccountStore((s) => s.isLoading);
  const skip = useWelcomeSkip((s) => s.skip);
  useCoverFrame();
  return (
    <div className="welcome" data-testid="welcome">
      <div className="welcome-top" onMouseDown={startDrag}>
        <div className="grow" />
        <WindowControls />
      </div>
      <div className="welcome-center">
        <motion.img {...fade(40)} src="/logo.png" alt="" width={72} height={72} />
        <motion.h1 {...fade(90)} className="welcome-brand">
          RivedOvuzod
        </motion.h1>
        <motion.p {...fade(140)} className="welcome-claim">
          {t('welcome.claim_1')} <span className="accent-text">{t('welcome.claim_2')}</span>
        </motion.p>
        <motion.p {...fade(200)} className="welcome-sub">
          {t('welcome.subtitle')}
        </motion.p>
        <motion.div {...fade(260)} className="welcome-actions">
          <button className="btn btn-accent btn-lg" disabled={busy} onClick={() => void signIn()}>
            <LogIn size={16} /> {busy ? t('welcome.signing_in') : t('welcome.sign_in')}
          </button>
          <button className="btn btn-ghost" onClick={skip}>
            {t('welcome.continue_without')}
          </button>
        </motion.div>
        <motion.p {...fade(300)} className="welcome-foot dim small">
          {t('welcome.footnote')}
        </motion.p>
      </div>
      <div className="welcome-highlights">
        <span>{t('welcome.highlight_mods')}</span>
        <span>{t('welcome.highlight_cosmetics')}</span>
        <span>{t('welcome.highlight_fps')}</span>
        <span>{t('welcome.highlight_versions')}</span>
      </div>
    </div>
  );
}
