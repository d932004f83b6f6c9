// The offline page as the Till shows it: no line to the shell, everything it
// needs in its address.
#include <gtest/gtest.h>

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <string>
#include <vector>

#include "hub-core/testing/fake_http_server.hpp"
#include "ui/testing/page_runner.hpp"

namespace tavro_hub {
namespace {

using testing::PageRunner;

// Every offline case runs without the shell channel, because the page takes all it needs from its
// query string.
PageRunner::Options no_channel() {
  PageRunner::Options options;
  options.channel = false;
  return options;
}

// The caller supplies the leading '?', as in '?lang=en&retry=...'.
QString offline(const QString& query) {
  return QStringLiteral("offline.html") + query;
}

// Percent-encodes the whole address so its ':', '/', '?' and '&' stay inside the retry value
// instead of splitting the outer query. The result is plain ASCII, hence fromLatin1.
QString encoded(const std::string& url) {
  return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(url)));
}

using OfflinePage = testing::PageTest;

// Only the exact value 'en' selects English. 'EN', another language or no lang at all falls back
// to Arabic, right to left.
TEST_F(OfflinePage, TheLanguageIsEnglishOnlyForEn) {
  struct Case {
    const char* query;
    const char* lang_dir;
    const char* heading;
  };
  const std::vector<Case> cases = {
      {"?lang=en", "en ltr", "The Till could not open"},
      {"?lang=fr", "ar rtl", "مقدرناش نفتح شاشة البيع"},
      {"?lang=EN", "ar rtl", "مقدرناش نفتح شاشة البيع"},
      {"", "ar rtl", "مقدرناش نفتح شاشة البيع"},
  };
  PageRunner& page = start(no_channel());
  for (const Case& c : cases) {
    ASSERT_TRUE(page.load(offline(QString::fromLatin1(c.query)))) << c.query;
    // Waiting for lang to be set makes sure the page's script has run before the heading is read.
    ASSERT_TRUE(page.until("document.documentElement.lang !== ''")) << c.query;
    EXPECT_EQ(page.js_text("document.documentElement.lang + ' ' + document.documentElement.dir"), c.lang_dir)
        << c.query;
    EXPECT_EQ(page.js_text("document.querySelector('h1').textContent"), c.heading) << c.query;
  }
  // No case may leave a problem in the console.
  EXPECT_TRUE(page.console_problems().empty()) << page.console_problems().front().message;
}

TEST_F(OfflinePage, ARetryThatIsNoWebAddressLeavesNoTargetAndADeadButton) {
  // Script, data and file addresses, a bare path and plain words are each refused, so none may be
  // shown or followed.
  const std::vector<std::string> retries = {"javascript:alert(1)", "data:text/html,<b>x</b>",
                                            "file:///etc/passwd", "/ar/dashboard/pos", "not a url"};
  PageRunner& page = start(no_channel());
  for (const std::string& retry : retries) {
    ASSERT_TRUE(page.load(offline("?lang=en&retry=" + encoded(retry)))) << retry;
    ASSERT_TRUE(page.until("document.documentElement.lang === 'en'")) << retry;
    // The address before the click is kept to prove that the click goes nowhere.
    const QUrl before = page.view().url();
    EXPECT_EQ(page.js_text("String(document.getElementById('target').hidden)"), "true") << retry;
    EXPECT_EQ(page.js_text("document.getElementById('target').textContent"), "") << retry;
    page.js("document.getElementById('retry').click()");
    // Lets the click handler finish before the button, the status line and the address are
    // checked. A real retry would disable the button and say 'Trying...'.
    page.settle_events();
    EXPECT_EQ(page.js_text("String(document.getElementById('retry').disabled)"), "false") << retry;
    EXPECT_EQ(page.js_text("document.getElementById('status').textContent"), "") << retry;
    EXPECT_EQ(page.view().url(), before) << retry;
  }
  EXPECT_TRUE(page.console_problems().empty()) << page.console_problems().front().message;
}

