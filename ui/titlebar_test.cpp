// The title bar in a real web view, the shell played by a stub: pushed and
// fetched bar states, the two status chips, the buttons, the toolbar keys and
// what the bar looks like.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ui/testing/page_runner.hpp"

namespace tavro_hub {
namespace {

using testing::answer_json;
using testing::PageRunner;
using testing::reject_with;

// Builds a bar-state JSON text with every key at its default; `rest` must start with a comma and
// is spliced in before the closing brace, so any key it names comes after the default. For
// example, state("en", R"(,"active":"nav-shifts")") ends in
// ..."syncReviewCount":null,"active":"nav-shifts"}. Neither argument is escaped, so neither may
// hold a quote.
QString state(const char* language, const char* rest = "") {
  return QStringLiteral(R"({"language":"%1","active":null,"fullScreen":false,"maximized":false,)"
                        R"("syncReviewVisible":false,"syncReviewCount":null%2})")
      .arg(QString::fromLatin1(language), QString::fromLatin1(rest));
}

// A running, paired hub whose last cloud contact was `ago_s` seconds ago.
std::string hub_status(const char* hub_state, bool paired, int ago_s, const char* last_error = nullptr) {
  // The contact time is now minus `ago_s` in UTC with milliseconds, so the page sees an age of
  // `ago_s` plus whatever time passes before it reads the answer; the chip cases use ages like 120
  // and 240 s, far enough apart for that slack.
  const QString contact = QDateTime::currentDateTimeUtc().addSecs(-ago_s).toString(Qt::ISODateWithMs);
  std::string cloud = R"({"lastContactAt":")" + contact.toStdString() + "\"";
  // The lastError key is written only when one is given, and its text is not escaped.
  if (last_error) cloud += std::string(R"(,"lastError":")") + last_error + "\"";
  cloud += "}";
  // Address and ownsLoopback are fixed; only the state, the pairing flag and the cloud object vary
  // between calls.
  return std::string(R"({"state":")") + hub_state + R"(","addr":"127.0.0.1:43210","detail":null,)" +
         R"("ownsLoopback":true,"health":{"paired":)" + (paired ? "true" : "false") + R"(,"cloud":)" + cloud +
         "}}";
}

// Each test gets a fresh page runner at 1280 by 40 with default answers for the three calls the
// bar makes; a test that wants other answers sets them before open(), because the page asks for
// its state and the hub status while it loads.
class TitleBar : public testing::PageTest {
 protected:
  void SetUp() override {
    // The base fixture's own setup runs first, then start() creates the page the answers below
    // belong to.
    PageTest::SetUp();
    PageRunner::Options options;
    options.size = QSize(1280, 40);  // the bar's own view at scale 1
    start(options);
    // The default state is English, which is what open() waits for.
    page().ipc().set_answer("bar_state", answer_json(state("en").toStdString()));
    page().ipc().set_answer("hub_status", answer_json(hub_status("running", true, 10)));
    // Button clicks get an answer of null, so each bar_action call completes and is recorded.
    page().ipc().set_answer("bar_action", answer_json("null"));
  }
  // Loads the bar and waits until the fetched state has set the document language to en, so open()
  // only suits fetched states whose language is "en".
  void open() {
    ASSERT_TRUE(page().load("titlebar.html"));
    ASSERT_TRUE(page().until("document.documentElement.lang === 'en'"));
  }
  // The value is spliced into a script call, so it is evaluated as JavaScript, not parsed as JSON:
  // duplicate keys resolve with the later one winning, and a quoted script string like 'ar'
  // arrives as a string.
  void push(const QString& value) { page().js("window.tavroBar.apply(" + value + ")"); }
  // String() turns a missing attribute into the text "null" rather than an empty string; selector
  // and name sit inside single quotes, so neither may contain one.
  std::string attr(const char* selector, const char* name) {
    return page().js_text(QStringLiteral("String(document.querySelector('%1').getAttribute('%2'))")
                              .arg(QString::fromLatin1(selector), QString::fromLatin1(name)));
  }
};

TEST_F(TitleBar, StartsFromTheFetchedStateAndPollsTheHub) {
  // Set before open() so the state fetched at load already names the active tab.
  page().ipc().set_answer("bar_state", answer_json(state("en", R"(,"active":"nav-shifts")").toStdString()));
  open();
  EXPECT_EQ(attr("[data-action=nav-shifts]", "aria-current"), "page");
  // The printer chip is filled from the hub poll, whose answer arrives after load, so this waits
  // instead of reading at once.
  ASSERT_TRUE(page().until("document.getElementById('chip-printer').title === 'Printer helper: Running'"));
  EXPECT_EQ(attr("#chip-printer", "data-tone"), "ok");
  // Exactly one state fetch: later state comes only by push, not by asking again.
  EXPECT_EQ(page().ipc().calls_of("bar_state").size(), 1u);
  // The streamed message is evaluated only when the check fails, that is when the list is
  // non-empty, so front() always has an element.
  EXPECT_TRUE(page().console_problems().empty()) << page().console_problems().front().message;
}

TEST_F(TitleBar, PushesTheShellCouldNotHaveMeantChangeNothing) {
  open();
  // A French state, a fullScreen given as a string with other keys missing, a state missing most
  // keys, an array, null and a bare string; after each, language and full-screen state must still
  // be what open() left.
  const std::vector<QString> bad = {
      state("fr", ""),
      QStringLiteral(R"({"language":"ar","fullScreen":"true","maximized":false})"),
      QStringLiteral(R"({"language":"ar","fullScreen":true})"),
      QStringLiteral("[]"),
      QStringLiteral("null"),
      QStringLiteral("'ar'"),
  };
  // Each value is checked right after its own push and named in the failure message, so a case
  // that slips through is reported on its own.
  for (const QString& value : bad) {
    push(value);
    EXPECT_EQ(page().js_text("document.documentElement.lang"), "en") << value.toStdString();
    EXPECT_EQ(attr("#fullscreen", "aria-pressed"), "false") << value.toStdString();
  }
  EXPECT_TRUE(page().console_problems().empty()) << page().console_problems().front().message;
}

TEST_F(TitleBar, TheSyncReviewTabAndItsCount) {
  struct Case {
    const char* rest;
    bool tab_shown;
    const char* badge;  // nullptr: hidden
  };
  // A count of 0 or null leaves the badge hidden while the tab shows; visibility given as the
  // string "true" is not taken as true.
  const std::vector<Case> cases = {
      {R"(,"syncReviewVisible":true,"syncReviewCount":0)", true, nullptr},
      {R"(,"syncReviewVisible":true,"syncReviewCount":null)", true, nullptr},
      {R"(,"syncReviewVisible":true,"syncReviewCount":7)", true, "7"},
      {R"(,"syncReviewVisible":"true","syncReviewCount":7)", false, nullptr},
      {R"(,"syncReviewVisible":false,"syncReviewCount":7)", false, nullptr},
  };
  open();
  for (const Case& c : cases) {
    // Later keys win in a JSON object read as script: the case overrides the defaults.
    push(state("en", c.rest));
    EXPECT_EQ(page().js_text("String(document.querySelector('[data-action=nav-sync-review]').hidden)"),
              c.tab_shown ? "false" : "true")
        << c.rest;
    // A block whose last expression is the result; a hidden badge reads "(hidden)" followed by its
    // text, so a hidden badge must also be empty to match "(hidden)".
    const std::string badge = page().js_text(
        "{ const b = document.getElementById('sync-review-badge');"
        "b.hidden ? '(hidden)' + b.textContent : b.textContent }");
    EXPECT_EQ(badge, c.badge ? c.badge : "(hidden)") << c.rest;
  }
}

TEST_F(TitleBar, MarksOnlyTheActiveTabAndFollowsTheWindowState) {
  open();
  push(state("en", R"(,"active":"nav-orders","fullScreen":true,"maximized":true)"));
  // Lists the action of every element carrying aria-current, joined by commas, so "nav-orders"
  // alone proves no other element is marked.
  EXPECT_EQ(
      page().js_text("[...document.querySelectorAll('[aria-current]')].map((e) => e.dataset.action).join()"),
      "nav-orders");
  EXPECT_EQ(attr("#fullscreen", "aria-pressed"), "true");
  EXPECT_EQ(attr("#maximize", "title"), "Restore");
  // state() resets fullScreen and maximized to false, so this one push also checks both buttons
  // going back.
  push(state("en", R"(,"active":"")"));
  EXPECT_EQ(page().js_text("String(document.querySelectorAll('[aria-current]').length)"), "0");
  EXPECT_EQ(attr("#fullscreen", "aria-pressed"), "false");
  EXPECT_EQ(attr("#maximize", "title"), "Maximize");
}

TEST_F(TitleBar, APushedLanguageRelabelsAndMirrors) {
  open();
  EXPECT_EQ(attr("[data-action=settings]", "title"), "Settings (F7)");
  // Waits for the first poll to fill the cloud chip, so the language change below has to relabel a
  // summary already shown.
  ASSERT_TRUE(page().until("document.getElementById('chip-cloud').title === 'Tavro server: Connected'"));
  push(state("ar"));
  EXPECT_EQ(attr("[data-action=settings]", "title"), "الإعدادات (F7)");
  EXPECT_EQ(attr("[data-action=nav-till]", "aria-label"), "شاشة البيع");
  EXPECT_EQ(attr("#chip-cloud", "title"), "سيرفر تافرو: متصل");
  EXPECT_EQ(attr("#chip-printer", "title"), "مساعد الطباعة: شغّال");
  // The direction is read from the computed style of the bar, not from an attribute.
  EXPECT_EQ(page().js_text("getComputedStyle(document.querySelector('.bar')).direction"), "rtl");
}

// One hub_status answer and the title and tone each chip must show for it.
struct ChipCase {
  const char* name;
  std::string answer;  // empty: hub_status fails
  const char* cloud;
  const char* cloud_tone;
  const char* printer;
  const char* printer_tone;
};

TEST_F(TitleBar, TheChipsTellTheCloudContactAndTheHubState) {
  // 120 s counts as connected and 240 s as no recent contact; an unreadable lastContactAt and a
  // missing cloud object give no recent contact and unknown; a failed call makes both chips
  // unknown.
  const std::vector<ChipCase> cases = {
      {"two minutes", hub_status("running", true, 120), "Tavro server: Connected", "ok",
       "Printer helper: Running", "ok"},
      {"four minutes", hub_status("running", true, 240), "Tavro server: No recent contact", "warn",
       "Printer helper: Running", "ok"},
      {"last error", hub_status("starting", true, 10, "CLOUD_UNREACHABLE"),
       "Tavro server: Cannot reach the server", "bad", "Printer helper: Starting", "warn"},
      {"unpaired", hub_status("running", false, 10, "HUB_NOT_PAIRED"), "Tavro server: Not paired yet", "idle",
       "Printer helper: Running", "ok"},
      {"port in use", hub_status("portInUse", true, 10), "Tavro server: Connected", "ok",
       "Printer helper: Port in use", "bad"},
      {"no contact time", R"({"state":"failed","health":{"paired":true,"cloud":{"lastContactAt":"soon"}}})",
       "Tavro server: No recent contact", "warn", "Printer helper: Not running", "bad"},
      {"unknown state", R"({"state":"sleeping","health":{"paired":true}})", "Tavro server: Unknown", "idle",
       "Printer helper: Unknown", "idle"},
      {"failed call", "", "Tavro server: Unknown", "idle", "Printer helper: Unknown", "idle"},
  };
  // Every case reloads the page, so no chip text carries over from the case before.
  for (const ChipCase& c : cases) {
    // An empty answer stands for a call that fails with HUB_UNREACHABLE.
    page().ipc().set_answer("hub_status",
                            c.answer.empty() ? reject_with("HUB_UNREACHABLE") : answer_json(c.answer));
    open();
    // Waits on the printer chip only; the cloud chip is then read without waiting, so both chips
    // must be set from the same answer.
    ASSERT_TRUE(page().until(QStringLiteral("document.getElementById('chip-printer').title === '%1'")
                                 .arg(QString::fromLatin1(c.printer))))
        << c.name << ": " << attr("#chip-printer", "title");
    EXPECT_EQ(attr("#chip-cloud", "title"), c.cloud) << c.name;
    // The label for assistive technology must match the tooltip word for word.
    EXPECT_EQ(attr("#chip-cloud", "aria-label"), c.cloud) << c.name;
    EXPECT_EQ(attr("#chip-cloud", "data-tone"), c.cloud_tone) << c.name;
    EXPECT_EQ(attr("#chip-printer", "data-tone"), c.printer_tone) << c.name;
  }
}

TEST_F(TitleBar, AFailedPollForgetsTheLastSummary) {
  open();
  ASSERT_TRUE(page().until("document.getElementById('chip-printer').title === 'Printer helper: Running'"));
  // Swapped in after a good poll, so the next poll is the first to fail.
  page().ipc().set_answer("hub_status", reject_with("HUB_UNREACHABLE"));
  // The next poll comes within the 5 s interval.
  ASSERT_TRUE(page().until("document.getElementById('chip-printer').title === 'Printer helper: Unknown'"));
  // The cloud chip drops back to idle as well, not only the printer chip.
  EXPECT_EQ(attr("#chip-cloud", "data-tone"), "idle");
}

TEST_F(TitleBar, ASlowHubAnswerDoesNotHoldBackTheNextPoll) {
  // Every hub_status call is left unanswered.
  page().ipc().set_answer("hub_status", testing::held());
  open();
  // The second poll goes out while the first is still unanswered.
  EXPECT_TRUE(page().until_calls("hub_status", 2));
  // Every call still open is a hub_status call: the polls pile up rather than waiting on one
  // another.
  EXPECT_EQ(page().ipc().open_calls(), page().ipc().calls_of("hub_status").size());
}

TEST_F(TitleBar, EveryButtonSendsItsOwnAction) {
  open();
  // Shows the sync-review tab so it takes its place among the twelve actions expected below.
  push(state("en", R"(,"syncReviewVisible":true)"));
  // Drops the calls made during load, so only the clicks are counted.
  page().ipc().clear_calls();
  // Clicks every element with a data-action, in document order.
  page().js("for (const b of document.querySelectorAll('[data-action]')) b.click()");
  ASSERT_TRUE(page().until_calls("bar_action", 12));
  // Lets queued events run after the twelfth call, so any extra call would appear in the list.
  page().settle_events();  // and no more than one each
  std::vector<std::string> sent;
  for (const auto& call : page().ipc().calls_of("bar_action")) sent.push_back(call.args_json);
  const std::vector<std::string> expected = {
      R"({"action":"nav-till"})",        R"({"action":"nav-counter"})",     R"({"action":"nav-orders"})",
      R"({"action":"nav-shifts"})",      R"({"action":"nav-printers"})",    R"({"action":"nav-sync-review"})",
      R"({"action":"settings"})",        R"({"action":"reload"})",          R"({"action":"fullscreen"})",
      R"({"action":"window-minimize"})", R"({"action":"window-maximize"})", R"({"action":"window-close"})",
  };
  // The expected list is in document order, one entry per button.
  EXPECT_EQ(sent, expected);
}

TEST_F(TitleBar, ADoubleClickOnATabSendsTwoActions) {
  open();
  page().ipc().clear_calls();
  // The centre of the counter tab in CSS pixels; at scale 1 these equal the widget's pixels, and y
  // 20 is the middle of the 40 px bar.
  const int x =
      page()
          .js("{ const r = document.querySelector('[data-action=nav-counter]').getBoundingClientRect();"
              "Math.round(r.x + r.width / 2) }")
          .toInt();
  const QPoint centre(x, 20);
  // Mouse events are sent only once the page has been painted.
  ASSERT_TRUE(page().until_painted());
  // The events a real double click brings: press, release, double click, release.
  QWidget* target = page().input_widget();
  QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, centre);
  // The double-click event is built by hand with both local and global positions and sent
  // synchronously to the widget that takes the page's input.
  QMouseEvent twice(QEvent::MouseButtonDblClick, centre, target->mapToGlobal(centre), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &twice);
  QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, centre);
  // The result is not checked here; the size assertion below reports a shortfall with the tab's x,
  // the widget's class and its width.
  page().until_calls("bar_action", 2);
  const auto calls = page().ipc().calls_of("bar_action");
  ASSERT_EQ(calls.size(), 2u) << x << " " << page().input_widget()->metaObject()->className() << " "
                              << page().input_widget()->width();
  EXPECT_EQ(calls[0].args_json, R"({"action":"nav-counter"})");
  EXPECT_EQ(calls[1].args_json, R"({"action":"nav-counter"})");
}

