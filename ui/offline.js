// Shown in the Till when its page could not load. It has no line to the shell:
// the shell hands over the language, the address to go back to and whether
// the last try from here failed in the query.
import { applyLanguage, t } from './common.js';

const params = new URLSearchParams(window.location.search);
applyLanguage(params.get('lang') === 'en' ? 'en' : 'ar');

// Only a web address may be the way back; anything else (javascript:, data:,
// file:) would run or open something in the Till.
function retryTarget(text) {
  if (text === null) return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  return url.protocol === 'https:' || url.protocol === 'http:' ? url : null;
}

const target = retryTarget(params.get('retry'));
const button = document.getElementById('retry');
const status = document.getElementById('status');
const targetLine = document.getElementById('target');

if (target) {
  targetLine.textContent = target.origin;
  targetLine.hidden = false;
  if (params.get('failed') === '1') {
    status.classList.add('bad');
    status.textContent = t('offline.failed');
  }
}

button.addEventListener('click', () => {
  if (!target) return;
  button.disabled = true;
  status.classList.remove('bad');
  status.textContent = t('offline.trying');
  // Replacing keeps this page out of the history, so Back cannot return to it.
  window.location.replace(target.href);
});
