#pragma once
// FakeDocuments: the document service of one project on the fake service: the document record
// with its revisions, its creation, version registration, upload authorisation and completion,
// the version list in pages, the device state report and list, the editor lease, the portal
// settings, the project read and the publish; and an object store on the HTTPS listener that
// records every PUT. Each write bumps the document revision and is refused with 409
// REVISION_CONFLICT when its expected revision (or expected editor revision) is stale.
//
// Answers run on the service's thread; the test arms faults before the call they are meant for.

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_service/fake_service.hpp"

namespace vuru::test {

class FakeDocuments {
 public:
  struct ObjectPut {
    std::string version_id;
    FakeHeaders headers;
    std::string body;
    std::string query;
    bool is_tls = false;
  };
  struct Registered {
    std::string version_id;
    boost::json::object body;  // the registration as sent
    bool cloud_available = false;
  };

  FakeDocuments(FakeService& service, std::string project_id, std::string project_name = "Orders");

  const std::string& project_id() const { return project_id_; }
  const std::string& document_id() const { return document_id_; }
  // "/api/v1/projects/<id>/api-document" and below.
  std::string document_path(std::string_view tail = {}) const;

  // --- State the test sets ---
  void set_sync_enabled(bool enabled) { with_lock([&] { sync_enabled_ = enabled; }); }
  // The record reads as not initialised (no document_revision).
  void set_uninitialized() { with_lock([&] { initialized_ = false; }); }
  void set_published(std::optional<std::string> version_id) { with_lock([&] { published_ = std::move(version_id); }); }
  // The device the editor lease goes to on an acquire.
  void set_acting_device(std::string device_id) { with_lock([&] { acting_device_ = std::move(device_id); }); }
  // Version registrations and uploads from a device other than the lease holder are refused, as
  // the service refuses them (the client leaves that check to the service).
  void require_editor_lease() { with_lock([&] { require_editor_lease_ = true; }); }
  // Registers `count` versions directly (sequences continue from the last one).
  void add_versions(std::size_t count);

  // --- Faults ---
  // Applied to the authorisation answer before it is sent.
  void alter_authorization(std::function<void(boost::json::object&)> alter) {
    with_lock([&] { alter_authorization_ = std::move(alter); });
  }
  // The next object PUT gets this answer instead of 200 (still recorded).
  void answer_next_put(FakeAnswer answer) { with_lock([&] { next_put_ = std::move(answer); }); }
  // Run on the service's thread when a version registration arrives, before it is answered.
  void on_register(std::function<void()> hook) { with_lock([&] { on_register_ = std::move(hook); }); }
  // The next publish is refused with this status and code.
  void refuse_next_publish(std::uint16_t status, std::string code) {
    with_lock([&] { refuse_publish_ = std::make_pair(status, std::move(code)); });
  }

  // --- What the fake holds ---
  std::vector<ObjectPut> puts() const;
  std::vector<Registered> versions() const;
  std::vector<boost::json::object> device_reports() const;
  std::uint64_t document_revision() const;
  std::optional<std::string> published_version_id() const;
  std::uint64_t portal_revision() const;
  std::uint64_t editor_revision() const;
  std::optional<std::string> editor_device_id() const;
  // The portal settings' bodies, as sent.
  std::vector<boost::json::object> portal_updates() const;
  // The creation bodies, as sent.
  std::vector<boost::json::object> initializations() const;

  // --- Sync requests, sync settings and the activation preflight ---
  // The sync requests created, as answered; the PATCH bodies of the record as sent.
  std::vector<boost::json::object> sync_requests() const;
  std::vector<std::string> settings_patches() const;
  // The activation preflight answers this object (project_id and target_device_id filled in).
  void set_activation_preflight(boost::json::object answer) { with_lock([&] { preflight_ = std::move(answer); }); }

 private:
  template <class F>
  void with_lock(F f) {
    std::lock_guard lock{mutex_};
    f();
  }
  boost::json::object record_locked() const;
  boost::json::object version_locked(const Registered& v) const;
  std::optional<FakeAnswer> stale_locked(const FakeRequest& request) const;
  static std::string version_of(const FakeRequest& request, std::string_view prefix);

  FakeAnswer on_get(const FakeRequest& request);
  FakeAnswer on_versions(const FakeRequest& request);
  FakeAnswer on_version_action(const FakeRequest& request);
  FakeAnswer on_device_state(const FakeRequest& request);
  FakeAnswer on_object(const FakeRequest& request);
  FakeAnswer on_initialize(const FakeRequest& request);
  FakeAnswer on_editor(const FakeRequest& request);
  FakeAnswer on_portal(const FakeRequest& request);
  FakeAnswer on_version_list(const FakeRequest& request);
  FakeAnswer on_device_states(const FakeRequest& request);
  std::optional<FakeAnswer> stale_editor_locked(const FakeRequest& request) const;
  // The refusal of a version write by a device that does not hold the lease, when required.
  std::optional<FakeAnswer> not_editor_locked() const;
  // The acting device, or a fresh id when none is set.
  std::string acting_device_locked() const;
  void register_sync_routes();
  FakeAnswer on_settings_patch(const FakeRequest& request);
  FakeAnswer on_sync_request_get(const FakeRequest& request);
  FakeAnswer on_sync_request_create(const FakeRequest& request);
  FakeAnswer on_activation_preflight(const FakeRequest& request);

  FakeService& service_;
  std::string project_id_;
  std::string project_name_;
  std::string document_id_;
  mutable std::mutex mutex_;
  bool initialized_ = true;
  bool require_editor_lease_ = false;
  bool sync_enabled_ = true;
  std::uint64_t revision_ = 3;
  std::uint64_t editor_revision_ = 5;
  std::uint64_t portal_revision_ = 1;
  std::uint32_t sync_interval_ = 300;
  bool portal_enabled_ = true;
  bool password_enabled_ = false;
  bool password_configured_ = false;
  std::optional<std::string> editor_device_;
  std::string acting_device_;
  std::vector<boost::json::object> portal_updates_;
  std::vector<boost::json::object> initializations_;
  std::optional<std::string> cloud_head_;
  std::optional<std::string> published_;
  std::vector<Registered> versions_;
  std::vector<ObjectPut> puts_;
  std::vector<boost::json::object> reports_;
  std::function<void(boost::json::object&)> alter_authorization_;
  std::optional<FakeAnswer> next_put_;
  std::function<void()> on_register_;
  std::optional<std::pair<std::uint16_t, std::string>> refuse_publish_;
  std::vector<boost::json::object> sync_requests_;
  std::vector<std::string> settings_patches_;
  std::optional<boost::json::object> preflight_;
};

}  // namespace vuru::test
