/*
 * Starts and stops one hub core. `start_hub_core` checks the configured origins, then opens the
 * data folder, its lock and the print service on the blocking pool, opens the cloud link there
 * too, and binds the local API; a failure at any of these steps ends the start with a
 * `ServerError`. After the bind it starts the optional LAN side, builds the shared `ApiState`, and
 * spawns the API server, the kitchen poller, the LAN tasks and the bridge watcher into the handle.
 * `shutdown_hub` sends the shutdown signal to every subscribed task, joins the tasks in the order
 * they were added, and then drops the handles, releasing the data-folder lock last.
 */
#include "hub-core/server/hub_core.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <system_error>

#include "hub-core/cloud/cloud_link.hpp"
#include "hub-core/cloud/credential.hpp"
#include "hub-core/cloud/kitchen_poll.hpp"
#include "hub-core/lan/bridge/bridge.hpp"
#include "hub-core/lan/server/lan_start.hpp"
#include "hub-core/lan/store/branch_allowlist.hpp"
#include "hub-core/print/discovery_scan.hpp"
#include "hub-core/print/rasterizer.hpp"
#include "hub-core/server/api_router.hpp"
#include "hub-core/util/data_folder.hpp"
#include "hub-core/util/durable_folder.hpp"
#include "hub-core/util/logging.hpp"
#include "hub-core/util/open_file_limit.hpp"

