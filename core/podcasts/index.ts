// AI podcasts: the service client, the page's records, the task monitor,
// toasts, listening progress, the generation stream and subtitles.
export * from './types.ts';
export * from './merge.ts';
export * from './errors.ts';
export * from './client.ts';
export * from './events.ts';
export * from './config.ts';
export * from './cache.ts';
export * from './progress.ts';
export * from './toasts.ts';
export * from './monitor.ts';
export * from './stream.ts';
export * from './subtitles.ts';
