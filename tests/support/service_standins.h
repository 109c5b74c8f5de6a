#pragma once
// Loopback stand-ins of the program's outside services, on cpp-httplib (which reads request
// bodies and speaks TLS, unlike TestHttpServer):
//
//   vyk::test::SpeedTestService service;          // http://127.0.0.1:PORT, the speed-test paths
//   config.origin = service.origin();
//   service.set_uploads_refused(true);           // every POST /__up answers 503
//   service.downloads(); service.uploads();      // requests answered with 2xx so far
//
//   vyk::test::TestCertificate cert(dir);         // a self-signed certificate for 127.0.0.1
//   vyk::test::HttpsStandIn server(cert);         // https://127.0.0.1:PORT
//   server.on_get("/update", [](const httplib::Request&, httplib::Response& res) { ... });
//   endpoint.ca_file = cert.cert_file().string();

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace vyk::test {

// What a test certificate is made for: its subject's other names (as openssl writes them) and its
// time of validity around now.
struct CertificateOptions {
  std::string names = "IP:127.0.0.1,DNS:localhost";
  std::chrono::seconds valid_from{-3600};
  std::chrono::seconds valid_until{7 * 24 * 3600};
  // The PEM files' names begin with it, so that several certificates can share a folder.
  std::string file_stem = "standin";
};

// A self-signed certificate (and its key) for 127.0.0.1 and localhost, written as PEM files into
// `dir`; the certificate file doubles as the authority file the client trusts.
class TestCertificate {
 public:
  explicit TestCertificate(const std::filesystem::path& dir,
                           const CertificateOptions& options = {});
  const std::filesystem::path& cert_file() const { return cert_file_; }
  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  std::filesystem::path cert_file_;
  std::filesystem::path key_file_;
};

// A cpp-httplib server on 127.0.0.1, any free port, listening on a thread of its own from
// construction until destruction. Routes are added before the first request.
class StandInServer {
 public:
  // Plain HTTP.
  StandInServer();
  // HTTPS with `cert`.
  explicit StandInServer(const TestCertificate& cert);
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  std::string origin() const;  // "http://127.0.0.1:PORT" or "https://..."
  std::string url(const std::string& path) const { return origin() + path; }
  httplib::Server& server() { return *server_; }

 private:
  void start();
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::atomic<bool> finished_{false};  // the listening loop has returned
  std::thread thread_;
};

// The speed-test service: GET /__down?bytes=N sends N zero bytes, POST /__up takes the body and
// answers 200. Every request's User-Agent and every upload's body size are kept.
class SpeedTestService {
 public:
  SpeedTestService();
  std::string origin() const { return server_.origin(); }

  void set_uploads_refused(bool refused) { uploads_refused_ = refused; }
  std::uint64_t downloads() const { return downloads_.load(); }
  std::uint64_t uploads() const { return uploads_.load(); }
  std::vector<std::string> user_agents() const;
  std::vector<std::size_t> upload_sizes() const;
  // Uploads whose body held anything but zero bytes.
  std::uint64_t uploads_not_zero() const { return uploads_not_zero_.load(); }

 private:
  std::atomic<bool> uploads_refused_{false};
  std::atomic<std::uint64_t> downloads_{0};
  std::atomic<std::uint64_t> uploads_{0};
  std::atomic<std::uint64_t> uploads_not_zero_{0};
  mutable std::mutex mutex_;  // guards the two lists
  std::vector<std::string> user_agents_;
  std::vector<std::size_t> upload_sizes_;
  // Last: it stops before anything its handlers use goes away.
  StandInServer server_;
};

// A loopback address on which nothing listens (a port that was just free).
std::string refused_origin();

}  // namespace vyk::test
