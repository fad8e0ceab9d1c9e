// Pairing this computer as a self-hosted runner and the account's machine commands, against the
// stand-in cloud service (its control-plane machines and one-time codes) and, where the bytes on
// the wire matter, the scripted control plane: the configuration written owner-only with earlier
// local settings kept, a reused or expired code, refusals, expired tokens and stalls that leave the
// files as they were and take back the registration, and the four machine commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "account/account.h"
#include "account/machines.h"
#include "fake_cloud/fake_cloud_process.h"
#include "fake_control_plane.h"
#include "local_runner/pairing.h"
#include "secrets/secret_store.h"
#include "self_hosted/files.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace acct = calvorine_lib::commands;
namespace lr = calvorine_lib::local_runner;
namespace sh = calvorine_machine::self_hosted;

// Reads the bytes unchanged for before-and-after comparisons; a file that cannot be opened gives
// an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SelfHostedPairing : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    // Installed before any sign-in, so the session's credentials go to memory and each test starts
    // signed out.
    calvorine_lib::secrets::set_default_store(secrets_);
    // The old values have to be recorded before the setenv calls below, or TearDown would restore
    // the test's own values.
    remember("HOME");
    remember("CALVORINE_CONTROL_PLANE_URL");
    remember("CALVORINE_SELF_HOSTED_CONFIG");
    home_ = dir_ / "home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("CALVORINE_SELF_HOSTED_CONFIG");
    ::setenv("CALVORINE_CONTROL_PLANE_URL", cloud_.url().c_str(), 1);
    // Where pairing writes with HOME set as above and CALVORINE_SELF_HOSTED_CONFIG unset. The
    // tests read this file to see what a pairing did.
    config_ = home_ / ".config" / "calvorine" / "self-hosted.json";
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }
  void remember(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // The value is copied into a string because a later setenv may invalidate the pointer getenv
    // returned. A variable that was not set is kept as nullopt, so TearDown unsets it.
    saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  void sign_in() {
    ok("account_register", "{\"serverUrl\":" + q(cloud_.url()) +
                               ",\"email\":\"ann@example.com\",\"password\":\"pw-1234\",\"name\":\"Ann\"}");
  }
  // An earlier pairing's configuration, with local settings of its own.
  std::string write_existing() {
    fs::create_directories(config_.parent_path());
    // The first four fields are the identity a new pairing replaces, and the other six are local
    // settings it must keep. The text is returned so that a failed pairing can be checked byte for
    // byte.
    const std::string text =
        R"({"controlPlaneUrl":"https://old.example","machineId":"m-old","name":"old","credential":"old-secret",)"
        R"("mode":"process","concurrency":3,"image":"box:1","bases":{"node":"20"},"containerRuntime":"podman",)"
        R"("claudeTokenFile":"/srv/token"})";
    std::ofstream(config_) << text;
    return text;
  }
  acct::AppState& state() { return *state_; }
  json::Value machines() { return ok("self_hosted_machines", "{}"); }
  // For pairings that must fail: returns the refusal text. Tests of a successful pairing call ok()
  // with the same command.
  std::string pair(const std::string& name) { return refused("local_runner_pair", "{\"name\":" + q(name) + "}"); }

  FakeCloudProcess cloud_;
  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  fs::path home_;
  fs::path config_;
};

TEST_F(SelfHostedPairing, PairingWritesTheMachinesIdentityOwnerOnlyAndRedeemsWithTheCodeAlone) {
  sign_in();
  // The command answers null on success, so what it achieved is checked through the configuration
  // file and the account's list of machines.
  EXPECT_TRUE(ok("local_runner_pair", R"({"name":"  desk \t"})").is_null());

  auto config = sh::load_config(config_);
  ASSERT_TRUE(config) << config.error().display();
  const json::Value listed = machines();
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.as_array().size(), 1u);
  const json::Value& machine = listed.as_array()[0];
  EXPECT_EQ(machine.find("name")->as_string(), "desk");  // registered trimmed
  // The flag is true while a code waits to be redeemed, so false shows that the pairing went all
  // the way through.
  EXPECT_FALSE(machine.find("pairing")->as_bool());
  EXPECT_EQ(config->machineId, machine.find("id")->as_string());
  EXPECT_EQ(config->name, "desk");
  EXPECT_EQ(config->controlPlaneUrl, cloud_.url());
  EXPECT_TRUE(config->credential.starts_with("mc-")) << config->credential;
  // There was no earlier configuration to carry settings from, so the local ones stay unset
  // instead of being filled with defaults.
  EXPECT_FALSE(config->mode);
  EXPECT_TRUE(config->bases.empty());

  struct stat st{};
  ASSERT_EQ(::stat(config_.c_str(), &st), 0);
  // The file holds the machine's credential, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(config_.parent_path() / "self-hosted.tmp"));
  EXPECT_FALSE(fs::exists(config_.parent_path() / "claude-token"));

  EXPECT_EQ(cloud_.hits("/v1/self-hosted/pair"), 1);
  EXPECT_EQ(cloud_.hits("/v1/self-hosted/machines"), 2);  // the registration and the listing
}

