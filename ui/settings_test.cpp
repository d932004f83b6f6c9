// The settings page in a real web view, the shell played by a stub: one fixture
// per drawn state of the card, the two forms, the firewall row, the lists.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/testing/page_runner.hpp"

namespace tavro_hub {
namespace {

using testing::answer_json;
using testing::held;
using testing::PageRunner;
using testing::reject_with;
using testing::StubAnswer;

// Serialises without spaces, the form that answers and recorded args_json strings are compared in.
std::string compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}
std::string compact(const QJsonArray& array) {
  return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

// Builds a settings answer. When overridden is true, effectiveOrigin differs from the saved
// webOrigin, so the page has an override to show.
std::string settings_view(const char* language, bool overridden) {
  return compact(QJsonObject{
      {"settings", QJsonObject{{"schemaVersion", 1},
                               {"webOrigin", "https://pos.example.com"},
                               {"language", language},
                               {"startWithWindows", true},
                               {"openFullScreen", false}}},
      {"effectiveOrigin", overridden ? "http://localhost:3000" : "https://pos.example.com"},
      {"originOverridden", overridden},
      {"defaultOrigin", "https://pos.example.com"},
  });
}

// The local API's health reply of a paired hub that is the branch's assigned
// hub, listening on the LAN with a certificate.
QJsonObject health() {
  return QJsonObject{
      {"ok", true},
      {"paired", true},
      {"credential", QJsonObject{{"hubId", "hub-7"}, {"hubName", "Counter 2"}, {"branchId", "branch-3"}}},
      {"cloud", QJsonObject{{"lastContactAt", "2026-12-16T07:00:00.000Z"}, {"lastError", QJsonValue()}}},
      {"branchHub",
       QJsonObject{{"assignedHubId", "hub-7"},
                   {"assignedHubName", "Counter 2"},
                   {"isThisHub", true},
                   {"bridge", QJsonObject{{"state", "verified"}, {"verifiedAddr", "192.168.1.20:43211"}}}}},
      {"lan", QJsonObject{{"status", "listening"},
                          {"listening", true},
                          {"addr", "0.0.0.0:43211"},
                          {"error", QJsonValue()},
                          {"discovery", QJsonObject{{"advertising", true},
                                                    {"advertisedIpv4", "192.168.1.20"},
                                                    {"advertisedPort", 43211},
                                                    {"lastError", QJsonValue()}}}}},
      {"cert", QJsonObject{{"status", "issued"},
                           {"hostname", "hub-7.branch.tavro.app"},
                           {"notAfter", QJsonValue()},
                           {"lastError", QJsonValue()}}},
  };
}

// Builds a hub_status answer. Detail text is present only for 'failed' and ownsLoopback is true
// only for 'running'. A null health means the hub gave no health reply.
std::string hub_status(const char* state, const QJsonValue& health_value) {
  return compact(QJsonObject{
      {"state", state},
      {"addr", "127.0.0.1:43210"},
      {"detail", std::string(state) == "failed" ? QJsonValue("bind: permission denied") : QJsonValue()},
      {"ownsLoopback", std::string(state) == "running"},
      {"health", health_value}});
}

// Sets one member deep inside an object: path "lan.discovery.advertisedPort".
QJsonObject with(QJsonObject object, const QString& path, const QJsonValue& value) {
  // Splits at the first dot and recurses. For 'lan.discovery.advertisedPort' it rebuilds lan, then
  // discovery, then sets advertisedPort; a missing level starts as an empty object.
  const qsizetype dot = path.indexOf('.');
  if (dot < 0) {
    // An undefined value removes the member, so a case can drop 'lan' entirely; a null value keeps
    // the member as JSON null.
    if (value.isUndefined())
      object.remove(path);
    else
      object.insert(path, value);
    return object;
  }
  const QString head = path.left(dot);
  // The object is taken by value, so health() is never changed and calls can be nested.
  object.insert(head, with(object.value(head).toObject(), path.mid(dot + 1), value));
  return object;
}

// Only job-1 has an unknown outcome and so gets Yes and No buttons. Job-2 has an empty printer
// name.
QJsonArray jobs() {
  return QJsonArray{
      QJsonObject{{"id", "job-1"},
                  {"jobKind", "receipt"},
                  {"status", "unknown_outcome"},
                  {"printerName", "Front"},
                  {"createdAt", "2026-12-16T06:59:00.000Z"},
                  {"errorMessage", "PRINTER_TIMEOUT"}},
      QJsonObject{{"id", "job-2"},
                  {"jobKind", "tspl_label"},
                  {"status", "printed"},
                  {"printerName", ""},
                  {"createdAt", "2026-12-16T06:58:00.000Z"},
                  {"errorMessage", QJsonValue()}},
  };
}

class SettingsPage : public testing::PageTest {
 protected:
  // Every test starts with answers under which each call the page makes succeeds. A test then
  // replaces the one answer it studies before open().
  void SetUp() override {
    PageTest::SetUp();
    start();
    set_default_answers();
  }
  void set_default_answers() {
    ipc().set_answer("get_settings", answer_json(settings_view("en", false)));
    ipc().set_answer("save_settings", answer_json(settings_view("en", false)));
    ipc().set_answer("hub_status", answer_json(hub_status("running", health())));
    ipc().set_answer("firewall_status", answer_json(R"({"state":"allowed","port":43211})"));
    ipc().set_answer("hub_discover_printers", answer_json("[]"));
    ipc().set_answer("hub_print_jobs", answer_json("[]"));
  }
  testing::StubIpc& ipc() { return page().ipc(); }

  // Loads the page and waits for the card's first load to be drawn.
  void open() {
    ASSERT_TRUE(page().load("settings.html"));
    // The firewall badge starts empty, so its first text is taken as the sign that the load has
    // been drawn.
    ASSERT_TRUE(page().until("document.getElementById('firewall-badge').textContent !== ''"));
  }
  std::string text(const QString& expression) { return page().js_text(expression); }
  std::string text_of(const char* id) {
    return text(QStringLiteral("document.getElementById('%1').textContent").arg(QString::fromLatin1(id)));
  }
  std::string class_of(const char* id) {
    return text(QStringLiteral("document.getElementById('%1').className").arg(QString::fromLatin1(id)));
  }
  bool hidden(const char* id) {
    return page()
        .js(QStringLiteral("document.getElementById('%1').hidden").arg(QString::fromLatin1(id)))
        .toBool();
  }
  bool disabled(const char* id) {
    return page()
        .js(QStringLiteral("document.getElementById('%1').disabled").arg(QString::fromLatin1(id)))
        .toBool();
  }
  void click(const char* id) {
    page().js(QStringLiteral("document.getElementById('%1').click()").arg(QString::fromLatin1(id)));
  }
  // Reloads the card with another hub status and waits for it to be drawn.
  void draw(const std::string& status) {
    ipc().set_answer("hub_status", answer_json(status));
    // Clearing the badge first makes the wait see the new drawing; otherwise the old badge text
    // would satisfy it at once.
    page().js("document.getElementById('firewall-badge').textContent = ''");
    click("refresh");
    ASSERT_TRUE(page().until("document.getElementById('firewall-badge').textContent !== ''"));
  }
  std::string value_of(const char* row) { return text_of(row); }
};

TEST_F(SettingsPage, DrawsTheSettingsAndARunningHub) {
  open();
  EXPECT_EQ(text("document.documentElement.lang + ' ' + document.documentElement.dir"), "en ltr");
  EXPECT_EQ(text("document.getElementById('origin').value"), "https://pos.example.com");
  EXPECT_EQ(text("document.getElementById('language').value"), "en");
  EXPECT_TRUE(page().js("document.getElementById('autostart').checked").toBool());
  EXPECT_FALSE(page().js("document.getElementById('open-fullscreen').checked").toBool());
  EXPECT_TRUE(hidden("override"));

  EXPECT_EQ(text_of("state-badge"), "Running");
  EXPECT_EQ(class_of("state-badge"), "badge ok");
  EXPECT_EQ(text_of("state-detail"), "The printer helper answers on 127.0.0.1:43210.");
  EXPECT_EQ(text_of("pairing"), "Paired");
  EXPECT_EQ(text_of("hub-name"), "Counter 2");
  EXPECT_EQ(text_of("branch-id"), "branch-3");
  EXPECT_FALSE(hidden("row-hub-name"));
  EXPECT_TRUE(hidden("row-cloud-error"));
  EXPECT_EQ(text_of("assigned-hub"), "This PC (Counter 2)");
  EXPECT_EQ(text_of("discovery"), "Advertising on 192.168.1.20:43211");
  EXPECT_EQ(text_of("verified"), "Verified (192.168.1.20:43211)");
  EXPECT_EQ(text_of("lan"), "Listening on 0.0.0.0:43211");
  EXPECT_EQ(text_of("cert"), "Issued · hub-7.branch.tavro.app");
  EXPECT_EQ(text_of("firewall-badge"), "Tills on this network can connect (port 43211)");
  EXPECT_TRUE(hidden("firewall-allow"));
  ASSERT_TRUE(page().until("!document.getElementById('printers-note').hidden"));
  EXPECT_EQ(text_of("printers-note"), "No printers found.");
  ASSERT_TRUE(page().until("!document.getElementById('jobs-note').hidden"));
  EXPECT_EQ(text_of("jobs-note"), "No print jobs yet.");

  // Settings are fetched first and the hub status second. The remaining calls for firewall,
  // printers and jobs are only counted, not ordered.
  std::vector<std::string> order;
  for (const auto& call : ipc().calls()) order.push_back(call.command);
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(order[0], "get_settings");
  EXPECT_EQ(order[1], "hub_status");
  EXPECT_TRUE(page().console_problems().empty()) << page().console_problems().front().message;
}

TEST_F(SettingsPage, SavingSendsTheTrimmedAddressAndReloadsTheCard) {
  open();
  ipc().clear_calls();
  // Leading spaces and a trailing tab are typed; the doubled backslash reaches the script as a tab
  // escape.
  page().js("document.getElementById('origin').value = '  https://shop.example.com \\t'");
  click("save");
  ASSERT_TRUE(page().until("document.getElementById('save-status').textContent === 'Saved.'"));
  EXPECT_EQ(class_of("save-status"), "status-line ok");
  const auto saves = ipc().calls_of("save_settings");
  ASSERT_EQ(saves.size(), 1u);
  // Only the trimmed address is sent, wrapped in 'input' together with the form's other three
  // fields as they were loaded.
  EXPECT_EQ(saves[0].args_json,
            R"({"input":{"webOrigin":"https://shop.example.com","language":"en","startWithWindows":true,)"
            R"("openFullScreen":false}})");
  // A successful save reloads the card, seen as one hub_status call since the calls were cleared.
  EXPECT_TRUE(page().until_calls("hub_status", 1));

  // The status lines follow a later change of the list's language.
  page().js(
      "{ const l = document.getElementById('language'); l.value = 'ar'; l.dispatchEvent(new "
      "Event('change')); }");
  // The existing 'Saved.' line is redrawn in Arabic without a second save.
  EXPECT_EQ(text_of("save-status"), "اتحفظ.");
  EXPECT_EQ(class_of("save-status"), "status-line ok");
}

TEST_F(SettingsPage, ARefusedAddressShowsWhyAndKeepsWhatWasTyped) {
  ipc().set_answer("save_settings", reject_with("ORIGIN_INSECURE"));
  open();
  page().js("document.getElementById('origin').value = 'http://shop.example.com'");
  click("save");
  ASSERT_TRUE(page().until("document.getElementById('save-status').textContent !== ''"));
  // The refusal code is turned into a readable reason in the bad tone.
  EXPECT_EQ(text_of("save-status"), "Use https. Plain http is only allowed for localhost and 127.0.0.1.");
  EXPECT_EQ(class_of("save-status"), "status-line bad");
  // The refused address stays in the field and the button is enabled again, so the user can
  // correct and retry.
  EXPECT_EQ(text("document.getElementById('origin').value"), "http://shop.example.com");
  EXPECT_FALSE(disabled("save"));
}

TEST_F(SettingsPage, TheOverrideNoteNamesTheOriginInForce) {
  // An Arabic answer with the override set: the field shows the saved origin, while the note names
  // the effective one between isolate marks.
  ipc().set_answer("get_settings", answer_json(settings_view("ar", true)));
  open();
  EXPECT_EQ(text("document.getElementById('origin').value"), "https://pos.example.com");
  EXPECT_FALSE(hidden("override"));
  EXPECT_EQ(text_of("override"),
            "العنوان متحدد حاليًا من متغير البيئة TAVRO_HUB_ORIGIN: \u2068http://localhost:3000\u2069");
}

TEST_F(SettingsPage, ChoosingALanguageRelabelsAndReloadsWithoutSaving) {
  ipc().set_answer("get_settings", answer_json(settings_view("ar", false)));
  open();
  EXPECT_EQ(text("document.querySelector('h1').textContent"), "إعدادات تافرو هاب");
  ipc().clear_calls();
  page().js(
      "{ const l = document.getElementById('language'); l.value = 'en'; l.dispatchEvent(new "
      "Event('change')); }");
  EXPECT_EQ(text("document.querySelector('h1').textContent"), "Tavro Hub settings");
  EXPECT_EQ(text("document.documentElement.dir"), "ltr");
  ASSERT_TRUE(page().until("document.getElementById('state-badge').textContent === 'Running'"));
  // Choosing a language reloads the card exactly once and sends no save.
  EXPECT_EQ(ipc().calls_of("hub_status").size(), 1u);
  EXPECT_TRUE(ipc().calls_of("save_settings").empty());
}

// One drawn-row check: a case name, the hub_status answer, the id of the element read, and the
// text expected there.
struct CardCase {
  const char* name;
  std::string status;
  const char* row;
  const char* text;
};

TEST_F(SettingsPage, EveryRowFollowsWhatTheHubReports) {
  const QJsonObject h = health();
  const std::vector<CardCase> cases = {
      {"port in use, another hub answering", hub_status("portInUse", h), "state-detail",
       "Another Tavro Hub is already answering on 127.0.0.1:43210. Close it and restart this app to use the "
       "new one."},
      {"port in use, nothing answering", hub_status("portInUse", QJsonValue()), "state-detail",
       "Port 43210 is already used by another program. If it is the old Tavro Hub, close it and restart this "
       "app."},
      {"port in use, the link", hub_status("portInUse", h), "verified",
       "Disabled (another process holds port 43210)"},
      {"failed", hub_status("failed", QJsonValue()), "state-detail",
       "The printer helper could not start: bind: permission denied"},
      {"starting", hub_status("starting", QJsonValue()), "state-badge", "Starting"},
      {"no health, LAN", hub_status("stopped", QJsonValue()), "lan", "Off"},
      {"no health, certificate", hub_status("stopped", QJsonValue()), "cert", "None yet"},
      {"no health, pairing", hub_status("stopped", QJsonValue()), "pairing", "Not paired"},
      {"no health, contact", hub_status("stopped", QJsonValue()), "cloud-contact", "Never"},
      {"no health, assignment", hub_status("stopped", QJsonValue()), "assigned-hub",
       "None selected (print helper only)"},
      {"advertising on port 0", hub_status("running", with(h, "lan.discovery.advertisedPort", 0)),
       "discovery", "Standby (browsing when needed)"},
      {"advertising error",
       hub_status("running",
                  with(with(h, "lan.discovery.advertising", false), "lan.discovery.lastError", "mdns down")),
       "discovery", "Error: mdns down"},
      {"bind failed",
       hub_status("running", with(with(with(h, "lan.status", "bind_failed"), "lan.listening", false),
                                  "lan.error", "address in use")),
       "lan", "bind_failed: address in use"},
      {"not assigned",
       hub_status("running", with(with(h, "lan.status", "not_assigned"), "lan.listening", false)), "lan",
       "Off (print helper only)"},
      {"no certificate",
       hub_status("running", with(with(h, "lan.status", "no_certificate"), "lan.listening", false)), "lan",
       "Waiting for certificate"},
      {"some other status",
       hub_status("running", with(with(h, "lan.status", "stopping"), "lan.listening", false)), "lan",
       "stopping"},
      {"no lan member", hub_status("running", with(h, "lan", QJsonValue::Undefined)), "lan", "Off"},
      {"certificate none", hub_status("running", with(h, "cert.status", "none")), "cert", "None yet"},
      {"certificate with an error",
       hub_status("running", with(with(h, "cert.hostname", QJsonValue()), "cert.lastError", "CSR_REJECTED")),
       "cert", "Issued · CSR_REJECTED"},
      {"another pc",
       hub_status("running", with(with(h, "branchHub.isThisHub", false), "branchHub.assignedHubName", "")),
       "assigned-hub", "hub-7 (other PC)"},
      {"unassigned link", hub_status("running", with(h, "branchHub.assignedHubId", QJsonValue())), "verified",
       "No Branch Hub assigned"},
      {"unreachable link", hub_status("running", with(h, "branchHub.bridge.state", "unreachable")),
       "verified", "Branch Hub unreachable"},
      {"searching link", hub_status("running", with(h, "branchHub.bridge.state", "searching")), "verified",
       "Searching on shop LAN"},
      {"no credential", hub_status("running", with(h, "credential", QJsonValue())), "pairing", "Not paired"},
      {"cloud error", hub_status("running", with(h, "cloud.lastError", "CLOUD_UNREACHABLE")), "cloud-error",
       "CLOUD_UNREACHABLE"},
      {"contact not a date", hub_status("running", with(h, "cloud.lastContactAt", "yesterday")),
       "cloud-contact", "yesterday"},
  };
  // The page is opened once and each case redraws the card in turn, so the cases share one page
  // but each brings its own answer.
  open();
  for (const CardCase& c : cases) {
    draw(c.status);
    EXPECT_EQ(value_of(c.row), c.text) << c.name;
  }
}

// The expiry date is formatted in the page's locale, so the expected text asks the browser for the
// same string instead of fixing one.
TEST_F(SettingsPage, ACertificateInThreeParts) {
  open();
  draw(hub_status("running", with(with(health(), "cert.notAfter", "2027-03-01T12:00:00.000Z"),
                                  "cert.lastError", "RENEWAL_FAILED")));
  const std::string date = text("new Date('2027-03-01T12:00:00.000Z').toLocaleString()");
  // Hostname, expiry and error are joined with ' · ' in that order.
  EXPECT_EQ(text_of("cert"), "Issued · hub-7.branch.tavro.app · Expires " + date + " · RENEWAL_FAILED");
}

TEST_F(SettingsPage, WithoutHealthTheListsEmptyAndTheirNotesHide) {
  ipc().set_answer("hub_print_jobs", answer_json(compact(jobs())));
  open();
  // Waiting for both jobs first proves the list was filled before the no-health redraw empties it.
  ASSERT_TRUE(page().until("document.getElementById('jobs').children.length === 2"));
  ipc().clear_calls();
  draw(hub_status("stopped", QJsonValue()));
  // Lets any late list calls come in, so their absence below is meaningful.
  page().settle_events();
  EXPECT_EQ(text("String(document.getElementById('jobs').children.length)"), "0");
  EXPECT_TRUE(hidden("jobs-note"));
  EXPECT_TRUE(hidden("printers-note"));
  // Without health the page calls neither list command, and the paired-only rows hide.
  EXPECT_TRUE(ipc().calls_of("hub_print_jobs").empty());
  EXPECT_TRUE(ipc().calls_of("hub_discover_printers").empty());
  EXPECT_TRUE(hidden("row-hub-name"));
  EXPECT_TRUE(hidden("row-branch-id"));
}

TEST_F(SettingsPage, TheFirewallRowOnlyMattersOnTheAssignedHub) {
  ipc().set_answer("firewall_status", answer_json(R"({"state":"missing","port":43211})"));
  ipc().set_answer("firewall_allow", reject_with("FIREWALL_DECLINED"));
  open();
  // The missing state draws a bad-tone badge with the port and shows the Allow button.
  EXPECT_EQ(text_of("firewall-badge"), "Blocked: other PCs and iPads cannot reach this Hub (port 43211)");
  EXPECT_EQ(class_of("firewall-badge"), "badge bad");
  EXPECT_FALSE(hidden("firewall-allow"));
  // A declined prompt is explained, and the button becomes usable again.
  click("firewall-allow");
  ASSERT_TRUE(page().until("document.getElementById('firewall-status').textContent !== ''"));
  EXPECT_EQ(text_of("firewall-status"), "The Windows administrator prompt was closed, so nothing changed.");
  EXPECT_FALSE(disabled("firewall-allow"));

  // An allowed answer redraws the badge and hides the button.
  ipc().set_answer("firewall_allow", answer_json(R"({"state":"allowed","port":43211})"));
  click("firewall-allow");
  ASSERT_TRUE(page().until("document.getElementById('firewall-status').textContent.startsWith('Done')"));
  EXPECT_EQ(text_of("firewall-badge"), "Tills on this network can connect (port 43211)");
  EXPECT_TRUE(hidden("firewall-allow"));

  ipc().clear_calls();
  // On a hub that is not the branch hub the badge reads 'not needed' in the warn tone. The status
  // is still asked for exactly once.
  draw(hub_status("running", with(health(), "branchHub.isThisHub", false)));
  EXPECT_EQ(text_of("firewall-badge"), "Not needed on print-only helpers");
  EXPECT_EQ(class_of("firewall-badge"), "badge warn");
  EXPECT_TRUE(hidden("firewall-allow"));
  EXPECT_EQ(ipc().calls_of("firewall_status").size(), 1u);

  // A failed check shows 'Could not check' but keeps the Allow button visible.
  ipc().set_answer("firewall_status", reject_with("FIREWALL_FAILED"));
  draw(hub_status("running", health()));
  EXPECT_EQ(text_of("firewall-badge"), "Could not check");
  EXPECT_FALSE(hidden("firewall-allow"));
}

TEST_F(SettingsPage, PairingShowsTheShellsAnswerOrItsCode) {
  struct Case {
    StubAnswer answer;
    const char* typed;
    const char* sent;
    const char* status;
    const char* tone;
  };
  // A whitespace-only code is still sent, trimmed to empty, and the shell's refusal becomes a
  // message. An unknown code is shown as it is. An empty hubName falls back to hubId.
  const std::vector<Case> cases = {
      {reject_with("PAIRING_CODE_REQUIRED"), "   ", R"({"code":""})", "Enter a pairing code first.", "bad"},
      {reject_with("CLOUD_RESPONSE_INVALID"), "AB12", R"({"code":"AB12"})", "CLOUD_RESPONSE_INVALID", "bad"},
      {reject_with("HUB_UNREACHABLE"), "AB12", R"({"code":"AB12"})", "The local Hub is not answering.",
       "bad"},
      {answer_json(R"({"hubId":"hub-9","hubName":"Back office"})"), " AB12 ", R"({"code":"AB12"})",
       "Paired as Back office.", "ok"},
      {answer_json(R"({"hubId":"hub-9","hubName":""})"), "AB12", R"({"code":"AB12"})", "Paired as hub-9.",
       "ok"},
  };
  open();
  for (const Case& c : cases) {
    ipc().set_answer("hub_pair", c.answer);
    ipc().clear_calls();
    // Clearing pair-status lets the wait detect this case's message. The typed values contain no
    // quotes, so the quoted '%1' stays valid script.
    page().js(QStringLiteral("document.getElementById('pair-code').value = '%1';"
                             "document.getElementById('pair-status').textContent = ''")
                  .arg(QString::fromLatin1(c.typed)));
    click("pair");
    // Also waiting for the button to re-enable makes sure the call has finished before the calls
    // are counted.
    ASSERT_TRUE(
        page().until("document.getElementById('pair-status').textContent !== '' &&"
                     "!document.getElementById('pair').disabled"))
        << c.sent;
    EXPECT_EQ(text_of("pair-status"), c.status) << c.typed;
    EXPECT_EQ(class_of("pair-status"), std::string("status-line ") + c.tone) << c.typed;
    const auto pairs = ipc().calls_of("hub_pair");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].args_json, c.sent);
    const bool paired = std::string(c.tone) == "ok";
    // A pairing reloads the card; a failure leaves the field as typed.
    EXPECT_EQ(ipc().calls_of("hub_status").size(), paired ? 1u : 0u) << c.typed;
    EXPECT_EQ(text("document.getElementById('pair-code').value"), paired ? "" : c.typed) << c.typed;
  }
  // The last answer, said again in Arabic, its name isolated.
  page().js(
      "{ const l = document.getElementById('language'); l.value = 'ar'; l.dispatchEvent(new "
      "Event('change')); }");
  // The status line follows the language switch, and the hub id is wrapped in isolate marks.
  EXPECT_EQ(text_of("pair-status"), "تم الربط باسم \u2068hub-9\u2069.");
}

