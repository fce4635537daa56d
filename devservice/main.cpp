// quillmark-devservice: a development stand-in for the cipher service and the
// signature verification server. It signs for real with an SM2 key, so the
// signatures it hands out verify against it later in the same run.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include <httplib.h>

#include "control.h"
#include "options.h"
#include "signing_routes.h"
#include "sm2_key.h"

namespace {

using namespace qm::devservice;

std::unique_ptr<httplib::Server> MakeServer(const Options& options) {
  if (options.cert_file.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "quillmark-devservice: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  std::string error;
  const std::optional<Options> options = ParseOptions(args, &error);
  if (!options) {
    std::fprintf(stderr, "quillmark-devservice: %s\n%s", error.c_str(), UsageText());
    return 2;
  }

  // A client that goes away mid-reply must not end the service.
  signal(SIGPIPE, SIG_IGN);
  // Termination requests are taken by one waiting thread, never by a worker
  // in the middle of a reply; the workers inherit this mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::optional<Sm2Key> key =
      options->sign_key_file.empty() ? Sm2Key::Generate(&error) : Sm2Key::Load(options->sign_key_file, &error);
  if (!key) return Fail(error);

  std::unique_ptr<httplib::Server> server = MakeServer(*options);
  if (!server->is_valid()) return Fail("cannot use the certificate " + options->cert_file + " and key " + options->key_file);
  // Every kept-alive connection holds a worker for its whole life, so the
  // pool must outnumber the connections of a parallel batch (up to 64) or
  // the extra ones would wait for a connection to close.
  server->new_task_queue = [] { return new httplib::ThreadPool(96); };
  // A batch keeps one connection for all its requests.
  server->set_keep_alive_max_count(100000);
  server->set_keep_alive_timeout(30);
  // Replies are written in pieces; without this, Nagle's algorithm and the
  // client's delayed acknowledgement hold each reply back by ~40 ms.
  server->set_tcp_nodelay(true);

  std::atomic<bool> stopping{false};
  Control control;
  if (options->test_control) control.InstallRoutes(*server);
  RouteSettings settings;
  settings.key = &*key;
  settings.control = options->test_control ? &control : nullptr;
  if (!options->cert_file.empty()) settings.app_key = options->app_key;
  settings.stopping = &stopping;
  InstallSigningRoutes(*server, settings);

  int port = options->port;
  if (port == 0) {
    port = server->bind_to_any_port(options->host);
  } else if (!server->bind_to_port(options->host, port)) {
    port = -1;
  }
  if (port < 0) return Fail("cannot listen on " + options->host + ":" + std::to_string(options->port));

  std::printf("quillmark-devservice listening on %s://%s:%d\n", options->cert_file.empty() ? "http" : "https",
              options->host.c_str(), port);
  std::fflush(stdout);

  std::thread waiter([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    stopping = true;
    server->stop();
  });
  const bool listened = server->listen_after_bind();
  if (!stopping) pthread_kill(waiter.native_handle(), SIGTERM);  // wake the waiter when listening broke off
  waiter.join();
  return listened || stopping ? 0 : 1;
}