TEST_F(TitleBar, TheToolbarIsOneTabStopWithArrowKeys) {
  open();
  ASSERT_TRUE(page().until_painted());
  const char* focused = "String(document.activeElement && document.activeElement.dataset.action)";
  // Only the first tab holds tabIndex 0, so the toolbar is one stop in the tab order.
  EXPECT_EQ(
      page().js_text("[...document.querySelectorAll('[role=toolbar] button')].filter((b) => b.tabIndex === 0)"
                     ".map((b) => b.dataset.action).join()"),
      "nav-till");
  page().js("document.querySelector('[data-action=nav-printers]').focus()");
  // Keyboard focus goes to the view so the key clicks below reach the page.
  page().view().setFocus();
  // With the sync-review tab hidden by default, Right from the printers tab skips it and lands on
  // settings.
  QTest::keyClick(page().input_widget(), Qt::Key_Right);
  ASSERT_TRUE(page().until(QStringLiteral("%1 === 'settings'").arg(QString::fromLatin1(focused))))
      << page().js_text(focused);
  // The tab stop moved with the focus.
  EXPECT_EQ(
      page().js_text("[...document.querySelectorAll('[role=toolbar] button')].filter((b) => b.tabIndex === 0)"
                     ".map((b) => b.dataset.action).join()"),
      "settings");
  // End lands on fullscreen, the last toolbar button; the window buttons are not in the toolbar.
  QTest::keyClick(page().input_widget(), Qt::Key_End);
  ASSERT_TRUE(page().until(QStringLiteral("%1 === 'fullscreen'").arg(QString::fromLatin1(focused))));
  // Right from the last button wraps round to the first.
  QTest::keyClick(page().input_widget(), Qt::Key_Right);
  ASSERT_TRUE(page().until(QStringLiteral("%1 === 'nav-till'").arg(QString::fromLatin1(focused))));
  // Home goes to the first button and Left from there wraps round to the last.
  QTest::keyClick(page().input_widget(), Qt::Key_Home);
  QTest::keyClick(page().input_widget(), Qt::Key_Left);
  ASSERT_TRUE(page().until(QStringLiteral("%1 === 'fullscreen'").arg(QString::fromLatin1(focused))));

  // Right to left, the arrows swap.
  push(state("ar"));
  page().js("document.querySelector('[data-action=nav-printers]').focus()");
  // In Arabic, Left moves forward through the buttons, from printers to settings.
  QTest::keyClick(page().input_widget(), Qt::Key_Left);
  ASSERT_TRUE(page().until(QStringLiteral("%1 === 'settings'").arg(QString::fromLatin1(focused))));
}