TEST_F(SelfHostedPairing, TheRedemptionCarriesNoAccountCredential) {
  sign_in();
  const json::Value registered = ok("pair_self_hosted_machine", R"({"name":"box"})");
  const std::string code = registered.find("pairingCode")->as_string();
  // The address to redeem at comes out of the command text in the registration answer, not from
  // the local setting.
  const auto base = lr::pairing_url(registered.find("command")->as_string());
  ASSERT_TRUE(base);
  EXPECT_EQ(*base, cloud_.url());
  // The code is padded as if pasted from a terminal; the body compared below carries it without
  // the spaces and the newline.
  auto fresh = lr::redeem_pairing_code(*base, "  " + code + "\n");
  ASSERT_TRUE(fresh) << fresh.error();
  const json::Value last = cloud_.last();
  EXPECT_EQ(last.find("path")->as_string(), "/v1/self-hosted/pair");
  EXPECT_EQ(last.find("Authorization"), nullptr);
  EXPECT_EQ(last.find("body")->as_string(), "{\"code\":" + q(code) + "}");
  EXPECT_EQ(fresh->machineId, registered.find("machine")->find("id")->as_string());
  EXPECT_EQ(fresh->name, "box");

  // A code works once.
  auto again = lr::redeem_pairing_code(*base, code);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "That pairing code was already used.");
}

TEST_F(SelfHostedPairing, RepairingKeepsTheLocalSettingsAndReplacesTheIdentity) {
  sign_in();
  write_existing();
  EXPECT_TRUE(ok("local_runner_pair", R"({"name":"desk"})").is_null());
  auto config = sh::load_config(config_);
  ASSERT_TRUE(config) << config.error().display();
  // The service issues a new id and a new credential for each registration, so the test can only
  // say that the old ones are gone.
  EXPECT_NE(config->machineId, "m-old");
  EXPECT_EQ(config->name, "desk");
  EXPECT_NE(config->credential, "old-secret");
  EXPECT_EQ(config->controlPlaneUrl, cloud_.url());
  // These six values come from write_existing(); the service never sends them, so they can only
  // have been carried over.
  EXPECT_EQ(config->mode, sh::Mode::Process);
  EXPECT_EQ(config->concurrency, 3u);
  EXPECT_EQ(config->image, "box:1");
  EXPECT_EQ(config->bases.size(), 1u);
  EXPECT_EQ(config->containerRuntime, "podman");
  EXPECT_EQ(config->claudeTokenFile, "/srv/token");

  // A configuration that is not one is replaced whole, nothing carried over.
  std::ofstream(config_) << "{\"mode\":";
  // The file now holds JSON that breaks off after "mode". Pairing must still succeed, although
  // there is nothing readable to merge with.
  EXPECT_TRUE(ok("local_runner_pair", R"({"name":"desk"})").is_null());
  config = sh::load_config(config_);
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_FALSE(config->mode);
  EXPECT_FALSE(config->concurrency);
  EXPECT_FALSE(config->containerRuntime);
}

