// Self-update against a real feed: releases signed by Debian's minisign, served over https on
// loopback by a test authority made with openssl, installed over a scratch copy of the program.
#include <gtest/gtest.h>
#include <microhttpd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "lib/app.h"
#include "lib/jobs.h"
#include "process/spawn.h"
#include "shell/recording_shell.h"
#include "updater/commands.h"
#include "updater/minisign.h"
#include "updater/settings.h"
#include "updater/updater.h"

namespace fs = std::filesystem;
namespace up = calvorine_lib::updater;
namespace ms = calvorine_lib::updater::minisign;

namespace {

// Bytes come back unchanged. A file that cannot be opened gives an empty string rather than an
// error, so the comparisons with non-empty texts below also catch a missing file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces whatever the file held. A new file gets the default mode, which is why SetUp sets the
// program's permissions itself after writing it.
void spill(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Returns void because the ASSERT macros need that. A failed tool marks the test as failed and
// leaves this function, but the caller carries on. argv needs at least two entries, since the
// failure message reads argv[1].
void run_tool(std::vector<std::string> argv, const fs::path& cwd) {
  calvorine_core::process::Command c;
  c.argv = std::move(argv);
  c.cwd = cwd.string();
  auto out = calvorine_core::process::run(c);
  ASSERT_TRUE(out.has_value()) << c.argv[0];
  ASSERT_TRUE(out->success()) << c.argv[0] << " " << c.argv[1] << ": " << out->err;
}

// One answer the feed server gives for a path.
struct Route {
  int status = 200;
  std::string body;
  std::string location;     // a Location header
  bool cut_halfway = false;  // declares the whole body, sends half, then drops the connection
};

// An https server on 127.0.0.1 whose answers the test sets per path.
class FeedServer {
 public:
  // The daemon is handed pointers into key_ and cert_, so the copies are kept as members. Port 0
  // lets the system pick a free port. The daemon answers on its own thread, and that thread
  // reaches the routes through the `this` passed here.
  FeedServer(const std::string& key_pem, const std::string& cert_pem) : key_(key_pem), cert_(cert_pem) {
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_TLS | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
                               &FeedServer::answer, this, MHD_OPTION_HTTPS_MEM_KEY, key_.c_str(),
                               MHD_OPTION_HTTPS_MEM_CERT, cert_.c_str(), MHD_OPTION_END);
    if (daemon_ == nullptr) return;
    // With port 0 requested, the real port is known once the daemon has bound it. If the start
    // failed, port_ stays 0 and running() reports it.
    port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  // Stopping the daemon in the destructor's body ends its thread before mutex_ and routes_, which
  // answer() reads, are destroyed.
  ~FeedServer() {
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  }
  bool running() const { return daemon_ != nullptr; }
  // Uses the name localhost because the certificate lists it; the port differs from server to
  // server, so feeds and settings have to be built from the current one.
  std::string host() const { return "localhost:" + std::to_string(port_); }
  // Replaces the earlier answer for the path and may be called while the server runs. Tests use
  // this to change the feed between two checks.
  void set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }

 private:
  // Holds its own copy of the body, because the library reads it after answer() has returned.
  struct Cut {
    std::string body;
  };
  // Called repeatedly, with pos the number of bytes handed over so far. For the 100031-byte
  // kRelease half is 50015: a read at 49152 gets at most the remaining 863 bytes, and the read at
  // 50015 ends the transfer.
  static ssize_t read_half(void* cls, uint64_t pos, char* buf, size_t max) {
    auto* cut = static_cast<Cut*>(cls);
    const std::size_t half = cut->body.size() / 2;
    // Ending with an error closes the connection short of the declared length, so the client can
    // tell the body is incomplete. A normal end would not show the break this route is meant to
    // produce.
    if (pos >= half) return MHD_CONTENT_READER_END_WITH_ERROR;
    const std::size_t n = std::min<std::size_t>(max, half - pos);
    std::memcpy(buf, cut->body.data() + pos, n);
    return static_cast<ssize_t>(n);
  }
  // The library calls this when it frees the response, which is what releases the Cut allocated in
  // answer().
  static void free_cut(void* cls) { delete static_cast<Cut*>(cls); }

  // Called more than once for a request. It looks the path up in routes_ whatever the HTTP method,
  // and builds either a full response or one that breaks off.
  static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char*, const char*,
                           const char*, size_t*, void** state) {
    // *state belongs to the request and starts out null. Any non-null pointer marks the first call
    // as done, and returning MHD_YES without a queued response makes the library call again.
    if (*state == nullptr) {  // the first call only sees the headers
      *state = cls;
      return MHD_YES;
    }
    auto* self = static_cast<FeedServer*>(cls);
    // A path no test has set is answered with 404.
    Route route{404, "no such file", "", false};
    {
      // The route is copied under the lock, so the response is built from a stable copy even if
      // the test thread replaces the entry meanwhile.
      std::lock_guard lock(self->mutex_);
      if (auto it = self->routes_.find(url); it != self->routes_.end()) route = it->second;
    }
    MHD_Response* response = nullptr;
    if (route.cut_halfway) {
      // Declares the full body size although read_half delivers half of it. Ownership of the Cut
      // passes to the response.
      response = MHD_create_response_from_callback(route.body.size(), 4096, &read_half, new Cut{route.body}, &free_cut);
    } else {
      // The library must copy the body: route is a local and is gone when this function returns,
      // before the sending has finished.
      response = MHD_create_response_from_buffer(route.body.size(), route.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!route.location.empty()) MHD_add_response_header(response, "Location", route.location.c_str());
    const MHD_Result r = MHD_queue_response(connection, static_cast<unsigned>(route.status), response);
    // Queuing took a reference of its own, so this drops ours; the response lives until it has
    // been sent.
    MHD_destroy_response(response);
    return r;
  }

  std::string key_, cert_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;  // guarded by mutex_
};

// Keys and certificates are made once for the suite in dir_, while each test gets its own server
// and installed program. A test usually signs a release with signed_by, wraps the signature with
// feed, publishes both with serve, and points an Updater at them with settings.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, and the
    // path is taken from it afterwards.
    char pattern[] = "/tmp/calvorine-updater-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = new fs::path(pattern);
    const fs::path& d = *dir_;
    // The test authority and the feed's certificate for localhost and 127.0.0.1.
    run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Calvorine updater test CA",
              "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
             d);
    run_tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
             d);
    // The client checks the host it asked for against these names, so localhost, which host()
    // uses, has to be among them.
    spill(d / "server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    run_tool({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
              "-out", "server.crt", "-days", "2", "-extfile", "server.ext"},
             d);
    // The release key pair, and another one the program does not trust.
    run_tool({"minisign", "-G", "-W", "-p", "release.pub", "-s", "release.key"}, d);
    // -W makes a secret key without a password, so signed_by can sign without a prompt. This pair
    // supplies signatures that are well formed but made with the wrong key.
    run_tool({"minisign", "-G", "-W", "-p", "other.pub", "-s", "other.key"}, d);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the teardown.
    fs::remove_all(*dir_, ec);
    delete dir_;
  }

  // Can be called again within a test: each call starts a new server in place of the old one and
  // writes the old program into a directory of its own. Feeds and settings built before the call
  // still name the earlier port.
  void SetUp() override {
    server_ = std::make_unique<FeedServer>(slurp(*dir_ / "server.key"), slurp(*dir_ / "server.crt"));
    ASSERT_TRUE(server_->running());
    // signed_by advances round_ as well, so the numbers have gaps but never repeat within a run.
    install_dir_ = *dir_ / ("bin-" + std::to_string(++round_));
    fs::create_directories(install_dir_);
    target_ = install_dir_ / "calvorine";
    spill(target_, kOld);
    fs::permissions(target_, fs::perms(0755));
  }

  // Signs a fresh file holding release and returns the text of the .minisig file that minisign
  // writes beside it. key is a file name relative to dir_, where the tool runs. With legacy,
  // minisign uses its older format, which signs the contents directly instead of their hash.
  static std::string signed_by(const std::string& key, const std::string& release, bool legacy = false) {
    const fs::path file = *dir_ / ("release-" + std::to_string(++round_));
    spill(file, release);
    std::vector<std::string> argv{"minisign", "-S", "-s", key, "-m", file.string(), "-t", "calvorine release"};
    if (legacy) argv.push_back("-l");
    run_tool(argv, *dir_);
    return slurp(file.string() + ".minisig");
  }

  // The key is the Base64 of the whole release.pub file, comment line included, not just of its
  // key line. The default version is older than the 0.2.0 that most tests offer.
  up::Settings settings(const std::string& version = "0.1.0") const {
    up::Settings s;
    s.endpoints = {up::feed_url(server_->host())};
    s.pubkey = ms::base64_encode(slurp(*dir_ / "release.pub"));
    s.ca_file = (*dir_ / "ca.crt").string();
    s.target = target_;
    s.current_version = version;
    return s;
  }

  // The signature field is the Base64 of the whole .minisig text. Values are pasted in without
  // JSON escaping, so version and path must need none.
  std::string feed(const std::string& version, const std::string& path, const std::string& minisig) const {
    return R"({"version":")" + version + R"(","notes":"Faster boards","pub_date":"2026-12-30T00:00:00Z",)" +
           R"("platforms":{"linux-x86_64":{"url":"https://)" + server_->host() + path + R"(","signature":")" +
           ms::base64_encode(minisig) + R"("}}})";
  }

  // The release is served under the 0.2.0 path whatever version or address feed_body names. cut
  // affects the release and not the feed.
  void serve(const std::string& feed_body, const std::string& release, bool cut = false) {
    server_->set("/releases/latest.json", Route{200, feed_body, "", false});
    server_->set("/releases/calvorine-0.2.0", Route{200, release, "", cut});
  }

  static constexpr std::string_view kOld = "#!/bin/sh\necho old program\n";
  static inline fs::path* dir_ = nullptr;
  static inline int round_ = 0;
  std::unique_ptr<FeedServer> server_;
  fs::path install_dir_, target_;
};

