/*
 * Runs the update_check and update_download_and_install commands against a fake release service
 * and checks the reply, the published update states and the program file on disk. A test arranges
 * a manifest and package with serve(), or swaps in another configuration, then issues a command
 * and reads back events, requests, the journal and the program folder. The fixture makes its own
 * signing key and a small installed program in a temporary folder, so an install replaces that
 * file and nothing real. Captured log lines live in one static vector shared between tests, which
 * SetUp empties and hooks up again and TearDown silences.
 */
#include "desktop/update/update_flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/log/log.hpp"
#include "desktop/app/restart.hpp"
#include "desktop/composition/shell_services.hpp"
#include "platform/os_info.hpp"
#include "tests/app_state/app_state_fixture.hpp"
#include "tests/common/file_size_limit.hpp"
#include "tests/fake_service/fake_updates.hpp"

namespace vuru::desktop::test {
namespace {

namespace fs = std::filesystem;
using vuru::test::FakeBodyStream;
using vuru::test::FakeRoute;
using vuru::test::MinisignKeyPair;

// Binary mode keeps the comparison byte for byte. A file that cannot be opened reads as an empty
// string, so a vanished program shows up as a failed comparison and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The path members are initialised from desktop_, which belongs to the base fixture and therefore
// exists before them. target_ is built from program_folder_ and must stay declared after it, since
// members are initialised in declaration order.
class UpdateFlowTest : public AppStateTest {
 protected:
  void SetUp() override {
    AppStateTest::SetUp();
    key_ = MinisignKeyPair::generate(desktop_.temp_folder() / "release-key");
    // GTEST_SKIP returns from SetUp and GoogleTest then leaves out the test body, so the tests
    // need not check key_ before dereferencing it. TearDown still runs, and it uses nothing that
    // the rest of SetUp would have made.
    if (!key_) GTEST_SKIP() << "minisign is not installed";
    fs::create_directories(program_folder_);
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // a command runs. expect_program_untouched() compares against this same text.
    std::ofstream(target_, std::ios::binary) << "running program";
    configuration_.endpoint = fake_.https().url(vuru::test::kFakeManifestPath);
    configuration_.public_key_b64 = key_->public_key_b64();
    configuration_.install_target = target_;
    configuration_.platform_key = platform_key_;
    // Lets the updater accept the fake's HTTPS endpoint, whose certificate comes from the fake's
    // own authority.
    configuration_.extra_ca_pem = fake_.ca().certificate_pem();
    // Only the path is set and the folder is not created here, so by default no package list
    // claims the program. The package manager test creates it.
    configuration_.package_lists = package_lists_;
    use_configuration(configuration_);
    // The vector is static and still holds the previous test's lines.
    update_log_lines().clear();
    core::log::capture_for_test(&update_log_lines(), core::log::Filter::default_filter());
  }
  // Points the capture back at the static vector with a filter that lets nothing through. This
  // also matters when a test stops at a failed ASSERT while capturing into a local vector: the
  // logger would otherwise keep a pointer to a destroyed object into the next test.
  void TearDown() override {
    core::log::capture_for_test(&update_log_lines(), *core::log::Filter::parse("off"));
  }

  // The log lines of the test so far: the updater's failure texts land there.
  static std::vector<std::string>& update_log_lines() {
    // Static so that it outlives each fixture object, because the logger is left holding its
    // address between tests.
    static std::vector<std::string> lines;
    return lines;
  }
  static std::string logged() {
    std::string text;
    for (const auto& line : update_log_lines()) text += "\n" + line;
    return text;
  }

