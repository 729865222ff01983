// The profile's local book service, as the reader's stores take it.
import { appServiceProvider } from '@/core/appService';
import type { ReaderEnv } from './services/env.ts';

export const readerEnv: ReaderEnv = appServiceProvider;