// At 100031 bytes the release is larger than one 4096-byte block, so even the half sent by a cut
// download takes several reads.
const std::string kRelease = "#!/bin/sh\necho calvorine 0.2.0\n" + std::string(100000, 'x');

TEST_F(UpdaterTest, SignedNewerReleaseIsCheckedDownloadedAndInstalledInPlace) {
  for (const bool legacy : {false, true}) {
    // The fixture has already run this once. Calling it again gives the second round an untouched
    // old program; otherwise it would start with the release the first round installed.
    SetUp();
    serve(feed("0.2.0", "/releases/calvorine-0.2.0", signed_by("release.key", kRelease, legacy)), kRelease);
    up::Updater updater(settings());
    auto checked = updater.check();
    ASSERT_TRUE(checked) << checked.error().text;
    EXPECT_TRUE(checked->available);
    EXPECT_EQ(checked->version, "0.2.0");
    EXPECT_EQ(checked->current_version, "0.1.0");
    EXPECT_EQ(checked->notes, "Faster boards");
    auto downloaded = updater.download();
    ASSERT_TRUE(downloaded) << downloaded.error().text;
    EXPECT_EQ(downloaded->bytes, kRelease.size());
    EXPECT_EQ(slurp(target_), kOld) << "a download alone changes nothing";
    auto installed = updater.install();
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(installed->path, fs::canonical(target_).string());
    EXPECT_EQ(slurp(target_), kRelease);
    // The release arrives as plain bytes, so the installer has to give the new file the old one's
    // executable mode.
    EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms(0755));
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(install_dir_)) ++left;
    EXPECT_EQ(left, 1u) << "no temporary file is left beside the program";
  }
}