// Where the product mark's tile colour shows on the bar's middle row.
std::pair<int, int> tile_columns(const QImage& image, QRgb tile) {
  int first = -1;
  int last = -1;
  for (int x = 0; x < image.width(); ++x) {
    if (!testing::same_colour(image.pixel(x, 20), tile)) continue;
    if (first < 0) first = x;
    last = x;
  }
  return {first, last};
}

// The colours expected for the bar background, its bottom border and the brand tile, and the name
// the grabbed image is kept under.
struct Look {
  const char* language;
  QRgb bar;
  QRgb border;
  QRgb tile;
  const char* shot;
};

void check_look(PageRunner& page, const Look& look) {
  // Waits for fonts so the layout measured below is final.
  ASSERT_EQ(page.await_js("document.fonts.ready.then(() => true)"), "true");
  // The centre of the spacer, an empty stretch of bar; rows 5 and 38 must show the background and
  // row 39, the last of 40, the border.
  const int spacer = page.js("{ const r = document.querySelector('.spacer').getBoundingClientRect();"
                             "Math.round(r.x + r.width / 2) }")
                         .toInt();
  const bool english = std::string(look.language) == "en";
  // The brand opens the row: 12 px in from the left in English, from the right in Arabic.
  const auto brand_in_place = [&](std::pair<int, int> tile, int width) {
    return english ? tile.first >= 12 && tile.second <= 12 + 22
                   : tile.first >= width - 12 - 22 && tile.second <= width - 12;
  };
  // Every pixel checked below in one frame: the frame of the other direction
  // may still be on the screen.
  const QImage image = page.grab_until([&](const QImage& shot) {
    const std::pair<int, int> tile = tile_columns(shot, look.tile);
    return tile.first >= 0 && brand_in_place(tile, shot.width()) &&
           testing::same_colour(shot.pixel(spacer, 5), look.bar) &&
           testing::same_colour(shot.pixel(spacer, 38), look.bar) &&
           testing::same_colour(shot.pixel(spacer, 39), look.border);
  });
  // Measured again from the frame that passed, for the failure message.
  const std::pair<int, int> tile = tile_columns(image, look.tile);
  // The frame is kept under the case's name before any check can fail.
  page.keep(image, look.shot);
  ASSERT_EQ(image.height(), 40);
  // The same checks as the wait above, repeated so a failure prints the pixel in hex.
  EXPECT_TRUE(testing::same_colour(image.pixel(spacer, 5), look.bar)) << std::hex << image.pixel(spacer, 5);
  EXPECT_TRUE(testing::same_colour(image.pixel(spacer, 38), look.bar)) << std::hex << image.pixel(spacer, 38);
  EXPECT_TRUE(testing::same_colour(image.pixel(spacer, 39), look.border))
      << std::hex << image.pixel(spacer, 39);
  EXPECT_GE(tile.first, 0);
  EXPECT_TRUE(brand_in_place(tile, image.width())) << tile.first << ".." << tile.second;
}