namespace hub_core::server {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// One logger for the file, made on first use; the API server config logs under the same target
// name.
const logging::Logger& log() {
  static const logging::Logger logger("hub_core::server");
  return logger;
}

// Folders and files made by builds from before they were created private
// stay readable by others until a start takes that away. Before any store
// opens, so that SQLite gives the -wal and -shm files it makes the private
// mode of their database. A failure leaves the hub running as it was.
void make_data_folder_private(const fs::path& data_dir) {
  const FolderTightening done = tighten_data_folder(data_dir);
  // The result lists what was tightened and what failed, and each list is logged only when
  // non-empty, so a folder that is already private logs nothing.
  if (!done.tightened.empty()) {
    log().info("data folder made private to its user",
               {logging::field("folder", data_dir.string()),
                logging::field("tightened", fmt::format("{}", fmt::join(done.tightened, " ")))});
  }
  if (!done.failed.empty()) {
    std::vector<std::string> failures;
    for (const auto& [name, error] : done.failed)
      failures.push_back(fmt::format("{}: {}", name, error.message()));
    log().warn("data folder could not be made private to its user; the hub starts anyway",
               {logging::field("folder", data_dir.string()),
                logging::field("failed", fmt::format("{}", fmt::join(failures, ", ")))});
  }
}

// The lock must stay held for as long as the service runs, so the two travel together into the
// `HubHandle`.
struct OpenedService {
  DataFolderLock lock;
  service::PrintServiceHandle service;
};

// Blocking: the data folder and its lock, then the journal (with its start-up
// repair) and the renderer. A folder another hub holds is refused before any
// file in it is touched.
std::expected<OpenedService, ServerError> open_service(
    const fs::path& data_dir, std::shared_ptr<const print::TransportFactory> transports,
    runtime::BlockingPool& pool) {
  // The folder is created first so that the lock has a folder to live in; a failure here is a
  // config error, not a journal error.
  if (auto made = create_private_folders(data_dir); !made) {
    return std::unexpected(
        ServerError::invalid_config(fmt::format("DATA_DIR_UNUSABLE:{}", made.error().message())));
  }
  auto lock = DataFolderLock::acquire(data_dir);
  // A lock held by another hub (DATA_DIR_IN_USE, with the path) is told apart from any other lock
  // failure (DATA_DIR_UNUSABLE, with the system message).
  if (!lock && lock.error().kind == DataFolderLockErrorKind::InUse) {
    return std::unexpected(ServerError::invalid_config(fmt::format("DATA_DIR_IN_USE:{}", data_dir.string())));
  }
  if (!lock) {
    return std::unexpected(
        ServerError::invalid_config(fmt::format("DATA_DIR_UNUSABLE:{}", lock.error().error.message())));
  }
  make_data_folder_private(data_dir);
  // The renderer is made before the journal opens, so a missing renderer fails the start without
  // opening hub.db.
  auto rasterizer = print::new_rasterizer();
  if (!rasterizer) {
    return std::unexpected(ServerError::invalid_config(
        fmt::format("RENDERER_UNAVAILABLE:{}", print::raster_error_code(rasterizer.error()))));
  }
  auto opened = service::open_print_service(
      data_dir / "hub.db", std::move(transports),
      std::make_unique<service::RasterizerJobRenderer>(std::move(*rasterizer)), pool);
  // A journal failure is wrapped as a `ServiceError`, and the local lock is destroyed on this
  // early return.
  if (!opened) return std::unexpected(ServerError{service::ServiceError::journal(std::move(opened.error()))});
  return OpenedService{std::move(*lock), std::move(*opened)};
}

// Copies the bridge timings from `HubConfig` under the bridge's own names. `enabled` is always
// true because `api_state` calls this only when `bridge_enabled` is set.
lan::BridgeConfig bridge_config(const HubConfig& config) {
  lan::BridgeConfig bridge;
  bridge.enabled = true;
  bridge.test_root_ca_pem = config.bridge_test_ca_pem;
  bridge.browse_window = config.bridge_browse_time;
  bridge.probe_timeout = config.bridge_connect_timeout;
  bridge.request_timeout = config.bridge_request_timeout;
  bridge.min_browse_interval = config.bridge_browse_interval;
  bridge.dns_sd = config.bridge_dns_sd;
  return bridge;
}

// Runs beside `run_api_server`: it waits for the shutdown signal, then calls `stop` on the server
// it was given.
asio::awaitable<void> stop_on_shutdown(net::HttpServer server, runtime::ShutdownReceiver shutdown) {
  co_await runtime::wait_for_shutdown(std::move(shutdown));
  server.stop();
}

// Every configured origin must normalize. The first bad one fails the whole start with its
// ORIGIN_INVALID text, and an empty list fails with ALLOWED_ORIGINS_EMPTY, so the guard never runs
// with no origin allowed.
std::expected<std::shared_ptr<net::OriginSet>, ServerError> allowed_origin_set(
    const std::vector<std::string>& texts) {
  auto origins = std::make_shared<net::OriginSet>();
  for (const auto& text : texts) {
    auto origin = normalize_allowed_origin(text);
    if (!origin) return std::unexpected(ServerError{std::move(origin.error())});
    origins->insert(std::move(*origin));
  }
  if (origins->empty()) return std::unexpected(ServerError::invalid_config("ALLOWED_ORIGINS_EMPTY"));
  return origins;
}

asio::awaitable<std::expected<OpenedService, ServerError>> open_service_on_pool(
    fs::path data_dir, std::shared_ptr<const print::TransportFactory> transports,
    runtime::BlockingPool& pool) {
  // The pool is captured by reference because `open_service` hands that same pool to
  // `open_print_service`.
  auto open_job = [data_dir = std::move(data_dir), transports = std::move(transports), &pool] {
    return open_service(data_dir, transports, pool);
  };
  // The outer result of `pool.run` reports a job that did not complete, which becomes task_failed;
  // the job's own `ServerError` is passed on unchanged.
  auto opened = co_await pool.run(std::move(open_job));
  if (!opened) co_return std::unexpected(ServerError{service::ServiceError::task_failed()});
  co_return std::move(*opened);
}

asio::awaitable<std::expected<std::shared_ptr<cloud::CloudLink>, ServerError>> open_cloud_link_on_pool(
    std::string cloud_origin, fs::path data_dir, std::shared_ptr<const platform::SecretSealer> sealer,
    runtime::BlockingPool& pool) {
  auto link_job = [origin = std::move(cloud_origin), data_dir = std::move(data_dir),
                   sealer = std::move(sealer)] {
    auto store = std::make_shared<cloud::FileCredentialStore>(cloud::credential_file_path(data_dir), sealer);
    return cloud::open_cloud_link(origin, std::move(store), data_dir);
  };
  // There are two layers here. A pool failure becomes a credential_store error carrying the job's
  // message, and the link's own `CloudError` is passed on; on success the link is unwrapped twice.
  auto link = co_await pool.run(std::move(link_job));
  if (!link)
    co_return std::unexpected(ServerError{cloud::CloudError::credential_store(link.error().message)});
  if (!*link) co_return std::unexpected(ServerError{std::move(link->error())});
  co_return std::move(**link);
}

// One idle timeout bounds both the wait for a request head and the gaps within a body, and one
// warn interval throttles both accept failures and over-cap refusals.
net::HttpServerConfig api_server_config(const HubConfig& config) {
  net::HttpServerConfig server_config;
  server_config.stop_limit = config.api_stop_limit;
  server_config.max_connections = config.api_max_connections;
  server_config.head_timeout = config.api_idle_timeout;
  server_config.body_timeout = config.api_idle_timeout;
  server_config.accept_warn_interval = config.api_warn_interval;
  server_config.limit_warn_interval = config.api_warn_interval;
  server_config.log_target = "hub_core::server";
  server_config.log_label = "Hub API";
  return server_config;
}

// What the start has opened or chosen, for the LAN side and the local API.
struct CoreParts {
  std::shared_ptr<const net::OriginSet> origins;
  std::shared_ptr<cloud::CloudLink> cloud_link;
  std::shared_ptr<const platform::SecretSealer> sealer;
  asio::any_io_executor executor;
  // Non-owning; it points at the pool that `start_hub_core` was given.
  runtime::BlockingPool* pool = nullptr;
};

// Call this only when `config.lan` is set, since it dereferences it. Each call subscribes a new
// shutdown receiver for the LAN side, and `adapters` comes from the configured discovery sources
// when given, otherwise null.
lan::LanStartContext lan_start_context(const HubConfig& config, HubHandle& handle, const CoreParts& core) {
  return lan::LanStartContext{
      .data_dir = config.data_dir,
      .shutdown = handle.shutdown.subscribe(),
      .config = *config.lan,
      .allowed_origins = core.origins,
      .cloud = core.cloud_link,
      .executor = core.executor,
      .pool = core.pool,
      .sealer = core.sealer,
      .adapters = config.discovery ? config.discovery->adapters : nullptr,
  };
}

// Collects the shared handles into one `ApiState`. Discovery falls back to the system sources, and
// the wake signal is made here so that the kitchen poller and the handlers share the same one
// through this state.
ApiState api_state(const HubConfig& config, const service::PrintServiceHandle& print_service,
                   const HubHandle& handle, const CoreParts& core) {
  ApiState state;
  state.print_service = print_service;
  state.cloud = core.cloud_link;
  state.allowed_origins = core.origins;
  state.lan = handle.lan;
  state.discovery = config.discovery
                        ? config.discovery
                        : std::make_shared<const print::DiscoverySources>(print::system_discovery_sources());
  state.cloud_poll_wake = std::make_shared<runtime::Notify>();
  state.executor = core.executor;
  // The bridge is given `state.lan`, which is `handle.lan`, so the LAN side must have started
  // before this is called.
  if (config.bridge_enabled) {
    state.bridge = lan::new_branch_bridge(bridge_config(config), core.cloud_link, state.lan, config.data_dir,
                                          *core.pool, system_clock());
  }
  return state;
}

// Without lan.db the poll has no allowlist step: the assignment and the
// kitchen tickets work without one.
runtime::ServiceTask kitchen_poller_task(const HubConfig& config, HubHandle& handle, const ApiState& state,
                                         runtime::BlockingPool& pool) {
  cloud::BranchDeviceStep branch_devices;
  // The allowlist step needs both the LAN journal and the live store of the LAN side.
  if (handle.lan && handle.lan->journal) {
    branch_devices = lan::branch_device_step(pool, handle.lan->journal, handle.lan->live_store);
  }
  // The poller gets its own shutdown receiver and the same cloud link, print service and wake
  // signal as the API handlers.
  return {"run_kitchen_poller",
          runtime::spawn_task(state.executor, cloud::run_kitchen_poller(cloud::KitchenPoller{
                                                  state.cloud, state.print_service, std::move(branch_devices),
                                                  handle.shutdown.subscribe(), state.cloud_poll_wake,
                                                  config.poll_interval, config.poll_max_interval}))};
}

}  // namespace