TEST_F(UpdaterTest, InstallThroughALinkReplacesTheFileItNames) {
  serve(feed("0.2.0", "/releases/calvorine-0.2.0", signed_by("release.key", kRelease)), kRelease);
  const fs::path link = install_dir_ / "calvorine-link";
  fs::create_symlink(target_, link);
  up::Settings s = settings();
  s.target = link;
  up::Updater updater(s);
  // Called without an earlier check(): this one call checks, downloads and installs.
  auto installed = updater.download_and_install();
  ASSERT_TRUE(installed) << installed.error().text;
  // Replacing the link's own name would leave a plain file here and the old program at target_.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(target_), kRelease);
}

// The release and its signature are valid, so the version alone decides. Having nothing newer is a
// successful check with available false, while asking to download it is an error.
TEST_F(UpdaterTest, SameVersionIsNoUpdate) {
  serve(feed("0.1.0", "/releases/calvorine-0.2.0", signed_by("release.key", kRelease)), kRelease);
  up::Updater updater(settings());
  auto checked = updater.check();
  ASSERT_TRUE(checked) << checked.error().text;
  EXPECT_FALSE(checked->available);
  EXPECT_FALSE(updater.download());
  auto all = updater.download_and_install();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().text, "no newer release: 0.1.0 is the latest");
  EXPECT_EQ(slurp(target_), kOld);
}

