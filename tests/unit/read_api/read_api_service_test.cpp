/*
 * Runs the Read API service through its life on real loopback sockets: start from a settings file,
 * save, unit change, shutdown. The fixture gives each service test its own directory, a free port
 * and a controller whose work record receives the display unit. A test writes the settings file
 * before it starts the service, then compares the returned status with the file's bytes, the
 * worker held in the service state and what the port really does. Status text and interface
 * filtering are checked apart from the service, on values built in the test.
 */
#include "read_api/read_api_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "read_api/server.h"
#include "support/free_port.h"
#include "support/poison_lock.h"

namespace kestrane::read_api {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a later comparison with expected text
// fails instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Old content is truncated. The stream is a temporary, so it is flushed and closed by the end of
// the statement, before the service opens the path.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The text comes from the service's own settings writer. Comparing with it shows which settings
// were saved, not that the format itself is right.
std::string settings_text(bool enabled, std::uint16_t port, const std::string& unit = "Nm") {
  return read_api_settings_file_text(ReadApiSettings{enabled, "127.0.0.1", port, unit});
}

// Whether something accepts connections on 127.0.0.1:`port`.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // The kernel completes the handshake from the listen backlog, so this is true as soon as a
  // server listens, even if it has not yet accepted anything. If the socket could not be made,
  // connect fails on -1 and the answer is false.
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A listening socket that holds a port for the test.
struct HeldPort {
  // The socket binds without SO_REUSEADDR and then listens, so a later bind to the same address
  // and port fails. `held` is true only when both calls succeed, and a test must check it before
  // relying on the port being taken.
  explicit HeldPort(std::uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    held = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0;
  }
  // Closing gives the port back, so the object has to outlive the start-up it is meant to block.
  ~HeldPort() { ::close(fd); }
  int fd;
  bool held = false;
};

// Members are initialized in the order they are declared: `path_` is built from `dir_`, and
// `service_` from `path_` and `controller_`. Moving one above what it uses would read an object
// that does not exist yet.
class ReadApiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process ids are reused, so a directory of the same name may remain from an earlier run. Its
    // settings file must not be loaded here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    port_ = testing::free_listen_port();
    // Port 0 means that no free port was found. A fatal failure in SetUp skips the test body,
    // while TearDown still runs.
    ASSERT_NE(port_, 0);
  }
  // The server is stopped before its directory goes. The result is dropped because a test may
  // leave a service lock poisoned, and shutdown then returns an error that is expected.
  void TearDown() override {
    (void)shutdown_read_api_service(service_);
    fs::remove_all(dir_);
  }

  // The guard is a temporary, so the lock is held only until the string is copied out. The result
  // of `lock()` is not checked, so the work record must not be poisoned.
  std::string display_unit() { return (*controller_->work_record.lock())->display_unit; }
  // Returns a shared owner, so a test can still ask an old worker whether it runs after the
  // service has replaced or dropped it. It is null once a save has disabled the server.
  std::shared_ptr<ReadApiWorker> worker() { return (*service_.state.lock())->worker; }

  // The process id separates parallel test runs, and the test name separates the tests within one
  // run.
  fs::path dir_ = fs::temp_directory_path() / ("kestrane-read-api-service-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path path_ = dir_ / "read-api.json";
  std::shared_ptr<plc::ControllerState> controller_ = std::make_shared<plc::ControllerState>(7);
  ReadApiService service_{path_, controller_};
  std::uint16_t port_ = 0;
};

