// ostrel-gateway: serves the gateway's REST API on this computer.
// The composition root: reads the command line, builds the application state and the routers,
// and runs the HTTP server until SIGINT, SIGTERM or SIGHUP.
#include "app/home_lock.hpp"
#include "components/files/private_folder.hpp"
#include "components/logging/queued_sink.hpp"
#include "components/net/http_client.hpp"
#include "components/pc/display_reader.hpp"
#include "components/platform/platform.hpp"
#include "gateway/app_state.hpp"
#include "gateway/default_state.hpp"
#include "gateway/route_guide.hpp"
#include "gateway/router.hpp"
#include "http/access_token.hpp"
#include "http/docs_page.hpp"
#include "http/live_updates.hpp"
#include "http/openapi.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "base/worker_pool.hpp"
#include "packaging/interpreter.hpp"
#include "update/installation.hpp"
#include "update/restart.hpp"
#include "version.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/ip/address.hpp>
#include <spdlog/spdlog.h>

#include <sys/resource.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ostrel;

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

struct CommandLine {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8765;
  std::vector<std::string> allow_hosts;
  std::vector<std::string> allow_origins;
  std::string log_level = "info";
  bool no_auth = false;
  std::optional<std::string> python;  // absent: see update::describe_installation
};

// Every connection holds a file descriptor, and the usual soft limit (1024) is far below what a
// browser, its tabs and a burst of clients may open: take the whole hard limit. Returns the limit
// in force.
rlim_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  }
  return limit.rlim_cur;
}

}  // namespace