TEST_F(TitleBar, LooksTheSameInBothDirections) {
  open();
  check_look(page(),
             {"en", qRgb(0xfb, 0xfc, 0xfb), qRgb(0xe0, 0xe7, 0xe3), qRgb(0x2f, 0x56, 0x40), "titlebar-en"});
  // An active tab is added so the second look also has a marked tab on the bar.
  push(state("ar", R"(,"active":"nav-till")"));
  check_look(page(),
             {"ar", qRgb(0xfb, 0xfc, 0xfb), qRgb(0xe0, 0xe7, 0xe3), qRgb(0x2f, 0x56, 0x40), "titlebar-ar"});
}

TEST_F(TitleBar, BothFacesLoadUnderThePolicy) {
  open();
  // Loads each face with sample text in its script; each load resolves to a list of faces, whose
  // statuses are joined, so each list must hold exactly one loaded face.
  EXPECT_EQ(page().await_js("Promise.all([document.fonts.load('16px Manrope', 'Tavro Hub'),"
                            "document.fonts.load('16px \"Noto Sans Arabic\"', 'تافرو هاب')])"
                            ".then((sets) => sets.map((faces) => faces.map((f) => f.status).join()))"),
            R"(["loaded","loaded"])");
  // Loading the faces must leave nothing on the console.
  EXPECT_TRUE(page().console_problems().empty()) << page().console_problems().front().message;
  // The licence texts are loaded through the same page and must name the SIL Open Font License.
  ASSERT_TRUE(page().load("fonts/OFL-NotoSansArabic.txt"));
  EXPECT_NE(page().js_text("document.body.textContent").find("SIL Open Font License"), std::string::npos);
  ASSERT_TRUE(page().load("fonts/OFL-Manrope.txt"));
  EXPECT_NE(page().js_text("document.body.textContent").find("SIL Open Font License"), std::string::npos);
}

