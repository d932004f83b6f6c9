// Shared by the shell's own pages: the call into the shell, the text table in
// both languages, and the relabelling of a page for a language. Each page loads
// its own copy, so the current language belongs to one page.

export const STRINGS = {
  en: {
    "bar.brand": "Tavro Hub",
    "bar.toolbar": "Tavro Hub screens and tools",
    "bar.screens": "Screens",
    "bar.tools": "Tools",
    "bar.status": "Status",
    "bar.windowControls": "Window",
    "bar.till": "Till",
    "bar.counter": "Counter",
    "bar.orders": "Orders",
    "bar.shifts": "Shifts",
    "bar.printers": "Printers",
    "bar.syncReview": "Money & receipt checks",
    "bar.settings": "Settings",
    "bar.reload": "Reload",
    "bar.fullScreen": "Full screen",
    "bar.minimize": "Minimize",
    "bar.maximize": "Maximize",
    "bar.restore": "Restore",
    "bar.close": "Close (keeps running in the tray)",
    "bar.cloud": "Tavro server",
    "bar.printer": "Printer helper",
    "bar.unknown": "Unknown",
    "bar.cloud.ok": "Connected",
    "bar.cloud.warn": "No recent contact",
    "bar.cloud.bad": "Cannot reach the server",
    "bar.cloud.idle": "Not paired yet",
    "hub.starting": "Starting",
    "hub.running": "Running",
    "hub.portInUse": "Port in use",
    "hub.failed": "Not running",
    "hub.stopped": "Stopped",
    "error.PAIRING_CODE_REQUIRED": "Enter a pairing code first.",
    "error.HUB_UNREACHABLE": "The local Hub is not answering.",
    "error.CLOUD_UNREACHABLE": "Could not reach the Tavro server. Check the internet connection.",
    "error.INVALID_JOB_ID": "Invalid print job.",
    "error.ORIGIN_INVALID": "This is not a valid web address.",
    "error.ORIGIN_INSECURE": "Use https. Plain http is only allowed for localhost and 127.0.0.1.",
    "error.ORIGIN_NOT_AN_ORIGIN": "Enter only the site address, without a path, query or #.",
    "error.ORIGIN_HAS_CREDENTIALS": "The address must not contain a user name or password.",
    "error.SAVE_FAILED": "Could not save the settings. Try again.",
    "error.NO_IPC": "This page can only be used inside Tavro Hub.",
    "error.FIREWALL_DECLINED": "The Windows administrator prompt was closed, so nothing changed.",
    "error.FIREWALL_FAILED": "Windows did not add the firewall rule. Try again as an administrator.",
    "error.NOT_ASSIGNED_BRANCH_HUB": "Only the assigned Branch Hub PC needs the inbound LAN firewall rule.",
    "error.UNKNOWN": "Something went wrong. Try again.",
    "offline.title": "The Till could not open",
    "offline.body": "Tavro Hub could not reach the Tavro web address, and this PC has no saved copy of the Till yet.",
    "offline.hint": "Check the internet connection (Wi-Fi or cable), then press Try again.",
    "offline.retry": "Try again",
    "offline.trying": "Trying...",
    "offline.failed": "Still no connection. Try again in a moment.",
    "settings.title": "Tavro Hub settings",
    "settings.lead": "Choose the Tavro web address and how this PC starts Tavro Hub.",
    "settings.origin": "Tavro web address",
    "settings.originHint": "Use https. Plain http is only allowed for localhost and 127.0.0.1 (development).",
    "settings.language": "Language",
    "settings.autostart": "Start with Windows",
    "settings.fullscreen": "Open in full screen",
    "settings.save": "Save",
    "settings.refresh": "Check again",
    "settings.saved": "Saved.",
    "settings.override": "The address is currently set by the TAVRO_HUB_ORIGIN environment variable: {origin}",
    "hub.detail.running": "The printer helper answers on {addr}.",
    "hub.detail.portInUse": "Port {port} is already used by another program. If it is the old Tavro Hub, close it and restart this app.",
    "hub.detail.portInUseHealth": "Another Tavro Hub is already answering on {addr}. Close it and restart this app to use the new one.",
    "hub.detail.failed": "The printer helper could not start: {detail}",
    "hubStatus.title": "Local Hub",
    "hubStatus.pairing": "Pairing",
    "hubStatus.paired": "Paired",
    "hubStatus.unpaired": "Not paired",
    "hubStatus.hubName": "Hub name",
    "hubStatus.branchId": "Branch ID",
    "hubStatus.cloudContact": "Last contact with the server",
    "hubStatus.cloudError": "Server error",
    "hubStatus.never": "Never",
    "hubStatus.assignedHub": "Branch Hub",
    "hubStatus.assignedThisPc": "This PC ({name})",
    "hubStatus.assignedOtherPc": "{name} (other PC)",
    "hubStatus.assignedNone": "None selected (print helper only)",
    "hubStatus.discovery": "LAN discovery",
    "hubStatus.discoveryAdvertising": "Advertising on {addr}",
    "hubStatus.discoveryStandby": "Standby (browsing when needed)",
    "hubStatus.discoveryError": "Error: {error}",
    "hubStatus.verifiedConnection": "Verified link",
    "hubStatus.verifiedConnected": "Verified ({addr})",
    "hubStatus.verifiedSearching": "Searching on shop LAN",
    "hubStatus.verifiedUnreachable": "Branch Hub unreachable",
    "hubStatus.verifiedDisabled": "Disabled (another process holds port 43210)",
    "hubStatus.verifiedUnassigned": "No Branch Hub assigned",
    "hubStatus.lan": "LAN server",
    "hubStatus.lanOff": "Off",
    "hubStatus.lanNotAssigned": "Off (print helper only)",
    "hubStatus.lanListening": "Listening on {addr}",
    "hubStatus.lanNoCert": "Waiting for certificate",
    "hubStatus.lanError": "{status}: {error}",
    "hubStatus.firewallNotNeeded": "Not needed on print-only helpers",
    "hubStatus.cert": "Certificate",
    "hubStatus.certNone": "None yet",
    "hubStatus.certSummary": "{status} · {hostname}",
    "hubStatus.certExpiry": "Expires {date}",
    "hubStatus.firewall": "Windows Firewall",
    "hubStatus.firewallAllowed": "Tills on this network can connect (port {port})",
    "hubStatus.firewallMissing": "Blocked: other PCs and iPads cannot reach this Hub (port {port})",
    "hubStatus.firewallUnknown": "Could not check",
    "hubStatus.firewallAllow": "Allow tills to connect",
    "hubStatus.firewallAdded": "Done. Tills on this network can connect now.",
    "hubStatus.pairLabel": "Hub pairing code",
    "hubStatus.pairHint": "Use a Hub pairing code from the Tavro dashboard if the web Printers page is not open.",
    "hubStatus.pairButton": "Pair",
    "hubStatus.pairSuccess": "Paired as {hubName}.",
    "hubStatus.printers": "Printers found",
    "hubStatus.printersEmpty": "No printers found.",
    "hubStatus.printersError": "Could not look for printers.",
    "hubStatus.jobs": "Recent print jobs",
    "hubStatus.jobsEmpty": "No print jobs yet.",
    "hubStatus.jobsError": "Could not load the print jobs.",
    "hubStatus.didItPrint": "Did it print?",
    "hubStatus.yes": "Yes",
    "hubStatus.no": "No",
    "hubStatus.job.queued": "Queued",
    "hubStatus.job.dispatching": "Sending",
    "hubStatus.job.printed": "Printed",
    "hubStatus.job.failed": "Failed",
    "hubStatus.job.unknown_outcome": "Outcome unknown",
    "hubStatus.job.cancelled": "Cancelled",
    "hubStatus.kind.receipt": "Receipt",
    "hubStatus.kind.reprint_copy": "Receipt copy",
    "hubStatus.kind.test_slip": "Test slip",
    "hubStatus.kind.drawer_open": "Cash drawer",
    "hubStatus.kind.labels": "Product labels",
    "hubStatus.kind.kitchen": "Kitchen ticket",
    "hubStatus.kind.tspl_label": "TSPL label",
    "hubStatus.certStatus.pending": "Pending",
    "hubStatus.certStatus.issued": "Issued",
    "hubStatus.certStatus.expiring": "Expiring soon",
    "hubStatus.certStatus.failed": "Failed",
  },
  ar: {
    "bar.brand": "تافرو هاب",
    "bar.toolbar": "شاشات وأدوات تافرو هاب",
    "bar.screens": "الشاشات",
    "bar.tools": "الأدوات",
    "bar.status": "الحالة",
    "bar.windowControls": "النافذة",
    "bar.till": "شاشة البيع",
    "bar.counter": "الكاونتر",
    "bar.orders": "الطلبات",
    "bar.shifts": "الورديات",
    "bar.printers": "الطابعات",
    "bar.syncReview": "مراجعة الفلوس والإيصالات",
    "bar.settings": "الإعدادات",
    "bar.reload": "إعادة تحميل",
    "bar.fullScreen": "ملء الشاشة",
    "bar.minimize": "تصغير",
    "bar.maximize": "تكبير",
    "bar.restore": "استعادة",
    "bar.close": "إغلاق (التطبيق هيفضل شغّال في منطقة الإشعارات)",
    "bar.cloud": "سيرفر تافرو",
    "bar.printer": "مساعد الطباعة",
    "bar.unknown": "غير معروف",
    "bar.cloud.ok": "متصل",
    "bar.cloud.warn": "مفيش اتصال قريب",
    "bar.cloud.bad": "مش قادر يوصل للسيرفر",
    "bar.cloud.idle": "لسه مش مربوط",
    "hub.starting": "بيشتغل",
    "hub.running": "شغّال",
    "hub.portInUse": "المنفذ مشغول",
    "hub.failed": "مش شغّال",
    "hub.stopped": "واقف",
    "error.PAIRING_CODE_REQUIRED": "اكتب كود الربط الأول.",
    "error.HUB_UNREACHABLE": "الهاب المحلي مش بيرد.",
    "error.CLOUD_UNREACHABLE": "مقدرناش نوصل لسيرفر تافرو. اتأكد من الإنترنت.",
    "error.INVALID_JOB_ID": "أمر الطباعة غير صالح.",
    "error.ORIGIN_INVALID": "العنوان ده مش صحيح.",
    "error.ORIGIN_INSECURE": "استخدم https. عنوان http مسموح بس لـ localhost و 127.0.0.1.",
    "error.ORIGIN_NOT_AN_ORIGIN": "اكتب عنوان الموقع بس، من غير مسار أو علامة استفهام أو #.",
    "error.ORIGIN_HAS_CREDENTIALS": "العنوان مينفعش يحتوي على اسم مستخدم أو كلمة سر.",
    "error.SAVE_FAILED": "مقدرناش نحفظ الإعدادات. جرّب تاني.",
    "error.NO_IPC": "الصفحة دي بتشتغل جوه تافرو هاب بس.",
    "error.FIREWALL_DECLINED": "نافذة صلاحيات المسؤول اتقفلت، فمفيش حاجة اتغيرت.",
    "error.FIREWALL_FAILED": "ويندوز مضافش قاعدة جدار الحماية. جرّب تاني بصلاحيات المسؤول.",
    "error.NOT_ASSIGNED_BRANCH_HUB": "قاعدة جدار الحماية مطلوبة بس على جهاز موزع الفرع الرئيسي.",
    "error.UNKNOWN": "حصلت مشكلة. جرّب تاني.",
    "offline.title": "مقدرناش نفتح شاشة البيع",
    "offline.body": "تافرو هاب مقدرش يوصل لعنوان موقع تافرو، ومفيش نسخة محفوظة من شاشة البيع على الجهاز ده لسه.",
    "offline.hint": "اتأكد من الاتصال بالإنترنت (واي فاي أو كابل) وبعدين اضغط حاول تاني.",
    "offline.retry": "حاول تاني",
    "offline.trying": "بنحاول...",
    "offline.failed": "لسه مفيش اتصال. جرّب تاني كمان شوية.",
    "settings.title": "إعدادات تافرو هاب",
    "settings.lead": "اختار عنوان موقع تافرو وإزاي الجهاز ده يشغّل تافرو هاب.",
    "settings.origin": "عنوان موقع تافرو",
    "settings.originHint": "استخدم https. عنوان http مسموح بس لـ localhost و 127.0.0.1 (للتطوير).",
    "settings.language": "اللغة",
    "settings.autostart": "يشتغل مع ويندوز",
    "settings.fullscreen": "يفتح بملء الشاشة",
    "settings.save": "حفظ",
    "settings.refresh": "افحص تاني",
    "settings.saved": "اتحفظ.",
    "settings.override": "العنوان متحدد حاليًا من متغير البيئة TAVRO_HUB_ORIGIN: {origin}",
    "hub.detail.running": "مساعد الطباعة بيرد على {addr}.",
    "hub.detail.portInUse": "المنفذ {port} مستخدم من برنامج تاني. لو ده تافرو هاب القديم، اقفله وشغّل التطبيق تاني.",
    "hub.detail.portInUseHealth": "تافرو هاب تاني شغّال وبيرد على {addr}. اقفله وشغّل التطبيق تاني عشان تستخدم الجديد.",
    "hub.detail.failed": "مساعد الطباعة مقدرش يشتغل: {detail}",
    "hubStatus.title": "الهاب المحلي",
    "hubStatus.pairing": "الربط",
    "hubStatus.paired": "مربوط",
    "hubStatus.unpaired": "مش مربوط",
    "hubStatus.hubName": "اسم الهاب",
    "hubStatus.branchId": "كود الفرع",
    "hubStatus.cloudContact": "آخر اتصال بالسيرفر",
    "hubStatus.cloudError": "خطأ السيرفر",
    "hubStatus.never": "ولا مرة",
    "hubStatus.assignedHub": "موزع الفرع",
    "hubStatus.assignedThisPc": "الجهاز ده ({name})",
    "hubStatus.assignedOtherPc": "{name} (جهاز تاني)",
    "hubStatus.assignedNone": "مفيش اختيار (مساعد طباعة بس)",
    "hubStatus.discovery": "الظهور على الشبكة",
    "hubStatus.discoveryAdvertising": "مُعلَن على {addr}",
    "hubStatus.discoveryStandby": "جاهز للبحث عند الحاجة",
    "hubStatus.discoveryError": "خطأ: {error}",
    "hubStatus.verifiedConnection": "الاتصال الموثّق",
    "hubStatus.verifiedConnected": "موثّق ({addr})",
    "hubStatus.verifiedSearching": "جاري البحث على شبكة المحل",
    "hubStatus.verifiedUnreachable": "موزع الفرع غير متاح",
    "hubStatus.verifiedDisabled": "متوقف (برنامج تاني مستخدم المنفذ 43210)",
    "hubStatus.verifiedUnassigned": "مفيش موزع فرع محدد",
    "hubStatus.lan": "سيرفر الشبكة",
    "hubStatus.lanOff": "مقفول",
    "hubStatus.lanNotAssigned": "مقفول (مساعد طباعة بس)",
    "hubStatus.lanListening": "شغّال على {addr}",
    "hubStatus.lanNoCert": "مستني الشهادة",
    "hubStatus.lanError": "{status}: {error}",
    "hubStatus.firewallNotNeeded": "مش مطلوب على أجهزة الطباعة بس",
    "hubStatus.cert": "الشهادة",
    "hubStatus.certNone": "لسه مفيش",
    "hubStatus.certSummary": "{status} · {hostname}",
    "hubStatus.certExpiry": "تنتهي في {date}",
    "hubStatus.firewall": "جدار حماية ويندوز",
    "hubStatus.firewallAllowed": "الكاشيرات على الشبكة دي تقدر توصل (المنفذ {port})",
    "hubStatus.firewallMissing": "متقفل: الأجهزة التانية والآيباد مش هتقدر توصل للهاب ده (المنفذ {port})",
    "hubStatus.firewallUnknown": "مقدرناش نفحص",
    "hubStatus.firewallAllow": "اسمح للكاشيرات توصل",
    "hubStatus.firewallAdded": "تمام. الكاشيرات على الشبكة دي تقدر توصل دلوقتي.",
    "hubStatus.pairLabel": "كود ربط الهاب",
    "hubStatus.pairHint": "اكتب كود ربط الهاب من لوحة التحكم لو مش فاتح صفحة الطابعات على الويب.",
    "hubStatus.pairButton": "اربط",
    "hubStatus.pairSuccess": "تم الربط باسم {hubName}.",
    "hubStatus.printers": "الطابعات اللي اتلقت",
    "hubStatus.printersEmpty": "ملقيناش طابعات.",
    "hubStatus.printersError": "مقدرناش ندوّر على الطابعات.",
    "hubStatus.jobs": "آخر أوامر الطباعة",
    "hubStatus.jobsEmpty": "مفيش أوامر طباعة لسه.",
    "hubStatus.jobsError": "مقدرناش نجيب أوامر الطباعة.",
    "hubStatus.didItPrint": "هل تم الطباعة؟",
    "hubStatus.yes": "أيوه",
    "hubStatus.no": "لأ",
    "hubStatus.job.queued": "في الانتظار",
    "hubStatus.job.dispatching": "بيتبعت",
    "hubStatus.job.printed": "اتطبع",
    "hubStatus.job.failed": "فشل",
    "hubStatus.job.unknown_outcome": "مش معروف اتطبع ولا لأ",
    "hubStatus.job.cancelled": "اتلغى",
    "hubStatus.kind.receipt": "إيصال",
    "hubStatus.kind.reprint_copy": "نسخة إيصال",
    "hubStatus.kind.test_slip": "ورقة تجربة",
    "hubStatus.kind.drawer_open": "فتح درج الفلوس",
    "hubStatus.kind.labels": "ملصقات منتجات",
    "hubStatus.kind.kitchen": "طلب مطبخ",
    "hubStatus.kind.tspl_label": "ملصق TSPL",
    "hubStatus.certStatus.pending": "مستنية",
    "hubStatus.certStatus.issued": "متصدرة",
    "hubStatus.certStatus.expiring": "قربت تخلص",
    "hubStatus.certStatus.failed": "فشلت",
  },
};

