// A throw-away certificate authority and a server certificate for 127.0.0.1
// and localhost, made with the openssl command line in a private temp dir,
// for HTTPS servers inside tests.
//
//   auto pki = chanvet::testing::TestPki::Make();
//   ASSERT_TRUE(pki.Ok()) << pki.Failure;
//   httplib::SSLServer srv(pki.ServerCert.c_str(), pki.ServerKey.c_str());
//   setenv("SSL_CERT_FILE", pki.CaCert.c_str(), 1);   // or SSL_CERT_DIR = pki.CaDir
//   chanvet::http::ReloadEnvironmentForTesting();
//
// The directory is removed when the object goes away.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace chanvet::testing {

class TestPki {
 public:
  std::string Dir;         // private temp dir holding everything below
  std::string CaCert;      // PEM of the authority: the trust store file
  std::string CaDir;       // directory with the authority under its hash name
  std::string ServerCert;  // PEM of the server certificate (signed by the authority)
  std::string ServerKey;   // PEM of the server key, unencrypted
  std::string Failure;     // empty when everything was made

  bool Ok() const { return Failure.empty(); }

  static TestPki Make() {
    TestPki p;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/chanvet-pki-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      p.Failure = "mkdtemp failed";
      return p;
    }
    p.Dir = pattern;
    p.CaCert = p.Dir + "/ca.pem";
    p.CaDir = p.Dir + "/cadir";
    p.ServerCert = p.Dir + "/server.pem";
    p.ServerKey = p.Dir + "/server.key";
    std::filesystem::create_directory(p.CaDir);
    {
      std::ofstream ext(p.Dir + "/server.ext");
      ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
             "basicConstraints=critical,CA:FALSE\n"
             "keyUsage=critical,digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n";
    }
    const std::string q = "'" + p.Dir + "'";
    const std::string steps[] = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout " +
            q + "/ca.key -out " + q +
            "/ca.pem -days 2 -subj '/CN=chanvet test CA'"
            " -addext 'basicConstraints=critical,CA:TRUE'"
            " -addext 'keyUsage=critical,keyCertSign,cRLSign'",
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout " +
            q + "/server.key -out " + q + "/server.csr -subj '/CN=localhost'",
        "openssl x509 -req -in " + q + "/server.csr -CA " + q + "/ca.pem -CAkey " + q +
            "/ca.key -CAcreateserial -out " + q + "/server.pem -days 2 -extfile " + q +
            "/server.ext",
        "cp " + q + "/ca.pem " + q + "/cadir/\"$(openssl x509 -hash -noout -in " + q +
            "/ca.pem)\".0",
    };
    for (const std::string& step : steps) {
      const std::string cmd = step + " >>" + q + "/openssl.log 2>&1";
      if (std::system(cmd.c_str()) != 0) {
        std::ifstream log(p.Dir + "/openssl.log");
        std::stringstream ss;
        ss << log.rdbuf();
        p.Failure = "command failed: " + step + "\n" + ss.str();
        return p;
      }
    }
    return p;
  }

  TestPki() = default;
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;
  TestPki(TestPki&& o) noexcept { *this = std::move(o); }
  TestPki& operator=(TestPki&& o) noexcept {
    if (this != &o) {
      remove();
      Dir = std::exchange(o.Dir, {});
      CaCert = std::move(o.CaCert);
      CaDir = std::move(o.CaDir);
      ServerCert = std::move(o.ServerCert);
      ServerKey = std::move(o.ServerKey);
      Failure = std::move(o.Failure);
    }
    return *this;
  }
  ~TestPki() { remove(); }

 private:
  void remove() {
    if (!Dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(Dir, ec);
      Dir.clear();
    }
  }
};

}  // namespace chanvet::testing