  // The configuration is captured by value, so changing a local copy or configuration_ afterwards
  // has no effect until this is called again. Each run of the factory builds its updater from that
  // captured copy.
  void use_configuration(update::UpdaterConfiguration configuration) {
    state_->services()->shell_services->get()->updater = [configuration] { return update::make_linux_updater(configuration); };
  }
  // Serves `version` with `package`, signed by `signer` over `signed_bytes` (the package itself
  // when none).
  void serve(std::string_view version, const std::string& package, const MinisignKeyPair& signer,
             std::optional<std::string> signed_bytes = std::nullopt) {
    // The signature travels in the manifest while the package is served on its own route. Passing
    // other signed_bytes therefore gives a genuine signature that does not belong to the bytes
    // being downloaded.
    const auto signature = signer.sign_b64(signed_bytes.value_or(package));
    vuru::test::serve_update(fake_, vuru::test::fake_manifest_json(version, fake_.https(), signature, platform_key_),
                             package);
  }
  // Calls take_events anew each time, so tests that look at the states more than once keep the
  // result in a variable.
  std::vector<boost::json::object> update_states() {
    std::vector<boost::json::object> states;
    for (const auto& event : of_kind(take_events(), events::EventKind::update_state)) states.push_back(event.payload.as_object());
    return states;
  }
  std::vector<std::string> statuses(const std::vector<boost::json::object>& states) {
    std::vector<std::string> out;
    for (const auto& s : states) out.emplace_back(s.at("status").as_string());
    return out;
  }
  void expect_program_untouched() {
    EXPECT_EQ(read_file(target_), "running program");
    // The program must be the only entry, so a temporary or partly written file left beside it
    // fails the check too.
    EXPECT_EQ(std::distance(fs::directory_iterator(program_folder_), fs::directory_iterator{}), 1);
    EXPECT_TRUE(desktop_.restarts.empty());
  }
  std::size_t package_requests() { return count("GET", vuru::test::kFakePackagePath); }

  std::optional<MinisignKeyPair> key_;
  // Goes into both the configuration and the manifest. The two must agree for the updater to find
  // the entry for this machine.
  std::string platform_key_ = "linux-" + std::string(platform::build_architecture());
  fs::path program_folder_ = desktop_.temp_folder() / "opt" / "vexlin-vuru";
  fs::path target_ = program_folder_ / "vexlin-vuru";
  fs::path package_lists_ = desktop_.temp_folder() / "dpkg-info";
  update::UpdaterConfiguration configuration_;
};

TEST_F(UpdateFlowTest, InstallsASignedReleaseAndRestartsTheInstalledProgram) {
  const std::string package = vuru::test::fake_program_bytes(std::string(100 * 1024, 'p'));
  serve("1.0.5", package, *key_);
  auto reply = call("update_download_and_install");
  ASSERT_TRUE(reply.resolved) << reply.json << logged();

  const auto states = update_states();
  // The opening downloading state, ready_to_install and installing make three, so four demands at
  // least one more state between them. It also keeps the index size() - 2 below in range.
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states.front().at("status"), "downloading");
  EXPECT_EQ(states.front().at("downloaded_bytes"), 0);
  EXPECT_TRUE(states.front().at("total_bytes").is_null());
  EXPECT_EQ(states.front().at("available_version"), "1.0.5");
  // The run has to end with ready_to_install followed by installing, hence the last state but one.
  const auto& ready = states[states.size() - 2];
  EXPECT_EQ(ready.at("status"), "ready_to_install");
  EXPECT_EQ(ready.at("downloaded_bytes").to_number<std::uint64_t>(), package.size());
  EXPECT_EQ(ready.at("total_bytes").to_number<std::uint64_t>(), package.size());
  EXPECT_EQ(states.back().at("status"), "installing");
  EXPECT_EQ(states.back().at("message"), "正在安装更新，客户端即将重启");

