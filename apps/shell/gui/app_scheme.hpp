// The shell's own pages (title bar, settings, offline) are compiled in from
// ui/ and served under "tavro://app/" by a scheme handler installed on each
// web profile. The scheme is secure and local: remote pages can neither load
// nor frame its documents, while the shell itself may navigate to them.
//
// `register_app_scheme` must run before the application object exists; the
// handler and the profiles live on the main thread.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <string_view>

class QWebEngineProfile;

namespace tavro_hub {

inline constexpr std::string_view kAppScheme = "tavro";
// The origin of the embedded pages, as Till URLs and the origin rule compare it.
inline constexpr std::string_view kAppOrigin = "tavro://app";

void register_app_scheme();

// "tavro://app/{page}", `page` without a leading slash.
QUrl app_page_url(std::string_view page);
bool is_app_url(const QUrl& url);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// One handler per application object, which owns it; installed once per profile.
void install_app_scheme(QWebEngineProfile& profile);

// The type a resource is sent with, by its name's ending; none for a name
// with no known ending, which is then not served.
QString app_resource_mime_type(const QString& path);

}  // namespace tavro_hub
