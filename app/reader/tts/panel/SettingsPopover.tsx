import { Badge, Button, Popover, Switch, Tag, Tooltip } from 'antd';
import { useState } from 'react';
import { Icon } from '@/core/icons';
import { appEventBus } from '@/core/events';
import { useT } from '@/core/i18n';
import { getCache, setCache } from '@/core/theme';
import { AUTO_SKIP_RULES } from '@/tts';
import { useTTSStore } from '../../store/tts.ts';
import { EMOTION_ENABLED_KEY, SETTINGS_BADGE_VIEWED_KEY } from './keys.ts';
import { notify } from './notify.ts';
import { saveTTSConfigs, ttsConfigs } from './pageDeps.ts';
import { PANEL_EVENTS } from './session.ts';

/** Emotion enhancement and the auto-skip rules. */
export function SettingsPopover({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const [viewed, setViewed] = useState(() => getCache(SETTINGS_BADGE_VIEWED_KEY) === true);
  const emotion = useTTSStore((s) => s.emotionEnhanceEnabled);
  const eligible = useTTSStore((s) => s.isBookEligible);
  const [rules, setRules] = useState<string[]>(() => (Array.isArray(ttsConfigs().ssmlRulesName) ? (ttsConfigs().ssmlRulesName as string[]) : []));

  const toggleEmotion = (on: boolean) => {
    if (useTTSStore.getState().ttsPreload) return notify('warning', 'reader_tts_loading_retry');
    useTTSStore.getState().setEmotionEnhanceEnabled(on);
    setCache(EMOTION_ENABLED_KEY, on);
    notify('success', on ? 'reader_tts_emotion_enabled_toast' : 'reader_tts_emotion_disabled_toast');
    void appEventBus.dispatch(PANEL_EVENTS.emotionChange, { bookKey, enabled: on });
  };
  const toggleRule = (name: string, on: boolean) => {
    const next = on ? [...new Set([...rules, name])] : rules.filter((r) => r !== name);
    setRules(next);
    void saveTTSConfigs({ ssmlRulesName: next })
      .then(() => appEventBus.dispatch(PANEL_EVENTS.configChange, { bookKey, ttsConfigs: ttsConfigs() }))
      .catch((error: unknown) => console.error('Saving the read-aloud settings failed', error));
  };
  const content = (
    <div className="flex w-72 flex-col gap-3" data-testid="tts-settings">
      <div className="flex items-center justify-between gap-2">
        <span>
          {t('reader_tts_emotion_switch')} <Tag color="orange">BETA</Tag>
        </span>
        <Tooltip title={eligible ? '' : t('reader_tts_emotion_only_chinese_novel')}>
          <Switch size="small" checked={emotion && eligible} disabled={!eligible} onChange={toggleEmotion} data-testid="tts-emotion-switch" />
        </Tooltip>
      </div>
      {AUTO_SKIP_RULES.map((rule) => (
        <div key={rule.name} className="flex items-center justify-between gap-2">
          <span className="flex flex-col">
            <span>{t(rule.key)}</span>
            <span className="text-base-content/60 text-xs">{t(`${rule.key}_desc`)}</span>
          </span>
          <Switch size="small" checked={rules.includes(rule.name)} onChange={(on) => toggleRule(rule.name, on)} data-testid={`tts-skip-${rule.name}`} />
        </div>
      ))}
    </div>
  );
  return (
    <Popover
      content={content}
      trigger="click"
      placement="topRight"
      onOpenChange={(open) => {
        if (open && !viewed) {
          setViewed(true);
          setCache(SETTINGS_BADGE_VIEWED_KEY, true);
        }
      }}
    >
      <Badge dot={!viewed} data-testid="tts-settings-badge">
        <Button type="text" size="small" icon={<Icon name="settings" />} aria-label={t('reader_tts_settings')} data-testid="tts-settings-button" />
      </Badge>
    </Popover>
  );
}