// Every refused release leaves the installed program exactly as it was.
TEST_F(UpdaterTest, BadReleasesAreRefusedAndChangeNothing) {
  const std::string good_sig = signed_by("release.key", kRelease);
  const std::string other_sig = signed_by("other.key", kRelease);
  const std::string path = "/releases/calvorine-0.2.0";
  std::string tampered_comment = good_sig;
  // Both texts are 17 characters long, so the layout stays the same. The signature over the
  // release still matches, and just the second signature, which covers the trusted comment, fails.
  tampered_comment.replace(tampered_comment.find("calvorine release"), 17, "calvorine rel3ase");
  struct Case {
    std::string name;
    std::string feed;
    std::string release;
    bool cut = false;
    std::string refusal;  // a part of the refusal's text
  };
  const std::string host = server_->host();
  // Each row breaks one thing and keeps the rest usable, so the expected text shows which rule
  // refused it. For example, "release truncated" serves 100021 bytes under a signature made for
  // 100031, and "another key" signs the right bytes with other.key.
  const std::vector<Case> cases{
      {"feed not JSON", "<html>latest</html>", kRelease, false, "the update feed is not a release feed"},
      {"signature missing",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://)" + host + path + R"("}}})", kRelease,
       false, "missing field `signature`"},
      {"signature empty",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://)" + host + path +
           R"(","signature":""}}})",
       kRelease, false, "the release has no signature"},
      {"another key", feed("0.2.0", path, other_sig), kRelease, false, "not with this program's update key"},
      {"signature truncated", feed("0.2.0", path, good_sig.substr(0, good_sig.size() / 2)), kRelease, false,
       "is not a minisign signature"},
      {"release truncated", feed("0.2.0", path, good_sig), kRelease.substr(0, kRelease.size() - 10), false,
       "does not match its contents"},
      {"trusted comment changed", feed("0.2.0", path, tampered_comment), kRelease, false,
       "trusted comment does not match"},
      {"older version", feed("0.0.9", path, good_sig), kRelease, false, "older than the running 0.1.0"},
      {"download stops half-way", feed("0.2.0", path, good_sig), kRelease, true, "could not be fetched"},
      {"asset with ..", feed("0.2.0", "/releases/../etc/calvorine-0.2.0", good_sig), kRelease, false,
       "could lead elsewhere"},
      {"asset with an encoded slash", feed("0.2.0", "/releases%2F..%2Fcalvorine-0.2.0", good_sig), kRelease, false,
       "could lead elsewhere"},
      {"asset with a lower-case encoded slash", feed("0.2.0", "/releases%2fcalvorine-0.2.0", good_sig), kRelease,
       false, "could lead elsewhere"},
      {"asset on another host",
       R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://elsewhere.example)" + path +
           R"(","signature":")" + ms::base64_encode(good_sig) + R"("}}})",
       kRelease, false, "not on the update feed's host"},
      {"no release for this platform",
       R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"https://)" + host + path + R"(","signature":"x"}}})",
       kRelease, false, "no release of 0.2.0 for linux-x86_64"},
  };
  // The cases share one server and one installed program but get a new Updater each, so no release
  // remembered from one case can affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.feed, c.release, c.cut);
    up::Updater updater(settings());
    auto all = updater.download_and_install();
    ASSERT_FALSE(all);
    EXPECT_NE(all.error().text.find(c.refusal), std::string::npos) << all.error().text;
    EXPECT_FALSE(updater.install()) << "nothing verified is left to install";
    EXPECT_EQ(slurp(target_), kOld);
  }
}

