// Certificate authorities the TLS tests make with the openssl program, and the fake cloud's
// certificate for 127.0.0.1 issued by one. Test-only, from the test's own thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "process/spawn.h"

namespace calvorine_test {

// Runs openssl with `args` in `dir`; false (with the test failed) when it did not succeed.
inline bool run_openssl(const std::filesystem::path& dir, std::vector<std::string> args) {
  calvorine_core::process::Command cmd;
  cmd.argv = {"openssl"};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.cwd = dir.string();
  auto out = calvorine_core::process::run(cmd);
  EXPECT_TRUE(out && out->success()) << "openssl " << args.front() << ": " << (out ? out->err : out.error().message());
  return out && out->success();
}

// A certificate authority of its own in `dir` ("ca.pem", "ca.key"), able to issue the fake's
// certificate for 127.0.0.1 ("server.pem", "server.key").
struct TestAuthority {
  std::filesystem::path dir;

  TestAuthority(const std::filesystem::path& folder, const std::string& name) : dir(folder) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "ca.cnf") << "[req]\ndistinguished_name=dn\nx509_extensions=ext\nprompt=no\n[dn]\nCN=" << name
                                  << "\n[ext]\nbasicConstraints=critical,CA:TRUE\n"
                                     "keyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n";
    run_openssl(dir, {"req", "-x509", "-config", "ca.cnf", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2"});
  }
  std::filesystem::path ca() const { return dir / "ca.pem"; }

  // A folder holding only this authority under its hashed name, as a trust-store folder is read
  // ("certs"), made on first call.
  std::filesystem::path ca_folder() const {
    const auto certs = dir / "certs";
    if (std::filesystem::exists(certs / "ca.pem")) return certs;
    std::filesystem::create_directories(certs);
    std::error_code ec;
    std::filesystem::copy_file(ca(), certs / "ca.pem", ec);
    EXPECT_FALSE(ec) << ec.message();
    run_openssl(dir, {"rehash", certs.string()});
    return certs;
  }

  // The fake's certificate for 127.0.0.1, signed here; (chain, key).
  std::pair<std::filesystem::path, std::filesystem::path> issue_for_loopback() const {
    std::ofstream(dir / "server.cnf") << "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=127.0.0.1\n";
    std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
    run_openssl(dir, {"req", "-new", "-config", "server.cnf", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out", "server.csr"});
    run_openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2",
                      "-days", "2", "-extfile", "server.ext", "-out", "server.pem"});
    return {dir / "server.pem", dir / "server.key"};
  }
};

// A temp folder for the authorities, made before the fake starts and removed after it.
struct AuthorityScratch {
  std::filesystem::path path;
  AuthorityScratch() {
    char pattern[] = "/tmp/calvorine-tls-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~AuthorityScratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  AuthorityScratch(const AuthorityScratch&) = delete;
  AuthorityScratch& operator=(const AuthorityScratch&) = delete;
};

}  // namespace calvorine_test
