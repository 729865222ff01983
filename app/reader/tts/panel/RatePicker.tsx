import { Button, Popover } from 'antd';
import { useRef, type PointerEvent } from 'react';
import { useT } from '@/core/i18n';
import { MAX_RATE, MIN_RATE, RATE_MARKS, formatRate, rateAtOffset, rateToPosition, stepRate } from './rate.ts';

const SCALE_PX = 200;

function Scale({ rate, onChange }: { rate: number; onChange(rate: number): void }) {
  const dragging = useRef(false);
  const at = (e: PointerEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    onChange(rateAtOffset(box.bottom - e.clientY, box.height));
  };
  return (
    <div
      className="relative mx-auto w-8 cursor-pointer touch-none"
      style={{ height: SCALE_PX }}
      role="slider"
      aria-valuemin={MIN_RATE}
      aria-valuemax={MAX_RATE}
      aria-valuenow={rate}
      data-testid="tts-rate-scale"
      onPointerDown={(e) => {
        dragging.current = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        at(e);
      }}
      onPointerMove={(e) => dragging.current && at(e)}
      onPointerUp={() => (dragging.current = false)}
      onPointerCancel={() => (dragging.current = false)}
    >
      <div className="bg-base-300 absolute inset-y-0 left-1/2 w-1 -translate-x-1/2 rounded" />
      {RATE_MARKS.map((mark) => (
        <div key={mark} className="bg-base-content/30 absolute left-1/2 h-px w-2 -translate-x-1/2" style={{ bottom: `${rateToPosition(mark) * 100}%` }} />
      ))}
      <div className="bg-primary absolute left-1/2 h-3 w-3 -translate-x-1/2 translate-y-1/2 rounded-full" style={{ bottom: `${rateToPosition(rate) * 100}%` }} />
    </div>
  );
}

export interface RatePickerProps {
  rate: number;
  onChange(rate: number): void;
  /** For hosts drawn above the popover's own layer, such as the podcast player. */
  zIndex?: number;
  /** The trigger's text colour where the host's background is not the theme's. */
  color?: string;
}

export function RatePicker({ rate, onChange, zIndex, color }: RatePickerProps) {
  const { t } = useT();
  const content = (
    <div className="flex flex-col items-center gap-2" data-testid="tts-rate-picker">
      <Button size="small" disabled={rate >= MAX_RATE} onClick={() => onChange(stepRate(rate, 1))} data-testid="tts-rate-plus">
        +
      </Button>
      <Scale rate={rate} onChange={onChange} />
      <Button size="small" disabled={rate <= MIN_RATE} onClick={() => onChange(stepRate(rate, -1))} data-testid="tts-rate-minus">
        −
      </Button>
    </div>
  );
  return (
    <Popover content={content} trigger="click" placement="top" zIndex={zIndex}>
      <Button type="text" size="small" aria-label={t('reader_tts_rate')} data-testid="tts-rate" style={color ? { color } : undefined}>
        {formatRate(rate)}
      </Button>
    </Popover>
  );
}