// A check the feed refuses, or that cannot reach it, forgets the release an earlier check found,
// and the one downloaded and verified since: no release is offered.
TEST_F(UpdaterTest, ARefusedCheckLeavesNoEarlierReleaseToDownloadOrInstall) {
  struct Case {
    const char* name;
    Route feed;
    bool refused;  // else the check answers, offering nothing newer
  };
  // The first three make the check itself fail. The last is a proper feed naming the running
  // version 0.1.0: the check is expected to answer, its signature "x" notwithstanding, and still
  // has to drop the earlier 0.2.0.
  const Case cases[] = {{"feed not JSON", Route{200, "<html>latest</html>", "", false}, true},
                        {"feed gone", Route{404, "", "", false}, true},
                        {"feed redirects", Route{302, "", "https://elsewhere.example/releases/latest.json", false}, true},
                        {"release withdrawn", Route{200, feed("0.1.0", "/releases/calvorine-0.1.0", "x"), "", false},
                         false}};
  for (const Case& c : cases) {
    // Runs each case from both states, because the release found by a check and the bytes verified
    // by a download both have to be forgotten.
    for (const bool downloaded_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (downloaded_first ? ", downloaded first" : ""));
      serve(feed("0.2.0", "/releases/calvorine-0.2.0", signed_by("release.key", kRelease)), kRelease);
      up::Updater updater(settings());
      auto checked = updater.check();
      ASSERT_TRUE(checked) << checked.error().text;
      ASSERT_TRUE(checked->available);
      if (downloaded_first) {
        ASSERT_TRUE(updater.download());
      }
      // Just the feed changes. The 0.2.0 release is still served at its address, so a download
      // working from the remembered release would succeed and be noticed below.
      server_->set("/releases/latest.json", c.feed);
      auto again = updater.check();
      ASSERT_EQ(again.has_value(), !c.refused);
      if (again) {
        EXPECT_FALSE(again->available);
      }
      auto downloaded = updater.download();
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error().text, "no update was found yet: check for one first");
      auto installed = updater.install();
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().text, "no verified release was downloaded: download it first");
      EXPECT_EQ(slurp(target_), kOld);
    }
  }
}

// The counterpart of the test above: a repeated check that finds the same release must not throw
// away the verified download.
TEST_F(UpdaterTest, ACheckThatStillOffersTheDownloadedReleaseKeepsItInstallable) {
  serve(feed("0.2.0", "/releases/calvorine-0.2.0", signed_by("release.key", kRelease)), kRelease);
  up::Updater updater(settings());
  ASSERT_TRUE(updater.check());
  ASSERT_TRUE(updater.download());
  ASSERT_TRUE(updater.check());
  auto installed = updater.install();
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(installed->version, "0.2.0");
  EXPECT_EQ(slurp(target_), kRelease);
}

