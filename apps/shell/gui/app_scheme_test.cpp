// The embedded pages under tavro://app/, loaded by real web views.
#include "apps/shell/gui/app_scheme.hpp"

#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <optional>
#include <utility>
#include <vector>

#include "apps/shell/gui/testing/gui_test.hpp"
#include "hub-core/testing/fake_http_server.hpp"

namespace tavro_hub {
namespace {

using testing::spin_until;

class AppSchemeTest : public testing::GuiTest {
 protected:
  // Loads `url` in a page of a fresh off-the-record profile; the outcome of
  // the load, none when it never finished.
  std::optional<bool> load(QWebEnginePage& page, const QUrl& url) {
    std::optional<bool> finished;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { finished = ok; });
    page.load(url);
    spin_until([&] { return finished.has_value(); });
    return finished;
  }

  QVariant evaluate(QWebEnginePage& page, const QString& script) {
    std::optional<QVariant> result;
    page.runJavaScript(script, [&](const QVariant& value) { result = value; });
    spin_until([&] { return result.has_value(); });
    return result.value_or(QVariant());
  }
};

TEST_F(AppSchemeTest, ServesTheEmbeddedPagesAndNothingElse) {
  QWebEngineProfile profile;
  install_app_scheme(profile);
  QWebEnginePage page(&profile);
  ASSERT_EQ(load(page, app_page_url("placeholder.html")), true);
  EXPECT_EQ(page.title().toStdString(), "Tavro Hub");
  EXPECT_EQ(evaluate(page, QStringLiteral("location.origin")).toString().toStdString(), "tavro://app");
  // Missing names, names of no known type and other hosts are not found; the
  // path is resolved before it is looked up.
  const std::vector<std::pair<QString, bool>> cases{
      {QStringLiteral("tavro://app/nothing.html"), false},
      {QStringLiteral("tavro://app/placeholder"), false},
      {QStringLiteral("tavro://other/placeholder.html"), false},
      {QStringLiteral("tavro://app/fonts/../placeholder.html"), true},
      {QStringLiteral("tavro://app/%2E%2E/placeholder.html"), true},
  };
  for (const auto& [url, found] : cases) {
    QWebEnginePage probe(&profile);
    EXPECT_EQ(load(probe, QUrl(url)), found) << url.toStdString();
  }
}

TEST_F(AppSchemeTest, ARemotePageCannotReachTheEmbeddedPages) {
  hub_core::testing::FakeHttpServer web;
  web.set_reply("/", {200, {{"Content-Type", "text/html"}}, "<!doctype html><title>remote</title>"});
  QWebEngineProfile profile;
  install_app_scheme(profile);
  QWebEnginePage page(&profile);
  ASSERT_EQ(load(page, QUrl(QString::fromStdString(web.origin() + "/"))), true);
  evaluate(page, QStringLiteral("fetch('tavro://app/placeholder.html').then(r => document.title = 'read ' + "
                                "r.status, () => document.title = 'refused')"));
  EXPECT_TRUE(spin_until([&] { return page.title() != QStringLiteral("remote"); }));
  EXPECT_EQ(page.title().toStdString(), "refused");
}

TEST(AppResourceType, FollowsTheNameEnding) {
  EXPECT_EQ(app_resource_mime_type(QStringLiteral("/titlebar.html")), QStringLiteral("text/html"));
  EXPECT_EQ(app_resource_mime_type(QStringLiteral("/common.js")), QStringLiteral("text/javascript"));
  EXPECT_EQ(app_resource_mime_type(QStringLiteral("/fonts/manrope.woff2")), QStringLiteral("font/woff2"));
  EXPECT_EQ(app_resource_mime_type(QStringLiteral("/style.CSS")), QString());
  EXPECT_EQ(app_resource_mime_type(QStringLiteral("/placeholder")), QString());
}

}  // namespace
}  // namespace tavro_hub