TEST_F(SettingsPage, YesAndNoSettleAJobAndReloadOnlyTheJobs) {
  ipc().set_answer("hub_print_jobs", answer_json(compact(jobs())));
  ipc().set_answer("hub_resolve_unknown", answer_json(R"({"job":{"id":"job-1","status":"printed"}})"));
  open();
  // Only job-1, whose status is unknown_outcome, gets a resolve row.
  ASSERT_TRUE(page().until("document.querySelectorAll('#jobs .resolve').length === 1"));
  EXPECT_EQ(text("document.querySelector('#jobs li .item-title').textContent"), "Receipt · Front");
  EXPECT_EQ(text("document.querySelector('#jobs li .badge').textContent"), "Outcome unknown");
  EXPECT_EQ(text("document.querySelectorAll('#jobs li .item-title')[1].textContent"), "TSPL label");
  EXPECT_EQ(text("document.querySelectorAll('#jobs li .badge')[1].className"), "badge ok");
  EXPECT_NE(text("document.querySelector('#jobs li .meta').textContent").find(" · PRINTER_TIMEOUT"),
            std::string::npos);

  // Button 0 reports printed as true and button 1 as false. The answer leaves job-1 unresolved in
  // the stub list, so each round finds the row again.
  for (const bool printed : {true, false}) {
    ipc().clear_calls();
    page().js(QStringLiteral("document.querySelectorAll('#jobs .resolve button')[%1].click()")
                  .arg(printed ? 0 : 1));
    ASSERT_TRUE(page().until("document.querySelectorAll('#jobs .resolve button:disabled').length === 0"));
    const auto resolves = ipc().calls_of("hub_resolve_unknown");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0].args_json,
              std::string(R"({"jobId":"job-1","printed":)") + (printed ? "true" : "false") + "}");
    // Only the jobs list is reloaded; neither the hub status nor printer discovery is asked again.
    EXPECT_EQ(ipc().calls_of("hub_print_jobs").size(), 1u);
    EXPECT_TRUE(ipc().calls_of("hub_status").empty());
    EXPECT_TRUE(ipc().calls_of("hub_discover_printers").empty());
  }
}