// Every failure leaves the configuration as it was; a failed redemption also takes the
// registration off the account, while a failed registration has none to take back.
TEST_F(SelfHostedPairing, FailuresLeaveTheFilesAsTheyWere) {
  sign_in();
  const std::string before = write_existing();
  struct Case {
    std::string fault;
    std::string want;  // the whole text, or its beginning when it ends in "…"
    // Counted after the failure: 0 means that the registration was refused or that it was taken
    // back.
    std::size_t machines_left;
  };
  const std::string base = cloud_.url();
  // The first four cases fail at the registration and the last four at the redemption. The 401 is
  // given twice because a single one would be cured by the renewal and the pairing would succeed.
  // The stalls last 4000 ms against a limit of one second, so they run into the timeout.
  const Case cases[] = {
      {R"({"path":"/v1/self-hosted/machines","status":403,"body":"{\"reason\":\"Self-hosted machines need a paid plan.\"}"})",
       "Self-hosted machines need a paid plan.", 0},
      {R"({"path":"/v1/self-hosted/machines","status":503,"body":"down"})", "the control plane answered 503", 0},
      {R"({"path":"/v1/self-hosted/machines","status":401,"count":2})", "the control plane answered 401", 0},
      {R"({"path":"/v1/self-hosted/machines","mode":"stall","ms":4000})", "the control plane could not be reached: …",
       0},
      {R"({"path":"/v1/self-hosted/pair","status":401,"body":"{\"reason\":\"That code is not yours.\"}"})",
       "That code is not yours.", 0},
      {R"({"path":"/v1/self-hosted/pair","status":500,"body":"<html>"})",
       base + " refused the pairing code (500 Internal Server Error)", 0},
      {R"({"path":"/v1/self-hosted/pair","status":200,"body":"{\"machineId\":\"m-9\"}"})",
       "the control plane answered without a credential", 0},
      {R"({"path":"/v1/self-hosted/pair","mode":"stall","ms":4000})", base + " did not answer: …", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    cloud_.fault(c.fault);
    // Short exchanges, so that a stall shows in a second.
    auto paired = lr::pair_this_computer(state(), "desk", lr::PairTimeouts{1, 1});
    ASSERT_FALSE(paired);
    if (c.want.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so its own size is cut off, not one character.
      // What remains, such as "the control plane could not be reached: ", must begin the error;
      // the rest depends on the system.
      EXPECT_TRUE(paired.error().starts_with(c.want.substr(0, c.want.size() - std::string("…").size())))
          << paired.error();
    } else {
      EXPECT_EQ(paired.error(), c.want);
    }
    EXPECT_EQ(slurp(config_), before);
    EXPECT_FALSE(fs::exists(config_.parent_path() / "self-hosted.tmp"));
    // This listing uses the same path as the first four faults, so it would fail too if the
    // pairing had not used the fault up.
    EXPECT_EQ(machines().as_array().size(), c.machines_left);
  }
  // The two refused registrations were each tried once more after one renewal.
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);
}

TEST_F(SelfHostedPairing, AnExpiredCodeFailsAndItsRegistrationIsTakenBack) {
  sign_in();
  const std::string before = write_existing();
  // With a lifetime of zero the code has run out by the time it is redeemed, although the
  // registration itself succeeded.
  cloud_.control("pairing", R"({"ttlMs":0})");
  EXPECT_EQ(pair("desk"), "That pairing code has expired.");
  EXPECT_EQ(slurp(config_), before);
  EXPECT_TRUE(machines().as_array().empty());
}

TEST_F(SelfHostedPairing, AnExpiredAccessTokenIsRenewedOnceAndThePairingGoesOn) {
  sign_in();
  // Without a count the fault answers one request, so the repeat after the renewal gets through.
  cloud_.fault(R"({"path":"/v1/self-hosted/machines","status":401})");
  EXPECT_TRUE(ok("local_runner_pair", R"({"name":"desk"})").is_null());
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);
  // The refused registration and its repeat; this test does not list the machines before counting.
  EXPECT_EQ(cloud_.hits("/v1/self-hosted/machines"), 2);
  ASSERT_TRUE(sh::load_config(config_));
}