// What overlaps or leaves the bar, as a list of problems; empty when every
// shown control (brand, tabs, badges, tools, chips, window buttons) has a box
// of its own inside the bar and its label and key badge lie inside it.
const char* const kFitProblems = R"js((() => {
  const bar = document.querySelector('.bar').getBoundingClientRect();
  const shown = (e) => e.getClientRects().length > 0;
  const name = (e) => e.dataset.action || e.id || e.className;
  const inside = (r, room) =>
    r.left >= room.left - 0.5 && r.right <= room.right + 0.5 && r.top >= room.top - 0.5 &&
    r.bottom <= room.bottom + 0.5;
  const problems = [];
  const boxes = [...document.querySelectorAll('.brand, .tab, .count, .tool, .chip, .win')]
    .filter(shown).map((e) => [e, e.getBoundingClientRect()]);
  for (const [e, r] of boxes) if (!inside(r, bar)) problems.push(`${name(e)} leaves the bar`);
  for (let i = 0; i < boxes.length; ++i) {
    for (let j = i + 1; j < boxes.length; ++j) {
      const [a, ra] = boxes[i];
      const [b, rb] = boxes[j];
      if (a.contains(b) || b.contains(a)) continue;
      if (ra.left < rb.right - 0.5 && rb.left < ra.right - 0.5 && ra.top < rb.bottom - 0.5 &&
          rb.top < ra.bottom - 0.5) problems.push(`${name(a)} meets ${name(b)}`);
    }
  }
  for (const part of document.querySelectorAll('.tab .label, .tab .key, .brand-name')) {
    if (!shown(part)) continue;
    const owner = part.closest('.tab, .brand');
    if (!inside(part.getBoundingClientRect(), owner.getBoundingClientRect())) {
      problems.push(`${name(owner)} cuts its ${part.className}`);
    }
  }
  return problems.join('; ');
})())js";