TEST_F(SettingsPage, NamesAndMessagesFromAnswersStayText) {
  // The same markup is placed in a printer name, job fields and a cloud error. Each must appear as
  // literal text: no element is created from it and its onerror never runs.
  const char* markup = R"(<img src=x onerror="window.ran=1"><b>bold</b>)";
  ipc().set_answer(
      "hub_discover_printers",
      answer_json(compact(QJsonArray{QJsonObject{
          {"name", markup}, {"transport", "network_tcp"}, {"deviceAddress", "192.168.1.50:9100"}}})));
  ipc().set_answer("hub_print_jobs", answer_json(compact(QJsonArray{QJsonObject{{"id", "job-3"},
                                                                                {"jobKind", "<i>kitchen</i>"},
                                                                                {"status", "failed"},
                                                                                {"printerName", markup},
                                                                                {"createdAt", "<s>now</s>"},
                                                                                {"errorMessage", markup}}})));
  // portInUse still carries health here, so the cloud-error row is drawn.
  ipc().set_answer("hub_status",
                   answer_json(hub_status("portInUse", with(health(), "cloud.lastError", markup))));
  open();
  ASSERT_TRUE(page().until("document.querySelectorAll('#jobs li').length === 1"));
  ASSERT_TRUE(page().until("document.querySelectorAll('#printers li').length === 1"));
  page().settle_events();
  EXPECT_EQ(text("document.querySelector('#printers .item-title').textContent"), markup);
  EXPECT_EQ(text("document.querySelector('#printers .badge').textContent"), "network_tcp");
  EXPECT_EQ(text("document.querySelector('#jobs .item-title').textContent"),
            std::string("<i>kitchen</i> · ") + markup);
  EXPECT_EQ(text("document.querySelector('#jobs .meta').textContent"), std::string("<s>now</s> · ") + markup);
  EXPECT_EQ(text_of("cloud-error"), markup);
  EXPECT_EQ(text("String(document.querySelectorAll('img, b, i, s').length)"), "0");
  EXPECT_EQ(text("typeof window.ran"), "undefined");
}