TEST_F(SelfHostedPairing, NothingIsSentWithoutANameAnAccountOrAControlPlane) {
  // The name and the control plane are both good here, so the missing account is the only possible
  // reason for the refusal.
  EXPECT_EQ(pair("desk"), std::string(acct::kSignInFirst));
  sign_in();
  // The name is trimmed before it is checked, so one made of blanks counts as no name and nothing
  // is registered.
  EXPECT_EQ(pair(" \t  "), std::string(lr::kNameThisComputer));
  EXPECT_EQ(cloud_.hits("/v1/self-hosted/machines"), 0);
  ::setenv("CALVORINE_CONTROL_PLANE_URL", " / ", 1);
  // The setting " / " comes to nothing once blanks and the slash are dropped, so it is treated as
  // no control plane instead of being used as an address.
  EXPECT_EQ(pair("desk"), std::string(acct::kNoControlPlane));
  for (const auto& [command, args] : std::initializer_list<std::pair<const char*, const char*>>{
           {"self_hosted_machines", "{}"},
           {"pair_self_hosted_machine", R"({"name":"box"})"},
           {"rename_self_hosted_machine", R"({"machineId":"m-1","name":"box"})"},
           {"remove_self_hosted_machine", R"({"machineId":"m-1"})"}}) {
    EXPECT_EQ(refused(command, args), std::string(acct::kNoControlPlane)) << command;
  }
  // Covers the whole test: each refusal came before a request for the machines was sent.
  EXPECT_EQ(cloud_.hits("/v1/self-hosted/machines"), 0);
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(SelfHostedPairing, TheMachineCommandsListRegisterRenameAndRemove) {
  for (const auto& [command, args] : std::initializer_list<std::pair<const char*, const char*>>{
           {"self_hosted_machines", "{}"},
           {"pair_self_hosted_machine", R"({"name":"box"})"},
           {"rename_self_hosted_machine", R"({"machineId":"m-1","name":"box"})"},
           {"remove_self_hosted_machine", R"({"machineId":"m-1"})"}}) {
    EXPECT_EQ(refused(command, args), std::string(acct::kSignInFirst)) << command;
  }
  // The four commands check for the account locally, so none of them reached the service.
  EXPECT_EQ(cloud_.hits("/v1/self-hosted/machines"), 0);
  sign_in();
  EXPECT_TRUE(machines().as_array().empty());

  // The name goes as given; the answer comes back unchanged, with the code and its command.
  const json::Value registered = ok("pair_self_hosted_machine", R"({"name":" box "})");
  const std::string id = registered.find("machine")->find("id")->as_string();
  EXPECT_EQ(registered.find("machine")->find("name")->as_string(), " box ");
  const std::string code = registered.find("pairingCode")->as_string();
  EXPECT_NE(registered.find("command")->as_string().find(code), std::string::npos);
  json::Value listed = machines();
  ASSERT_EQ(listed.as_array().size(), 1u);
  // Registered but not yet redeemed, so the machine is listed as pairing and with a time at which
  // its code runs out.
  EXPECT_TRUE(listed.as_array()[0].find("pairing")->as_bool());
  EXPECT_FALSE(listed.as_array()[0].find("pairingExpiresAt")->is_null());

  ok("rename_self_hosted_machine", "{\"machineId\":" + q(id) + ",\"name\":\"attic\"}");
  listed = machines();
  EXPECT_EQ(listed.as_array()[0].find("name")->as_string(), "attic");
  // An empty name is not stopped locally: the request goes out, and it is one of the five counted
  // below.
  EXPECT_EQ(refused("rename_self_hosted_machine", "{\"machineId\":" + q(id) + ",\"name\":\"\"}"),
            "Give the machine a name.");

  // A refusal other than 401 is answered at once; a 401 is renewed once and the DELETE sent again.
  cloud_.fault(R"({"path":"/v1/self-hosted/machines/","status":403,"body":"{\"reason\":\"Not now.\"}"})");
  // The fault's path ends in a slash, so it catches the removal, where the id follows, and not the
  // plain listing.
  EXPECT_EQ(refused("remove_self_hosted_machine", "{\"machineId\":" + q(id) + "}"), "Not now.");
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 0);
  cloud_.fault(R"({"path":"/v1/self-hosted/machines/","status":401})");
  const json::Value removed = ok("remove_self_hosted_machine", "{\"machineId\":" + q(id) + "}");
  EXPECT_TRUE(removed.find("removed")->as_bool());
  EXPECT_EQ(cloud_.hits("/auth/refresh"), 1);
  // Two renames, the refused removal, the one refused with 401 and its repeat.
  EXPECT_EQ(cloud_.hits("/v1/self-hosted/machines/" + id), 5);
  // The list is read after the count above, and it shows that the repeated DELETE really removed
  // the machine.
  EXPECT_TRUE(machines().as_array().empty());
  EXPECT_EQ(refused("remove_self_hosted_machine", "{\"machineId\":" + q(id) + "}"), "No machine of yours has that id.");
}