TEST(ReadApiStatusJson, IsCompactInItsKeyOrder) {
  ReadApiStatus status;
  status.settings = ReadApiSettings{true, "10.0.0.5", 9000, "Lbf-ft"};
  status.running = true;
  status.base_url = "http://10.0.0.5:9000";
  // The quotes inside the second name must come out escaped as \" in the JSON.
  status.interfaces = {{"lo", "127.0.0.1"}, {"eth \"0\"", "10.0.0.5"}};
  EXPECT_EQ(serialize_read_api_status(status),
            R"({"settings":{"enabled":true,"bindIp":"10.0.0.5","port":9000,"unit":"Lbf-ft"},"running":true,)"
            R"("baseUrl":"http://10.0.0.5:9000","lastError":null,"interfaces":[{"name":"lo","ip":"127.0.0.1"},)"
            R"({"name":"eth \"0\"","ip":"10.0.0.5"}],"interfaceError":null})");
  ReadApiStatus failed;
  failed.last_error = "Read API listener failed: x";
  // The lookup error fills only its own key: `lastError` keeps the listener's message, and the
  // interface list stays empty.
  attach_read_api_interfaces(failed, std::unexpected(ReadApiError{ReadApiErrorKind::InterfaceLookup, "12", {}}));
  // The rest of the expected text shows a default status, with absent values written as null. The
  // last piece needs the raw string delimiter `j`, because its text contains a parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(serialize_read_api_status(failed),
            R"({"settings":{"enabled":true,"bindIp":"127.0.0.1","port":8080,"unit":"Nm"},"running":false,)"
            R"("baseUrl":null,"lastError":"Read API listener failed: x","interfaces":[],)"
            R"j("interfaceError":"Read API network interface lookup failed (12)"})j");
}

TEST(ReadApiInterfaces, AreFilteredSortedAndOncePerAddress) {
  // Entries are up and preferred unless a case says otherwise, so a flag appears only where it is
  // the reason for dropping the entry.
  const auto entry = [](std::string name, std::array<std::uint8_t, 4> address, bool up = true, bool preferred = true) {
    return ReadApiAddressEntry{std::move(name), address, up, preferred};
  };
  struct Case {
    const char* name;
    std::vector<ReadApiAddressEntry> entries;
    std::vector<ReadApiInterface> expected;
  };
  const Case cases[] = {
      {"ordered by the address as a number, not as text",
       {entry("wlan0", {192, 168, 0, 2}), entry("lo", {127, 0, 0, 1}), entry("docker0", {172, 16, 0, 1}),
        entry("eth0", {10, 1, 2, 3})},
       {{"eth0", "10.1.2.3"}, {"lo", "127.0.0.1"}, {"docker0", "172.16.0.1"}, {"wlan0", "192.168.0.2"}}},
      {"one entry per address, with the smallest name",
       {entry("eth1", {10, 0, 0, 9}), entry("br0", {10, 0, 0, 9}), entry("eth0", {10, 0, 0, 9})},
       {{"br0", "10.0.0.9"}}},
      {"names compared byte by byte", {entry("b", {10, 0, 0, 1}), entry("B", {10, 0, 0, 1})}, {{"B", "10.0.0.1"}}},
      {"public, down, not preferred and the edges of the private ranges dropped",
       {entry("pub", {8, 8, 8, 8}), entry("down", {10, 0, 0, 1}, false), entry("tent", {10, 0, 0, 2}, true, false),
        entry("low", {172, 15, 0, 1}), entry("high", {172, 32, 0, 1}), entry("top", {172, 31, 255, 254}),
        entry("near", {192, 169, 0, 1}), entry("link", {169, 254, 0, 1})},
       {{"top", "172.31.255.254"}}},
      {"nothing left", {entry("pub", {1, 1, 1, 1})}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter_read_api_interfaces(c.entries), c.expected);
  }
}

TEST(ReadApiInterfaces, NamesAreTheSystemsOrTheIndexAndMustBeUtf8) {
  // The index is used only when the system gives no name, so the entry still has a label.
  EXPECT_EQ(read_api_interface_name("", 14), "IPv4 #14");
  EXPECT_EQ(read_api_interface_name("enp3s0", 2), "enp3s0");
  EXPECT_EQ(read_api_interface_name("乙太網路", 3), "乙太網路");
  // Each string breaks UTF-8 differently: a byte that never occurs in it, a lead byte with nothing
  // after it, an overlong form of "/", and an encoded surrogate.
  for (const char* bad : {"\xff", "eth\xc3", "\xc0\xaf", "\xed\xa0\x80"}) {
    SCOPED_TRACE(bad);
    const auto name = read_api_interface_name(bad, 1);
    ASSERT_FALSE(name.has_value());
    EXPECT_EQ(name.error().text(), "Read API network interface name is invalid");
  }
}