TEST_F(UpdaterTest, FeedThatRedirectsIsNotFollowed) {
  server_->set("/releases/latest.json", Route{302, "", "https://elsewhere.example/releases/latest.json", false});
  up::Updater updater(settings());
  auto checked = updater.check();
  ASSERT_FALSE(checked);
  // The text names the 302 itself, not a failed connection, which shows the redirect was judged by
  // its status and not followed.
  EXPECT_EQ(checked.error().text,
            "the update feed answered 302 Found, a redirect; updates are fetched only from the feed's own address");
  // A download that redirects is refused the same way.
  serve(feed("0.2.0", "/releases/calvorine-0.2.0", signed_by("release.key", kRelease)), kRelease);
  // Has to come after serve(), which sets a normal 200 answer for this same path.
  server_->set("/releases/calvorine-0.2.0", Route{307, "", "https://elsewhere.example/x", false});
  ASSERT_TRUE(updater.check());
  auto downloaded = updater.download();
  ASSERT_FALSE(downloaded);
  EXPECT_NE(downloaded.error().text.find("307 Temporary Redirect, a redirect"), std::string::npos);
  EXPECT_EQ(slurp(target_), kOld);
}

// Feed, signature and key are all in order here, so the missing authority is the one reason left
// for the check to fail.
TEST_F(UpdaterTest, FeedIsTrustedOnlyThroughTheConfiguredAuthority) {
  serve(feed("0.2.0", "/releases/calvorine-0.2.0", signed_by("release.key", kRelease)), kRelease);
  up::Settings s = settings();
  s.ca_file.reset();  // the system's authorities do not know the test one
  auto checked = up::Updater(s).check();
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().text.find("the update feed could not be fetched"), std::string::npos);
}

TEST_F(UpdaterTest, ProgramsThePackageManagerOrAnotherUserOwnsAreLeftAlone) {
  const std::string before = slurp("/usr/bin/env");
  // install_program is called directly, past the feed and the signature, so the refusal rests on
  // where the program lives. It has to hold for root too, who could write there.
  auto usr = up::install_program("/usr/bin/env", kRelease);
  ASSERT_FALSE(usr);
  EXPECT_EQ(usr.error().text,
            fs::canonical("/usr/bin/env").string() +
                " belongs to the package manager: update it through the package manager; nothing was changed");
  EXPECT_EQ(slurp("/usr/bin/env"), before);

  // Root is not held back by permission bits, so as root the directory is given to another user id
  // instead; any other user just loses write permission on it.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(install_dir_.c_str(), 65534, 65534), 0);
  } else {
    fs::permissions(install_dir_, fs::perms(0555));
  }
  auto foreign = up::install_program(target_, kRelease);
  // Restored before the assertions, because a failed ASSERT leaves the test at once and the
  // suite's teardown must still be able to empty the directory.
  fs::permissions(install_dir_, fs::perms(0755));
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().text.find("is not yours to write"), std::string::npos) << foreign.error().text;
  EXPECT_EQ(slurp(target_), kOld);
}

TEST_F(UpdaterTest, PluginSettingsHoldOneEntryWithTheFeedAndTheKey) {
  const up::Settings s = settings();
  const auto checked = up::check_settings(s);
  ASSERT_TRUE(checked) << checked.error().text << "\n" << slurp(*dir_ / "release.pub");
  const auto plugins = up::plugin_settings(s);
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_FALSE(plugins.contains("dialog"));
  const auto& entry = plugins.at("updater");
  ASSERT_TRUE(entry.is_object());
  // Members are compared by position, so their order counts as well: endpoints first, then pubkey.
  ASSERT_EQ(entry.as_object().size(), 2u);
  EXPECT_EQ(entry.as_object()[0].first, "endpoints");
  EXPECT_EQ(entry.as_object()[1].first, "pubkey");
  const auto& endpoints = entry.find("endpoints")->as_array();
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].as_string(), "https://" + server_->host() + "/releases/latest.json");
  const std::string& key = entry.find("pubkey")->as_string();
  // An upper bound and not an exact length, since the key is freshly generated and an id with
  // leading zeros makes the comment line, and so the Base64, shorter.
  EXPECT_LE(key.size(), 152u);
  auto text = ms::base64_decode(key);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, slurp(*dir_ / "release.pub"));
  // Two line ends: one after the comment line, one after the key line.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
  auto parsed = ms::parse_public_key(*text);
  ASSERT_TRUE(parsed);
  EXPECT_NE(text->find(ms::key_id_text(parsed->key_id)), std::string::npos) << "the comment names the key id";
}