TEST_F(SettingsPage, ACallButtonStaysDisabledUntilItsAnswerComes) {
  ipc().set_answer("firewall_status", answer_json(R"({"state":"missing","port":43211})"));
  ipc().set_answer("hub_print_jobs", answer_json(compact(jobs())));
  open();
  ASSERT_TRUE(page().until("document.querySelectorAll('#jobs .resolve').length === 1"));
  struct Case {
    const char* command;
    const char* press;     // script that presses the button
    const char* disabled;  // script telling whether it is disabled
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"save_settings", "document.getElementById('save').click()", "document.getElementById('save').disabled",
       settings_view("en", false)},
      {"hub_pair", "document.getElementById('pair').click()", "document.getElementById('pair').disabled",
       R"({"hubId":"hub-9"})"},
      {"firewall_allow", "document.getElementById('firewall-allow').click()",
       "document.getElementById('firewall-allow').disabled", R"({"state":"missing","port":43211})"},
      {"hub_resolve_unknown", "document.querySelector('#jobs .resolve button').click()",
       "[...document.querySelectorAll('#jobs .resolve button')].every((b) => b.disabled)", "{}"},
  };
  for (const Case& c : cases) {
    // held() keeps each call open until release(), so the disabled state can be seen while the
    // answer is pending.
    ipc().set_answer(c.command, held());
    const std::size_t before = ipc().calls_of(c.command).size();
    page().js(QString::fromLatin1(c.press));
    ASSERT_TRUE(page().until_calls(c.command, before + 1)) << c.command;
    EXPECT_TRUE(page().js(QString::fromLatin1(c.disabled)).toBool()) << c.command;
    // A second press while disabled sends nothing more.
    page().js(QString::fromLatin1(c.press));
    page().settle_events();
    // A single open call proves that the second press sent nothing.
    ASSERT_EQ(ipc().open_calls(), 1u) << c.command;
    ASSERT_TRUE(ipc().release(c.command, answer_json(c.answer))) << c.command;
    // every() over an empty list is true, so negating it would never pass while no resolve button
    // exists. Counting disabled buttons passes in that case too.
    if (std::string(c.command) == "hub_resolve_unknown") {
      ASSERT_TRUE(page().until("document.querySelectorAll('#jobs .resolve button:disabled').length === 0"));
    } else {
      ASSERT_TRUE(page().until(QStringLiteral("!(%1)").arg(QString::fromLatin1(c.disabled)))) << c.command;
    }
  }
}

