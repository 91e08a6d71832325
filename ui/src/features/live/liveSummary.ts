// What the rest of the main window shows of LIVE: the header's profile text and compact label, the
// station banner, the LIVE connection notice (the mapped error until the presenter dismisses it), the
// mapped error of the status line and the silence notice. The LIVE panel computes it from its own state
// and hands it to the root with the operations those places need.
// Contract: LiveSummary, LiveSummaryInput, liveSummary, IDLE_LIVE_SUMMARY.
import type { BroadcastStatus } from '../../platform/commands.generated';
import { profileText, type LiveProfile } from './broadcastPreferences';
import { liveErrorDisplay } from './liveErrors';
import { stationLogoUrl, type PublicStationProfile } from './stationProfile';

export interface LiveSummary {
  // "LIVE-сервер готов · {0}", "Проверка LIVE-сервера…", "Профиль: {0}" or "LIVE-профиль не подтверждён".
  profileLine: { text: string; values?: Record<string, string> };
  // "MP3 128k" for the chosen profile, else null (the header shows "Профиль").
  compactLabel: string | null;
  stationName: string;
  logoUrl: string | null;
  // The mapped LIVE error while the broadcast failed or reconnects (null otherwise), for the status line.
  mappedError: string | null;
  // The raw error the connection notice is about (null: no notice), and its mapped text.
  notice: { error: string; text: string } | null;
  silenceNotice: boolean;
}

export const IDLE_LIVE_SUMMARY: LiveSummary = {
  profileLine: { text: 'LIVE-профиль не подтверждён' },
  compactLabel: null,
  stationName: '',
  logoUrl: null,
  mappedError: null,
  notice: null,
  silenceNotice: false,
};

export interface LiveSummaryInput {
  connection: 'not-configured' | 'checking' | 'ready' | 'blocked';
  // A profile counts as chosen once the station's profile offered some, or one was saved for a station.
  chosenProfile: LiveProfile | null;
  stationName: string;
  profile: PublicStationProfile | null;
  broadcast: Pick<BroadcastStatus, 'state' | 'lastError'>;
  dismissedError: string | null;
  silenceNotice: boolean;
}

export function liveSummary(input: LiveSummaryInput, t: (text: string) => string): LiveSummary {
  const chosen = input.chosenProfile;
  const profileLine =
    input.connection === 'ready'
      ? { text: 'LIVE-сервер готов · {0}', values: { 0: chosen ? profileText(chosen) : t('профиль не выбран') } }
      : input.connection === 'checking'
        ? { text: 'Проверка LIVE-сервера…' }
        : chosen
          ? { text: 'Профиль: {0}', values: { 0: profileText(chosen) } }
          : { text: 'LIVE-профиль не подтверждён' };
  const state = input.broadcast.state;
  const raw = input.broadcast.lastError ?? '';
  const troubled = state === 'failed' || state === 'reconnecting';
  const mappedError = troubled ? liveErrorDisplay(raw, t) : null;
  const notice =
    troubled && raw !== '' && raw !== input.dismissedError ? { error: raw, text: liveErrorDisplay(raw, t) } : null;
  return {
    profileLine,
    compactLabel: chosen ? `${chosen.codec.toUpperCase()} ${chosen.bitrateKbps}k` : null,
    stationName: input.stationName,
    logoUrl: input.profile ? stationLogoUrl(input.profile) : null,
    mappedError,
    notice,
    silenceNotice: input.silenceNotice,
  };
}