TEST(ReadApiInterfaces, TheMachinesLoopbackIsListed) {
  const auto interfaces = list_read_api_interfaces();
  ASSERT_TRUE(interfaces.has_value()) << interfaces.error().text();
  EXPECT_NE(std::find(interfaces->begin(), interfaces->end(), ReadApiInterface{"lo", "127.0.0.1"}), interfaces->end());
  EXPECT_TRUE(std::is_sorted(interfaces->begin(), interfaces->end(), [](const auto& a, const auto& b) {
    return ntohl(inet_addr(a.ip.c_str())) < ntohl(inet_addr(b.ip.c_str()));
  }));
}

TEST_F(ReadApiServiceTest, BeforeStartUpOnlyTheStatusAnswers) {
  const auto status = read_api_status(service_);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->settings, default_read_api_settings());
  EXPECT_FALSE(status->running);
  EXPECT_EQ(status->last_error, std::nullopt);
  // These settings would be valid after start-up, so the refusal comes from the state of the
  // service and not from the input.
  EXPECT_EQ(save_read_api_settings(service_, ReadApiSettings{true, "127.0.0.1", port_, "Nm"}).error().text(),
            "Read API service is not available for configuration");
  EXPECT_EQ(set_read_api_display_unit(service_, "Nm").error().text(),
            "Read API service is not available for configuration");
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ReadApiServiceTest, StartsFromTheFileAndASaveKeepsRestartsOrStopsTheServer) {
  write_file(path_, settings_text(true, port_));
  const auto started = start_read_api_service(service_);
  ASSERT_TRUE(started.has_value()) << started.error().text();
  EXPECT_TRUE(started->running);
  EXPECT_EQ(started->base_url, "http://127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(read_api_start_failure(started), std::nullopt);
  EXPECT_TRUE(accepts(port_));
  // Holding this pointer keeps the first worker alive, so a later worker cannot reuse its address
  // and the pointer comparisons below stay meaningful.
  const auto first = worker();

  // The same address and port, another unit: the same server, the unit changed in the record and the file.
  const auto kept = save_read_api_settings(service_, ReadApiSettings{true, "127.0.0.1", port_, "lbf-ft"});
  ASSERT_TRUE(kept.has_value()) << kept.error().text();
  EXPECT_EQ(worker(), first);
  EXPECT_TRUE(first->running());
  // The unit was passed as "lbf-ft". The canonical spelling is what reaches the status, the record
  // and the file.
  EXPECT_EQ(kept->settings.unit, "Lbf-ft");
  EXPECT_EQ(display_unit(), "Lbf-ft");
  EXPECT_EQ(read_file(path_), settings_text(true, port_, "Lbf-ft"));

  // Another port: the old server stops, a new one listens.
  const std::uint16_t other = testing::free_listen_port();
  ASSERT_NE(other, 0);
  const auto moved = save_read_api_settings(service_, ReadApiSettings{true, "127.0.0.1", other, "Lbf-ft"});
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  EXPECT_NE(worker(), first);
  // The replaced worker must really have stopped, not merely have been dropped from the state.
  EXPECT_FALSE(first->running());
  EXPECT_FALSE(accepts(port_));
  EXPECT_TRUE(accepts(other));
  EXPECT_EQ(moved->base_url, "http://127.0.0.1:" + std::to_string(other));

  // Disabled: stopped, no base URL, no error.
  const auto off = save_read_api_settings(service_, ReadApiSettings{false, "127.0.0.1", other, "Lbf-ft"});
  ASSERT_TRUE(off.has_value()) << off.error().text();
  EXPECT_FALSE(off->running);
  EXPECT_EQ(off->base_url, std::nullopt);
  EXPECT_EQ(off->last_error, std::nullopt);
  // A disabled service holds no worker at all, rather than a stopped one.
  EXPECT_EQ(worker(), nullptr);
  EXPECT_FALSE(accepts(other));
}

TEST_F(ReadApiServiceTest, ARefusedSaveWritesAndChangesNothing) {
  write_file(path_, settings_text(true, port_));
  ASSERT_TRUE(start_read_api_service(service_).has_value());
  const std::string before = read_file(path_);
  const auto first = worker();
  struct Case {
    ReadApiSettings input;
    const char* text;
  };
  // Each case breaks one rule and keeps the other values valid, so the message shows which check
  // refused it. The cases share one running service, so a change left behind by one refusal would
  // also show in the next.
  const Case cases[] = {
      {{true, "8.8.8.8", port_, "Nm"}, "Read API requires an explicit loopback or private IPv4 address"},
      {{true, "127.0.0.1", 0, "Nm"}, "Read API port must be between 1 and 65535"},
      {{true, "127.0.0.1", port_, "kN"}, "Unsupported Read API torque unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto saved = save_read_api_settings(service_, c.input);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(), c.text);
    EXPECT_EQ(read_file(path_), before);
    // The same worker shows that the server was not stopped and started again on the way to the
    // refusal.
    EXPECT_EQ(worker(), first);
    EXPECT_TRUE(accepts(port_));
  }
}

TEST_F(ReadApiServiceTest, ATakenPortIsTheLastErrorUntilASaveStartsTheServer) {
  // It stays in scope to the end of the test, so the first port is still taken when the later save
  // moves to another one.
  HeldPort held(port_);
  ASSERT_TRUE(held.held);
  write_file(path_, settings_text(true, port_));
  const auto started = start_read_api_service(service_);
  // A listener that cannot start is not an error of the call: start-up returns a status whose
  // `last_error` holds the reason.
  ASSERT_TRUE(started.has_value()) << started.error().text();
  EXPECT_FALSE(started->running);
  ASSERT_TRUE(started->last_error.has_value());
  // Only the prefix is compared, because the rest of the message is not fixed by the test.
  EXPECT_TRUE(started->last_error->starts_with("Read API listener failed: ")) << *started->last_error;
  EXPECT_EQ(read_api_start_failure(started), started->last_error);
  // The unit is set even though nothing listens: the settings were applied.
  EXPECT_TRUE(set_read_api_display_unit(service_, "Nm").has_value());

  const std::uint16_t other = testing::free_listen_port();
  const auto saved = save_read_api_settings(service_, ReadApiSettings{true, "127.0.0.1", other, "Nm"});
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  EXPECT_TRUE(saved->running);
  EXPECT_EQ(saved->last_error, std::nullopt);
  EXPECT_TRUE(accepts(other));
}

TEST_F(ReadApiServiceTest, AFileThatCannotBeUsedIsTheLastErrorAndTheUnitWaitsForASave) {
  struct Case {
    const char* name;
    std::string text;
    const char* error_start;
  };
  const Case cases[] = {
      {"not JSON", "{enabled", "Invalid Read API settings: "},
      {"a public address", read_api_settings_file_text(ReadApiSettings{true, "1.2.3.4", 8080, "Nm"}),
       "Read API requires an explicit loopback or private IPv4 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This local service starts from scratch for each case, since a service that has loaded its
    // settings does not read the file again. The fixture's own service is never started here.
    ReadApiService service(path_, controller_);
    write_file(path_, c.text);
    const auto started = start_read_api_service(service);
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().text().starts_with(c.error_start)) << started.error().text();
    // The start failure comes from the error when the call fails, and from `last_error` when it
    // returns a status, as with a taken port.
    EXPECT_EQ(read_api_start_failure(started), started.error().text());
    const auto status = read_api_status(service);
    EXPECT_FALSE(status->running);
    // Nothing of the rejected file is taken over, not even its parts that would be valid.
    EXPECT_EQ(status->settings, default_read_api_settings());
    EXPECT_EQ(status->last_error, started.error().text());
    EXPECT_EQ(set_read_api_display_unit(service, "Nm").error().text(), "Read API settings have not been loaded");
    EXPECT_EQ(read_file(path_), c.text);

    // A successful save stands in for the failed load: it clears the error and lets the unit be
    // set, even with the server disabled.
    ASSERT_TRUE(save_read_api_settings(service, ReadApiSettings{false, "127.0.0.1", port_, "Nm"}).has_value());
    EXPECT_TRUE(set_read_api_display_unit(service, "Nm").has_value());
    EXPECT_EQ(read_api_status(service)->last_error, std::nullopt);
    // A second start-up step reads nothing.
    write_file(path_, "garbage");
    // Reading the file here would fail as in the "not JSON" case, so success shows that it was
    // left alone.
    EXPECT_TRUE(start_read_api_service(service).has_value());
  }
}

TEST_F(ReadApiServiceTest, TheDisplayUnitRewritesTheFileOnlyWhenTheCanonicalUnitDiffers) {
  // A file written by hand: any rewrite would show in its bytes.
  const std::string by_hand = R"({"enabled":false,"bindIp":"127.0.0.1","port":8080,"unit":"Nm"})";
  write_file(path_, by_hand);
  ASSERT_TRUE(start_read_api_service(service_).has_value());

  // " n.m " becomes "Nm", which equals the stored unit, so the file is left alone. The record is
  // still updated and marked as set by the API.
  ASSERT_TRUE(set_read_api_display_unit(service_, " n.m ").has_value());
  EXPECT_EQ(read_file(path_), by_hand);
  EXPECT_EQ(display_unit(), "Nm");
  EXPECT_TRUE((*controller_->work_record.lock())->display_unit_set_by_api);

  ASSERT_TRUE(set_read_api_display_unit(service_, "lbf-ft").has_value());
  EXPECT_EQ(read_file(path_), read_api_settings_file_text(ReadApiSettings{false, "127.0.0.1", 8080, "Lbf-ft"}));
  EXPECT_EQ(display_unit(), "Lbf-ft");
  EXPECT_EQ(read_api_status(service_)->settings.unit, "Lbf-ft");

  // An unknown unit is refused before any lock: even a poisoned transition lock is not reached.
  testing::poison(service_.transition);
  // "kN" fails on its name, while the valid "Nm" in the next call gets as far as the poisoned
  // lock. Neither changes the record.
  EXPECT_EQ(set_read_api_display_unit(service_, "kN").error().text(), "Unsupported Read API torque unit");
  EXPECT_EQ(set_read_api_display_unit(service_, "Nm").error().text(), "Read API transition lock was poisoned");
  EXPECT_EQ(display_unit(), "Lbf-ft");
}

TEST_F(ReadApiServiceTest, AfterTheShutdownNothingListensAndNothingCanBeConfigured) {
  write_file(path_, settings_text(true, port_));
  ASSERT_TRUE(start_read_api_service(service_).has_value());
  ASSERT_TRUE(accepts(port_));
  const auto first = worker();
  ASSERT_TRUE(shutdown_read_api_service(service_).has_value());
  EXPECT_FALSE(first->running());
  EXPECT_FALSE(accepts(port_));
  const auto status = read_api_status(service_);
  EXPECT_FALSE(status->running);
  EXPECT_EQ(status->last_error, std::nullopt);
  EXPECT_EQ(save_read_api_settings(service_, ReadApiSettings{true, "127.0.0.1", port_, "Nm"}).error().text(),
            "Read API service is not available for configuration");
  // Shutdown is final. Saving gives the same message as before start-up, but starting again has a
  // message of its own.
  EXPECT_EQ(start_read_api_service(service_).error().text(), "Read API service has shut down");
  EXPECT_TRUE(shutdown_read_api_service(service_).has_value()) << "a second shutdown finds nothing to stop";
}

TEST_F(ReadApiServiceTest, APoisonedServiceLockIsReportedByName) {
  // Status, start and shutdown each need this lock, so none of them can answer once it is
  // poisoned, and even the status becomes an error.
  testing::poison(service_.state);
  EXPECT_EQ(read_api_status(service_).error().text(), "Read API service lock was poisoned");
  EXPECT_EQ(start_read_api_service(service_).error().text(), "Read API service lock was poisoned");
  EXPECT_EQ(shutdown_read_api_service(service_).error().text(), "Read API service lock was poisoned");
}

}  // namespace
}  // namespace kestrane::read_api
