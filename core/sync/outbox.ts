import type { SyncTask } from '../db/index.ts';

export async function claimNextTask(_name: string, _owner: string): Promise<SyncTask | undefined> {
  throw new Error('not built');
}
export async function markTaskSent(_name: string, _task: SyncTask): Promise<void> {
  throw new Error('not built');
}
export async function completeTask(
  _name: string,
  _task: SyncTask,
  _failure?: { status: string; code?: string; message?: string; due?: number },
  _result?: unknown,
): Promise<void> {
  throw new Error('not built');
}
export async function retryFailedTasks(_name: string): Promise<void> {
  throw new Error('not built');
}