// The commands take the feed and key from the application context's plugin settings, not from
// anywhere else: a context without the entry has no feed, and a broken entry is refused.
TEST_F(UpdaterTest, CommandsReadTheFeedAndKeyFromTheContextsPluginSettings) {
  serve(feed("0.2.0", "/releases/calvorine-0.2.0", signed_by("release.key", kRelease)), kRelease);
  // Runs one check in an application of its own, built from the given plugin entries. shell and
  // jobs are declared before app and so outlive it, and the pool is shut down before any of them
  // is destroyed.
  auto check_with = [](std::map<std::string, calvorine_core::json::Value> plugins) {
    calvorine_lib::shell::RecordingShell shell;
    calvorine_lib::JobPool jobs;
    calvorine_lib::Context context;
    context.config.version = "0.1.0";
    for (auto& [name, entry] : plugins) context.config.plugins.emplace(name, std::move(entry));
    calvorine_lib::App app(shell, jobs, std::move(context));
    auto checked = up::commands::updater_check(app);
    jobs.shutdown();
    return checked;
  };
  auto none = check_with({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "this build has no update feed: it is updated the way it was installed");

  // The context's feed is the test server's; the system's authorities do not trust its
  // certificate, so reaching it shows in a refused connection rather than a missing feed.
  auto reached = check_with(up::plugin_settings(settings()));
  // The plugin entry carries just the endpoints and the key, so the ca_file that settings() filled
  // in does not reach this check.
  ASSERT_FALSE(reached);
  EXPECT_TRUE(reached.error().text.starts_with("the update feed could not be fetched")) << reached.error().text;

  // The key stays valid, so the http scheme is the one thing wrong with this entry.
  up::Settings plain = settings();
  plain.endpoints = {"http://" + server_->host() + "/releases/latest.json"};
  auto refused = check_with(up::plugin_settings(plain));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the update feed must be an https address ending in \"/releases/latest.json\"");
}

TEST(UpdaterSettingsTest, PluginEntriesAreReadIntoSettingsOrRefused) {
  // A minisign key is 42 bytes: "Ed", an 8-byte key id and a 32-byte key. Filling the last 40 with
  // 0x01 gives the id 0101010101010101, matching the comment line.
  const std::string key = ms::base64_encode("untrusted comment: minisign public key 0101010101010101\n" +
                                            ms::base64_encode("Ed" + std::string(40, '\x01')) + "\n");
  const std::string feed = "https://updates.example/releases/latest.json";
  up::Settings good;
  good.endpoints = {feed};
  good.pubkey = key;
  const auto entry = up::plugin_settings(good).at("updater");
  auto read = up::settings_from_plugin(&entry, "0.1.0");
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->endpoints, std::vector<std::string>{feed});
  EXPECT_EQ(read->pubkey, key);
  EXPECT_EQ(read->current_version, "0.1.0");
  EXPECT_EQ(read->target, fs::read_symlink("/proc/self/exe")) << "an install replaces the running program";
  EXPECT_FALSE(read->ca_file) << "the feed is trusted through the system's authorities";

  namespace json = calvorine_core::json;
  const std::string malformed = "the updater's settings must be an object of \"endpoints\" and \"pubkey\" only";
  struct Case {
    const char* why;
    json::Value entry;
    std::string refusal;
  };
  // The entry must have exactly the two members, each of the right type. The short key loses its
  // first four characters, a whole Base64 group, so it still decodes, but at 148 characters to a
  // text without its first three bytes.
  const Case cases[] = {
      {"not an object", json::Value(feed), malformed},
      {"no key", json::Value::object({{"endpoints", json::Value(json::Array{json::Value(feed)})}}), malformed},
      {"a third member",
       json::Value::object({{"endpoints", json::Value(json::Array{json::Value(feed)})}, {"pubkey", json::Value(key)},
                            {"windows", json::Value(true)}}),
       malformed},
      {"an endpoint that is no text",
       json::Value::object({{"endpoints", json::Value(json::Array{json::Value(true)})}, {"pubkey", json::Value(key)}}),
       malformed},
      {"a short key",
       json::Value::object({{"endpoints", json::Value(json::Array{json::Value(feed)})}, {"pubkey", json::Value(key.substr(4))}}),
       "the update key must be 152 characters of Base64 holding a minisign public key"},
  };
  for (const Case& c : cases) {
    auto refused = up::settings_from_plugin(&c.entry, "0.1.0");
    ASSERT_FALSE(refused) << c.why;
    EXPECT_EQ(refused.error().text, c.refusal) << c.why;
  }
}

