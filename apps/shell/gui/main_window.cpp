#include "apps/shell/gui/main_window.hpp"

#include <fmt/format.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>
#include <QWindow>
#include <cmath>

#include "apps/shell/core/screens.hpp"
#include "apps/shell/core/shell_folders.hpp"
#include "apps/shell/core/sync_review.hpp"
#include "apps/shell/gui/app_scheme.hpp"
#include "apps/shell/gui/function_keys.hpp"
#include "apps/shell/gui/screen_fit.hpp"
#include "apps/shell/gui/web_pages.hpp"
#include "hub-core/util/atomic_file.hpp"
#include "hub-core/util/logging.hpp"

namespace tavro_hub {

namespace {

const hub_core::logging::Logger& log() {
  static const hub_core::logging::Logger logger("tavro_hub::shell");
  return logger;
}

// Qt's geometry record is a few dozen bytes; anything far larger is not one.
constexpr qint64 kMaxStateBytes = 4096;

constexpr std::chrono::milliseconds kRevealPoll{100};

constexpr QSize kDefaultSize{1280, 800};
constexpr QSize kMinimumSize{960, 600};

// The engine's "operation aborted": a navigation replaced by a newer one.
constexpr int kAbortedError = -3;

// The status numbers the log has always shown for a failed load.
enum class WebErrorStatus : int {
  Unknown = 0,
  Certificate = 5,
  Unreachable = 6,
  TimedOut = 7,
  InvalidServerResponse = 8,
  ConnectionAborted = 9,
  ConnectionReset = 10,
  ConnectionClosed = 11,
  CannotConnect = 12,
  HostNotResolved = 13,
  Canceled = 14,
  RedirectFailed = 15,
};

// The engine's network errors by the status numbers above; others count as
// unknown.
WebErrorStatus web_error_status(const QWebEngineLoadingInfo& info) {
  using enum WebErrorStatus;
  if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) return Canceled;
  if (info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain) return Certificate;
  switch (info.errorCode()) {
    case kAbortedError: return Canceled;
    case -7:
    case -118: return TimedOut;
    case -100: return ConnectionClosed;
    case -101: return ConnectionReset;
    case -103: return ConnectionAborted;
    case -102:
    case -104: return CannotConnect;
    case -105:
    case -137: return HostNotResolved;
    case -106:
    case -109: return Unreachable;
    case -310: return RedirectFailed;
    case -320:
    case -324: return InvalidServerResponse;
    default: return Unknown;
  }
}

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(std::shared_ptr<AppState> state,
                                                                           WebProfiles& profiles,
                                                                           std::filesystem::path state_path,
                                                                           IpcHandler ipc) {
  const Settings settings = state->settings_snapshot();
  auto first = default_screen_url(state->effective_origin(), settings.language);
  if (!first) return std::unexpected(std::move(first.error()));
  std::unique_ptr<MainWindow> window(
      new MainWindow(std::move(state), profiles, std::move(state_path), std::move(ipc)));
  window->till_->load(QUrl(QString::fromStdString(*first)));
  window->title_bar_->load(app_page_url("titlebar.html"));
  return window;
}

MainWindow::MainWindow(std::shared_ptr<AppState> state, WebProfiles& profiles,
                       std::filesystem::path state_path, IpcHandler ipc)
    : state_(std::move(state)), state_path_(std::move(state_path)), keys_(new FunctionKeyFilter(this)) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(to_qstring(kProductName));
  setWindowFlag(Qt::FramelessWindowHint);
  resize(kDefaultSize);
  setMinimumSize(kMinimumSize);

  // The title bar is made after the Till, so it lies above it where they overlap.
  till_ = std::make_unique<QWebEngineView>(this);
  auto* till_page = new TillPage(profiles.till.get(), till_.get());
  till_->setPage(till_page);
  title_bar_ = std::make_unique<QWebEngineView>(this);
  auto* bar_page = new EmbeddedPage(profiles.pages.get(), title_bar_.get());
  new IpcBridge(*bar_page, IpcCaller::TitleBar, std::move(ipc));
  title_bar_->setPage(bar_page);