// Where the exact bytes matter: the scripted control plane keeps each request as it arrived.
class ScriptedPairing : public SelfHostedPairing {
 protected:
  void SetUp() override {
    SelfHostedPairing::SetUp();
    sign_in();
    ::setenv("CALVORINE_CONTROL_PLANE_URL", plane_.url().c_str(), 1);
  }
  FakeControlPlane plane_;
};

TEST_F(ScriptedPairing, MachineIdsStayOneSegmentAndNamesGoUnchanged) {
  plane_.answer(200, "{}");
  ok("rename_self_hosted_machine", R"({"machineId":"a b/c?d","name":"  n "})");
  ok("remove_self_hosted_machine", R"({"machineId":"m-1"})");
  plane_.answer(200, "[7]");
  EXPECT_EQ(machines(), *json::parse("[7]"));  // not an array of machines, and passed on as it is
  plane_.answer(204, "");
  // A removal needs a JSON answer, so an empty body is refused even with the success status 204.
  // Only the beginning is compared because the parser's own words follow.
  EXPECT_TRUE(refused("remove_self_hosted_machine", R"({"machineId":"m"})").starts_with("an unreadable answer: "));
  const auto seen = plane_.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "PATCH");
  // Sent raw, "a b/c?d" would split at the slash and start a query at the question mark. Encoded
  // as %20, %2F and %3F it stays one path segment.
  EXPECT_EQ(seen[0].target, "/v1/self-hosted/machines/a%20b%2Fc%3Fd");
  EXPECT_EQ(seen[0].body, R"({"name":"  n "})");
  EXPECT_TRUE(seen[0].header("Authorization").starts_with("Bearer at-"));
  EXPECT_EQ(seen[1].method, "DELETE");
  // The encoder also escapes the hyphen, so "m-1" becomes "m%2D1"; a server that decodes the path
  // reads the same id.
  EXPECT_EQ(seen[1].target, "/v1/self-hosted/machines/m%2D1");
  EXPECT_EQ(seen[2].target, "/v1/self-hosted/machines");
}

TEST_F(ScriptedPairing, TheRegistrationAnswerDecidesWhereTheCodeGoes) {
  // No code: nothing more is sent, the registration stays.
  plane_.answer(200, R"({"machine":{"id":"m-1"}})");
  EXPECT_EQ(pair("desk"), std::string(lr::kNoPairingCode));
  EXPECT_EQ(plane_.seen().size(), 1u);

  // A refused code with a failing removal: the redemption's words, the removal tried once.
  plane_.answer(200, "{\"machine\":{\"id\":\"m-1\"},\"pairingCode\":\" c1 \",\"command\":\"run pair " + plane_.url() +
                         "// c1\"}");
  // The answers are used in order: the registration above, this refusal of the code, then the 500
  // for the removal. The user must see "bad code" and not the later failure.
  plane_.answer(403, R"({"reason":"bad code"})");
  plane_.answer(500, "");
  EXPECT_EQ(pair("desk"), "bad code");
  auto seen = plane_.seen();
  // seen() keeps growing through the test: one request from the first part and three from this
  // one, so the redemption is at index 2.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].target, "/v1/self-hosted/pair");  // one slash, whatever the command ended in
  // The registration answer held " c1 " with blanks around it, and the code is trimmed before it
  // is sent.
  EXPECT_EQ(seen[2].body, R"({"code":"c1"})");
  EXPECT_EQ(seen[2].header("Authorization"), "");
  EXPECT_EQ(seen[3].method, "DELETE");
  EXPECT_EQ(seen[3].target, "/v1/self-hosted/machines/m%2D1");

  // Without an address in the command the configured control plane is asked; a registration
  // without an id has nothing to take back.
  plane_.answer(200, R"({"pairingCode":"c2","command":"run PAIR https://elsewhere.example c2"})");
  // The word "PAIR" in capitals is not recognised, so the address after it is ignored and this
  // answer is fetched from the scripted control plane.
  plane_.answer(200, R"({"machineId":"m-2","credential":"s2"})");
  EXPECT_TRUE(ok("local_runner_pair", R"({"name":"desk"})").is_null());
  auto config = sh::load_config(config_);
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->controlPlaneUrl, plane_.url());
  // The redemption answer gives no name, and the configuration keeps it empty instead of falling
  // back to the "desk" that was asked for.
  EXPECT_EQ(config->name, "");
  EXPECT_EQ(config->credential, "s2");
  // The four earlier requests plus one registration and one redemption; with no id in the
  // registration there is no removal.
  EXPECT_EQ(plane_.seen().size(), 6u);
  EXPECT_EQ(plane_.seen()[5].target, "/v1/self-hosted/pair");
}