int main(int argc, char** argv) {
  // The gateway runs itself as the reader of the X display, so that Xlib never runs (or is even
  // loaded) in the serving process.
  if (argc == 3 && argv[1] == pc::kReadDisplayFlag) return pc::read_display_and_print(argv[2]);
  // Read (and removed from the environment) before any thread starts: after an update the
  // gateway this process replaced hands over its listening socket.
  const std::optional<int> handed_over_listener = update::take_handed_over_listener();
  const std::optional<int> handed_over_home_lock = update::take_handed_over_home_lock();
#ifdef __GLIBC__
  // Two malloc arenas instead of one per thread: the worker threads' bursts (a manifest, a large
  // file read) then reuse the same free memory instead of each keeping its own.
  ::mallopt(M_ARENA_MAX, 2);
#endif
  CommandLine opts;
  CLI::App cli{"Ostrel gateway: the REST API through which the Ostrel user interface drives the agent.",
               "ostrel-gateway"};
  cli.set_version_flag("--version", std::string("ostrel-gateway ") + kVersion + kBuildTag);
  cli.add_option("--host", opts.host, "Address to listen on")->capture_default_str();
  cli.add_option("--port", opts.port, "Port to listen on; 0 picks a free one")->capture_default_str();
  cli.add_option("--allow-host", opts.allow_hosts,
                 "Also answer requests with this Host name (name or name:port; repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cli.add_option("--allow-origin", opts.allow_origins,
                 "Also accept requests from this web origin, e.g. http://localhost:5173 (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cli.add_option("--log-level", opts.log_level, "trace, debug, info, warn, error, critical or off")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}))
      ->capture_default_str();
  cli.add_flag("--no-auth", opts.no_auth, "Do not require the access token (only with a loopback --host)");
  cli.add_option("--python", opts.python,
                 "Python interpreter the gateway is installed with (default: the environment's own python "
                 "beside a pip-installed gateway, else python3)")
      ->envname("OSTREL_PYTHON");
  CLI11_PARSE(cli, argc, argv);

  // The log never holds the event loop: a pipe nobody reads or a paused terminal costs lines, not answers.
  logging::log_to_standard_output_without_blocking();
  spdlog::set_level(spdlog::level::from_str(opts.log_level));
  std::signal(SIGPIPE, SIG_IGN);
  // Under a file-size limit, a write past it fails with "File too large" and is answered as an
  // error, instead of the signal ending the gateway.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlim_t open_file_limit = raise_open_file_limit();
  net::init_http_client();  // proxies are read from the environment once, before anything changes it

  if (opts.no_auth && !is_loopback_host(opts.host)) {
    std::cerr << "ostrel-gateway: --no-auth is refused with --host " << opts.host
              << ": without the token anyone who can reach that address could drive the gateway\n";
    return 2;
  }

  // The gateway's own folder holds keys, the token and what the agent runs: no one else's.
  const std::filesystem::path state_folder = http::default_token_path().parent_path();
  try {
    if (const auto was = files::make_state_folder_private(state_folder))
      spdlog::info("{} was open to other users (mode {:04o}); made it private (0700)", state_folder.string(), *was);
  } catch (const files::StateFolderError& e) {
    std::cerr << "ostrel-gateway: " << e.what() << "\n";
    return 1;
  }
  std::optional<app::HomeLock> home_lock;
  try {
    home_lock.emplace(app::HomeLock::take(state_folder, handed_over_home_lock));
  } catch (const app::HomeLockError& e) {
    std::cerr << "ostrel-gateway: " << e.what() << "\n";
    return 1;
  }

  std::optional<http::AccessToken> token;
  if (!opts.no_auth) {
    try {
      token = http::load_or_create_access_token(http::default_token_path());
    } catch (const std::exception& e) {
      std::cerr << "ostrel-gateway: access token: " << e.what() << "\n";
      return 1;
    }
  }

  try {
    // Blocking work of the services runs here (base::run_blocking), off the event loop.
    base::WorkerPool blocking_pool{4};

    // Live updates to the connected user interfaces: WebSocket clients at /ws.
    auto live_updates = std::make_shared<http::LiveUpdateHub>();

    http::Router app;  // filled below, once the services exist; the server only reads it per request
    app.parse_bodies_on(blocking_pool);
    http::ServerOptions server_options;
    server_options.host = opts.host;
    server_options.port = opts.port;
    server_options.inherited_listener = handed_over_listener.value_or(-1);
    server_options.allowed_hosts = opts.allow_hosts;
    server_options.allowed_origins = opts.allow_origins;
    if (token) {
      server_options.access_token = token->value;
      server_options.token_location = http::shown_token_path(token->file);
    }
    server_options.on_websocket_upgrade = [live_updates](boost::asio::ip::tcp::socket socket, http::Request request) {
      live_updates->accept(std::move(socket), std::move(request));
    };
    std::optional<http::Server> server;
    // Outbound calls in flight end a second before the server's grace runs out, so the requests
    // waiting on them still answer and the stop never waits for an outside service.
    const auto outbound_grace = server_options.shutdown_grace - std::chrono::seconds(1);
    server_options.on_stop = [live_updates, &server, outbound_grace] {
      live_updates->close_all();
      net::end_outbound_calls(server->context(), outbound_grace);
    };

    try {
      server.emplace(std::move(server_options), app);
    } catch (const boost::system::system_error& e) {
      std::cerr << "ostrel-gateway: cannot listen on " << opts.host << " port " << opts.port << ": "
                << e.code().message() << "\n";
      return 1;
    }
    // The services run on the server's event loop; the routers are filled before it starts.
    const auto host = platform::host_platform();
    auto installation =
        update::describe_installation(kVersion, update::started_program(argv[0], *host),
                                      std::vector<std::string>(argv, argv + argc), opts.python, *host,
                                      update::running_image());
    installation.listener = server->listener();
    installation.home_lock = home_lock->descriptor();
    if (!home_lock->announce(server->url())) spdlog::debug("cannot write this gateway's address into its lock file");
    packaging::set_installation_python(installation.interpreter);
    gateway::ServiceContext services{server->context().get_executor(), blocking_pool, host, installation.interpreter,
                                     installation};
    std::shared_ptr<gateway::AppState> mutable_state = gateway::build_default_state(services);
    mutable_state->live_updates = gateway::hub_sender(live_updates);
    // Some services hold timers and child processes on the server's event loop: the state is let go
    // of as soon as the server stops, so they are stopped (children reaped) before the loop goes away.
    auto state = std::make_shared<std::shared_ptr<const gateway::AppState>>(std::move(mutable_state));
    gateway::StateProvider get_state = [state] { return *state; };
    struct ReleaseState {
      std::shared_ptr<std::shared_ptr<const gateway::AppState>> state;
      ~ReleaseState() { state->reset(); }
    } release_state{state};  // also when starting fails

    const http::Router api = gateway::create_api_router(get_state, blocking_pool);

    app.include(api);
    std::optional<std::string> token_location;
    if (token) token_location = http::shown_token_path(token->file);
    app.add(http::openapi_route(api, "Ostrel gateway API", std::string(kVersion) + kBuildTag, token_location,
                                gateway::api_introduction(token_location)));
    http::DocsOptions docs{http::default_docs_assets_dir(), {}};
    if (token) {
      docs.access_token = token->value;
      docs.token_location = *token_location;
    }
    for (auto& route : http::docs_routes(std::move(docs))) app.add(std::move(route));

    std::cout << "Ostrel gateway " << kVersion << kBuildTag << " serving " << server->url() << " ("
              << (token ? "access token in " + token->file.string() : std::string("no access token: --no-auth"))
              << ")\n"
              << "API page and login: " << server->url() << "/docs" << std::endl;
    spdlog::info("open-file limit: {} (connections beyond it wait to be accepted)", open_file_limit);
    server->run();
    if (*state && (*state)->bridges) (*state)->bridges->abandon_all();  // nothing in flight acts after the stop
    blocking_pool.join();
  } catch (const std::exception& e) {
    std::cerr << "ostrel-gateway: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