asio::awaitable<void> run_api_server(net::HttpServer server, net::Handler handler,
                                     runtime::ShutdownReceiver shutdown) {
  // The stop watcher is detached on the coroutine's own executor, so it is not among the handle's
  // tasks and is not joined at shutdown.
  asio::co_spawn(co_await asio::this_coro::executor, stop_on_shutdown(server, std::move(shutdown)),
                 asio::detached);
  // An exception from `run` is logged and swallowed, so this task ends without an exception.
  try {
    co_await server.run(std::move(handler));
  } catch (const std::exception& e) {
    log().error("Hub API server stopped", {logging::field("error", e.what())});
  }
}

asio::awaitable<std::expected<HubHandle, ServerError>> start_hub_core(HubConfig config,
                                                                      asio::any_io_executor executor,
                                                                      runtime::BlockingPool& pool) {
  // A file limit that cannot be raised is only logged, and the start goes on.
  if (auto raised = raise_open_file_limit(); !raised) {
    log().warn("open file limit could not be raised", {logging::field("error", raised.error().message())});
  }
  auto transports = config.transports ? config.transports : print::system_transport_factory();
  // Origins are checked before the data folder is created or locked, so a bad origin leaves
  // nothing on disk.
  auto origins = allowed_origin_set(config.allowed_origins);
  if (!origins) co_return std::unexpected(std::move(origins.error()));

  auto opened = co_await open_service_on_pool(config.data_dir, std::move(transports), pool);
  if (!opened) co_return std::unexpected(std::move(opened.error()));

  // The sealer is chosen once and shared, through `CoreParts`, by the cloud link's credential
  // store and the LAN side.
  auto sealer = config.secret_sealer ? config.secret_sealer : platform::user_secret_sealer();
  auto cloud_link = co_await open_cloud_link_on_pool(config.cloud_origin, config.data_dir, sealer, pool);
  if (!cloud_link) co_return std::unexpected(std::move(cloud_link.error()));

  auto server = net::HttpServer::bind(executor, config.listen, api_server_config(config));
  if (!server) co_return std::unexpected(ServerError{std::move(server.error())});

  HubHandle handle;
  // This is the endpoint actually bound, which differs from `config.listen` when that asks for
  // port 0.
  handle.local_addr = server->local_endpoint();
  const CoreParts core{std::move(*origins), std::move(*cloud_link), std::move(sealer), executor, &pool};

  // Nothing can fail the start from here on: the LAN side reports its own
  // problems and switches only itself off.
  std::optional<lan::LanHandle> lan_side;
  if (config.lan) {
    lan::LanStartContext lan_context = lan_start_context(config, handle, core);
    // `start_lan` is awaited before the API state is built because `api_state` and the bridge read
    // `handle.lan`.
    lan_side = co_await lan::start_lan(std::move(lan_context));
    handle.lan = std::make_shared<const lan::LanHandles>(lan_side->status);
  }

  const ApiState state = api_state(config, opened->service, handle, core);
  net::Handler handler = api_router(state).into_handler();
  // Tasks are pushed in start order (API server, kitchen poller, LAN tasks, bridge watcher), and
  // `shutdown_hub` joins them in that same order.
  handle.tasks.push_back(
      {"run_api_server", runtime::spawn_task(executor, run_api_server(std::move(*server), std::move(handler),
                                                                      handle.shutdown.subscribe()))});
  handle.tasks.push_back(kitchen_poller_task(config, handle, state, pool));
  if (lan_side) {
    for (auto& task : lan_side->tasks) handle.tasks.push_back(std::move(task));
  }
  // The watcher follows the cloud link's assignment stream until shutdown, and it exists only when
  // the bridge was built.
  if (state.bridge) {
    handle.tasks.push_back(
        {"watch_bridge_assignment",
         runtime::spawn_task(executor,
                             lan::watch_bridge_assignment(state.bridge, core.cloud_link->watch_assignment(),
                                                          handle.shutdown.subscribe()))});
  }
  // Ownership moves into the handle last, and the lock is emplaced there so it stays held for as
  // long as the handle lives.
  handle.print_service = std::move(opened->service);
  handle.cloud = core.cloud_link;
  handle.data_folder_lock.emplace(std::move(opened->lock));
  co_return handle;
}

asio::awaitable<void> shutdown_hub(HubHandle handle) {
  // The signal goes out before any join, so every subscribed task can start ending at once rather
  // than one after another.
  handle.shutdown.send(true);
  for (auto& [name, task] : handle.tasks) {
    log().debug("waiting for task", {logging::field("task", name)});
    // A task that died or was cancelled has nothing left to wait for.
    auto ended = co_await task.join();
    (void)ended;
  }
  // The handles are dropped only after every task has ended, so no task is still using them; the
  // data-folder lock goes last, after the print service that wrote to the folder.
  handle.tasks.clear();
  handle.print_service.reset();
  handle.cloud.reset();
  handle.lan.reset();
  handle.data_folder_lock.reset();
}

}  // namespace hub_core::server
