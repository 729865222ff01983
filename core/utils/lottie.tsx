import { useEffect, useImperativeHandle, useRef, type CSSProperties, type HTMLAttributes, type Ref } from 'react';
import type { AnimationItem } from 'lottie-web';

export interface LottieHandle {
  stop(): void;
  play(): void;
}

export interface LottieAnimationProps extends Omit<HTMLAttributes<HTMLDivElement>, 'style'> {
  data: unknown;
  loop?: boolean;
  autoPlay?: boolean;
  style?: CSSProperties;
  ref?: Ref<LottieHandle>;
}

export function LottieAnimation({ data, loop = false, autoPlay = false, style, ref, ...rest }: LottieAnimationProps) {
  const container = useRef<HTMLDivElement>(null);
  const animation = useRef<AnimationItem | null>(null);

  useImperativeHandle(ref, () => ({ stop: () => animation.current?.stop(), play: () => animation.current?.play() }), []);

  useEffect(() => {
    let cancelled = false;
    void import('lottie-web').then(({ default: lottie }) => {
      if (cancelled || !container.current) return;
      animation.current = lottie.loadAnimation({
        container: container.current,
        renderer: 'svg',
        loop,
        autoplay: autoPlay,
        animationData: data,
      });
    });
    return () => {
      cancelled = true;
      animation.current?.destroy();
      animation.current = null;
    };
  }, [data, loop, autoPlay]);

  return <div ref={container} style={style} {...rest} />;
}