  EXPECT_EQ(read_file(target_), package);
  // SetUp created the old file through a plain stream, which sets no execute bits, so the
  // installer cannot get 0755 by copying the old mode. The mask drops whatever lies outside the
  // permission bits.
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  ASSERT_EQ(desktop_.restarts.size(), 1u);
  EXPECT_EQ(desktop_.restarts[0], target_);
  EXPECT_TRUE(state_->is_exiting());
  // The system proxy was restored before the agent stopped.
  EXPECT_NE(std::find(journal_->begin(), journal_->end(), "routing.stop"), journal_->end());
  // The package download must be the last request of the whole run: nothing is asked of the
  // service once the install begins.
  const auto accept = fake_.rest().requests().back();
  EXPECT_EQ(accept.path, vuru::test::kFakePackagePath);
  EXPECT_EQ(accept.header("Accept"), "application/octet-stream");
}

// Each case offers 1.0.5 in the manifest and spoils one thing about the package, its signature or
// its answer. The outcome must be the same throughout: a retryable UPDATE_DOWNLOAD_FAILED, with
// routing, agent and program file as they were.
TEST_F(UpdateFlowTest, ABadDownloadTouchesNothing) {
  auto foreign = MinisignKeyPair::generate(desktop_.temp_folder() / "foreign-key");
  ASSERT_TRUE(foreign);
  const std::string package = vuru::test::fake_program_bytes("new program");
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  // The lambdas capture by reference and run later in the loop, so package and foreign must
  // outlive the table. In the first case the served bytes are package plus "!", while the
  // signature covers package alone.
  const std::vector<Case> cases = {
      {"tampered package", [&] { serve("1.0.5", package + "!", *key_, package); }},
      {"foreign key", [&] { serve("1.0.5", package, *foreign); }},
      // Signed by the release key, but not the release offered.
      {"an older release offered as newer", [&] { serve("1.0.5", vuru::test::fake_program_bytes("old", "1.0.3"), *key_); }},
      {"the running release offered as newer", [&] { serve("1.0.5", vuru::test::fake_program_bytes("same", "1.0.4"), *key_); }},
      {"a package that names no version", [&] { serve("1.0.5", vuru::test::fake_program_bytes("?", std::nullopt), *key_); }},
      {"a signature for another release file", [&] {
         // Key and signed bytes are both right here; only the signature's comment names the 1.0.3
         // file. Checking the bytes alone would accept it, so the comment has to be compared with
         // the offered release.
         const auto signature = key_->sign_b64(package, false, "timestamp:1764576000\tfile:vexlin-vuru-1.0.3-linux-x86_64");
         vuru::test::serve_update(fake_, vuru::test::fake_manifest_json("1.0.5", fake_.https(), signature, platform_key_),
                                  package);
       }},
      {"a signature for another version", [&] {
         // The same idea with a version field in the comment: 1.0.3 against the offered 1.0.5.
         const auto signature = key_->sign_b64(package, false, "timestamp:1764576000\tversion:1.0.3");
         vuru::test::serve_update(fake_, vuru::test::fake_manifest_json("1.0.5", fake_.https(), signature, platform_key_),
                                  package);
       }},
      {"oversized Content-Length", [&] {
         // serve() comes first because it sets up the manifest and the package route; the answer
         // below then replaces the package route only.
         serve("1.0.5", package, *key_);
         vuru::test::FakeAnswer huge;
         // One 16 KiB chunk is sent while the announced length is one byte above the limit, so it
         // is the announcement that crosses the limit and not the bytes received.
         huge.stream = FakeBodyStream{16 * 1024, 1, std::chrono::milliseconds(0),
                                      std::uint64_t{update::kMaxUpdatePackageBytes} + 1};
         fake_.rest().answer(FakeRoute{"GET", std::string(vuru::test::kFakePackagePath)}, huge);
       }},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Emptied for each case, so that an entry found afterwards can only come from this command.
    journal_->clear();
    auto reply = call("update_download_and_install");
    ASSERT_FALSE(reply.resolved) << c.name;
    EXPECT_EQ(reply.value().at("code"), "UPDATE_DOWNLOAD_FAILED") << c.name;
    EXPECT_EQ(reply.value().at("retryable"), true);
    const auto states = update_states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().at("status"), "error");
    EXPECT_EQ(states.back().at("available_version"), "1.0.5");
    // An empty journal means the package was rejected before routing was stopped, not stopped and
    // then restored.
    EXPECT_TRUE(journal_->empty()) << c.name << ": routing was touched";
    EXPECT_EQ(lifecycle::agent_status(*state_->services()->agent_host).phase, core::agent::phase::kStopped);
    expect_program_untouched();
  }
}

