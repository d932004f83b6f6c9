#include "hub-core/lan/server/lan_health.hpp"

#include "hub-core/cert/cert_status.hpp"
#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/lan/store/action_journal_relay.hpp"
#include "hub-core/model/status.hpp"
#include "hub-core/net/endpoint_text.hpp"
#include "hub-core/net/http_server_reply.hpp"

namespace hub_core::lan {
namespace {

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// The counts the stores keep current: no SQL and no blocking job. A store
// error is shown as null and not logged: the health reply never fails.
std::optional<model::ActionCounts> action_counts(const ActionJournalHandle& journal) {
  if (!journal) return std::nullopt;
  auto counted = count_actions_by_state(*journal);
  if (!counted) return std::nullopt;
  return *counted;
}

std::optional<model::LiveCounts> live_counts(const LiveStoreHandle& store) {
  if (!store) return std::nullopt;
  auto counted = live_capture_times(*store);
  if (!counted) return std::nullopt;
  return *counted;
}

json::Object listener_keys(const LanListenState& state) {
  json::Object out;
  const auto* listening = std::get_if<LanListening>(&state);
  out.insert_or_assign("status", std::string(lan_status_text(state)));
  out.insert_or_assign("listening", listening != nullptr);
  out.insert_or_assign("addr",
                       listening ? json::Value(net::endpoint_text(listening->addr)) : json::Value(nullptr));
  out.insert_or_assign("error", text_or_null(lan_status_detail(state)));
  return out;
}

}  // namespace

LanHealthSections lan_health_sections(const LanHandles& handles) {
  const auto actions = action_counts(handles.journal);
  const auto live = live_counts(handles.live_store);
  const auto relay = handles.relay_status ? handles.relay_status->snapshot() : model::RelayStatus{};
  const LanListenState listen =
      handles.listen_state ? lan_listen_status(*handles.listen_state) : LanListenState(LanNotAssigned{});
  const auto advertising = handles.advertising ? handles.advertising->snapshot() : model::AdvertisingStatus{};

  json::Object lan = listener_keys(listen);
  lan.insert_or_assign("actions", model::action_counts_to_value(actions));
  lan.insert_or_assign("live", model::live_counts_to_value(live));
  lan.insert_or_assign("discovery", model::advertising_status_to_value(advertising));
  lan.insert_or_assign("relay", model::relay_status_to_value(relay));

  const auto cert = handles.cert_status ? handles.cert_status->cert_status_snapshot() : model::CertStatus{};
  return LanHealthSections{json::Value(std::move(lan)), model::serialize_cert_status(cert)};
}

boost::asio::awaitable<json::Value> build_lan_health(LanState state) {
  const auto credential = state.cloud ? state.cloud->current_credential() : std::nullopt;
  auto sections = lan_health_sections(state.status);
  json::Object report;
  report.insert_or_assign("ok", true);
  report.insert_or_assign("paired", credential.has_value());
  report.insert_or_assign("hubId", credential ? json::Value(credential->hub_id) : json::Value(nullptr));
  report.insert_or_assign("lan", std::move(sections.lan));
  report.insert_or_assign("cert", std::move(sections.cert));
  co_return json::Value(std::move(report));
}

boost::asio::awaitable<net::Response> lan_health(LanState state) {
  auto report = co_await build_lan_health(std::move(state));
  co_return net::json_response(200, report);
}

net::Response lan_not_found() {
  return net::api_not_found();
}

}  // namespace hub_core::lan
