// The settings window: the saved settings form and the local hub's status card.
// Everything an answer carries (printer names found on the LAN, job errors,
// texts passed on from the cloud, whatever answers on the hub's port) goes into
// the page as text, never as markup.
import { applyLanguage, call, errorText, isStringKey, t } from './common.js';

const byId = (id) => document.getElementById(id);

const settingsForm = byId('settings-form');
const originInput = byId('origin');
const overrideNote = byId('override');
const languageList = byId('language');
const autostartBox = byId('autostart');
const fullScreenBox = byId('open-fullscreen');
const saveButton = byId('save');
const saveStatus = byId('save-status');
const refreshButton = byId('refresh');
const stateBadge = byId('state-badge');
const stateDetail = byId('state-detail');
const pairingCell = byId('pairing');
const hubNameRow = byId('row-hub-name');
const hubNameCell = byId('hub-name');
const branchIdRow = byId('row-branch-id');
const branchIdCell = byId('branch-id');
const cloudContactCell = byId('cloud-contact');
const cloudErrorRow = byId('row-cloud-error');
const cloudErrorCell = byId('cloud-error');
const assignedHubCell = byId('assigned-hub');
const discoveryCell = byId('discovery');
const verifiedCell = byId('verified');
const lanCell = byId('lan');
const certCell = byId('cert');
const firewallBadge = byId('firewall-badge');
const firewallButton = byId('firewall-allow');
const firewallStatus = byId('firewall-status');
const pairForm = byId('pair-form');
const pairCode = byId('pair-code');
const pairButton = byId('pair');
const pairStatus = byId('pair-status');
const printersList = byId('printers');
const printersNote = byId('printers-note');
const jobsList = byId('jobs');
const jobsNote = byId('jobs-note');

let lastIsAssignedBranchHub = false;
let overrideOrigin = null;
// A newer load supersedes an older one still in flight: its late answers are
// dropped instead of drawn over the newer ones.
let cardLoads = 0;
let printerLoads = 0;
let jobLoads = 0;

function isObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function objectOrEmpty(value) {
  return isObject(value) ? value : {};
}