TEST_F(OfflinePage, AnHttpsTillAddressShowsOnlyItsOrigin) {
  PageRunner& page = start(no_channel());
  ASSERT_TRUE(
      page.load(offline("?lang=ar&retry=" + encoded("https://pos.example.com:8443/ar/dashboard/pos?x=1#y"))));
  ASSERT_TRUE(page.until("!document.getElementById('target').hidden"));
  // Path, query and fragment are dropped; the shown origin keeps scheme, host and a non-default
  // port. It is marked ltr so it reads correctly inside Arabic text.
  EXPECT_EQ(page.js_text("document.getElementById('target').textContent"), "https://pos.example.com:8443");
  EXPECT_EQ(page.js_text("document.getElementById('target').dir"), "ltr");
  EXPECT_EQ(page.js_text("document.getElementById('status').textContent"), "");

  // After a retry from here that did not get through, in either language.
  struct Case {
    const char* query;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"?lang=en&failed=1&retry=", "Still no connection. Try again in a moment."},
      {"?lang=ar&failed=1&retry=", "لسه مفيش اتصال. جرّب تاني كمان شوية."},
      {"?lang=en&failed=0&retry=", ""},
  };
  // failed=1 shows the bad-tone message in the chosen language; failed=0 leaves the line empty and
  // its class without 'bad'.
  for (const Case& c : cases) {
    ASSERT_TRUE(page.load(offline(QString::fromUtf8(c.query) + encoded("https://pos.example.com/en"))));
    ASSERT_TRUE(page.until("!document.getElementById('target').hidden")) << c.query;
    EXPECT_EQ(page.js_text("document.getElementById('status').textContent"), c.status) << c.query;
    EXPECT_EQ(page.js_text("document.getElementById('status').className"),
              *c.status ? "status-line bad" : "status-line")
        << c.query;
  }
  // Without a way back there is nothing to retry, and nothing failed.
  ASSERT_TRUE(page.load(offline("?lang=en&failed=1")));
  // With no retry address the failed flag is ignored and the status stays empty.
  ASSERT_TRUE(page.until("document.documentElement.lang === 'en'"));
  EXPECT_EQ(page.js_text("document.getElementById('status').textContent"), "");
}

TEST_F(OfflinePage, RetryLoadsTheFullAddressAndLeavesTheHistory) {
  hub_core::testing::FakeHttpServer till;
  const hub_core::testing::FakeHttpReply html{200, {{"Content-Type", "text/html"}}, "<p>till</p>"};
  till.set_reply("/ar/dashboard/pos", html);
  till.set_reply("/before", html);
  // The target carries a path and a query, so the checks below prove the full address is loaded
  // and not only the origin shown on the page.
  const std::string target = till.origin() + "/ar/dashboard/pos?tab=pos-printers&x=1";

  PageRunner& page = start(no_channel());
  // Lets the locally loaded offline page navigate to the fake server's http address.
  page.view().page()->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  // A first page at /before gives history.back() a real entry to return to.
  ASSERT_TRUE(page.load_url(QString::fromStdString(till.origin() + "/before")));
  ASSERT_TRUE(page.load(offline("?lang=en&retry=" + encoded(target))));
  ASSERT_TRUE(page.until("!document.getElementById('target').hidden"));
  EXPECT_EQ(page.js_text("document.getElementById('target').textContent"), till.origin());

  // The button and the status line change before the page goes.
  EXPECT_EQ(page.js_text("{ const b = document.getElementById('retry'); b.click();"
                         "String(b.disabled) + '|' + document.getElementById('status').textContent }"),
            "true|Trying...");
  // The wait uses the full target, query included, so stopping at the origin would fail here.
  ASSERT_TRUE(page.until_loaded(QString::fromStdString(target)))
      << page.view().url().toString().toStdString();
  EXPECT_EQ(page.js_text("location.href"), target);

  // Going back must land on /before directly, which shows the offline page was replaced in the
  // history, not added to it.
  page.js("history.back()");
  ASSERT_TRUE(page.until_loaded(QString::fromStdString(till.origin() + "/before")))
      << page.view().url().toString().toStdString();
  EXPECT_EQ(page.js_text("location.pathname"), "/before");
  // Only /before and the till page may remain; a third entry would be the offline page.
  EXPECT_FALSE(page.js("history.length").toInt() > 2) << "the offline page stayed in the history";
}

}  // namespace
}  // namespace tavro_hub