TEST_F(TitleBar, NoTwoControlsMeetAtAnyWidthInEitherLanguageWithOrWithoutTheSixthTab) {
  open();
  // Widths on both sides of the steps at 1040 and 1240, plus common screen widths.
  const int widths[] = {960, 1040, 1041, 1100, 1240, 1241, 1280, 1366, 1920};
  // The computed display of a part of the till tab; %1 becomes .key or .label.
  const QString display =
      QStringLiteral("getComputedStyle(document.querySelector('[data-action=nav-till] %1')).display");
  for (const char* language : {"ar", "en"}) {
    for (const bool sync_review : {false, true}) {
      // A two-digit count gives the badge its wider form.
      push(state(language, sync_review ? R"(,"syncReviewVisible":true,"syncReviewCount":12)" : ""));
      // A language change can call for the other face, so fonts are awaited before measuring.
      ASSERT_EQ(page().await_js("document.fonts.ready.then(() => true)"), "true");
      for (const int width : widths) {
        const std::string where = std::string(language) +
                                  (sync_review ? " with the sync-review tab at " : " at ") +
                                  std::to_string(width);
        page().view().resize(width, 40);
        // The resize reaches the page later, so the checks wait until it reports the new width.
        ASSERT_TRUE(page().until(QStringLiteral("innerWidth === %1").arg(width))) << where;
        // Waits until the list of problems is empty; on failure the list itself is printed.
        EXPECT_TRUE(page().until(QStringLiteral("%1 === ''").arg(QString::fromLatin1(kFitProblems))))
            << where << ": " << page().js_text(QString::fromLatin1(kFitProblems));
        const std::string keys = page().js_text(display.arg(QStringLiteral(".key")));
        const std::string labels = page().js_text(display.arg(QStringLiteral(".label")));
        // The fixed steps hold; above them the full bar where it fits.
        if (width <= 1240) {
          EXPECT_EQ(keys, "none") << where;
        }
        if (width <= 1040) {
          EXPECT_EQ(labels, "none") << where;
        }
        if (width == 1920) {
          EXPECT_EQ(keys + " " + labels, "block block") << where;
        }
        // Measured: the sixth tab and its badge take the room of the key
        // badges at 1280 px, and of the labels too at 1100 px.
        if (sync_review && width == 1280) {
          EXPECT_EQ(keys + " " + labels, "none block") << where;
        }
        if (sync_review && width == 1100) {
          EXPECT_EQ(keys + " " + labels, "none none") << where;
        }
        // The name and the tooltip stay whatever the form.
        if (std::string(language) == "en") {
          // The tooltip keeps the full name and key whether or not the label and key badge show.
          EXPECT_EQ(attr("[data-action=nav-till]", "title"), "Till (F1)");
        }
      }
    }
  }
}

