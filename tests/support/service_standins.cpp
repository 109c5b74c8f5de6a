/*
 * Makes throwaway TLS certificates with OpenSSL and serves canned answers on loopback with
 * cpp-httplib. A certificate's PEM files have to be on disk before an HTTPS server is built from
 * them. The server binds its port first and then gives its loop to a thread, and the speed-test
 * service hangs its handlers on such a server. Those handlers run on the server's pool threads, so
 * they count in atomics and append to lists under a mutex, while the test's thread reads copies.
 */
#include "tests/support/service_standins.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vyk::test {
namespace {

// `write` returns an OpenSSL result, where 0 means failure. The file is closed before that result
// is looked at, so the throw leaves no open handle behind.
void write_pem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path.string());
  const int ok = write(f);
  std::fclose(f);
  if (!ok) throw std::runtime_error("cannot write PEM " + path.string());
}

}  // namespace

TestCertificate::TestCertificate(const std::filesystem::path& dir,
                                 const CertificateOptions& options)
    : cert_file_(dir / (options.file_stem + "-cert.pem")),
      key_file_(dir / (options.file_stem + "-key.pem")) {
  std::filesystem::create_directories(dir);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("cannot make a key");
  // X.509 counts versions from zero: 2 means v3, the version that can carry the extensions added
  // below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Both times are offsets in seconds from now. The defaults, -3600 and 604800, give a certificate
  // valid since an hour ago and for a week ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(options.valid_from.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(options.valid_until.count()));
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("vyk test stand-in"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, options.names.c_str()},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext put a copy into the certificate, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }
  // The signature covers every field set above, so a change to the certificate has to come before
  // this.
  X509_sign(cert, key, EVP_sha256());
  write_pem(cert_file_, [&](FILE* f) { return PEM_write_X509(f, cert); });
  write_pem(key_file_, [&](FILE* f) {
    return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  X509_free(cert);
  EVP_PKEY_free(key);
}

StandInServer::StandInServer() : server_(std::make_unique<httplib::Server>()) {
  start();
}

StandInServer::StandInServer(const TestCertificate& cert)
    : server_(
          std::make_unique<httplib::SSLServer>(cert.cert_file().c_str(), cert.key_file().c_str())),
      tls_(true) {
  start();
}

void StandInServer::start() {
  // Enough threads for every connection a test opens at once (keep-alive holds one each).
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  port_ = server_->bind_to_any_port("127.0.0.1");
  // Thrown before the thread exists, so there is no loop to stop and nothing to join.
  if (port_ <= 0) throw std::runtime_error("stand-in server cannot bind");
  // Bound and listening already: connections wait in the backlog until the loop takes them.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    finished_ = true;
  });
}

StandInServer::~StandInServer() {
  // stop() ends only a loop that already runs; on a loaded machine the thread may not have
  // entered it yet, so ask until it has left.
  while (!finished_) {
    server_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.join();
}

std::string StandInServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

SpeedTestService::SpeedTestService() {
  auto& s = server_.server();
  s.Get("/__down", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      user_agents_.push_back(req.get_header_value("User-Agent"));
    }
    const std::size_t bytes = std::stoull(req.get_param_value("bytes"));
    downloads_.fetch_add(1);
    // The provider is called again with what is left until `bytes` are sent: 150000 bytes go out
    // as 65536, 65536 and 18928.
    res.set_content_provider(bytes, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               static const std::string zeros(64 * 1024, '\0');
                               (void)offset;
                               return sink.write(zeros.data(), std::min(length, zeros.size()));
                             });
  });
  s.Post("/__up", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      user_agents_.push_back(req.get_header_value("User-Agent"));
      upload_sizes_.push_back(req.body.size());
    }
    if (std::any_of(req.body.begin(), req.body.end(), [](char c) { return c != 0; })) {
      uploads_not_zero_.fetch_add(1);
    }
    // A refused upload has already left its size and User-Agent in the lists; only uploads_ stays
    // as it was.
    if (uploads_refused_) {
      res.status = 503;
      return;
    }
    uploads_.fetch_add(1);
    res.set_content("ok", "text/plain");
  });
}

std::vector<std::string> SpeedTestService::user_agents() const {
  std::lock_guard lock(mutex_);
  return user_agents_;
}

std::vector<std::size_t> SpeedTestService::upload_sizes() const {
  std::lock_guard lock(mutex_);
  return upload_sizes_;
}

std::string refused_origin() {
  // Binding to port 0 lets the kernel pick a free port, getsockname reads it back into `addr`, and
  // closing the socket gives it up again.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace vyk::test