  keys_->watch(till_.get());
  keys_->watch(title_bar_.get());
  connect(keys_, &FunctionKeyFilter::pressed, this, &MainWindow::action_requested);
  connect(till_page, &QWebEnginePage::loadingChanged, this, &MainWindow::on_till_loading);
  connect(till_page, &QWebEnginePage::urlChanged, this, [this] { spawn_push_bar_state(); });
  connect(till_page, &TillPage::web_message, this, &MainWindow::on_web_message);

  // The reveal poll runs here, on the main thread: a runtime thread waiting on
  // window queries would stall the exit, which blocks this thread.
  reveal_timer_.setInterval(kRevealPoll);
  connect(&reveal_timer_, &QTimer::timeout, this, &MainWindow::update_bar_reveal);
  reveal_timer_.start();

  place_till_and_bar();
  till_->setFocus();
}

MainWindow::~MainWindow() {
  reveal_timer_.stop();
  // Views (and their pages) before the profiles the caller owns.
  title_bar_.reset();
  till_.reset();
}

void MainWindow::restore_and_show(bool open_full_screen) {
  QFile file(QString::fromStdString(state_path_.string()));
  bool restored = false;
  if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxStateBytes) {
    // An unusable record leaves the default geometry.
    restored = restoreGeometry(file.read(kMaxStateBytes));
  }
  // A maximized window is the window manager's to place.
  if (!isMaximized()) {
    fit_onto_screen(*this, kDefaultSize, kMinimumSize,
                    restored ? std::optional<QRect>(geometry()) : std::nullopt);
  }
  Qt::WindowStates window_state = windowState() & ~(Qt::WindowFullScreen | Qt::WindowMinimized);
  if (open_full_screen) window_state |= Qt::WindowFullScreen;
  setWindowState(window_state);
  show();
  place_till_and_bar();
}

void MainWindow::save_state() const {
  const QByteArray bytes = saveGeometry();
  auto temp = state_path_;
  temp += ".tmp";
  auto saved = hub_core::replace_file(state_path_, temp, std::string_view(bytes.constData(), bytes.size()));
  if (!saved) log().warn(fmt::format("could not save the window state: {}", saved.error()));
}

