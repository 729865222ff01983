import { describe, expect, it } from 'vitest';
import { createEventBus } from './index.ts';

describe('app event bus', () => {
  it('awaits listeners in turn and stops sync dispatch at the first truthy answer', async () => {
    const bus = createEventBus();
    const order: string[] = [];
    const slow = async () => {
      await new Promise((r) => setTimeout(r, 5));
      order.push('slow');
    };
    const fast = (e: { detail: unknown }) => void order.push(`fast:${String(e.detail)}`);
    bus.on('x', slow);
    bus.on('x', fast);
    await bus.dispatch('x', 1);
    expect(order).toEqual(['slow', 'fast:1']);
    bus.off('x', slow);
    await bus.dispatch('x', 2);
    expect(order.at(-1)).toBe('fast:2');
    expect(order).toHaveLength(3);

    const calls: string[] = [];
    bus.onSync('y', () => void calls.push('a'));
    bus.onSync('y', () => (calls.push('b'), 'handled'));
    bus.onSync('y', () => void calls.push('c'));
    expect(bus.dispatchSync('y')).toBe(true);
    expect(calls).toEqual(['a', 'b']);
    expect(bus.dispatchSync('none')).toBe(false);
  });
});
