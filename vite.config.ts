import { fileURLToPath } from 'node:url';
import autoprefixer from 'autoprefixer';
import tailwindcss from 'tailwindcss';
import { defineConfig, loadEnv } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindConfig from './tailwind.config.ts';
import { pdfjsVendor } from './tools/vendor-pdfjs/copy.ts';

const root = fileURLToPath(new URL('.', import.meta.url));

// Addresses the page hands to the system browser: only http and https, so a
// setting cannot make the page open anything else.
export const ADDRESS_SETTINGS = [
  'VITE_WEB_LIBRARY_URL',
  'VITE_COMMUNITY_URL',
  'VITE_COMMUNITY_URL_DOMESTIC',
  'VITE_IOS_APP_URL',
  'VITE_ANDROID_APP_URL',
  'VITE_BROWSER_EXTENSION_URL',
  'VITE_STORE_SEARCH_URL',
] as const;

export function checkAddressSettings(env: Record<string, string | undefined>): void {
  for (const name of ADDRESS_SETTINGS) {
    const value = (env[name] ?? '').trim();
    if (!value) continue;
    let protocol = '';
    try {
      protocol = new URL(value).protocol;
    } catch {
      // not an address
    }
    if (protocol !== 'http:' && protocol !== 'https:') throw new Error(`${name} must be an http or https address`);
  }
}

// `--mode e2e` builds the test bundle (its hosts in .env.e2e) beside the shell's build.
export default defineConfig(({ mode }) => {
  checkAddressSettings({ ...loadEnv(mode, root, 'VITE_'), ...process.env });
  return {
    plugins: [react(), pdfjsVendor(root)],
    resolve: { alias: { '@': root } },
    css: { postcss: { plugins: [tailwindcss(tailwindConfig), autoprefixer()] } },
    server: { host: '127.0.0.1', port: 1420, strictPort: true },
    build: {
      outDir: mode === 'e2e' ? 'build/dist-e2e' : 'dist',
      emptyOutDir: true,
      assetsDir: 'assets',
      // dist/.vite/manifest.json: which chunks the entry loads, for the start-chunk benchmark and tests
      manifest: true,
      rolldownOptions: {
        // Both packages only define what they export, but their UMD wrappers look
        // like side effects: unused, they would ride along in the start chunk.
        treeshake: { moduleSideEffects: [{ test: /node_modules\/(clipboard|js-md5)\//, sideEffects: false }] },
      },
    },
  };
});