// The running version is 1.0.4, so the loop covers an equal and an older release. Asking to
// install then resolves as up_to_date and is not an error.
TEST_F(UpdateFlowTest, NoNewerReleaseIsUpToDate) {
  for (const std::string version : {"1.0.4", "1.0.3"}) {
    serve(version, vuru::test::fake_program_bytes("x"), *key_);
    for (const std::string command : {"update_check", "update_download_and_install"}) {
      auto reply = call(command);
      ASSERT_TRUE(reply.resolved) << reply.json;
      EXPECT_EQ(reply.value().at("status"), "up_to_date") << version << " " << command;
      EXPECT_TRUE(reply.value().at("available_version").is_null());
    }
  }
  EXPECT_EQ(package_requests(), 0u);
  expect_program_untouched();

  serve("1.0.5", vuru::test::fake_program_bytes("x"), *key_);
  auto reply = call("update_check");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(reply.value().at("status"), "available");
  EXPECT_EQ(reply.value().at("notes"), "修复若干问题");
  // The loop above never took its events, so the list may still begin with its states; only the
  // last one belongs to this check.
  EXPECT_EQ(statuses(update_states()).back(), "available");

  // The manifest's version is shown as parsed; one that is no version offers nothing.
  serve("1.0.5+build.7", vuru::test::fake_program_bytes("x"), *key_);
  // Build metadata is dropped from what is shown: 1.0.5+build.7 is offered as 1.0.5.
  reply = call("update_check");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(reply.value().at("available_version"), "1.0.5");
  // Angle brackets are not allowed in a semantic version's build metadata, so the whole string
  // fails to parse. The check must fail then and not fall back to offering the leading 1.0.5.
  serve("1.0.5+<b>new</b>", vuru::test::fake_program_bytes("x"), *key_);
  reply = call("update_check");
  ASSERT_FALSE(reply.resolved) << reply.json;
  EXPECT_EQ(reply.value().at("code"), "UPDATE_CHECK_FAILED");
  EXPECT_EQ(package_requests(), 0u);
}

// A program the package manager installed is left to it: the offer says so, and an install is
// refused in those words before anything is downloaded or stopped.
TEST_F(UpdateFlowTest, AProgramThePackageManagerInstalledIsLeftToIt) {
  fs::create_directories(package_lists_);
  // The file's base name supplies the package name quoted in the offer, and the program's full
  // path on a line of its own marks it as belonging to that package.
  std::ofstream(package_lists_ / "vexlin-vuru.list") << "/.\n" << target_.string() << "\n";
  serve("1.0.5", vuru::test::fake_program_bytes("new program"), *key_);
  // With a session the agent and routing have something to lose, which gives the later checks for
  // "nothing was stopped" their meaning.
  go_online();

  auto checked = call("update_check");
  ASSERT_TRUE(checked.resolved) << checked.json;
  EXPECT_EQ(checked.value().at("status"), "available");
  EXPECT_EQ(checked.value().at("available_version"), "1.0.5");
  const std::string offer(checked.value().at("message").as_string());
  EXPECT_TRUE(offer.starts_with("发现新版本。此客户端由系统软件包管理器安装（软件包 vexlin-vuru）")) << offer;
  // The check still resolves as available, and the error code in the state tells that this release
  // cannot be installed from here.
  EXPECT_EQ(checked.value().at("error_code"), "UPDATE_PACKAGE_MANAGED");

  // Taken before the install so that the comparison at the end is with the actual phase, whatever
  // the agent had reached.
  const auto phase = lifecycle::agent_status(*state_->services()->agent_host).phase;
  auto reply = call("update_download_and_install");
  ASSERT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value().at("code"), "UPDATE_PACKAGE_MANAGED");
  EXPECT_EQ(reply.value().at("retryable"), false);
  const std::string message(reply.value().at("message").as_string());
  EXPECT_NE(message.find("请用软件包管理器更新"), std::string::npos) << message;
  // The refusal must come from knowing who owns the program, not from a write that was tried and
  // failed.
  EXPECT_EQ(message.find("Permission denied"), std::string::npos) << message;
  const auto states = update_states();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().at("status"), "error");
  EXPECT_EQ(states.back().at("available_version"), "1.0.5");
  EXPECT_EQ(states.back().at("message").as_string(), message);
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(std::find(journal_->begin(), journal_->end(), "routing.stop"), journal_->end());
  EXPECT_EQ(lifecycle::agent_status(*state_->services()->agent_host).phase, phase);
  expect_program_untouched();
}