let language = 'ar';

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const FIRST_STRONG_ISOLATE = '\u2068';
const POP_ISOLATE = '\u2069';

function hasOwn(object, key) {
  return typeof key === 'string' && Object.prototype.hasOwnProperty.call(object, key);
}

// The shell puts its entry point only into the pages it serves commands to; in
// the Till there is none, and nothing is sent.
export function call(command, args) {
  const ipc = globalThis.tavroIpc;
  if (!ipc || typeof ipc.invoke !== 'function') {
    return Promise.reject(new Error('NO_IPC'));
  }
  try {
    return Promise.resolve(ipc.invoke(command, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

export function isStringKey(value) {
  return hasOwn(STRINGS.en, value);
}

export function t(key, values) {
  const table = hasOwn(STRINGS, language) ? STRINGS[language] : STRINGS.en;
  let text;
  if (hasOwn(table, key)) text = table[key];
  else if (hasOwn(STRINGS.en, key)) text = STRINGS.en[key];
  else return String(key);
  const isolate = language === 'ar';
  return text.replace(PLACEHOLDER, (_, name) => {
    const value = values && hasOwn(values, name) ? values[name] : undefined;
    const filled = value === undefined || value === null ? '' : String(value);
    // In right-to-left text a filled-in address or code keeps its own order,
    // and the sentence's full stop stays outside it: the value is an isolate
    // whose first strong letter sets its direction (left to right for
    // addresses, ports and codes; right to left for an Arabic name).
    return isolate && filled !== '' ? `${FIRST_STRONG_ISOLATE}${filled}${POP_ISOLATE}` : filled;
  });
}

export function errorText(reason) {
  let code = '';
  if (typeof reason === 'string') code = reason;
  else if (reason instanceof Error) code = String(reason.message);
  const key = `error.${code}`;
  return isStringKey(key) ? t(key) : t('error.UNKNOWN');
}

export function currentLanguage() {
  return language;
}

export function applyLanguage(next) {
  language = next;
  const root = document.documentElement;
  root.lang = next;
  root.dir = next === 'ar' ? 'rtl' : 'ltr';
  for (const element of document.querySelectorAll('[data-i18n]')) {
    const key = element.dataset.i18n;
    if (isStringKey(key)) element.textContent = t(key);
  }
  for (const element of document.querySelectorAll('[data-i18n-aria]')) {
    const key = element.dataset.i18nAria;
    if (isStringKey(key)) element.setAttribute('aria-label', t(key));
  }
  for (const element of document.querySelectorAll('[data-i18n-label]')) {
    const key = element.dataset.i18nLabel;
    if (!isStringKey(key)) continue;
    const text = t(key);
    element.setAttribute('aria-label', text);
    const shortcut = element.dataset.key;
    element.title = shortcut ? `${text} (${shortcut})` : text;
  }
}