TEST(PairingUrl, TheWordAfterTheFirstPair) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"calvorine-self-hosted pair https://cp.example/ CODE", "https://cp.example/"},
      {"  x\tpair   http://127.0.0.1:9 C", "http://127.0.0.1:9"},
      {"calvorine-self-hosted PAIR https://cp.example CODE", std::nullopt},
      {"calvorine-self-hosted pair ftp://cp.example CODE", std::nullopt},
      {"calvorine-self-hosted pair", std::nullopt},
      {"a pair htt pair https://late.example", std::nullopt},
      {"pair http", "http"},
      {"no address here", std::nullopt},
  };
  for (const auto& [command, want] : cases) EXPECT_EQ(lr::pairing_url(command), want) << command;
}

TEST(PairingRedemption, AnswersAreReadByTheirRules) {
  FakeControlPlane plane;
  // The three answers are handed out one to each redemption below, in this order.
  plane.answer(200, "not json");
  plane.answer(410, "<html>gone</html>");
  plane.answer(200, R"({"machineId":"m","credential":"c","controlPlaneUrl":7,"name":["x"]})");
  auto r = lr::redeem_pairing_code(plane.url() + "//", "");
  ASSERT_FALSE(r);
  // A 200 whose body is not JSON is reported like an answer lacking its first required field, not
  // as a parse error.
  EXPECT_EQ(r.error(), "the control plane answered without a machine id");
  r = lr::redeem_pairing_code(plane.url(), "k");
  ASSERT_FALSE(r);
  // The HTML body holds no reason to quote, so the message is built from the address and the
  // status line.
  EXPECT_EQ(r.error(), plane.url() + " refused the pairing code (410 Gone)");
  r = lr::redeem_pairing_code(plane.url() + "/", "k");
  ASSERT_TRUE(r) << r.error();
  // The answer gave a number for the address and a list for the name. Values of the wrong type
  // count as absent: the address asked, without its slash, stands in for the first and an empty
  // name for the second.
  EXPECT_EQ(r->controlPlaneUrl, plane.url());
  EXPECT_EQ(r->name, "");
  const auto seen = plane.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/v1/self-hosted/pair");
  EXPECT_EQ(seen[0].body, R"({"code":""})");  // an empty code still goes; the control plane decides
}

TEST(PairingCarryOver, IdentityFromTheFreshLocalSettingsFromTheExisting) {
  sh::Config fresh;
  fresh.controlPlaneUrl = "https://new";
  fresh.machineId = "m-new";
  fresh.name = "new";
  fresh.credential = "s-new";
  // The existing configuration starts as a copy, so it differs only in the fields set below.
  sh::Config existing = fresh;
  existing.machineId = "m-old";
  existing.credential = "s-old";
  existing.mode = sh::Mode::Container;
  existing.image = "img";
  // With no earlier configuration the fresh one passes through unchanged.
  EXPECT_EQ(lr::carry_over(fresh, std::nullopt), fresh);
  const sh::Config merged = lr::carry_over(fresh, existing);
  EXPECT_EQ(merged.machineId, "m-new");
  EXPECT_EQ(merged.credential, "s-new");
  EXPECT_EQ(merged.mode, sh::Mode::Container);
  EXPECT_EQ(merged.image, "img");
  // Neither side set the concurrency, so the merge leaves it unset and makes up no default.
  EXPECT_FALSE(merged.concurrency);
}

}  // namespace
}  // namespace calvorine_test
