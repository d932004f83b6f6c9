// The shared module as the pages use it: texts, error messages, the language
// switch and the call into the shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/testing/page_runner.hpp"

namespace tavro_hub {
namespace {

using testing::PageRunner;

// Loads the title bar (it marks names, tooltips and texts) with the shell
// answering nothing, and imports the module the page itself runs.
class CommonModule : public testing::PageTest {
 protected:
  // start() must come before page() is used. The module is imported through the page's own base
  // URL so the test drives the same module instance the title bar runs. The import keeps it on
  // window.common for every later expression.
  void SetUp() override {
    PageTest::SetUp();
    start();
    ASSERT_TRUE(page().load("titlebar.html"));
    ASSERT_EQ(page().await_js("import(new URL('common.js', document.baseURI).href).then((m) => { "
                              "window.common = m; return true; })"),
              "true");
  }
  // Evaluates a script expression in the page and returns its value as text, so each case below is
  // a JS expression rather than a key.
  std::string text(const QString& expression) { return page().js_text(expression); }
};

// The page starts out in Arabic, so the first cases expect Arabic. A missing or null hubName
// leaves an empty gap, and comma expressions switch the language before reading a text.
TEST_F(CommonModule, TextsFillPlaceholdersAndFallBackToEnglish) {
  struct Case {
    const char* expression;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"common.t('hubStatus.pairSuccess')", "تم الربط باسم ."},
      {"common.t('hubStatus.pairSuccess', { hubName: null })", "تم الربط باسم ."},
      // Filled-in values are isolates in Arabic, and only there.
      {"common.t('hub.detail.running', { addr: '127.0.0.1:43210' })",
       "مساعد الطباعة بيرد على \u2068127.0.0.1:43210\u2069."},
      {"common.t('hubStatus.lanError', { status: 'bind_failed', error: 'EADDRINUSE' })",
       "\u2068bind_failed\u2069: \u2068EADDRINUSE\u2069"},
      {"(common.applyLanguage('en'), common.t('hub.detail.running', { addr: '127.0.0.1:43210' }))",
       "The printer helper answers on 127.0.0.1:43210."},
      // A value that looks like a placeholder is not filled again.
      {"(common.applyLanguage('ar'), common.t('hubStatus.discoveryError', { error: '{error}' }))",
       "خطأ: \u2068{error}\u2069"},
      {"(delete common.STRINGS.ar['bar.till'], common.t('bar.till'))", "Till"},
      {"common.t('no.such.key')", "no.such.key"},
      {"String(common.isStringKey('bar.till'))", "true"},
      {"String(common.isStringKey('constructor'))", "false"},
      {"String(common.isStringKey(7))", "false"},
  };
  // All cases run in one page, so a language switch or the deleted Arabic entry stays in force for
  // every case after it.
  for (const Case& c : cases) EXPECT_EQ(text(c.expression), c.text) << c.expression;

  // As drawn in an Arabic line: an English message keeps its own full stop at
  // its end (right of its last letter), and the sentence's address reads left
  // to right with the sentence's full stop outside it.
  const std::string drawn = text(
      "{ const p = document.createElement('p'); p.dir = 'rtl'; document.body.append(p);"
      "  const box = (text, from, to) => { p.textContent = text; const r = document.createRange();"
      "    r.setStart(p.firstChild, from); r.setEnd(p.firstChild, to); return r.getBoundingClientRect(); };"
      "  const error = common.t('hubStatus.discoveryError', { error: 'No route.' });"
      "  const end = error.indexOf('.');"
      "  const own = box(error, end, end + 1).left >= box(error, end - 1, end).right - 0.5;"
      "  const detail = common.t('hub.detail.running', { addr: '127.0.0.1:43210' });"
      "  const at = detail.indexOf('127');"
      "  const ltr = box(detail, at, at + 1).left < box(detail, at + 14, at + 15).left;"
      "  const stop = box(detail, detail.length - 1, detail.length).right <= box(detail, at, at + 15).left + "
      "0.5;"
      "  p.remove(); [own, ltr, stop].join() }");
  // The three layout facts are measured with Range boxes inside a right-to-left paragraph. They
  // are joined into one string so a single comparison reports all three.
  EXPECT_EQ(drawn, "true,true,true");
}

TEST_F(CommonModule, ErrorTextsKnowTheTableAndNothingElse) {
  struct Case {
    const char* reason;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"'HUB_UNREACHABLE'", "The local Hub is not answering."},
      {"new Error('NO_IPC')", "This page can only be used inside Tavro Hub."},
      {"'HUB_NOT_PAIRED'", "Something went wrong. Try again."},
      {"''", "Something went wrong. Try again."},
      {"42", "Something went wrong. Try again."},
      {"undefined", "Something went wrong. Try again."},
      {"'UNKNOWN'", "Something went wrong. Try again."},
      {"'toString'", "Something went wrong. Try again."},
  };
  // English is chosen first. A code that is not in the table, an empty string, a number, undefined
  // or an inherited name such as 'toString' all fall back to the generic message.
  page().js("common.applyLanguage('en')");
  for (const Case& c : cases) {
    EXPECT_EQ(text(QStringLiteral("common.errorText(%1)").arg(c.reason)), c.text) << c.reason;
  }
  // After the switch, the known code is looked up in the Arabic table.
  page().js("common.applyLanguage('ar')");
  EXPECT_EQ(text("common.errorText('HUB_UNREACHABLE')"), "الهاب المحلي مش بيرد.");
}

