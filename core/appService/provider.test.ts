import { describe, expect, it } from 'vitest';
import { AppServiceIdentityChangedError } from './errors.ts';
import { createAppServiceProvider, type LoadableService } from './provider.ts';

function scripted(switches: Record<number, string>) {
  const state = { current: 'user-a', created: [] as string[] };
  let n = 0;
  const create = (): LoadableService => {
    const dbId = state.current;
    const index = n++;
    state.created.push(dbId);
    return {
      dbId,
      loadSettings: async () => {
        await Promise.resolve();
        const next = switches[index];
        if (next === undefined) return;
        state.current = next;
        // The first access after the switch refuses, as the file system does.
        if (next !== dbId) throw new AppServiceIdentityChangedError(dbId);
      },
    };
  };
  const provider = createAppServiceProvider({ currentDatabase: () => state.current, create, createGuest: create });
  return { state, provider };
}

describe('appServiceProvider', () => {
  it('makes one service for concurrent callers and keeps it while the profile stays', async () => {
    const { state, provider } = scripted({});
    const [a, b] = await Promise.all([provider.getAppService(), provider.getAppService()]);
    expect(a).toBe(b);
    expect(await provider.getAppService()).toBe(a);
    expect(state.created).toEqual(['user-a']);
  });

  it('makes a new service when the profile changes during the settings load', async () => {
    const { state, provider } = scripted({ 0: 'user-b' });
    const service = await provider.getAppService();
    expect(service.dbId).toBe('user-b');
    expect(state.created).toEqual(['user-a', 'user-b']);
  });

  it('starts over when the profile changes after a load that did not notice', async () => {
    const { state, provider } = scripted({});
    const first = await provider.getAppService();
    state.current = 'user-c';
    const second = await provider.getAppService();
    expect([first.dbId, second.dbId]).toEqual(['user-a', 'user-c']);
  });

  it('passes other failures on and tries again on the next call', async () => {
    let fail = true;
    const provider = createAppServiceProvider({
      currentDatabase: () => 'user-a',
      create: () => ({ dbId: 'user-a', loadSettings: async () => { if (fail) throw new Error('disk gone'); } }),
      createGuest: () => ({ dbId: 'AppFileSystem', loadSettings: async () => {} }),
    });
    await expect(provider.getAppService()).rejects.toThrow('disk gone');
    fail = false;
    expect((await provider.getAppService()).dbId).toBe('user-a');
    expect(provider.getGuestAppService()).toBe(provider.getGuestAppService());
  });
});
