// The looping animation shown while the book's roles are being parsed.
import { LottieAnimation } from '@/core/utils';
import day from './animations/multiRoleDiy-day.json';
import night from './animations/multiRoleDiy-night.json';

export function MultiRoleDiy({ dark = false, size = 100 }: { dark?: boolean; size?: number }) {
  return <LottieAnimation data={dark ? night : day} loop autoPlay style={{ width: size, height: size }} data-testid="multi-role-diy" />;
}
