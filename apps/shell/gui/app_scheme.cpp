#include "apps/shell/gui/app_scheme.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <array>
#include <utility>

namespace tavro_hub {

namespace {

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr std::string_view kAppHost = "app";
// Where qt_add_resources puts ui/.
constexpr std::string_view kResourceRoot = ":/ui";

}  // namespace

void register_app_scheme() {
  QWebEngineUrlScheme scheme(QByteArray(kAppScheme.data(), static_cast<qsizetype>(kAppScheme.size())));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_page_url(std::string_view page) {
  return QUrl(to_qstring(kAppOrigin) + QLatin1Char('/') + to_qstring(page));
}

bool is_app_url(const QUrl& url) {
  return url.scheme() == to_qstring(kAppScheme) && url.host() == to_qstring(kAppHost);
}

QString app_resource_mime_type(const QString& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ending, type] : kTypes) {
    if (path.endsWith(to_qstring(ending), Qt::CaseSensitive)) return to_qstring(type);
  }
  return {};
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != QByteArrayLiteral("GET")) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  if (!is_app_url(url)) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  // The path is normalized by the URL parser ("." and ".." resolved), and the
  // resource tree holds nothing but ui/, so no name can reach past it.
  const QString path = url.path(QUrl::FullyDecoded);
  const QString mime = app_resource_mime_type(path);
  auto* file = new QFile(to_qstring(kResourceRoot) + path, job);
  if (mime.isEmpty() || !file->open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  job->reply(mime.toUtf8(), file);
}

void install_app_scheme(QWebEngineProfile& profile) {
  static QPointer<AppSchemeHandler> handler;
  if (handler.isNull()) handler = new AppSchemeHandler(QCoreApplication::instance());
  const QByteArray name(kAppScheme.data(), static_cast<qsizetype>(kAppScheme.size()));
  if (profile.urlSchemeHandler(name) == nullptr) profile.installUrlSchemeHandler(name, handler);
}

}  // namespace tavro_hub