TEST(UpdaterSettingsTest, SettingsThatBreakTheFeedRulesAreRefused) {
  const std::string key = ms::base64_encode("untrusted comment: minisign public key 0101010101010101\n" +
                                            ms::base64_encode("Ed" + std::string(40, '\x01')) + "\n");
  ASSERT_EQ(key.size(), 152u);
  const std::string short_id_key = ms::base64_encode("untrusted comment: minisign public key 10101010101010\n" +
                                                     ms::base64_encode("Ed" + std::string(40, '\x01')) + "\n");
  // Two digits fewer in the id leave 111 bytes, exactly 37 groups, hence 148 characters without
  // padding. One digit fewer would still give 152.
  ASSERT_EQ(short_id_key.size(), 148u);
  struct Case {
    std::vector<std::string> endpoints;
    std::string pubkey;
    bool ok;
  };
  // Length alone must not decide. 152 times 'A' is valid Base64 of the usual length but holds no
  // key, and short_id_key with "AAAA" added is back at 152 characters yet decodes to three stray
  // bytes after the key's last line end.
  const std::vector<Case> cases{
      {{"https://updates.example/releases/latest.json"}, key, true},
      {{"https://updates.example:8443/releases/latest.json"}, key, true},
      {{"http://updates.example/releases/latest.json"}, key, false},
      {{"https://updates.example/releases/latest.json?x=1"}, key, false},
      {{"https://updates.example/releases/{{target}}.json"}, key, false},
      {{"https://user@updates.example/releases/latest.json"}, key, false},
      {{"https://updates.example/releases/latest.json", "https://b.example/releases/latest.json"}, key, false},
      {{}, key, false},
      {{"https://updates.example/releases/latest.json"}, key.substr(4), false},
      {{"https://updates.example/releases/latest.json"}, std::string(152, 'A'), false},
      // minisign names a key id without its leading zeros: one in a few hundred keys reads shorter.
      {{"https://updates.example/releases/latest.json"}, short_id_key, true},
      {{"https://updates.example/releases/latest.json"}, short_id_key + "AAAA", false},
  };
  for (const Case& c : cases) {
    up::Settings s;
    s.endpoints = c.endpoints;
    s.pubkey = c.pubkey;
    // The message looks at endpoints[0] only when there is one, since one case has an empty list.
    EXPECT_EQ(up::check_settings(s).has_value(), c.ok) << (c.endpoints.empty() ? "" : c.endpoints[0]);
  }
}

}  // namespace

// A key is named as minisign names it in its public key's comment: a key id whose last byte is
// below 0x10 has fewer than sixteen digits there.
TEST(UpdaterSettingsTest, KeyIdsAreNamedAsMinisignNamesThem) {
  // The id is read as a little-endian number, so the last byte is written first. 0x02 there loses
  // its zero and gives fifteen digits, while the zero of 0x07, now at the end, stays.
  EXPECT_EQ(ms::key_id_text({0x07, 0x1A, 0xA5, 0x41, 0x6C, 0x26, 0xD4, 0x02}), "2D4266C41A51A07");
  EXPECT_EQ(ms::key_id_text({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8}), "F807060504030201");
  EXPECT_EQ(ms::key_id_text({0, 0, 0, 0, 0, 0, 0, 0}), "0");
}
