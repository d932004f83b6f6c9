// The title bar draws what the shell tells it: the bar state (pushed through
// window.tavroBar.apply, or fetched once at load) and the hub status (polled).
// Every press goes back to the shell as a bar action; the shell decides.
import { applyLanguage, call, t } from './common.js';

export const HUB_POLL_MS = 5000;
// The cloud poll runs every 3 s and backs off to 60 s: a quiet minute is
// normal, three are not.
export const CLOUD_FRESH_MS = 3 * 60 * 1000;
export const HUB_STATES = ['starting', 'running', 'portInUse', 'failed', 'stopped'];

function isObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function nonEmptyText(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

// A value the shell could not have meant is dropped whole, so a bad push never
// leaves the bar half changed.
export function decodeBarState(value) {
  if (!isObject(value)) return null;
  const { language, active, fullScreen, maximized, syncReviewVisible, syncReviewCount } = value;
  if (language !== 'ar' && language !== 'en') return null;
  if (typeof fullScreen !== 'boolean' || typeof maximized !== 'boolean') return null;
  return {
    language,
    active: nonEmptyText(active),
    fullScreen,
    maximized,
    syncReviewVisible: syncReviewVisible === true,
    syncReviewCount: typeof syncReviewCount === 'number' && Number.isFinite(syncReviewCount) ? syncReviewCount : null,
  };
}

export function decodeHubSummary(answer) {
  if (!isObject(answer) || !HUB_STATES.includes(answer.state)) return null;
  const health = isObject(answer.health) ? answer.health : {};
  const cloud = isObject(health.cloud) ? health.cloud : {};
  return {
    state: answer.state,
    paired: health.paired === true,
    lastContactAt: nonEmptyText(cloud.lastContactAt),
    lastError: nonEmptyText(cloud.lastError),
  };
}

function required(selector) {
  const element = document.querySelector(selector);
  if (!element) throw new Error(`title bar markup is missing ${selector}`);
  return element;
}

const bar = required('.bar');
const toolbar = required('[role="toolbar"]');
const fullscreenButton = required('#fullscreen');
const maximizeButton = required('#maximize');
const cloudChip = required('#chip-cloud');
const printerChip = required('#chip-printer');
const syncReviewTab = required('[data-action="nav-sync-review"]');
const syncReviewBadge = required('#sync-review-badge');
const tabs = [...toolbar.querySelectorAll('.tab')];
const barParts = [...bar.children];
const toolbarButtons = [...toolbar.querySelectorAll('button')];

let hubSummary = null;

function cloudTone(summary) {
  if (!summary || !summary.paired) return 'idle';
  if (summary.lastError) return 'bad';
  const contact = summary.lastContactAt === null ? NaN : Date.parse(summary.lastContactAt);
  if (Number.isNaN(contact)) return 'warn';
  return Date.now() - contact <= CLOUD_FRESH_MS ? 'ok' : 'warn';
}

function printerTone(summary) {
  if (!summary) return 'idle';
  if (summary.state === 'running') return 'ok';
  if (summary.state === 'starting') return 'warn';
  return 'bad';
}

function setChip(chip, tone, text) {
  chip.dataset.tone = tone;
  chip.setAttribute('aria-label', text);
  chip.title = text;
}

function drawChips() {
  const summary = hubSummary;
  const tone = cloudTone(summary);
  const cloudState = summary ? t(`bar.cloud.${tone}`) : t('bar.unknown');
  setChip(cloudChip, tone, `${t('bar.cloud')}: ${cloudState}`);
  const printerState = summary ? t(`hub.${summary.state}`) : t('bar.unknown');
  setChip(printerChip, printerTone(summary), `${t('bar.printer')}: ${printerState}`);
}

function shownButtons() {
  return toolbarButtons.filter((button) => !button.hidden);
}

// The toolbar is one tab stop: the button that last had focus keeps it.
function setTabStop(target) {
  for (const button of toolbarButtons) button.tabIndex = button === target ? 0 : -1;
}

function keepTabStopShown() {
  const stop = toolbarButtons.find((button) => button.tabIndex === 0);
  if (!stop || stop.hidden) setTabStop(shownButtons()[0]);
}

// The bar's forms from the widest: everything, without key badges, icons only.
const FORMS = ['full', 'no-keys', 'icons'];

// The fixed steps by window width come first; a form whose content still does
// not fit (long labels, the sixth tab, its badge, Arabic text) gives way to the
// next one.
function firstForm(width) {
  if (width <= 1040) return 2;
  if (width <= 1240) return 1;
  return 0;
}

function contentFits() {
  const room = bar.getBoundingClientRect();
  return barParts.every((part) => {
    const box = part.getBoundingClientRect();
    return box.left >= room.left - 0.5 && box.right <= room.right + 0.5;
  });
}

function fitBar() {
  let form = firstForm(window.innerWidth);
  bar.dataset.fit = FORMS[form];
  while (form < FORMS.length - 1 && !contentFits()) bar.dataset.fit = FORMS[++form];
}

function applyBarState(state) {
  bar.dataset.fullScreen = String(state.fullScreen);
  bar.dataset.maximized = String(state.maximized);
  fullscreenButton.setAttribute('aria-pressed', String(state.fullScreen));
  maximizeButton.dataset.i18nLabel = state.maximized ? 'bar.restore' : 'bar.maximize';
  syncReviewTab.hidden = !state.syncReviewVisible;
  const count = state.syncReviewCount;
  if (state.syncReviewVisible && count !== null && count > 0) {
    syncReviewBadge.textContent = String(count);
    syncReviewBadge.hidden = false;
  } else {
    syncReviewBadge.textContent = '';
    syncReviewBadge.hidden = true;
  }
  for (const tab of tabs) {
    if (state.active !== null && tab.dataset.action === state.active) tab.setAttribute('aria-current', 'page');
    else tab.removeAttribute('aria-current');
  }
  keepTabStopShown();
  applyLanguage(state.language);
  drawChips();
  fitBar();
}

function applyPushed(value) {
  const state = decodeBarState(value);
  if (state) applyBarState(state);
}

function pollHub() {
  call('hub_status').then(
    (answer) => {
      hubSummary = decodeHubSummary(answer);
      drawChips();
    },
    () => {
      hubSummary = null;
      drawChips();
    },
  );
}

bar.addEventListener('click', (event) => {
  const element = event.target.closest('[data-action]');
  if (!element || element.hidden || !bar.contains(element)) return;
  call('bar_action', { action: element.dataset.action }).catch(() => {});
});

toolbar.addEventListener('focusin', (event) => {
  if (toolbarButtons.includes(event.target)) setTabStop(event.target);
});

toolbar.addEventListener('keydown', (event) => {
  const buttons = shownButtons();
  const at = buttons.indexOf(document.activeElement);
  if (at < 0 || buttons.length === 0) return;
  const rtl = getComputedStyle(toolbar).direction === 'rtl';
  let next;
  switch (event.key) {
    case 'Home':
      next = 0;
      break;
    case 'End':
      next = buttons.length - 1;
      break;
    case 'ArrowRight':
      next = at + (rtl ? -1 : 1);
      break;
    case 'ArrowLeft':
      next = at + (rtl ? 1 : -1);
      break;
    default:
      return;
  }
  event.preventDefault();
  const button = buttons[(next + buttons.length) % buttons.length];
  setTabStop(button);
  button.focus();
});

window.tavroBar = Object.freeze({ apply: applyPushed });

setTabStop(tabs[0]);
applyLanguage('ar');
drawChips();
fitBar();
// A new width, and the faces arriving after the first layout, change what fits.
new ResizeObserver(fitBar).observe(bar);
document.fonts.addEventListener('loadingdone', fitBar);
call('bar_state').then(applyPushed, () => {});
pollHub();
setInterval(pollHub, HUB_POLL_MS);