TEST_F(CommonModule, ApplyingALanguageRelabelsTextsNamesAndTooltips) {
  page().js("common.applyLanguage('en')");
  EXPECT_EQ(text("document.documentElement.lang + ' ' + document.documentElement.dir"), "en ltr");
  EXPECT_EQ(text("document.querySelector('[data-action=nav-till] .label').textContent"), "Till");
  EXPECT_EQ(text("document.querySelector('[role=toolbar]').getAttribute('aria-label')"),
            "Tavro Hub screens and tools");
  EXPECT_EQ(text("document.querySelector('[data-action=settings]').getAttribute('aria-label')"), "Settings");
  EXPECT_EQ(text("document.querySelector('[data-action=settings]').title"), "Settings (F7)");
  EXPECT_EQ(text("document.querySelector('[data-action=nav-till]').title"), "Till (F1)");
  // The window buttons have no key.
  EXPECT_EQ(text("document.querySelector('[data-action=window-close]').title"),
            "Close (keeps running in the tray)");

  // Switching back to Arabic flips the root to rtl, while the tooltip keeps its key hint in Latin
  // letters.
  page().js("common.applyLanguage('ar')");
  EXPECT_EQ(text("document.documentElement.lang + ' ' + document.documentElement.dir"), "ar rtl");
  EXPECT_EQ(text("document.querySelector('[data-action=settings]').title"), "الإعدادات (F7)");
  EXPECT_EQ(text("document.querySelector('[data-action=nav-till] .label').textContent"), "شاشة البيع");
}

// A probe carries an unknown key for both its text and its label, and is added before English is
// applied to the document.
TEST_F(CommonModule, AnUnknownKeyInTheMarkupLeavesTheElementAlone) {
  page().js(
      "{ const probe = document.createElement('span');"
      "probe.id = 'probe'; probe.dataset.i18n = 'no.such.key'; probe.textContent = 'as written';"
      "probe.dataset.i18nLabel = 'no.such.key'; probe.title = 'kept';"
      "document.body.append(probe); common.applyLanguage('en'); }");
  // Both the text and the title keep what was written, so an unknown key neither blanks nor
  // replaces them.
  EXPECT_EQ(text("probe.textContent + '|' + probe.title"), "as written|kept");
}

using CommonCall = testing::PageTest;

// With options.channel false the page gets no shell channel, so common.call rejects and await_js
// reports the rejection as '!' followed by its reason.
TEST_F(CommonCall, WithoutTheShellEveryCallFailsWithNoIpc) {
  PageRunner::Options options;
  options.channel = false;
  PageRunner& page = start(options);
  ASSERT_TRUE(page.load("titlebar.html"));
  EXPECT_EQ(
      page.await_js("import(new URL('common.js', document.baseURI).href).then((m) => m.call('hub_status'))"),
      "!NO_IPC");
  // The bar keeps its Arabic markup and unknown chips.
  ASSERT_TRUE(page.until("document.getElementById('chip-printer').title === 'مساعد الطباعة: غير معروف'"));
  // No status ever arrives, so the chips stay at their Arabic 'unknown' text and the idle tone
  // from the markup.
  EXPECT_EQ(page.js_text("document.getElementById('chip-cloud').title"), "سيرفر تافرو: غير معروف");
  EXPECT_EQ(page.js_text("document.getElementById('chip-cloud').dataset.tone"), "idle");
}

TEST_F(CommonCall, PassesTheCommandAndArgumentsAndHandsBackTheAnswer) {
  PageRunner& page = start();
  // Answers are set before loading: one command resolves with JSON and the other rejects with a
  // code.
  page.ipc().set_answer("hub_pair", testing::answer_json(R"({"hubName":"Front counter"})"));
  page.ipc().set_answer("hub_print_jobs", testing::reject_with("HUB_UNREACHABLE"));
  ASSERT_TRUE(page.load("offline.html"));
  // Calls made while offline.html loaded are dropped, so the count below covers only the two
  // explicit calls.
  page.ipc().clear_calls();
  EXPECT_EQ(page.await_js("import(new URL('common.js', document.baseURI).href).then((m) => "
                          "m.call('hub_pair', { code: 'AB-12' }))"),
            R"({"hubName":"Front counter"})");
  EXPECT_EQ(page.await_js(
                "import(new URL('common.js', document.baseURI).href).then((m) => m.call('hub_print_jobs'))"),
            "!HUB_UNREACHABLE");
  // Calls are recorded in the order they are made. A call without arguments records an empty
  // args_json, not '{}'.
  const auto calls = page.ipc().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].command, "hub_pair");
  EXPECT_EQ(calls[0].args_json, R"({"code":"AB-12"})");
  EXPECT_EQ(calls[1].command, "hub_print_jobs");
  EXPECT_EQ(calls[1].args_json, "");
}

}  // namespace
}  // namespace tavro_hub
