#include "shell/bridge.h"

#include <sys/resource.h>

#include <cerrno>
#include <chrono>

#include <fmt/core.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include "shell/bridge_http_session.h"
#include "shell/bridge_internal.h"

namespace kestrane::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// After running out of file descriptors the bridge waits this long before it accepts again, instead of spinning on
// a listener that stays readable.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

void accept_next(Bridge::Impl& bridge) {
  bridge.acceptor.async_accept([&bridge](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !bridge.acceptor.is_open()) return;
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
          ec == asio::error::no_memory) {
        // Free what only strangers hold, then try again a little later.
        bridge.evict_strangers(bridge.strangers.size() / 2);
        bridge.accept_pause.expires_after(kAcceptPause);
        bridge.accept_pause.async_wait([&bridge](beast::error_code wait_ec) {
          if (!wait_ec) accept_next(bridge);
        });
        return;
      }
    } else {
      std::make_shared<bridge::HttpSession>(bridge, std::move(socket))->start();
    }
    accept_next(bridge);
  });
}

// Raises the soft limit of open files to the hard limit: the desktop's default soft limit (often 1024) is far below
// what the system allows the process.
void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void Bridge::Impl::evict_strangers(std::size_t keep) {
  while (strangers.size() > keep) {
    auto oldest = strangers.front().lock();
    if (!oldest) {
      strangers.pop_front();
      continue;
    }
    oldest->evict();  // leaves the list
  }
}

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() {
  stop();
}

std::expected<std::unique_ptr<Bridge>, std::string> Bridge::start(ShellCore& core, BridgeOptions options) {
  raise_open_file_limit();
  auto admission = bridge::Admission::create();
  if (!admission) return std::unexpected(admission.error());
  auto impl = std::make_unique<Impl>(core, std::move(*admission));
  impl->page_queue_limit = options.page_queue_limit;

  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options.port);
  // Each step reports through `ec`, which is checked before the next.
  (void)impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) (void)impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) (void)impl->acceptor.bind(endpoint, ec);
  if (!ec) (void)impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", options.port, ec.message()));
  impl->admission.set_port(impl->acceptor.local_endpoint().port());
  impl->gate->ioc = &impl->ioc;
  core.add_local_origin(impl->admission.canonical_origin());

  accept_next(*impl);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->ioc.run(); });
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

std::uint16_t Bridge::port() const {
  return impl_->admission.port();
}

std::string Bridge::origin() const {
  return impl_->admission.canonical_origin();
}

std::string Bridge::launch_url() const {
  return fmt::format("{}/launch?code={}", impl_->admission.canonical_origin(), impl_->admission.launch_code());
}

void Bridge::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;  // closing at stop: a failure leaves nothing to do
    (void)impl->acceptor.close(ec);
    impl->accept_pause.cancel();
  });
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->gate->close();
  std::set<std::shared_ptr<void>> waiting;
  {
    std::lock_guard lock(impl_->mutex);
    waiting.swap(impl_->waiting);
  }
  waiting.clear();
  // The I/O thread has ended, so no body gets any further piece: the parses still waiting for one end now.
  std::set<std::shared_ptr<bridge::BodyPipe>> streaming;
  {
    std::lock_guard lock(impl_->mutex);
    streaming.swap(impl_->streaming);
  }
  for (const auto& pipe : streaming) pipe->abort();
  impl_->parse_pool.join();
  impl_->tracker->close_all();
}

}  // namespace kestrane::shell