// A key without an endpoint is a broken configuration and gives an error, unlike a missing key,
// which the next test expects as an ordinary state.
TEST_F(UpdateFlowTest, AMissingEndpointFailsTheInitialisationWithoutARequest) {
  auto configuration = configuration_;
  configuration.endpoint.clear();
  use_configuration(configuration);
  const auto before = fake_.rest().requests().size();
  auto reply = call("update_check");
  ASSERT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value().at("code"), "UPDATE_INITIALIZATION_FAILED");
  EXPECT_EQ(reply.value().at("category"), "DESKTOP");
  EXPECT_EQ(fake_.rest().requests().size(), before);
  // The failure arrives after checking was published, so that state must be followed by error and
  // not left standing.
  EXPECT_EQ(statuses(update_states()), (std::vector<std::string>{"checking", "error"}));
}

// A build without a release key (the default configuration) has no update source: a check says
// so in a state of its own, without the key error, a request or a warning; the fact is logged
// once, at info level.
TEST_F(UpdateFlowTest, NoPublicKeyMeansUpdatesAreNotConfigured) {
  auto configuration = configuration_;
  configuration.public_key_b64.clear();
  use_configuration(configuration);
  const auto before = fake_.rest().requests().size();
  std::vector<std::string> warnings;
  // From here on log lines go to this local vector, and logged() receives nothing until the
  // capture is put back at the end.
  core::log::capture_for_test(&warnings, *core::log::Filter::parse("warn"));
  for (const char* command : {"update_check", "update_check", "update_download_and_install"}) {
    SCOPED_TRACE(command);
    auto reply = call(command);
    ASSERT_TRUE(reply.resolved) << reply.json;
    EXPECT_EQ(reply.value().at("status"), "not_configured");
    EXPECT_EQ(reply.value().at("message"), "此版本未配置更新源，无法检查更新");
    EXPECT_TRUE(reply.value().at("error_code").is_null());
  }
  // GoogleTest evaluates the streamed part only when the expectation fails, so front() is not
  // called on an empty vector.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  EXPECT_EQ(fake_.rest().requests().size(), before);
  // One state for each command, with no checking before it: the missing key is noticed before a
  // check is announced.
  EXPECT_EQ(statuses(update_states()), (std::vector<std::string>{"not_configured", "not_configured", "not_configured"}));
  expect_program_untouched();

  // A fresh run logs it once at info level, whatever number of checks follow.
  std::vector<std::string> infos;
  core::log::capture_for_test(&infos, *core::log::Filter::parse("info"));
  // The commands above have already been through the app's own slot, yet one log line is still
  // expected here. So the memory of having logged cannot be process-wide; a new slot starts
  // afresh. Its sink drops the events, since only the log matters.
  auto slot = std::make_shared<update::UpdateStateSlot>([](events::AppEvent) {});
  const update::UpdaterFactory factory = [configuration] { return update::make_linux_updater(configuration); };
  for (int i = 0; i < 2; ++i) {
    auto checked = run(update::check_for_updates(*slot, factory));
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->status, "not_configured");
  }
  const auto notes = std::count_if(infos.begin(), infos.end(), [](const std::string& line) {
    return line.find("此版本未配置更新源") != std::string::npos;
  });
  EXPECT_EQ(notes, 1) << ::testing::PrintToString(infos);
  // Must happen before infos goes out of scope, because the logger holds its address.
  core::log::capture_for_test(&update_log_lines(), core::log::Filter::default_filter());
}

