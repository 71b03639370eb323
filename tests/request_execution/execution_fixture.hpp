/*
 * Gives each test a loopback service, a cached project tree that points at it and a capture store,
 * so that one call runs a whole request execution. SetUp stores the tree before the test body
 * runs, and a test that needs another target stores its own tree over it. An input from get_input
 * goes through execute with the shared context, and the capture id in the result leads record_of
 * to what was stored. The ids are fixed, so tests can name tree entries without looking them up.
 */
#pragma once
// The request executor against loopback: a FakeService whose plain listener is the project's
// local target, a cached project tree, the capture store. The tree:
//
//   project web (active here, target 127.0.0.1:<fake's HTTP port>, or a port the test gives)
//     app.vuru.test     Host mode 2, no path prefix
//     target.vuru.test  Host mode 1, path prefix /api
//   project other
//     other.vuru.test

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/capture/request_debugger.hpp"
#include "core/error/command_error.hpp"
#include "core/project_tree/cache.hpp"
#include "core/request_execution/executor.hpp"
#include "tests/common/async.hpp"
#include "tests/common/project_parts.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace vuru::test::execution {

namespace pt = core::project_tree;
namespace rx = core::request_execution;
namespace capture = core::capture;

// The message the front end sees.
inline std::string text_of(const core::CoreError& error) { return core::CommandError::from_core(error).message; }

// A new entry needs a tag not used below; tests take 0x7e and 0x7f for ids that must be missing
// from the tree.
inline core::Uuid tagged(std::uint8_t tag) { return project_parts::tagged_uuid(0x51, tag); }
inline core::Uuid web_project() { return tagged(0x21); }
inline core::Uuid other_project() { return tagged(0x22); }
inline core::Uuid app_domain() { return tagged(0x31); }
inline core::Uuid target_domain() { return tagged(0x32); }
inline core::Uuid other_domain() { return tagged(0x33); }
inline core::Uuid this_device() { return tagged(0x11); }
using project_parts::at;

inline pt::ProjectDomain make_domain(core::Uuid id, std::string host, std::uint32_t mode, std::string prefix = "") {
  auto d = project_parts::usable_domain(id, std::move(host), mode);
  d.upstream_path_prefix = std::move(prefix);
  return d;
}

// The 9 given to active_on is the activation generation that capture records are expected to
// carry.
inline pt::Project make_project(core::Uuid id, std::string name, std::vector<pt::ProjectDomain> domains,
                                std::optional<pt::ProjectDeviceConfig> target) {
  return project_parts::enabled_project(id, std::move(name), std::move(domains), project_parts::active_on(this_device(), 9),
                                        std::move(target));
}

inline pt::ProjectTree execution_tree(std::string target_host, std::uint16_t port, std::uint32_t scheme = pt::kSchemeHttp) {
  pt::ProjectTree tree;
  tree.config_revision = 12;
  tree.project_host_suffix = "vuru.test";
  tree.devices = {pt::ProjectTreeDevice{this_device(), tagged(0x41), "this", 1, true, true, std::nullopt}};
  tree.projects = {
      make_project(web_project(), "web",
                   {make_domain(app_domain(), "app.vuru.test", pt::kHostModePublic),
                    make_domain(target_domain(), "target.vuru.test", 1, "/api")},
                   pt::ProjectDeviceConfig{tagged(0x61), scheme, std::move(target_host), port, true, true, at(0), at(1)}),
      make_project(other_project(), "other", {make_domain(other_domain(), "other.vuru.test", pt::kHostModePublic)},
                   pt::ProjectDeviceConfig{tagged(0x62), pt::kSchemeHttp, "127.0.0.1", port, true, true, at(0), at(1)}),
  };
  return tree;
}

// The path is the public one, without the domain's prefix: "/items" on target_domain() reaches the
// target as "/api/items". The project is always web, so passing other_domain() gives a mismatched
// pair.
inline rx::RequestExecuteInput get_input(std::string path = "/hello", core::Uuid domain = app_domain()) {
  rx::RequestExecuteInput input;
  input.project_id = web_project();
  input.domain_id = domain;
  input.execution_route = capture::CaptureExecutionRoute::LOCAL_DIRECT;
  input.request_origin = capture::CaptureRequestOrigin::NETWORK_COMPOSER;
  input.method = "GET";
  input.public_path_and_query = std::move(path);
  return input;
}

class ExecutionTest : public ::testing::Test {
 protected:
  void SetUp() override { store_tree(execution_tree("127.0.0.1", fake_.http().port())); }

  // A failed ASSERT leaves only this function, not the test body that called it.
  void store_tree(pt::ProjectTree tree) {
    auto stored = pt::store_fetched_tree(*context_.project_tree, std::move(tree));
    ASSERT_TRUE(stored) << stored.error().display();
  }

  core::CoreResult<rx::RequestExecutionResult> execute(rx::RequestExecuteInput input) {
    return run_to_completion(rx::execute_request(context_, std::move(input)));
  }

  // Returns a value, so it can't use ASSERT. A missing id or record is reported by EXPECT and
  // yields an empty record, which keeps the caller from dereferencing nothing.
  capture::CaptureRecord record_of(const std::optional<core::Uuid>& capture_id) {
    EXPECT_TRUE(capture_id.has_value());
    if (!capture_id) return {};
    auto record = debugger_->get_record(*capture_id);
    EXPECT_TRUE(record && *record);
    return record && *record ? **record : capture::CaptureRecord{};
  }

  FakeService fake_;
  std::shared_ptr<capture::RequestDebugger> debugger_ = capture::RequestDebugger::new_default();
  // Must stay declared after debugger_, since members are initialised in declaration order and
  // this one takes its pointer. Sharing the store is what lets tests read back what the executor
  // recorded.
  rx::RequestExecutionContext context_{std::make_shared<pt::ProjectTreeCache>(), debugger_, nullptr, {}};
};

}  // namespace vuru::test::execution