TEST_F(SettingsPage, LooksRightInBothLanguages) {
  struct Shot {
    const char* name;
    std::string status;
    const char* badge;  // the badge whose pill colour is probed
    QRgb fill;
  };
  // Each shot names a badge and the pill colour expected near its left edge, checked next to the
  // brand colour of the Save button.
  const std::vector<Shot> shots = {
      {"running", hub_status("running", health()), "state-badge", qRgb(0xe4, 0xf4, 0xea)},
      {"port-in-use", hub_status("portInUse", QJsonValue()), "state-badge", qRgb(0xfd, 0xe8, 0xe8)},
      {"unpaired", hub_status("running", with(with(health(), "paired", false), "credential", QJsonValue())),
       "pairing .badge", qRgb(0xff, 0xf3, 0xdc)},
  };
  PageRunner::Options options;
  // A tall window keeps the whole form, Save included, on screen.
  options.size = QSize(760, 1500);
  start(options);
  set_default_answers();
  // Each language and shot pair reopens the page with its own settings and status answers.
  for (const char* language : {"en", "ar"}) {
    for (const Shot& shot : shots) {
      const std::string name = std::string("settings-") + shot.name + "-" + language;
      ipc().set_answer("get_settings", answer_json(settings_view(language, false)));
      ipc().set_answer("hub_status", answer_json(shot.status));
      open();
      const QString badge = QStringLiteral("document.querySelector('#%1').getBoundingClientRect()")
                                .arg(QString::fromLatin1(shot.badge));
      // Probe points: 3 px inside the pill's left edge at mid-height, and 4 px inside the Save
      // button's top-left corner.
      const QPoint pill(page().js(badge + ".x + 3").toInt(),
                        page().js(badge + ".y + " + badge + ".height / 2").toInt());
      const QString save = QStringLiteral("document.getElementById('save').getBoundingClientRect()");
      const QPoint button(page().js(save + ".x + 4").toInt(), page().js(save + ".y + 4").toInt());
      const QRgb brand = qRgb(0x28, 0x5d, 0x48);
      // Frames are grabbed until both probes show their colours, so styling that lands late does
      // not fail the check.
      const QImage image = page().grab_until([&](const QImage& frame) {
        return testing::same_colour(frame.pixel(pill), shot.fill) &&
               testing::same_colour(frame.pixel(button), brand);
      });
      page().keep(image, name);
      EXPECT_TRUE(testing::same_colour(image.pixel(pill), shot.fill))
          << name << " " << std::hex << image.pixel(pill);
      EXPECT_TRUE(testing::same_colour(image.pixel(button), brand))
          << name << " " << std::hex << image.pixel(button);
      // The form starts at the reading side: Save sits left in English, right in Arabic.
      if (std::string(language) == "en")
        EXPECT_LT(button.x(), image.width() / 2) << name;
      else
        EXPECT_GT(button.x(), image.width() / 2) << name;
    }
  }
}

// Without the channel the page stays in Arabic and shows the no-IPC message in both the state
// badge and the save status, leaving the address empty.
TEST_F(SettingsPage, WithoutTheShellTheFormAndTheBadgeSayNoIpc) {
  PageRunner::Options options;
  options.channel = false;
  PageRunner& bare = start(options);
  ASSERT_TRUE(bare.load("settings.html"));
  ASSERT_TRUE(bare.until("document.getElementById('state-badge').textContent !== ''"));
  EXPECT_EQ(bare.js_text("document.getElementById('state-badge').textContent"),
            "الصفحة دي بتشتغل جوه تافرو هاب بس.");
  EXPECT_EQ(bare.js_text("document.getElementById('save-status').textContent"),
            "الصفحة دي بتشتغل جوه تافرو هاب بس.");
  EXPECT_EQ(bare.js_text("document.getElementById('origin').value"), "");
}

}  // namespace
}  // namespace tavro_hub