// The engine told the system prefers dark colours and less motion, as a user
// may set it.
class TitleBarDarkAndStill : public TitleBar {
 protected:
  // The engine flags are set before the page is started in TitleBar::SetUp, replacing any earlier
  // value, and removed after teardown so other fixtures run without them.
  void SetUp() override {
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--force-dark-mode --force-prefers-reduced-motion", 1);
    TitleBar::SetUp();
  }
  void TearDown() override {
    TitleBar::TearDown();
    ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  }
};

TEST_F(TitleBarDarkAndStill, TakesTheDarkPaletteAndDropsTheMotion) {
  open();
  // Confirms the flag took effect, so a wrong colour below is not a setup problem.
  ASSERT_EQ(page().js_text("String(matchMedia('(prefers-color-scheme: dark)').matches)"), "true");
  // The dark palette's colours for background, border and tile, checked the same way as the light
  // ones.
  check_look(page(), {"en", qRgb(0x1b, 0x1e, 0x1a), qRgb(0x2a, 0x2f, 0x28), qRgb(0xec, 0xeb, 0xe1),
                      "titlebar-dark-en"});
  // Reduced motion turns the tab transitions off.
  EXPECT_EQ(page().js_text("getComputedStyle(document.querySelector('.tab')).transitionDuration"), "0s");
}

// The engine told the system asks for forced colours (a high-contrast theme).
class TitleBarForcedColours : public TitleBar {
 protected:
  // As in the dark fixture: flags before start, removed after teardown.
  void SetUp() override {
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--force-high-contrast", 1);
    TitleBar::SetUp();
  }
  void TearDown() override {
    TitleBar::TearDown();
    ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  }
};