function nonEmptyText(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

function asText(value) {
  return value === undefined || value === null ? '' : String(value);
}

// A listed code shows its entry's text; anything else shows as it came.
function entryOr(prefix, value) {
  const key = `${prefix}${asText(value)}`;
  return isStringKey(key) ? t(key) : asText(value);
}

export function formatTime(value) {
  const text = asText(value);
  if (text === '') return t('hubStatus.never');
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? text : new Date(ms).toLocaleString();
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function badge(tone, text) {
  return element('span', `badge ${tone}`, text);
}

function setBadge(node, tone, text) {
  node.className = `badge ${tone}`;
  node.textContent = text;
}

// Each status line keeps how to say what it says, so that a language change
// says it again in the new language.
const statusTexts = new Map();

// `say` gives the line's text; none empties the line.
function setStatus(node, tone, say) {
  node.classList.toggle('ok', tone === 'ok');
  node.classList.toggle('bad', tone === 'bad');
  if (say) statusTexts.set(node, say);
  else statusTexts.delete(node);
  node.textContent = say ? say() : '';
}

function redrawStatuses() {
  for (const [node, say] of statusTexts) node.textContent = say();
}

function drawOverride() {
  overrideNote.hidden = overrideOrigin === null;
  overrideNote.textContent = overrideOrigin === null ? '' : t('settings.override', { origin: overrideOrigin });
}

function setLanguage(language) {
  applyLanguage(language);
  drawOverride();
  redrawStatuses();
}

function drawSettings(view) {
  const answer = objectOrEmpty(view);
  const settings = objectOrEmpty(answer.settings);
  const language = settings.language === 'en' ? 'en' : 'ar';
  originInput.value = asText(settings.webOrigin);
  languageList.value = language;
  autostartBox.checked = settings.startWithWindows === true;
  fullScreenBox.checked = settings.openFullScreen === true;
  overrideOrigin = answer.originOverridden === true ? asText(answer.effectiveOrigin) : null;
  setLanguage(language);
}

function stateTone(state) {
  if (state === 'running') return 'ok';
  if (state === 'starting' || state === 'stopped') return 'warn';
  return 'bad';
}

function stateDetailText(view, health) {
  switch (view.state) {
    case 'running':
      return t('hub.detail.running', { addr: asText(view.addr) });
    case 'portInUse': {
      if (health) return t('hub.detail.portInUseHealth', { addr: asText(view.addr) });
      const addr = asText(view.addr);
      return t('hub.detail.portInUse', { port: addr.slice(addr.lastIndexOf(':') + 1) });
    }
    case 'failed':
      return t('hub.detail.failed', { detail: asText(view.detail) });
    default:
      return '';
  }
}

function drawAssignedHub(branchHub) {
  const hubId = nonEmptyText(branchHub.assignedHubId);
  if (hubId === null) {
    assignedHubCell.replaceChildren(t('hubStatus.assignedNone'));
    return;
  }
  const name = nonEmptyText(branchHub.assignedHubName) ?? hubId;
  const key = branchHub.isThisHub === true ? 'hubStatus.assignedThisPc' : 'hubStatus.assignedOtherPc';
  assignedHubCell.replaceChildren(badge('ok', t(key, { name })));
}

function drawDiscovery(lan) {
  const discovery = objectOrEmpty(lan.discovery);
  const ipv4 = nonEmptyText(discovery.advertisedIpv4);
  const port = discovery.advertisedPort;
  if (discovery.advertising === true && ipv4 !== null && typeof port === 'number' && port !== 0) {
    discoveryCell.replaceChildren(badge('ok', t('hubStatus.discoveryAdvertising', { addr: `${ipv4}:${port}` })));
  } else if (nonEmptyText(discovery.lastError) !== null) {
    discoveryCell.replaceChildren(t('hubStatus.discoveryError', { error: discovery.lastError }));
  } else {
    discoveryCell.replaceChildren(t('hubStatus.discoveryStandby'));
  }
}

function drawVerified(view, branchHub) {
  const ownsLoopback = 'ownsLoopback' in view ? view.ownsLoopback === true : view.state === 'running';
  if (!ownsLoopback) {
    verifiedCell.replaceChildren(badge('bad', t('hubStatus.verifiedDisabled')));
    return;
  }
  if (nonEmptyText(branchHub.assignedHubId) === null) {
    verifiedCell.replaceChildren(t('hubStatus.verifiedUnassigned'));
    return;
  }
  const bridge = objectOrEmpty(branchHub.bridge);
  const addr = nonEmptyText(bridge.verifiedAddr);
  if (bridge.state === 'verified' && addr !== null) {
    verifiedCell.replaceChildren(badge('ok', t('hubStatus.verifiedConnected', { addr })));
  } else if (bridge.state === 'unreachable') {
    verifiedCell.replaceChildren(badge('bad', t('hubStatus.verifiedUnreachable')));
  } else {
    verifiedCell.replaceChildren(t('hubStatus.verifiedSearching'));
  }
}

function lanText(lan) {
  if (lan === null) return t('hubStatus.lanOff');
  const addr = nonEmptyText(lan.addr);
  if (lan.listening === true && addr !== null) return t('hubStatus.lanListening', { addr });
  if (lan.status === 'not_assigned') return t('hubStatus.lanNotAssigned');
  if (lan.status === 'no_certificate') return t('hubStatus.lanNoCert');
  const error = nonEmptyText(lan.error);
  if (error !== null) return t('hubStatus.lanError', { status: asText(lan.status), error });
  return nonEmptyText(lan.status) ?? t('hubStatus.lanOff');
}

function certText(cert) {
  const status = cert === null ? null : nonEmptyText(cert.status);
  if (status === null || status === 'none') return t('hubStatus.certNone');
  const statusText = entryOr('hubStatus.certStatus.', status);
  const hostname = nonEmptyText(cert.hostname);
  const parts = [hostname === null ? statusText : t('hubStatus.certSummary', { status: statusText, hostname })];
  if (cert.notAfter !== undefined && cert.notAfter !== null) {
    parts.push(t('hubStatus.certExpiry', { date: formatTime(cert.notAfter) }));
  }
  const lastError = nonEmptyText(cert.lastError);
  if (lastError !== null) parts.push(lastError);
  return parts.join(' · ');
}

function drawHubStatus(view, health) {
  setBadge(stateBadge, stateTone(view.state), entryOr('hub.', view.state));
  stateDetail.textContent = stateDetailText(view, health);

  const known = health ?? {};
  const credential = isObject(known.credential) ? known.credential : null;
  if (known.paired === true && credential !== null) pairingCell.replaceChildren(badge('ok', t('hubStatus.paired')));
  else pairingCell.replaceChildren(badge('warn', t('hubStatus.unpaired')));
  hubNameRow.hidden = credential === null;
  branchIdRow.hidden = credential === null;
  hubNameCell.textContent = credential === null ? '' : asText(credential.hubName);
  branchIdCell.textContent = credential === null ? '' : asText(credential.branchId);

  const cloud = objectOrEmpty(known.cloud);
  cloudContactCell.textContent = formatTime(cloud.lastContactAt);
  const cloudError = nonEmptyText(cloud.lastError);
  cloudErrorRow.hidden = cloudError === null;
  cloudErrorCell.textContent = cloudError ?? '';

  const lan = isObject(known.lan) ? known.lan : null;
  lanCell.textContent = lanText(lan);
  certCell.textContent = certText(isObject(known.cert) ? known.cert : null);

  const branchHub = objectOrEmpty(known.branchHub);
  lastIsAssignedBranchHub = branchHub.isThisHub === true;
  drawAssignedHub(branchHub);
  drawDiscovery(lan ?? {});
  drawVerified(view, branchHub);
}

function drawFirewall(answer) {
  if (!lastIsAssignedBranchHub) {
    setBadge(firewallBadge, 'warn', t('hubStatus.firewallNotNeeded'));
    firewallButton.hidden = true;
    return;
  }
  const status = objectOrEmpty(answer);
  const port = asText(status.port);
  if (status.state === 'allowed') setBadge(firewallBadge, 'ok', t('hubStatus.firewallAllowed', { port }));
  else if (status.state === 'missing') setBadge(firewallBadge, 'bad', t('hubStatus.firewallMissing', { port }));
  else setBadge(firewallBadge, 'warn', t('hubStatus.firewallUnknown'));
  firewallButton.hidden = status.state === 'allowed';
}

function showNote(note, key) {
  note.textContent = t(key);
  note.hidden = false;
}

function clearList(list, note) {
  list.replaceChildren();
  note.hidden = true;
  note.textContent = '';
}

function printerRow(value) {
  const printer = objectOrEmpty(value);
  const row = element('li', 'item');
  const head = element('div', 'item-head');
  head.append(
    element('span', 'item-title', nonEmptyText(printer.name) ?? asText(printer.deviceAddress)),
    badge('ok', asText(printer.transport)),
  );
  row.append(head, element('div', 'meta mono', asText(printer.deviceAddress)));
  return row;
}

async function loadPrinters() {
  const load = ++printerLoads;
  let answer;
  try {
    answer = await call('hub_discover_printers');
  } catch {
    if (load !== printerLoads) return;
    clearList(printersList, printersNote);
    showNote(printersNote, 'hubStatus.printersError');
    return;
  }
  if (load !== printerLoads) return;
  const printers = Array.isArray(answer) ? answer : [];
  clearList(printersList, printersNote);
  if (printers.length === 0) showNote(printersNote, 'hubStatus.printersEmpty');
  else printersList.append(...printers.map(printerRow));
}

function jobTone(status) {
  if (status === 'printed') return 'ok';
  if (status === 'failed' || status === 'cancelled') return 'bad';
  return 'warn';
}

function resolveBar(job) {
  const bar = element('div', 'resolve');
  const yes = element('button', 'small', t('hubStatus.yes'));
  const no = element('button', 'small secondary', t('hubStatus.no'));
  yes.type = 'button';
  no.type = 'button';
  const resolve = (printed) => {
    yes.disabled = true;
    no.disabled = true;
    call('hub_resolve_unknown', { jobId: job.id, printed }).then(
      () => loadJobs(),
      () => {
        yes.disabled = false;
        no.disabled = false;
      },
    );
  };
  yes.addEventListener('click', () => resolve(true));
  no.addEventListener('click', () => resolve(false));
  bar.append(element('span', 'prompt', t('hubStatus.didItPrint')), yes, no);
  return bar;
}

function jobRow(value) {
  const job = objectOrEmpty(value);
  const row = element('li', 'item');
  const head = element('div', 'item-head');
  const printerName = nonEmptyText(job.printerName);
  const kind = entryOr('hubStatus.kind.', job.jobKind);
  head.append(
    element('span', 'item-title', printerName === null ? kind : `${kind} · ${printerName}`),
    badge(jobTone(job.status), entryOr('hubStatus.job.', job.status)),
  );
  const errorMessage = asText(job.errorMessage);
  const created = formatTime(job.createdAt);
  row.append(head, element('div', 'meta', errorMessage === '' ? created : `${created} · ${errorMessage}`));
  if (job.status === 'unknown_outcome') row.append(resolveBar(job));
  return row;
}

async function loadJobs() {
  const load = ++jobLoads;
  let answer;
  try {
    answer = await call('hub_print_jobs');
  } catch {
    if (load !== jobLoads) return;
    clearList(jobsList, jobsNote);
    showNote(jobsNote, 'hubStatus.jobsError');
    return;
  }
  if (load !== jobLoads) return;
  const jobs = Array.isArray(answer) ? answer : [];
  clearList(jobsList, jobsNote);
  if (jobs.length === 0) showNote(jobsNote, 'hubStatus.jobsEmpty');
  else jobsList.append(...jobs.map(jobRow));
}

async function loadCard() {
  const load = ++cardLoads;
  let answer;
  try {
    answer = await call('hub_status');
  } catch (reason) {
    if (load !== cardLoads) return;
    setBadge(stateBadge, 'bad', errorText(reason));
    stateDetail.textContent = '';
    return;
  }
  if (load !== cardLoads) return;
  const view = objectOrEmpty(answer);
  const health = isObject(view.health) ? view.health : null;
  drawHubStatus(view, health);
  call('firewall_status').then(
    (status) => {
      if (load === cardLoads) drawFirewall(status);
    },
    () => {
      if (load === cardLoads) drawFirewall({ state: 'unknown', port: 0 });
    },
  );
  if (health) {
    await Promise.all([loadPrinters(), loadJobs()]);
  } else {
    ++printerLoads;
    ++jobLoads;
    clearList(printersList, printersNote);
    clearList(jobsList, jobsNote);
  }
}

settingsForm.addEventListener('submit', async (event) => {
  event.preventDefault();
  saveButton.disabled = true;
  setStatus(saveStatus, null, null);
  const input = {
    webOrigin: originInput.value.trim(),
    language: languageList.value,
    startWithWindows: autostartBox.checked,
    openFullScreen: fullScreenBox.checked,
  };
  let saved = false;
  try {
    drawSettings(await call('save_settings', { input }));
    setStatus(saveStatus, 'ok', () => t('settings.saved'));
    saved = true;
  } catch (reason) {
    setStatus(saveStatus, 'bad', () => errorText(reason));
  }
  saveButton.disabled = false;
  if (saved) loadCard();
});

languageList.addEventListener('change', () => {
  setLanguage(languageList.value === 'en' ? 'en' : 'ar');
  loadCard();
});

refreshButton.addEventListener('click', () => {
  loadCard();
});

firewallButton.addEventListener('click', async () => {
  firewallButton.disabled = true;
  setStatus(firewallStatus, null, null);
  try {
    drawFirewall(await call('firewall_allow'));
    setStatus(firewallStatus, 'ok', () => t('hubStatus.firewallAdded'));
  } catch (reason) {
    setStatus(firewallStatus, 'bad', () => errorText(reason));
  }
  firewallButton.disabled = false;
});

// The pairing form alone shows an unlisted reason as it came: such codes are
// passed on from the cloud and mean more to support than the generic text.
function pairingFailureText(reason) {
  if (typeof reason === 'string' && reason !== '' && !isStringKey(`error.${reason}`)) return reason;
  return errorText(reason);
}

pairForm.addEventListener('submit', async (event) => {
  event.preventDefault();
  pairButton.disabled = true;
  setStatus(pairStatus, null, null);
  let reply;
  try {
    reply = objectOrEmpty(await call('hub_pair', { code: pairCode.value.trim() }));
  } catch (reason) {
    setStatus(pairStatus, 'bad', () => pairingFailureText(reason));
    pairButton.disabled = false;
    return;
  }
  pairCode.value = '';
  const hubName = nonEmptyText(reply.hubName) ?? nonEmptyText(reply.hubId) ?? '';
  setStatus(pairStatus, 'ok', () => t('hubStatus.pairSuccess', { hubName }));
  await loadCard();
  pairButton.disabled = false;
});

setLanguage('ar');
call('get_settings').then(drawSettings, (reason) => setStatus(saveStatus, 'bad', () => errorText(reason))).then(loadCard);
