// A plan's round picture: the smart plan's own, or its voices' avatars composed.
import { useEffect, useState } from 'react';
import { useUiLanguage } from '@/core/i18n';
import type { VoicePlan } from '@/tts/multiRole';
import { customPlanAvatar, smartPlanAvatar } from './avatar.ts';

export function PlanAvatar({ plan, size = 40 }: { plan: VoicePlan; size?: number }) {
  const language = useUiLanguage();
  const smart = plan.planType !== 'CUSTOM';
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    if (smart) return;
    let live = true;
    void customPlanAvatar(plan).then((url) => live && setSrc(url));
    return () => {
      live = false;
    };
  }, [plan, smart]);
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const own = smartPlanAvatar(String(language), zone);
  const shown = smart ? own : (src ?? own);
  return (
    <img
      src={shown}
      alt=""
      width={size}
      height={size}
      className="rounded-full object-cover shrink-0"
      data-testid="multi-role-plan-avatar"
      data-composed={!smart && src?.startsWith('data:image/png') ? 'yes' : 'no'}
      data-fallback={!smart && !src ? 'yes' : 'no'}
    />
  );
}