void MainWindow::show_and_focus() {
  show();
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

double MainWindow::scale() const {
  return devicePixelRatioF();
}

QRect MainWindow::to_logical(const ViewRect& rect) const {
  const double s = scale();
  const int x = static_cast<int>(std::lround(static_cast<double>(rect.x) / s));
  const int y = static_cast<int>(std::lround(static_cast<double>(rect.y) / s));
  const int right = static_cast<int>(std::lround(static_cast<double>(rect.x + rect.width) / s));
  const int bottom = static_cast<int>(std::lround(static_cast<double>(rect.y + rect.height) / s));
  return QRect(x, y, right - x, bottom - y);
}

void MainWindow::place_till_and_bar() {
  const bool full_screen = isFullScreen();
  state_->full_screen.store(full_screen);
  if (!full_screen) state_->bar_revealed.store(false);
  // A minimized window keeps its size here; it is not laid out either way.
  if (isMinimized() || width() <= 0 || height() <= 0) return;
  const double s = scale();
  const auto width_px = static_cast<std::uint32_t>(std::lround(width() * s));
  const auto height_px = static_cast<std::uint32_t>(std::lround(height() * s));
  const TillAndBar placed =
      tavro_hub::place_till_and_bar(s, width_px, height_px, full_screen, state_->bar_revealed.load());
  till_->setGeometry(to_logical(placed.till));
  title_bar_->setGeometry(to_logical(placed.bar));
  title_bar_->setVisible(placed.bar_shown);
  title_bar_->raise();
  push_bar_state();
}

void MainWindow::update_bar_reveal() {
  if (!state_->full_screen.load()) return;
  const double s = scale();
  std::optional<PointerInWindow> pointer;
  if (isActiveWindow() && isVisible()) {
    const QPoint relative = QCursor::pos() - mapToGlobal(QPoint(0, 0));
    pointer = PointerInWindow{relative.x() * s, relative.y() * s};
  }
  const auto width_px = static_cast<std::uint32_t>(std::lround(width() * s));
  const auto height_px = static_cast<std::uint32_t>(std::lround(height() * s));
  const bool revealed = state_->bar_revealed.load();
  const bool next = next_bar_revealed(revealed, pointer ? &*pointer : nullptr, s, width_px, height_px);
  if (state_->bar_revealed.exchange(next) != next) place_till_and_bar();
}

BarState MainWindow::build_bar_state() const {
  const std::string origin = state_->effective_origin();
  const std::string url = till_->url().toString(QUrl::FullyEncoded).toStdString();
  const std::optional<std::size_t> screen = screen_from_url(origin, url);
  const SyncReviewState sync_review = state_->sync_review();
  const Language language = state_->settings_snapshot().language;
  return tavro_hub::build_bar_state(language, screen, isFullScreen(), isMaximized(), sync_review);
}

void MainWindow::push_bar_state() {
  title_bar_->page()->runJavaScript(QString::fromStdString(bar_state_script(build_bar_state())));
}

void MainWindow::spawn_push_bar_state() {
  QMetaObject::invokeMethod(this, &MainWindow::push_bar_state, Qt::QueuedConnection);
}

void MainWindow::focus_till() {
  till_->setFocus();
}

void MainWindow::start_system_move() {
  if (windowHandle() != nullptr) windowHandle()->startSystemMove();
}

void MainWindow::navigate_till(std::size_t screen) {
  auto url = screen_url(state_->effective_origin(), state_->settings_snapshot().language, screen);
  if (!url) {
    log().error(fmt::format("bad menu url: {}", url.error()));
    return;
  }
  show_and_focus();
  till_->load(QUrl(QString::fromStdString(*url)));
  focus_till();
}

void MainWindow::open_offline_page(bool retry_failed) {
  const Language language = state_->settings_snapshot().language;
  auto retry = default_screen_url(state_->effective_origin(), language);
  if (!retry) {
    log().error(fmt::format("bad offline page url: {}", retry.error()));
    return;
  }
  const QUrl offline(QString::fromStdString(offline_page_url(kAppOrigin, language, *retry, retry_failed)),
                     QUrl::StrictMode);
  if (!offline.isValid()) {
    log().error(fmt::format("bad offline page url: {}", offline.errorString().toStdString()));
    return;
  }
  if (retry_failed && is_app_url(till_->url())) {
    // In place of the offline page still shown, so that going back never
    // returns to an offline page.
    const QString quoted = QString::fromUtf8(
        QJsonDocument(QJsonArray{offline.toString(QUrl::FullyEncoded)}).toJson(QJsonDocument::Compact));
    till_->page()->runJavaScript(QStringLiteral("location.replace(%1[0])").arg(quoted));
    return;
  }
  till_->load(offline);
}

void MainWindow::reload_till() {
  const std::string url = till_->url().toString(QUrl::FullyEncoded).toStdString();
  if (!url_has_origin(url, state_->effective_origin())) {
    navigate_till(screen::sell);
    return;
  }
  show_and_focus();
  till_->reload();
  focus_till();
}

void MainWindow::toggle_full_screen() {
  const bool target = !isFullScreen();
  state_->bar_revealed.store(false);
  setWindowState(target ? (windowState() | Qt::WindowFullScreen) : (windowState() & ~Qt::WindowFullScreen));
  place_till_and_bar();
  focus_till();
}

void MainWindow::toggle_maximized() {
  if (isFullScreen()) return;
  setWindowState(windowState() ^ Qt::WindowMaximized);
}

void MainWindow::on_till_loading(const QWebEngineLoadingInfo& info) {
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
  if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) offline_shown_ = is_app_url(info.url());
  if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
    const WebErrorStatus status = web_error_status(info);
    // A failed offline page is not answered with the offline page again,
    // which would only fail the same way, over and over.
    if (status != WebErrorStatus::Canceled && !is_app_url(info.url())) {
      log().warn(fmt::format("page load failed (web error status {})", static_cast<int>(status)));
      // Left from the offline page: a retry that did not get through.
      open_offline_page(offline_shown_);
    }
  }
  spawn_push_bar_state();
}

void MainWindow::on_web_message(const QString& source, const QString& json) {
  if (!url_has_origin(source.toStdString(), state_->effective_origin())) return;
  auto report = parse_sync_review_message(json.toStdString());
  if (!report) return;
  state_->set_sync_review(report->visible, report->open_count);
  spawn_push_bar_state();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
  if (close_quits_) QCoreApplication::exit(0);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_till_and_bar();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) place_till_and_bar();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!watching_screen_ && windowHandle() != nullptr) {
    watching_screen_ = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this] { place_till_and_bar(); });
  }
}

}  // namespace tavro_hub
