#pragma once
// FakeService starts tools/fake-service as a child process on a free loopback
// port with a freshly generated test CA, waits until it listens, and stops it
// (SIGTERM, then SIGKILL) when the owner goes out of scope.
//
// Requests made with curl must trust ca_file(); the helpers here do that.
// A counting CONNECT proxy to loopback targets runs beside it (proxy_port);
// reset() also sets its count back to zero. guest_key() is the run's
// throw-away guest signing key, which its guest login checks signs against;
// update_public_key() the run's update signing key in the form the
// FOLIVOX_UPDATE_PUBLIC_KEY setting takes.
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace folivox::testing {

struct HttpReply {
  long status = 0;
  std::string body;
};

class FakeService {
 public:
  static std::expected<FakeService, std::string> start();

  FakeService(FakeService&& other) noexcept;
  FakeService& operator=(FakeService&&) = delete;
  FakeService(const FakeService&) = delete;
  ~FakeService();

  int port() const { return port_; }
  std::string base_url() const;  // "https://127.0.0.1:<port>"
  std::string ws_url() const;    // "wss://127.0.0.1:<port>"
  std::filesystem::path ca_file() const { return certs_.path() / "ca.pem"; }
  int proxy_port() const { return proxy_port_; }
  const std::string& guest_key() const { return guest_key_; }
  const std::string& update_public_key() const { return update_public_key_; }
  // Connections the proxy accepted since the start or the last reset().
  std::expected<int, std::string> proxy_connections() const;

  // The requests the service received, oldest first (control calls excluded).
  std::expected<nlohmann::json, std::string> requests() const;
  std::expected<void, std::string> set_scenario(const nlohmann::json& scenario) const;
  std::expected<void, std::string> reset() const;

  // A plain request against the service, trusting the test CA.
  std::expected<HttpReply, std::string> request(const std::string& method, const std::string& path,
                                                const std::string& body = {}) const;

 private:
  FakeService(TempDir certs, int pid, int port);
  TempDir certs_;
  int pid_ = -1;
  int port_ = 0;
  int proxy_port_ = 0;
  int stdin_fd_ = -1;
  std::string guest_key_;
  std::string update_public_key_;
};

}  // namespace folivox::testing
