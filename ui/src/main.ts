import { mount } from 'svelte';
import App from './App.svelte';
import { installBridge } from './bridge/install';
import { LISTING_ANSWERS } from './lib/listingColumns';
import { startPageTrace } from './lib/pageTrace';

async function start(): Promise<void> {
  const target = document.getElementById('app');
  if (!target) return;
  try {
    startPageTrace(await installBridge(window, LISTING_ANSWERS));
  } catch (err) {
    target.textContent = String(err instanceof Error ? err.message : err);
    return;
  }
  mount(App, { target });
}

void start();
