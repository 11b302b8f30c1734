import { mount } from 'svelte';
import App from './App.svelte';
import { installBridge } from './bridge/install';

async function start(): Promise<void> {
  const target = document.getElementById('app');
  if (!target) return;
  try {
    await installBridge(window);
  } catch (err) {
    target.textContent = String(err instanceof Error ? err.message : err);
    return;
  }
  mount(App, { target });
}

void start();