TEST_F(TitleBarForcedColours, TheBorderTakesTheTextColourTheCurrentTabsAnOutlineAndTheDotsKeepTheirTones) {
  open();
  ASSERT_EQ(page().js_text("String(matchMedia('(forced-colors: active)').matches)"), "true");
  push(state("en", R"(,"active":"nav-orders","fullScreen":true)"));
  // Waits for the poll so the dot colour checked below is that of a running hub.
  ASSERT_TRUE(page().until("document.getElementById('chip-printer').dataset.tone === 'ok'"));
  // The system colours as this engine resolves them.
  const std::string system = page().js_text(
      "{ const p = document.createElement('span'); document.body.append(p);"
      "p.style.color = 'CanvasText'; const ink = getComputedStyle(p).color;"
      "p.style.color = 'Highlight'; const hi = getComputedStyle(p).color;"
      "p.remove(); ink + '|' + hi }");
  // The probe returns the two colours joined by a bar; its absence means the script failed.
  const auto bar = system.find('|');
  ASSERT_NE(bar, std::string::npos) << system;
  const std::string ink = system.substr(0, bar);
  const std::string highlight = system.substr(bar + 1);
  // The bottom border takes the system text colour.
  EXPECT_EQ(page().js_text("getComputedStyle(document.querySelector('.bar')).borderBottomColor"), ink);
  // The current tab and the pressed full-screen button are both outlined 2 px solid in the system
  // highlight colour.
  for (const char* selector : {"[data-action=nav-orders]", "#fullscreen"}) {
    EXPECT_EQ(page().js_text(QStringLiteral("{ const s = getComputedStyle(document.querySelector('%1'));"
                                            "s.outlineWidth + ' ' + s.outlineStyle + ' ' + s.outlineColor }")
                                 .arg(QString::fromLatin1(selector))),
              "2px solid " + highlight)
        << selector;
  }
  // A tab that is not current has no outline.
  EXPECT_EQ(page().js_text("getComputedStyle(document.querySelector('[data-action=nav-till]')).outlineStyle"),
            "none");
  // The running hub's dot stays in the ok colour of the light palette.
  EXPECT_EQ(page().js_text("getComputedStyle(document.querySelector('#chip-printer .dot')).backgroundColor"),
            "rgb(47, 143, 91)");
  // A point 4 px into the spacer, where the bottom row is border only.
  const int border_x =
      page().js("Math.round(document.querySelector('.spacer').getBoundingClientRect().x + 4)").toInt();
  int r = -1, g = -1, b = -1;
  // Expects the colour in the rgb(r, g, b) form with all three numbers; any other form fails here.
  ASSERT_EQ(std::sscanf(ink.c_str(), "rgb(%d, %d, %d)", &r, &g, &b), 3) << ink;
  const QRgb want = qRgb(r, g, b);
  // Waits until a painted frame shows the border colour on the last row.
  const QImage image = page().grab_until(
      [&](const QImage& shot) { return testing::same_colour(shot.pixel(border_x, 39), want); });
  page().keep(image, "titlebar-forced-colours");
  EXPECT_TRUE(testing::same_colour(image.pixel(border_x, 39), want)) << std::hex << image.pixel(border_x, 39);
}

TEST_F(TitleBar, ChangesColoursOver120msUnlessAskedNotTo) {
  open();
  // One 0.12 s duration for each of the four transitioning properties.
  EXPECT_EQ(page().js_text("getComputedStyle(document.querySelector('.tab')).transitionDuration"),
            "0.12s, 0.12s, 0.12s, 0.12s");
}

using TitleBarMarkup = testing::PageTest;

TEST_F(TitleBarMarkup, AMissingElementStopsTheScriptWithItsName) {
  // A bare page fixture: none of the TitleBar answers are set.
  PageRunner::Options options;
  // Takes the printer chip out as the parser creates it, before the script runs.
  options.before_page_script = QStringLiteral(
      "new MutationObserver(() => { const c = document.getElementById('chip-printer'); if (c) c.remove(); })"
      ".observe(document, { childList: true, subtree: true });");
  // The observer script is installed before the page loads, so it sees the chip as it is parsed.
  PageRunner& page = start(options);
  ASSERT_TRUE(page.load("titlebar.html"));
  // Waits until loading is complete so the bar script has had its chance to run.
  ASSERT_TRUE(page.until("document.readyState === 'complete'"));
  // The error may reach the console after load completes, so it is polled for.
  EXPECT_TRUE(testing::spin_until([&] {
    for (const auto& line : page.console()) {
      if (line.message.find("title bar markup is missing #chip-printer") != std::string::npos) return true;
    }
    return false;
  }));
  // The script stopped before installing its push entry point.
  EXPECT_EQ(page.js_text("typeof window.tavroBar"), "undefined");
}

}  // namespace
}  // namespace tavro_hub
