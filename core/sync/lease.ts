// The scheduler lease: of several pages on one profile only the holder ticks.
import { idbRequest, runLocalTransaction } from '../db/index.ts';

const SCHEDULER_LEASE = 'schedulerLease';
const SCHEDULER_LEASE_MS = 90_000;

interface Lease {
  owner: string;
  until: number;
}

function readLease(store: IDBObjectStore): Promise<Lease | undefined> {
  return (idbRequest(store.get(SCHEDULER_LEASE)) as Promise<{ value?: Lease } | undefined>).then((r) => r?.value);
}

function leaseTransaction(name: string, work: (store: IDBObjectStore) => Promise<boolean>): Promise<boolean> {
  return runLocalTransaction(name, ['checkpoints'], 'readwrite', (tx) => work(tx.objectStore('checkpoints'))).catch(
    () => false,
  );
}

/** Takes or extends the lease; false while another owner holds a live one (or the store failed). */
export function takeSchedulerLease(name: string, owner: string, now: number, onlyIfHeld = false): Promise<boolean> {
  return leaseTransaction(name, async (store) => {
    const lease = await readLease(store);
    const held = lease?.owner === owner;
    if (onlyIfHeld ? !held : !held && lease !== undefined && lease.until > now) return false;
    store.put({ id: SCHEDULER_LEASE, value: { owner, until: now + SCHEDULER_LEASE_MS } });
    return true;
  });
}

export function releaseSchedulerLease(name: string, owner: string): Promise<boolean> {
  return leaseTransaction(name, async (store) => {
    if ((await readLease(store))?.owner !== owner) return false;
    store.delete(SCHEDULER_LEASE);
    return true;
  });
}