TEST_F(UpdateFlowTest, ProgressIsThrottledAndTheCounterExact) {
  constexpr std::size_t kChunk = 16 * 1024;
  constexpr std::size_t kChunks = 4096;  // 64 MiB
  // What the fake's stream writes: a program's head, then "x".
  const std::string head = vuru::test::fake_program_bytes("");
  // The signature has to cover exactly what the stream sends. The head counts towards the total,
  // so the filler is 16384 * 4096 = 67108864 bytes less the head's size.
  const std::string body = head + std::string(kChunk * kChunks - head.size(), 'x');
  // Only the manifest and the signature over body are wanted from this call; the "unused" package
  // is replaced by the stream below.
  serve("1.0.5", "unused", *key_, body);
  vuru::test::FakeAnswer stream;
  stream.stream = FakeBodyStream{kChunk, kChunks, std::chrono::milliseconds(0), std::uint64_t{body.size()}, head};
  fake_.rest().answer(FakeRoute{"GET", std::string(vuru::test::kFakePackagePath)}, stream);

  const auto started = std::chrono::steady_clock::now();
  // The program file cannot be written, so the install fails after the download: the states up
  // to installing are what counts.
  auto reply = [&] {
    // The limit holds for the whole command and ends with the lambda, before the checks run. 16
    // KiB is far below the 64 MiB program, so writing it has to fail.
    vuru::test::ScopedFileSizeLimit cannot_grow{kChunk};
    return call("update_download_and_install");
  }();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value().at("code"), "UPDATE_INSTALL_FAILED") << logged();
  const auto states = update_states();
  std::size_t downloading = 0;
  for (const auto& s : states) downloading += s.at("status") == "downloading" ? 1 : 0;
  // The division truncates to whole intervals, and two more states are allowed for the first one
  // and one at the edge. A run of 3.5 intervals may thus show 3 + 2 = 5. Being measured against
  // elapsed time, the bound also holds on a slow machine.
  EXPECT_LE(downloading, static_cast<std::size_t>(elapsed / update::kProgressInterval) + 2);
  for (const auto& s : states) {
    if (s.at("status") != "ready_to_install") continue;
    // Throttling may swallow the last progress state, but the final count must still be complete.
    EXPECT_EQ(s.at("downloaded_bytes").to_number<std::uint64_t>(), body.size());
  }
}

TEST_F(UpdateFlowTest, AFailedInstallReconcilesRoutingAndRestartsTheAgentOnlyWithASession) {
  const std::string package = vuru::test::fake_program_bytes(std::string(64 * 1024, 'p'));
  serve("1.0.5", package, *key_);
  // The order matters: go_online() leaves a session behind, so the round without one has to come
  // first.
  for (const bool signed_in : {false, true}) {
    if (signed_in) go_online();
    const int reconciled = routing_->reconcile_count;
    // The program file cannot be written.
    auto reply = [&] {
      // The limit is smaller than the package of more than 64 KiB, so the write breaks off part
      // way. The folder check at the end then also proves that no partial file stays behind.
      vuru::test::ScopedFileSizeLimit cannot_grow{16 * 1024};
      return call("update_download_and_install");
    }();
    ASSERT_FALSE(reply.resolved);
    EXPECT_EQ(reply.value().at("code"), "UPDATE_INSTALL_FAILED") << logged();
    EXPECT_EQ(reply.value().at("message"), "更新安装失败，当前版本未被替换");
    EXPECT_GT(routing_->reconcile_count, reconciled);
    const auto phase = lifecycle::agent_status(*state_->services()->agent_host).phase;
    if (signed_in) {
      EXPECT_NE(phase, core::agent::phase::kStopped);
    } else {
      EXPECT_EQ(phase, core::agent::phase::kStopped);
    }
    expect_program_untouched();
  }
}

TEST_F(UpdateFlowTest, ACheckDuringADownloadWaitsForIt) {
  // Signed, but not a program: the download fails once the whole body is in.
  serve("1.0.5", "unused", *key_, std::string(8 * 16 * 1024, 'x'));
  vuru::test::FakeAnswer slow;
  // Eight chunks at 30 ms each keep the download going for roughly a quarter of a second, long
  // enough for the check to arrive in the middle. The 8 * 16 KiB of "x" match the signed body, so
  // the signature is not what fails.
  slow.stream = FakeBodyStream{16 * 1024, 8, std::chrono::milliseconds(30), std::nullopt};
  fake_.rest().answer(FakeRoute{"GET", std::string(vuru::test::kFakePackagePath)}, slow);
  // invoke() only starts a command, where call() would wait for its reply. The install has to be
  // started first, or there would be no download to wait for.
  const auto install = desktop_.invoke("update_download_and_install");
  const auto check = desktop_.invoke("update_check");
  run_until([&] { return desktop_.reply(install).has_value() && desktop_.reply(check).has_value(); });
  const auto order = statuses(update_states());
  const auto checking = std::find(order.begin(), order.end(), "checking");
  ASSERT_NE(checking, order.end());
  // Everything of the download came before the check began.
  EXPECT_EQ(std::find(checking, order.end(), "downloading"), order.end());
  // Counting up to checking shows that the download's error was published before the check's first
  // state.
  EXPECT_EQ(std::count(order.begin(), checking, "error"), 1) << "the failed download ended first";
}

}  // namespace
}  // namespace vuru::desktop::test
